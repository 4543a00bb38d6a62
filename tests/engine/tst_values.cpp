// Message data and the value accessors: trimming, escaping, numbers, dates and
// times, element look-up, segment building and the message log.
#include "engine/HL7Message.h"
#include "engine_fixture.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QTest>

#include <clocale>
#include <thread>

// Needed so that ThdtDataType can be a QTest data column and be read with QFETCH.
Q_DECLARE_METATYPE(ThdtDataType)

namespace {

// A value with a definition of the given type and the default delimiters.
struct Value {
    // Declared before data: members are built in declaration order, so msg exists when data{&msg}
    // takes its address.
    THL7MessageDef msg;
    THL7ElementDef def;
    THL7ElementData data{&msg};
    // data keeps pointers into msg and def, so a Value must not be copied or moved while data is
    // in use.
    explicit Value(ThdtDataType type = hdtST)
    {
        def.ElementType = type;
        data.ElementDef = &def;
    }
};

// Destroyed at exit, after the main thread's own thread-local storage.
THL7MessageList g_staticList;

} // namespace

// Qt test object for the value accessors; each slot builds its own values and lists.
class TestValues : public QObject {
    Q_OBJECT
private slots:
    // The text is stored untrimmed; AsString and AsHL7String trim codes 0 to 32 at both ends,
    // while AsInteger reads the untrimmed text.
    void trimming()
    {
        Value v;
        v.data.SetAsString(QStringLiteral("   42\t"));
        QCOMPARE(v.data.FValueString, QStringLiteral("   42\t")); // stored as given
        QCOMPARE(v.data.AsString(), QStringLiteral("42"));
        QCOMPARE(v.data.AsHL7String(), QStringLiteral("42"));
        QVERIFY_THROWS_EXCEPTION(EConvertError, v.data.AsInteger()); // not trimmed
        // NUL, the space, CR, LF and 0x1f at the ends are all trimmed, and the inner space stays.
        v.data.SetAsString(QString(QChar(0)) + QStringLiteral(" a b\r\n") + QChar(0x1f));
        QCOMPARE(v.data.AsString(), QStringLiteral("a b"));
        // Only codes 0..32: a no-break space is kept.
        v.data.SetAsString(QString(QChar(0xa0)) + QStringLiteral("x"));
        QCOMPARE(v.data.AsString(), QString(QChar(0xa0)) + QStringLiteral("x"));
        QVERIFY(!v.data.HaveRemainder());
    }

    // Rows pair a stored text with its escaped form for a given set of five delimiters.
    void escaping_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("delims"); // field, component, subcomponent, repetition, escape
        QTest::addColumn<QString>("escaped");
        const QString std = QStringLiteral("|^&~\\");
        QTest::newRow("all delimiters") << "A|B^C&D~E\\F" << std << "A\\F\\B\\S\\C\\T\\D\\R\\E\\E\\F";
        QTest::newRow("plain") << "Smith" << std << "Smith";
        QTest::newRow("lone escape") << "\\" << std << "\\E\\";
        // The text is trimmed before escaping, so the trailing blanks are gone and only the "|" is
        // escaped.
        QTest::newRow("trimmed first") << "  x|  " << std << "x\\F\\";
        QTest::newRow("sequence text") << "\\F\\" << std << "\\E\\F\\E\\";
        // Only the configured characters are escaped: "#" is now the field delimiter and "|" is
        // plain text.
        QTest::newRow("other delimiters") << "a#b|c" << "#$%*!" << "a\\F\\b|c";
        // The sequences are still written with backslashes when "!" is the escape character, and a
        // backslash is then plain text.
        QTest::newRow("other escape char") << "a!b\\c" << "#$%*!" << "a\\E\\b\\c";
        QTest::newRow("latin-1 text") << QString::fromLatin1("M\xfcller") << std << QString::fromLatin1("M\xfcller");
    }
    // Sets each delimiter of the message definition from one character of delims, escapes the
    // text, then decodes it back to the trimmed original.
    void escaping()
    {
        QFETCH(QString, stored);
        QFETCH(QString, delims);
        QFETCH(QString, escaped);
        Value v;
        v.msg.FieldDelimiter = delims.mid(0, 1);
        v.msg.ComponentDelimiter = delims.mid(1, 1);
        v.msg.SubComponentDelimiter = delims.mid(2, 1);
        v.msg.FieldRepeatDelimiter = delims.mid(3, 1);
        v.msg.EscapeCharacter = delims.mid(4, 1);
        v.data.SetAsString(stored);
        QCOMPARE(v.data.AsHL7String(), escaped);
        // And back.
        v.data.SetAsHL7String(escaped);
        QCOMPARE(v.data.FValueString, stored.trimmed());
    }

    // Rows pair HL7 text with the text stored after SetAsHL7String decodes it.
    void unescaping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        QTest::newRow("all sequences") << "A\\F\\B\\S\\C\\T\\D\\R\\E\\E\\F" << "A|B^C&D~E\\F";
        // One left-to-right pass: an escaped backslash never starts a new sequence.
        QTest::newRow("escaped path") << "C:\\E\\R\\E\\data" << "C:\\R\\data";
        QTest::newRow("escaped F") << "A\\E\\F\\E\\B" << "A\\F\\B";
        QTest::newRow("escape at end") << "abc\\F\\" << "abc|";
        QTest::newRow("escape alone") << "\\S\\" << "^";
        // Each sequence ends at its own closing backslash, so adjacent sequences decode one after
        // the other.
        QTest::newRow("back to back") << "\\F\\\\S\\\\T\\" << "|^&";
        QTest::newRow("shared backslash") << "\\F\\S\\" << "|S\\";
        QTest::newRow("lone backslash") << "a\\b" << "a\\b";
        QTest::newRow("trailing backslash") << "abc\\" << "abc\\";
        QTest::newRow("unterminated") << "abc\\F" << "abc\\F";
        // The first backslash starts no sequence and is kept; the second starts \F\.
        QTest::newRow("double backslash") << "\\\\F\\" << "\\|";
        // Sequence letters are matched in upper case only, so lower-case letters are left as they
        // are.
        QTest::newRow("lower case") << "\\e\\t\\" << "\\e\\t\\";
        // Only F, S, T, R and E are decoded; other sequences, such as the H, N and X forms, stay
        // as text.
        QTest::newRow("other sequences kept") << "\\H\\bold\\N\\ \\X0D\\" << "\\H\\bold\\N\\ \\X0D\\";
        // Decoding does not trim, unlike the escaping side.
        QTest::newRow("not trimmed") << "  a \\T\\ " << "  a & ";
        QTest::newRow("empty") << "" << "";
    }
    // Only the stored FValueString is checked, which shows the decoded form before any trimming.
    void unescaping()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        Value v;
        v.data.SetAsHL7String(text);
        QCOMPARE(v.data.FValueString, stored);
    }

    void escapingRoundTrip()
    {
        // Any text over the delimiters and the sequence letters comes back trimmed.
        Value v;
        // Fixed seed: the 2000 random texts are the same on every run.
        QRandomGenerator rng(4711);
        const QString alphabet = QStringLiteral("|^&~\\EFSTRx ");
        for (int round = 0; round < 2000; ++round) {
            QString s;
            const int len = rng.bounded(12);
            for (int i = 0; i < len; ++i)
                s.append(alphabet.at(rng.bounded(alphabet.size())));
            v.data.SetAsString(s);
            const QString escaped = v.data.AsHL7String();
            v.data.SetAsHL7String(escaped);
            QCOMPARE(v.data.FValueString, s.trimmed());
        }
    }

    // With no message definition, neither reading nor writing handles escapes, but AsHL7String
    // still trims.
    void escapingWithoutMessageDefinition()
    {
        THL7ElementData v(nullptr);
        v.SetAsHL7String(QStringLiteral("\\T\\"));
        QCOMPARE(v.FValueString, QStringLiteral("\\T\\"));
        v.SetAsString(QStringLiteral(" a|b "));
        QCOMPARE(v.AsHL7String(), QStringLiteral("a|b"));
    }

    // Accepted forms: leading blanks, a sign, and hex with "$" or "0x", within the 32-bit range;
    // trailing or inner blanks, a leading tab and decimals are refused.
    void integers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "42" << true << 42;
        QTest::newRow("leading spaces") << "   42" << true << 42;
        QTest::newRow("negative") << "-17" << true << -17;
        QTest::newRow("plus") << "+5" << true << 5;
        QTest::newRow("leading zeros") << "007" << true << 7;
        QTest::newRow("dollar hex") << "$FF" << true << 255;
        QTest::newRow("0x hex") << "0x1a" << true << 26;
        QTest::newRow("max") << "2147483647" << true << 2147483647;
        // Written as an expression because the literal 2147483648 would not fit in int before the
        // minus sign is applied.
        QTest::newRow("min") << "-2147483648" << true << int(-2147483647 - 1);
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("trailing blank") << "42 " << false << 0;
        QTest::newRow("inner blank") << "4 2" << false << 0;
        QTest::newRow("letters") << "abc" << false << 0;
        QTest::newRow("overflow") << "2147483648" << false << 0;
        QTest::newRow("decimal") << "1.5" << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
        QTest::newRow("dollar only") << "$" << false << 0;
        QTest::newRow("leading tab") << "\t1" << false << 0;
    }
    // Valid texts are also written with SetAsInteger and read back; invalid ones must raise
    // EConvertError with the raw text quoted in its message.
    void integers()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, value);
        Value v;
        v.data.SetAsString(text);
        if (ok) {
            QCOMPARE(v.data.AsInteger(), value);
            v.data.SetAsInteger(value);
            QCOMPARE(v.data.AsInteger(), value);
        } else {
            try {
                v.data.AsInteger();
                QFAIL("no conversion error");
            } catch (const EConvertError &e) {
                QCOMPARE(e.message(), QStringLiteral("'%1' is not a valid integer value").arg(text));
            }
        }
    }

    // Integers are written in plain decimal with a minus sign for negatives and no padding.
    void integerWriter()
    {
        Value v;
        v.data.SetAsInteger(-5);
        QCOMPARE(v.data.FValueString, QStringLiteral("-5"));
        v.data.SetAsInteger(0);
        QCOMPARE(v.data.FValueString, QStringLiteral("0"));
    }

    // Unlike integers, blanks around the number are allowed; a comma is refused, an underflow
    // reads as 0, and an overflow is an error.
    void floatReader_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        QTest::newRow("decimal") << "12.5" << true << 12.5;
        QTest::newRow("blanks around") << " 12.5 " << true << 12.5;
        QTest::newRow("integer") << "100" << true << 100.0;
        QTest::newRow("negative") << "-0.25" << true << -0.25;
        QTest::newRow("no integer part") << ".5" << true << 0.5;
        QTest::newRow("no fraction") << "5." << true << 5.0;
        QTest::newRow("exponent") << "1E3" << true << 1000.0;
        QTest::newRow("negative exponent") << "2.5e-2" << true << 0.025;
        QTest::newRow("underflow") << "1e-400" << true << 0.0;
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("comma") << "1,5" << false << 0.0;
        QTest::newRow("letters") << "abc" << false << 0.0;
        QTest::newRow("dangling exponent") << "1e" << false << 0.0;
        QTest::newRow("two points") << "1.2.3" << false << 0.0;
        QTest::newRow("double sign") << "--1" << false << 0.0;
        QTest::newRow("overflow") << "1e400" << false << 0.0;
        QTest::newRow("thousands") << "1,000.5" << false << 0.0;
    }
    void floatReader()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(double, value);
        Value v;
        v.data.SetAsString(text);
        if (ok) {
            QCOMPARE(v.data.AsFloat(), value);
        } else {
            try {
                v.data.AsFloat();
                QFAIL("no conversion error");
            } catch (const EConvertError &e) {
                QCOMPARE(e.message(), QStringLiteral("'%1' is not a valid floating point value").arg(text));
            }
        }
    }

    // Rows give the text expected from writing each double: at most 15 significant digits, and
    // exponent form without "+" or leading zeros from 1E15 upward and at 1E-5 and below.
    void floatWriter_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("12.5") << 12.5 << "12.5";
        QTest::newRow("100") << 100.0 << "100";
        QTest::newRow("zero") << 0.0 << "0";
        // Negative zero is written as "0", with no sign.
        QTest::newRow("negative zero") << -0.0 << "0";
        QTest::newRow("negative") << -3.25 << "-3.25";
        // 0.1 + 0.2 is not exactly 0.3 as a double, but rounding to 15 digits gives "0.3".
        QTest::newRow("cents") << 0.1 + 0.2 << "0.3";
        QTest::newRow("third") << 1.0 / 3.0 << "0.333333333333333";
        QTest::newRow("1E20") << 1e20 << "1E20";
        QTest::newRow("-1E20") << -1e20 << "-1E20";
        QTest::newRow("1E-5") << 1e-5 << "1E-5";
        QTest::newRow("1.5E-7") << 1.5e-7 << "1.5E-7";
        QTest::newRow("0.0001") << 0.0001 << "0.0001";
        QTest::newRow("15 digits") << 1e14 << "100000000000000";
        QTest::newRow("16 digits") << 1e15 << "1E15";
        // 18 significant digits are rounded to 15, so the last shown digit becomes 6.
        QTest::newRow("rounded to 15") << 123456789012345678.0 << "1.23456789012346E17";
        QTest::newRow("large money") << 1234567.89 << "1234567.89";
    }
    void floatWriter()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        Value v;
        v.data.SetAsFloat(value);
        QCOMPARE(v.data.FValueString, text);
        // FloatToStr gives the same text as SetAsFloat.
        QCOMPARE(FloatToStr(value), text);
        // What is written reads back (to 15 digits).
        QVERIFY(qAbs(v.data.AsFloat() - value) <= qAbs(value) * 1e-14);
    }

    // Switches the Qt default locale and, if installed, the C numeric locale to German, whose
    // decimal separator is a comma, then checks that writing and reading still use a full stop.
    void numbersIgnoreLocale()
    {
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const char *old = std::setlocale(LC_NUMERIC, nullptr);
        // setlocale can return null, so the saved name falls back to "C"; it is copied because the
        // returned pointer may be overwritten by the next call.
        const QByteArray oldName = old ? QByteArray(old) : QByteArray("C");
        const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        Value v;
        v.data.SetAsFloat(12.5);
        const QString written = v.data.FValueString;
        v.data.SetAsString(QStringLiteral("1234.5"));
        const double read = v.data.AsFloat();
        // Both locales are restored before the QCOMPARE calls, which return early on failure and
        // would otherwise leave the German locale in place for later tests.
        std::setlocale(LC_NUMERIC, oldName.constData());
        QLocale::setDefault(saved);
        QCOMPARE(written, QStringLiteral("12.5"));
        QCOMPARE(read, 1234.5);
        if (!german)
            qInfo("de_DE.UTF-8 is not installed: only the Qt default locale was changed");
    }

    // AsDate reads only DT and DTM values and gives 0 for the other types; several malformed texts
    // also give 0, while an impossible date in eight digits, year 0 or a full stop in the month
    // throws.
    void dateReader_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<ThdtDataType>("type");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("date");
        const double may9 = EncodeDate(2023, 5, 9);
        QTest::newRow("7 characters") << "2023059" << hdtDT << true << 0.0;
        QTest::newRow("dashes") << "2023-05-9" << hdtDT << true << 0.0;
        QTest::newRow("DT") << "20230509" << hdtDT << true << may9;
        QTest::newRow("DTM ignores the time") << "20230509123000" << hdtDTM << true << may9;
        QTest::newRow("ST gives 0") << "20230509123000" << hdtST << true << 0.0;
        QTest::newRow("TM gives 0") << "20230509" << hdtTM << true << 0.0;
        QTest::newRow("empty") << "" << hdtDT << true << 0.0;
        QTest::newRow("leading blank") << " 20230509" << hdtDT << true << 0.0;
        QTest::newRow("leap day") << "20240229" << hdtDT << true << EncodeDate(2024, 2, 29);
        QTest::newRow("month 13") << "20231301" << hdtDT << false << 0.0;
        QTest::newRow("30 February") << "20230230" << hdtDT << false << 0.0;
        QTest::newRow("year 0") << "00000101" << hdtDT << false << 0.0;
        QTest::newRow("full stop in month") << "2023.509" << hdtDT << false << 0.0;
    }
    void dateReader()
    {
        QFETCH(QString, text);
        QFETCH(ThdtDataType, type);
        QFETCH(bool, ok);
        QFETCH(double, date);
        Value v(type);
        v.data.SetAsString(text);
        if (ok)
            QCOMPARE(v.data.AsDate(), date);
        else
            QVERIFY_THROWS_EXCEPTION(EConvertError, v.data.AsDate());
    }

    // AsDateTime and AsTime must give the same value in every row; TM texts carry eight blanks
    // where the date would be, as the time writer produces them.
    void dateTimeReader_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<ThdtDataType>("type");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        const double may9 = EncodeDate(2023, 5, 9);
        QTest::newRow("DTM with fraction") << "20230509123456.789" << hdtDTM << true
                                           << may9 + EncodeTime(12, 34, 56, 789);
        QTest::newRow("DTM date only") << "20230509" << hdtDTM << true << may9;
        QTest::newRow("DTM as the writer puts it") << "20230509123456789" << hdtDTM << true
                                                   << may9 + EncodeTime(12, 34, 56, 789);
        QTest::newRow("DTM with one millisecond") << "20230509000000001" << hdtDTM << true
                                                  << may9 + EncodeTime(0, 0, 0, 1);
        QTest::newRow("DTM to the minute") << "202305091234" << hdtDTM << true << may9 + EncodeTime(12, 34, 0, 0);
        QTest::newRow("DT") << "20230509123456" << hdtDT << true << may9;
        QTest::newRow("TM behind blanks") << "        123456.789" << hdtTM << true << EncodeTime(12, 34, 56, 789);
        // The fraction is read as a count of milliseconds, so ".78" gives 78 ms, not 780.
        QTest::newRow("TM two-digit fraction") << "        123456.78" << hdtTM << true << EncodeTime(12, 34, 56, 78);
        // With only the hour present the rest is taken as zero: 12:00 is 0.5 of a day.
        QTest::newRow("TM hour only") << "        12" << hdtTM << true << 0.5;
        QTest::newRow("TM odd minute") << "        12x" << hdtTM << true << 0.5;
        // A time without the eight leading blanks sits where the date would be and reads as 0.
        QTest::newRow("TM at the start") << "123456" << hdtTM << true << 0.0;
        QTest::newRow("NM") << "20230509" << hdtNM << true << 0.0;
        QTest::newRow("hour 24") << "        240000" << hdtTM << false << 0.0;
        QTest::newRow("minute 60") << "        126000" << hdtTM << false << 0.0;
        QTest::newRow("four fraction digits") << "        123456.1234" << hdtTM << false << 0.0;
        QTest::newRow("full stop in hour") << "        1." << hdtTM << false << 0.0;
    }
    void dateTimeReader()
    {
        QFETCH(QString, text);
        QFETCH(ThdtDataType, type);
        QFETCH(bool, ok);
        QFETCH(double, value);
        Value v(type);
        v.data.SetAsString(text);
        if (ok) {
            QCOMPARE(v.data.AsDateTime(), value);
            QCOMPARE(v.data.AsTime(), value);
        } else {
            QVERIFY_THROWS_EXCEPTION(EConvertError, v.data.AsDateTime());
            QVERIFY_THROWS_EXCEPTION(EConvertError, v.data.AsTime());
        }
    }

    // A value of 0 is written as empty text, SetAsDate drops the time and pads the year to four
    // digits, and SetAsDateTime writes a bare date at midnight or 17 digits with milliseconds
    // otherwise.
    void dateWriters()
    {
        Value v(hdtDTM);
        const double may9 = EncodeDate(2023, 5, 9);
        v.data.SetAsDate(0);
        QCOMPARE(v.data.FValueString, QString());
        v.data.SetAsDate(may9 + EncodeTime(12, 0, 0, 0));
        QCOMPARE(v.data.FValueString, QStringLiteral("20230509"));
        v.data.SetAsDate(EncodeDate(987, 1, 2));
        QCOMPARE(v.data.FValueString, QStringLiteral("09870102"));

        v.data.SetAsDateTime(0);
        QCOMPARE(v.data.FValueString, QString());
        v.data.SetAsDateTime(may9);
        QCOMPARE(v.data.FValueString, QStringLiteral("20230509"));
        v.data.SetAsDateTime(may9 + EncodeTime(12, 34, 56, 789));
        QCOMPARE(v.data.FValueString, QStringLiteral("20230509123456789"));
        v.data.SetAsDateTime(may9 + EncodeTime(0, 0, 0, 1));
        QCOMPARE(v.data.FValueString, QStringLiteral("20230509000000001"));
        // Rounded to the millisecond first: a hair before midnight is the next day.
        v.data.SetAsDateTime(may9 + 0.99999999999);
        QCOMPARE(v.data.FValueString, QStringLiteral("20230510"));
        QCOMPARE(v.data.AsDate(), may9 + 1);

        // A time is written as eight blanks followed by hhmmss.zzz; AsString trims the blanks.
        v.data.SetAsTime(EncodeTime(12, 34, 56, 789));
        QCOMPARE(v.data.FValueString, QStringLiteral("        123456.789"));
        QCOMPARE(v.data.AsString(), QStringLiteral("123456.789"));
        v.data.SetAsTime(0);
        QCOMPARE(v.data.FValueString, QStringLiteral("        000000.000"));
        v.data.SetAsTime(may9 + EncodeTime(7, 5, 3, 2)); // the date is dropped
        QCOMPARE(v.data.FValueString, QStringLiteral("        070503.002"));
    }

    // The last millisecond values of a day read back exactly, with no rounding into the next day.
    void timeRoundTrip()
    {
        Value v(hdtTM);
        Value dtm(hdtDTM);
        const double may9 = EncodeDate(2023, 5, 9);
        for (int ms : {0, 1, 89, 500, 999}) {
            const double t = EncodeTime(23, 59, 59, ms);
            v.data.SetAsTime(t);
            QCOMPARE(v.data.AsTime(), t);
            dtm.data.SetAsDateTime(may9 + t);
            QCOMPARE(dtm.data.AsDateTime(), may9 + t);
        }
    }

    // Without an element definition the date readers give 0, yet SetAsDate still writes yyyymmdd.
    void dateAccessorsWithoutDefinition()
    {
        THL7MessageDef msg;
        THL7ElementData v(&msg);
        v.SetAsString(QStringLiteral("20230509123456"));
        QCOMPARE(v.AsDate(), 0.0);
        QCOMPARE(v.AsTime(), 0.0);
        QCOMPARE(v.AsDateTime(), 0.0);
        THL7ElementData bare(nullptr);
        QCOMPARE(bare.AsDate(), 0.0);
        bare.SetAsDate(EncodeDate(2023, 5, 9));
        QCOMPARE(bare.AsString(), QStringLiteral("20230509"));
    }

    // The segment ID given in lower case is stored in upper case, and one value is made per
    // element definition in order.
    void elementByID()
    {
        THL7MessageList list;
        THL7MessageDef *msg = fixture::addMessage(list, "DFT", "P03");
        THL7SegmentDef *ft1 = fixture::addSegment(
            msg, "ft1", {{"FT1-1", 1, 0, 0}, {"FT1-26.1", 26, 1, 0}, {"FT1-26.1", 26, 1, 0}, {"ft1-1", 1, 0, 0}});
        THL7SegmentData *seg = list.AddSegmentUsingDef(msg, ft1);
        QCOMPARE(seg->SegmentID(), QStringLiteral("FT1")); // upper-cased setter
        QCOMPARE(seg->SegmentDef, ft1);
        QCOMPARE(seg->FMessageDef, msg);
        QCOMPARE(seg->ElementDataList.Count(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(seg->ElementDataList[i]->ElementDef, ft1->ElementDefList[i]);
            QCOMPARE(seg->ElementDataList[i]->FMessageDef, msg);
        }
        // Values without definition are never counted.
        seg->ElementDataList.Insert(1, std::make_unique<THL7ElementData>(msg));
        const QString mod = QStringLiteral("FT1-26.1");
        // The occurrence number counts from 1; 0 and negative numbers give null, and leaving it
        // out means 1.
        QVERIFY(seg->ElementByID(mod, 0) == nullptr);
        QVERIFY(seg->ElementByID(mod, -1) == nullptr);
        // After the insert at index 1 the two FT1-26.1 values sit at indexes 2 and 3.
        QCOMPARE(seg->ElementByID(mod, 1), seg->ElementDataList[2]);
        QCOMPARE(seg->ElementByID(mod), seg->ElementDataList[2]);
        QCOMPARE(seg->ElementByID(mod, 2), seg->ElementDataList[3]);
        QVERIFY(seg->ElementByID(mod, 3) == nullptr);
        // "ft1-1" returns the value at index 4, not the FT1-1 value at index 0, so IDs are
        // compared with case.
        QCOMPARE(seg->ElementByID(QStringLiteral("ft1-1")), seg->ElementDataList[4]);
        QVERIFY(seg->ElementByID(QStringLiteral("FT1-2")) == nullptr);
    }

    // Null definitions make AddSegmentUsingDef return null and add nothing, while AddSegmentNoDef
    // always adds an empty segment.
    void addSegments()
    {
        THL7MessageList list;
        QVERIFY(list.AddSegmentUsingDef(nullptr, nullptr) == nullptr);
        QCOMPARE(list.MessageData()->SegmentDataList.Count(), 0);
        THL7SegmentData *seg = list.AddSegmentNoDef(nullptr);
        QCOMPARE(list.MessageData()->SegmentDataList.Count(), 1);
        QVERIFY(seg->SegmentID().isEmpty());
        QVERIFY(seg->SegmentDef == nullptr);
        QCOMPARE(seg->ElementDataList.Count(), 0);
        // The delimiters fall back to the defaults without a message definition.
        QCOMPARE(seg->ComponenetDelimiter(), QStringLiteral("^"));
        seg->SetSegmentID(QStringLiteral("zpi"));
        QCOMPARE(seg->SegmentID(), QStringLiteral("ZPI"));

        THL7MessageDef *adt = fixture::addAdt(list);
        list.FMessageDefCursor = adt;
        list.ClearData();
        QVERIFY(list.MessageData() != nullptr);
        QCOMPARE(list.MessageData()->SegmentDataList.Count(), 0);
        // ClearData leaves the parse cursor alone.
        QCOMPARE(list.FMessageDefCursor, adt);
    }

    // AddToLog appends by default or inserts at an index from 0 to the current size; a larger
    // index raises EListError and leaves the log unchanged.
    void log()
    {
        THL7MessageData data;
        data.AddToLog(QStringLiteral("b"));
        data.AddToLog(QStringLiteral("a"), 0);
        data.AddToLog(QStringLiteral("c"), 2);
        QCOMPARE(data.Log, QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        try {
            data.AddToLog(QStringLiteral("x"), 5);
            QFAIL("no list error");
        } catch (const EListError &e) {
            QCOMPARE(e.message(), QStringLiteral("List index out of bounds (5)"));
        }
        QCOMPARE(data.Log.size(), 3);
        // ValidateMessage on data with no segments leaves the log empty, with "_" as the structure
        // and an empty type.
        data.ValidateMessage();
        QVERIFY(data.Log.isEmpty());
        QCOMPARE(data.MessageStructure(), QStringLiteral("_"));
        QVERIFY(data.MessageType().isEmpty());
    }

    void valuesOutliveTheirThread()
    {
        // Values are made on one thread and freed on another; the recycling of
        // their memory must not care.
        auto list = std::make_unique<THL7MessageList>();
        THL7MessageDef *msg = fixture::addAdt(*list);
        // Values made on another thread, then freed on yet another, before the main thread makes
        // one more segment.
        std::thread maker([&] {
            for (int i = 0; i < 50; ++i)
                list->AddSegmentUsingDef(msg, msg->SegmentDefList[2]);
        });
        maker.join();
        QCOMPARE(list->MessageData()->SegmentDataList.Count(), 50);
        std::thread freer([&] { list->ClearData(); });
        freer.join();
        list->AddSegmentUsingDef(msg, msg->SegmentDefList[2]);
        list.reset();

        // Values are left in the global list so that they are freed during static destruction.
        THL7MessageDef *adt = fixture::addAdt(g_staticList);
        for (int i = 0; i < 20; ++i)
            g_staticList.AddSegmentUsingDef(adt, adt->SegmentDefList[2]);
    }

    // Rows show the window searched: from start 1 PV1 is found but neither PID at index 1 nor FT1
    // beyond the MSH at index 3; from start 3 FT1 is found; starts of 0, past the end or negative
    // give false.
    void doesSegmentExist_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("expected");
        // Segments: MSH PID PV1 MSH FT1
        QTest::newRow("start 0 stops at the first MSH") << "PID" << 0 << false;
        QTest::newRow("start 1 looks from 2") << "PID" << 1 << false;
        QTest::newRow("PV1 from 1") << "PV1" << 1 << true;
        QTest::newRow("stops at the next MSH") << "FT1" << 1 << false;
        QTest::newRow("second message") << "FT1" << 3 << true;
        QTest::newRow("beyond the end") << "FT1" << 9 << false;
        QTest::newRow("negative start") << "PID" << -4 << false;
    }
    void doesSegmentExist()
    {
        QFETCH(QString, id);
        QFETCH(int, start);
        QFETCH(bool, expected);
        THL7MessageData data;
        // Builds five segments with no definitions; only their IDs matter to DoesSegmentExist.
        for (const char *s : {"MSH", "PID", "PV1", "MSH", "FT1"})
            data.SegmentDataList.Add(std::make_unique<THL7SegmentData>(nullptr))->SetSegmentID(QString::fromLatin1(s));
        QCOMPARE(data.DoesSegmentExist(id, start), expected);
    }
};

// The test's main function runs without a GUI application; the moc include provides the
// meta-object code for the Q_OBJECT class in this file.
QTEST_GUILESS_MAIN(TestValues)
#include "tst_values.moc"
