/*
 * Checks the code maps and element getters that read values out of parsed segment data.
 * SegmentFixture builds a message definition holding one segment definition and a segment tied to
 * it. Each test then adds elements with an ID, value, data function and data type, and reads them
 * back through the static getters of TElementAccess. As the tests expect it, the text getter finds
 * an element by exact ID and repetition, trims the text and decodes it by the data function in its
 * definition. The number and date getters read missing or blank values as 0, but throw
 * EConvertError on text that is present and does not parse. The code maps are checked on their own
 * and in both directions, and a last test calls a getter from a derived type.
 */
#include "processing/ElementAccess.h"
#include "core/TevixException.h"

#include <QTest>

namespace {
// One segment definition and a segment with one value per element definition.
class SegmentFixture {
public:
    // m_segment takes the address of m_message, and m_message is declared first, so it is
    // constructed before m_segment. The segment definition is created in the body and only then
    // attached to the segment.
    explicit SegmentFixture(const QString &segmentID) : m_segment(&m_message)
    {
        m_def = m_message.AddSegmentDef(segmentID, segmentID, true, false);
        m_segment.SetSegmentIDRaw(segmentID);
        m_segment.SegmentDef = m_def;
    }

    // Adds an element with its value.
    THL7ElementData *add(const QString &id, const QString &value, TffuDataFunction function = ffuNone,
                         ThdtDataType type = hdtST)
    {
        // Each call adds a new element definition and a new element. repetitionsAndMissingElements
        // adds one ID twice and reads the two values back as repetitions 1 and 2.
        THL7ElementDef *def = m_def->AddElement(id, id, type, 0, hopOptional, false, 0, QString(), QString());
        def->DataFunction = function;
        THL7ElementData *element = m_segment.AddElementUsingDef(def);
        element->SetAsString(value);
        return element;
    }

    const THL7SegmentData &segment() const { return m_segment; }

private:
    THL7MessageDef m_message;
    THL7SegmentDef *m_def = nullptr;
    THL7SegmentData m_segment;
};
} // namespace

class TestElementAccess : public QObject {
    Q_OBJECT
private slots:
    // Only upper-case F and M decode. Lower case, other codes and words that are already decoded
    // all give an empty value.
    void sexMap_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("word");
        QTest::newRow("F") << "F" << "Female";
        QTest::newRow("M") << "M" << "Male";
        QTest::newRow("lower-case f") << "f" << "";
        QTest::newRow("U") << "U" << "";
        QTest::newRow("word") << "Female" << "";
        QTest::newRow("empty") << "" << "";
    }
    void sexMap()
    {
        QFETCH(QString, code);
        QFETCH(QString, word);
        QCOMPARE(TElementAccess::DecodeSex(code), word);
    }

    // Case matters for codes and words alike: "m" and "married" both decode to an empty value.
    void maritalStatusMap_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("word");
        QTest::newRow("S") << "S" << "Single";
        QTest::newRow("M") << "M" << "Married";
        QTest::newRow("A") << "A" << "Separated";
        QTest::newRow("D") << "D" << "Divorced";
        QTest::newRow("W") << "W" << "Widowed";
        QTest::newRow("R") << "R" << "Registered Partner";
        QTest::newRow("U") << "U" << "Unknown";
        QTest::newRow("lower-case m") << "m" << "";
        QTest::newRow("unknown code") << "X" << "";
        QTest::newRow("empty") << "" << "";
        // Decoded words come back as they are, so decoding twice loses nothing.
        QTest::newRow("Married twice") << "Married" << "Married";
        QTest::newRow("Registered Partner twice") << "Registered Partner" << "Registered Partner";
        QTest::newRow("Unknown twice") << "Unknown" << "Unknown";
        QTest::newRow("word in other case") << "married" << "";
    }
    void maritalStatusMap()
    {
        QFETCH(QString, code);
        QFETCH(QString, word);
        QCOMPARE(TElementAccess::DecodeMaritalStatus(code), word);
    }

    // Relationship decoding turns three-letter codes into practice codes. Anything else gives an
    // empty value, including a practice code, lower case or empty text. So, unlike marital status,
    // decoding twice loses the value.
    void relationshipMap_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("practiceCode");
        QTest::newRow("SEL") << "SEL" << "18";
        QTest::newRow("SPO") << "SPO" << "01";
        QTest::newRow("CHD") << "CHD" << "19";
        QTest::newRow("EME") << "EME" << "20";
        QTest::newRow("UNK") << "UNK" << "21";
        QTest::newRow("DOM") << "DOM" << "53";
        QTest::newRow("OTH") << "OTH" << "G8";
        QTest::newRow("XYZ") << "XYZ" << "";
        QTest::newRow("lower-case sel") << "sel" << "";
        QTest::newRow("already a practice code") << "18" << "";
        QTest::newRow("empty") << "" << "";
    }
    void relationshipMap()
    {
        QFETCH(QString, code);
        QFETCH(QString, practiceCode);
        QCOMPARE(TElementAccess::DecodeRelationship(code), practiceCode);
    }

    // The outbound maps are the inbound pairs read the other way.
    void mapsReadBothWays()
    {
        // Encoding undoes decoding for every code in both maps. Encoding a code rather than a
        // decoded value gives an empty value: "M" and "SEL" show this, and "29" is not a practice
        // code in the map at all.
        for (const QString code : {"S", "M", "A", "D", "W", "R", "U"})
            QCOMPARE(TElementAccess::EncodeMaritalStatus(TElementAccess::DecodeMaritalStatus(code)), code);
        for (const QString code : {"SEL", "SPO", "CHD", "EME", "UNK", "DOM", "OTH"})
            QCOMPARE(TElementAccess::EncodeRelationship(TElementAccess::DecodeRelationship(code)), code);
        QCOMPARE(TElementAccess::EncodeMaritalStatus("M"), QString());
        QCOMPARE(TElementAccess::EncodeRelationship("SEL"), QString());
        QCOMPARE(TElementAccess::EncodeRelationship("29"), QString());
    }

    // Any text that appears inside "AA.EM.OA" is stored unchanged, including pieces of it and the
    // full stop alone. Other text, lower case and empty text become OA.
    void accidentCode_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("stored");
        QTest::newRow("AA") << "AA" << "AA";
        QTest::newRow("EM") << "EM" << "EM";
        QTest::newRow("OA") << "OA" << "OA";
        QTest::newRow("piece A") << "A" << "A";
        QTest::newRow("piece M.O") << "M.O" << "M.O";
        QTest::newRow("piece full stop") << "." << ".";
        QTest::newRow("whole list") << "AA.EM.OA" << "AA.EM.OA";
        QTest::newRow("XX") << "XX" << "OA";
        QTest::newRow("lower-case em") << "em" << "OA";
        QTest::newRow("empty") << "" << "OA";
    }
    void accidentCode()
    {
        QFETCH(QString, code);
        QFETCH(QString, stored);
        QCOMPARE(TElementAccess::DecodeAccidentCode(code), stored);
        // The accident data function must give the same result as calling the decoder directly.
        QCOMPARE(TElementAccess::DecodeDataFunction(ffuAccidentCode, code), stored);
    }

    // Only sex, marital status and relationship change the text when it is read. Area code, phone,
    // extension and signature pass "M" through unchanged, and the accident code keeps "M" because
    // it appears in the accepted list.
    void dataFunctions_data()
    {
        QTest::addColumn<int>("function");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("decoded");
        QTest::newRow("none") << int(ffuNone) << "M" << "M";
        QTest::newRow("area code") << int(ffuAreaCode) << "M" << "M";
        QTest::newRow("phone") << int(ffuPhone) << "M" << "M";
        QTest::newRow("extension") << int(ffuExtention) << "M" << "M";
        QTest::newRow("signature code") << int(ffuSignatureCode) << "M" << "M";
        QTest::newRow("sex") << int(ffuSex) << "M" << "Male";
        QTest::newRow("marital status") << int(ffuMaritalStatus) << "M" << "Married";
        QTest::newRow("relationship") << int(ffuRelationship) << "OTH" << "G8";
        QTest::newRow("accident code") << int(ffuAccidentCode) << "M" << "M";
    }
    void dataFunctions()
    {
        QFETCH(int, function);
        QFETCH(QString, text);
        QFETCH(QString, decoded);
        QCOMPARE(TElementAccess::DecodeDataFunction(TffuDataFunction(function), text), decoded);
    }

    // The blanks and tab around "smith" are trimmed. A lower-case "f" under the sex function
    // decodes to an empty value. An element with no data function returns its raw text.
    void elementTextDecodedByItsDefinition()
    {
        SegmentFixture gt1(QStringLiteral("GT1"));
        gt1.add(QStringLiteral("GT1-3.1.1"), QStringLiteral("  smith \t"));
        gt1.add(QStringLiteral("GT1-9"), QStringLiteral("f"), ffuSex);
        gt1.add(QStringLiteral("GT1-30.1"), QStringLiteral("M"), ffuMaritalStatus);
        gt1.add(QStringLiteral("GT1-11"), QStringLiteral("SEL"), ffuRelationship);
        gt1.add(QStringLiteral("GT1-12"), QStringLiteral("M"));
        const THL7SegmentData &s = gt1.segment();
        QCOMPARE(TElementAccess::GetElementText(s, QStringLiteral("GT1-3.1.1")), QStringLiteral("smith"));
        QCOMPARE(TElementAccess::GetElementText(s, QStringLiteral("GT1-9")), QString());
        QCOMPARE(TElementAccess::GetElementText(s, QStringLiteral("GT1-30.1")), QStringLiteral("Married"));
        QCOMPARE(TElementAccess::GetElementText(s, QStringLiteral("GT1-11")), QStringLiteral("18"));
        QCOMPARE(TElementAccess::GetElementText(s, QStringLiteral("GT1-12")), QStringLiteral("M"));
        // The guarantor importer maps the marital status once more: the word stays.
        QCOMPARE(TElementAccess::DecodeMaritalStatus(TElementAccess::GetElementText(s, QStringLiteral("GT1-30.1"))),
                 QStringLiteral("Married"));
        // The raw "M" of an element with no data function also becomes "Married" in the second
        // decode. The importer therefore gets the same word whether or not the element was decoded
        // on reading.
        QCOMPARE(TElementAccess::DecodeMaritalStatus(TElementAccess::GetElementText(s, QStringLiteral("GT1-12"))),
                 QStringLiteral("Married"));
    }

    void accidentElementWithoutValueBecomesOA()
    {
        SegmentFixture acc(QStringLiteral("ACC"));
        // An element that is present but empty still goes through the accident function, so it
        // reads as OA.
        acc.add(QStringLiteral("ACC-2.1"), QString(), ffuAccidentCode);
        QCOMPARE(TElementAccess::GetElementText(acc.segment(), QStringLiteral("ACC-2.1")), QStringLiteral("OA"));
        // No element at all is no value, not a cause.
        QCOMPARE(TElementAccess::GetElementText(acc.segment(), QStringLiteral("ACC-3")), QString());
    }

    void repetitionsAndMissingElements()
    {
        SegmentFixture ft1(QStringLiteral("FT1"));
        ft1.add(QStringLiteral("FT1-19.1"), QStringLiteral("J45.909"));
        ft1.add(QStringLiteral("FT1-26.1"), QStringLiteral("25"));
        ft1.add(QStringLiteral("FT1-26.1"), QStringLiteral("59"));
        const THL7SegmentData &s = ft1.segment();
        // Repetitions count from 1. Asking for 0, or for one past the last repetition, gives an
        // empty value, not an error.
        QCOMPARE(TElementAccess::GetElementText(s, QStringLiteral("FT1-26.1"), 1), QStringLiteral("25"));
        QCOMPARE(TElementAccess::GetElementText(s, QStringLiteral("FT1-26.1"), 2), QStringLiteral("59"));
        QCOMPARE(TElementAccess::GetElementText(s, QStringLiteral("FT1-26.1"), 3), QString());
        QCOMPARE(TElementAccess::GetElementText(s, QStringLiteral("FT1-26.1"), 0), QString());
        // IDs are exact: another segment's ID or another spelling finds nothing.
        QCOMPARE(TElementAccess::GetElementText(s, QStringLiteral("PID-5.1.1")), QString());
        QCOMPARE(TElementAccess::GetElementText(s, QStringLiteral("ft1-19.1")), QString());
        // A missing element reads as 0 through the integer, float and date getters alike.
        QCOMPARE(TElementAccess::GetElementInteger(s, QStringLiteral("PID-1")), 0);
        QCOMPARE(TElementAccess::GetElementFloat(s, QStringLiteral("FT1-10")), 0.0);
        QCOMPARE(TElementAccess::GetElementDate(s, QStringLiteral("FT1-4.1")), 0.0);
    }

    void numbers()
    {
        SegmentFixture in1(QStringLiteral("IN1"));
        in1.add(QStringLiteral("IN1-1"), QStringLiteral("2"));
        in1.add(QStringLiteral("IN1-2"), QString());
        in1.add(QStringLiteral("IN1-3"), QStringLiteral("   "));
        in1.add(QStringLiteral("IN1-4"), QStringLiteral("two"));
        in1.add(QStringLiteral("IN1-5"), QStringLiteral("1.5"));
        in1.add(QStringLiteral("IN1-6"), QStringLiteral("-3"));
        const THL7SegmentData &s = in1.segment();
        QCOMPARE(TElementAccess::GetElementInteger(s, QStringLiteral("IN1-1")), 2);
        QCOMPARE(TElementAccess::GetElementInteger(s, QStringLiteral("IN1-6")), -3);
        QCOMPARE(TElementAccess::GetElementFloat(s, QStringLiteral("IN1-5")), 1.5);
        // The float getter also reads the integer text "2" as 2.0.
        QCOMPARE(TElementAccess::GetElementFloat(s, QStringLiteral("IN1-1")), 2.0);
        // An absent optional value reads 0 instead of stopping the pass.
        QCOMPARE(TElementAccess::GetElementInteger(s, QStringLiteral("IN1-2")), 0);
        QCOMPARE(TElementAccess::GetElementFloat(s, QStringLiteral("IN1-2")), 0.0);
        QCOMPARE(TElementAccess::GetElementInteger(s, QStringLiteral("IN1-3")), 0);
        QCOMPARE(TElementAccess::GetElementFloat(s, QStringLiteral("IN1-3")), 0.0);
        // A value that is present but not a number is still an error.
        QVERIFY_THROWS_EXCEPTION(EConvertError, TElementAccess::GetElementInteger(s, QStringLiteral("IN1-4")));
        QVERIFY_THROWS_EXCEPTION(EConvertError, TElementAccess::GetElementFloat(s, QStringLiteral("IN1-4")));
        // The integer getter rejects "1.5" rather than truncating it.
        QVERIFY_THROWS_EXCEPTION(EConvertError, TElementAccess::GetElementInteger(s, QStringLiteral("IN1-5")));
    }

    void dates()
    {
        SegmentFixture pid(QStringLiteral("PID"));
        // The date getter goes by the element's data type. DT and DTM parse, and DTM keeps only
        // the date, so 12:30 drops and PID-8 equals midnight of May 9. ST text reads as 0 even
        // when it looks like a date.
        pid.add(QStringLiteral("PID-7"), QStringLiteral("20230509"), ffuNone, hdtDT);
        pid.add(QStringLiteral("PID-8"), QStringLiteral("20230509123000"), ffuNone, hdtDTM);
        pid.add(QStringLiteral("PID-9"), QStringLiteral("20230509"), ffuNone, hdtST);
        pid.add(QStringLiteral("PID-10"), QString(), ffuNone, hdtDT);
        pid.add(QStringLiteral("PID-11"), QStringLiteral("20231301"), ffuNone, hdtDT);
        const THL7SegmentData &s = pid.segment();
        const TDateTime may9 = EncodeDate(2023, 5, 9);
        QCOMPARE(TElementAccess::GetElementDate(s, QStringLiteral("PID-7")), may9);
        QCOMPARE(TElementAccess::GetElementDate(s, QStringLiteral("PID-8")), may9);
        QCOMPARE(TElementAccess::GetElementDate(s, QStringLiteral("PID-9")), 0.0);
        QCOMPARE(TElementAccess::GetElementDate(s, QStringLiteral("PID-10")), 0.0);
        // Month 13 is not a valid date, so a present but impossible value throws rather than
        // reading as 0.
        QVERIFY_THROWS_EXCEPTION(EConvertError, TElementAccess::GetElementDate(s, QStringLiteral("PID-11")));
    }

    // The import state inherits the getters and calls them unqualified.
    void usableByInheritance()
    {
        // The local struct derives from TElementAccess, so GetElementText resolves without
        // qualification through the base, as it does in the import state.
        struct ImportState : TElementAccess {
            QString sexOf(const THL7SegmentData &s) { return GetElementText(s, QStringLiteral("PID-8")); }
        } state;
        SegmentFixture pid(QStringLiteral("PID"));
        pid.add(QStringLiteral("PID-8"), QStringLiteral("F"), ffuSex);
        QCOMPARE(state.sexOf(pid.segment()), QStringLiteral("Female"));
    }
};

QTEST_GUILESS_MAIN(TestElementAccess)
#include "tst_elementaccess.moc"
