/*
 * Checks the shared helpers for money and text: cent rounding and its errors, cleaning digits out
 * of phone numbers, locale phone layouts, name casing, code keys, upper-casing of A-Z only, and
 * doubling of SQL quotes. Most checks are data-driven: a _data slot adds rows, and the slot of the
 * same name fetches each row and compares one result. FormatPhone is the one helper with state. It
 * can write the default area code back into the TInternationalFormats it is given, so its tests
 * compare both the returned text and the area code left afterwards. One test runs a whole sequence
 * through a single formats value.
 */
#include "processing/CommonFunctions.h"
#include "core/Convert.h"
#include "core/TevixException.h"

#include <QTest>

#include <cmath>
#include <limits>

class TestCommonFunctions : public QObject {
    Q_OBJECT
private slots:
    // Units are ten-thousandths, so one cent is 100 units. The value is first taken to four
    // decimals and then rounded half away from zero to whole cents. For example, 1.005 is stored
    // just under 1.005, becomes 1.0050 at four decimals, and then 1.01, which is 10100 units.
    void roundToCents_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("units");
        QTest::newRow("half cent up") << 2.345 << qint64(23500);
        QTest::newRow("negative half cent away from zero") << -2.345 << qint64(-23500);
        QTest::newRow("below half") << 2.344 << qint64(23400);
        QTest::newRow("taken to four decimals first") << 1.005 << qint64(10100);
        QTest::newRow("zero") << 0.0 << qint64(0);
        // 10.33 x 0.0825 is 0.852225. That becomes 0.8522 at four decimals and 0.85 at cents,
        // which is 8500 units.
        QTest::newRow("sales tax 10.33 x 0.0825") << 10.33 * 0.0825 << qint64(8500);
        QTest::newRow("sales tax 200 x 0.0825") << 200.0 * 0.0825 << qint64(165000);
        QTest::newRow("half a cent") << 0.005 << qint64(100);
        QTest::newRow("minus half a cent") << -0.005 << qint64(-100);
        // 0.00499 becomes 0.0050 at four decimals. That is exactly half a cent, so it rounds up to
        // 100 units.
        QTest::newRow("just under half a cent, four decimals make it half") << 0.00499 << qint64(100);
        QTest::newRow("tiny negative") << -0.0001 << qint64(0);
        QTest::newRow("large") << 123456789.125 << qint64(1234567891300);
    }
    void roundToCents()
    {
        QFETCH(double, value);
        QFETCH(qint64, units);
        QCOMPARE(RoundToCents(value).units(), units);
    }

    // NaN and infinity must be rejected with EConvertError rather than turned into some number of
    // units.
    void roundToCentsRejectsImpossibleValues()
    {
        QVERIFY_THROWS_EXCEPTION(EConvertError, RoundToCents(std::numeric_limits<double>::quiet_NaN()));
        QVERIFY_THROWS_EXCEPTION(EConvertError, RoundToCents(std::numeric_limits<double>::infinity()));
        // 1e16 must throw the base Exception, not EConvertError. In ten-thousandths it would be
        // 1e20, which is more than the roughly 9.2e18 a qint64 can hold.
        QVERIFY_THROWS_EXCEPTION(Exception, RoundToCents(1e16));
    }

    // Only the first n characters lose their non-digits; the rest is appended untouched. With n =
    // 4, "555-" becomes 555 and "123-4567" follows as it is. An n of 0, below 0 or past the length
    // cleans the whole text.
    void phoneDigits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("expected");
        QTest::newRow("all cleaned") << "555-123-4567" << 10 << "5551234567";
        QTest::newRow("first four only") << "555-123-4567" << 4 << "555123-4567";
        QTest::newRow("n 0 is whole text") << "(555) 123-4567" << 0 << "5551234567";
        QTest::newRow("n negative is whole text") << "1 2 3" << -5 << "123";
        QTest::newRow("n beyond length is whole text") << "1-2" << 99 << "12";
        QTest::newRow("empty") << "" << 3 << "";
        QTest::newRow("rest kept whatever it is") << "12 ab" << 2 << "12 ab";
    }
    void phoneDigits()
    {
        QFETCH(QString, text);
        QFETCH(int, n);
        QFETCH(QString, expected);
        QCOMPARE(PhoneDigits(text, n), expected);
    }

    // layout picks the format and maxDigits is how many leading characters are cleaned, where 0
    // means all of them. areaBefore and areaAfter are the default area code before and after the
    // call.
    void formatPhone_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("maxDigits");
        QTest::addColumn<QString>("areaBefore");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("areaAfter");

        // North American, limit 10 (United States, Canada)
        QTest::newRow("NA first number sets area code")
            << 0 << 10 << "" << "555.123.4567" << "(555) 123-4567" << "555";
        QTest::newRow("NA seven digits take default area")
            << 0 << 10 << "555" << "123-4567" << "(555) 123-4567" << "555";
        QTest::newRow("NA laid-out number gives itself")
            << 0 << 10 << "555" << "(555) 123-4567" << "(555) 123-4567" << "555";
        QTest::newRow("NA letters unchanged") << 0 << 10 << "555" << "Ext 12" << "Ext 12" << "555";
        QTest::newRow("NA non-Latin letter unchanged") << 0 << 10 << "" << "555 123 4567 é" << "555 123 4567 é" << "";
        QTest::newRow("NA three digits") << 0 << 10 << "555" << "911" << "911" << "555";
        // With no default area code set, a seven-digit number gets empty parentheses; no code is
        // guessed.
        QTest::newRow("NA no default area yet") << 0 << 10 << "" << "1234567" << "() 123-4567" << "";
        QTest::newRow("NA four digits") << 0 << 10 << "800" << "1234" << "(800) 123-4" << "800";
        QTest::newRow("NA area code set only once")
            << 0 << 10 << "800" << "5551234567" << "(555) 123-4567" << "800";
        // Eight digits already count as carrying an area code. 12345678 splits as 123, 456 and 78,
        // and 123 becomes the default because none was set yet.
        QTest::newRow("NA eight digits set area")
            << 0 << 10 << "" << "12345678" << "(123) 456-78" << "123";
        QTest::newRow("NA digits beyond ten follow a blank")
            << 0 << 10 << "555" << "5551234567123" << "(555) 123-4567 123" << "555";
        // The text after the first ten characters is not cleaned, so the trailing "#9" is kept
        // after the formatted number.
        QTest::newRow("NA only first ten characters cleaned")
            << 0 << 10 << "555" << "555-123-4567 #9" << "(555) 123-4567  #9" << "555";
        QTest::newRow("NA empty") << 0 << 10 << "555" << "" << "" << "555";

        // Any other locale: layout 0 with no limit, the whole text cleaned
        QTest::newRow("other locale cleans whole text")
            << 0 << 0 << "" << "555 123 4567 / 8" << "(555) 123-4567 8" << "555";
        QTest::newRow("other locale short number")
            << 0 << 0 << "555" << "123 45 67" << "(555) 123-4567" << "555";

        // United Kingdom, limit 11
        QTest::newRow("UK gives itself") << 1 << 11 << "" << "01234 567890" << "01234 567890" << "";
        QTest::newRow("UK short ends in blank") << 1 << 11 << "" << "0123" << "0123 " << "";
        // The UK layout puts a blank after the fifth digit. 02079460958 becomes "02079 460958",
        // and a number of five or fewer digits still ends in that blank.
        QTest::newRow("UK London") << 1 << 11 << "" << "020 7946 0958" << "02079 460958" << "";
        QTest::newRow("UK five digits") << 1 << 11 << "" << "12345" << "12345 " << "";

        // Australia, limit 10
        QTest::newRow("AU full number") << 2 << 10 << "" << "0212345678" << "(02)1234-5678" << "";
        QTest::newRow("AU full number with blanks") << 2 << 10 << "" << "(02) 1234 5678" << "(02)1234-5678" << "";
        QTest::newRow("AU local number") << 2 << 10 << "" << "12345678" << "1234-5678" << "";
        QTest::newRow("AU mobile") << 2 << 10 << "" << "0412 345 678" << "(04)1234-5678" << "";
    }
    void formatPhone()
    {
        QFETCH(int, layout);
        QFETCH(int, maxDigits);
        QFETCH(QString, areaBefore);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QFETCH(QString, areaAfter);
        TInternationalFormats formats;
        formats.PhoneFormat = layout;
        formats.PhoneMaxDigits = maxDigits;
        formats.DefaultAreaCode = areaBefore;
        QCOMPARE(FormatPhone(text, formats), expected);
        QCOMPARE(formats.DefaultAreaCode, areaAfter);
    }

    // The first number of a run fixes the area code for every later short number.
    void formatPhoneSequenceOfOneProcess()
    {
        // One formats value is shared by all four calls, so each call sees the area code that the
        // earlier calls left behind.
        TInternationalFormats formats = TInternationalFormats::ForSubLanguage(1);
        QCOMPARE(FormatPhone(QStringLiteral("123-4567"), formats), QStringLiteral("() 123-4567"));
        QCOMPARE(FormatPhone(QStringLiteral("555.123.4567"), formats), QStringLiteral("(555) 123-4567"));
        QCOMPARE(FormatPhone(QStringLiteral("212 555 0100"), formats), QStringLiteral("(212) 555-0100"));
        // The last short number borrows 555, which was fixed by the second call. The 212 of the
        // third call did not replace it, because a default was already set.
        QCOMPARE(FormatPhone(QStringLiteral("123-4567"), formats), QStringLiteral("(555) 123-4567"));
    }

    // Names are raised only when the text holds no capital at all. A blank, hyphen, period or
    // leading apostrophe starts a word, but the letter after the apostrophe in "o'brien" stays
    // lower case. A digit at the start of a word keeps the next letter lower. Only ASCII letters
    // are raised, so "élise" keeps its small é.
    void nameCase_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("hyphen and apostrophe") << "mary-jane o'brien" << "Mary-Jane O'brien";
        QTest::newRow("all capitals unchanged") << "SMITH" << "SMITH";
        QTest::newRow("mixed case unchanged") << "McDonald" << "McDonald";
        QTest::newRow("digit ends word start") << "3rd street" << "3rd Street";
        QTest::newRow("accented start unchanged") << "élise" << "élise";
        QTest::newRow("accented capital counts as upper case") << "ÉLISE" << "ÉLISE";
        QTest::newRow("accented inside") << "jean-élise dupré" << "Jean-élise Dupré";
        QTest::newRow("leading apostrophe") << "'tis" << "'Tis";
        QTest::newRow("several blanks") << "anne  marie" << "Anne  Marie";
        QTest::newRow("period") << "smith jr.sr" << "Smith Jr.Sr";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("blanks only") << "  " << "  ";
        // Deseret small letter: one letter of two code units, not a word break.
        QTest::newRow("letter outside the basic plane") << QString::fromUtf8("\xF0\x90\x90\xA8" "bc")
                                                         << QString::fromUtf8("\xF0\x90\x90\xA8" "bc");
        // "ab" stays lower case because the text holds a capital of two code units, and that
        // counts like any other capital.
        QTest::newRow("capital outside the basic plane") << QString::fromUtf8("ab \xF0\x90\x90\x80")
                                                          << QString::fromUtf8("ab \xF0\x90\x90\x80");
    }
    void nameCase()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(NameCase(text), expected);
    }

    // CodeKey upper-cases the text and keeps only A-Z and digits. Accented letters are dropped
    // rather than mapped to a plain letter, so "élise" gives LISE.
    void codeKey_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("punctuation and blanks dropped") << "O'Brien-Smith 2" << "OBRIENSMITH2";
        QTest::newRow("accents dropped not mapped") << "élise" << "LISE";
        QTest::newRow("blank dropped") << "Blue C" << "BLUEC";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("nothing left") << "-'- " << "";
    }
    void codeKey()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(CodeKey(text), expected);
    }

    void upperCaseAZOnlyRaisesAsciiLetters()
    {
        QCOMPARE(UpperCaseAZ(QStringLiteral("o'brien é 1")), QStringLiteral("O'BRIEN é 1"));
    }

    // Only apostrophes are doubled, as single-quoted SQL text needs. Double quotes pass through
    // unchanged.
    void escapeSQLQuotes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one apostrophe") << "O'Brien" << "O''Brien";
        QTest::newRow("two apostrophes") << "''" << "''''";
        QTest::newRow("double quote kept") << "a\"b" << "a\"b";
        QTest::newRow("none") << "Smith" << "Smith";
        QTest::newRow("empty") << "" << "";
    }
    void escapeSQLQuotes()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(EscapeSQLQuotes(text), expected);
    }
};

QTEST_GUILESS_MAIN(TestCommonFunctions)
#include "tst_commonfunctions.moc"
