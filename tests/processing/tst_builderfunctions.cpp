// Outbound values of the billing-message builder: every data function on
// texts inside and outside its map.

#include "processing/CreateHL7Message.h"

#include <QtTest>

class TestBuilderFunctions : public QObject {
    Q_OBJECT

private slots:
    void applyDataFunction_data()
    {
        QTest::addColumn<int>("function");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("none keeps the text") << int(ffuNone) << " As Is " << " As Is ";
        QTest::newRow("area code of ten digits") << int(ffuAreaCode) << "555-123-4567" << "555";
        QTest::newRow("area code of seven digits") << int(ffuAreaCode) << "123-4567" << "";
        QTest::newRow("area code of eleven digits") << int(ffuAreaCode) << "1 (555) 123-4567" << "";
        QTest::newRow("phone of ten digits") << int(ffuPhone) << "(555) 123-4567" << "1234567";
        QTest::newRow("phone of seven digits") << int(ffuPhone) << "123-4567" << "1234567";
        QTest::newRow("phone of eleven digits keeps all") << int(ffuPhone) << "1-555-123-4567" << "15551234567";
        QTest::newRow("phone without digits") << int(ffuPhone) << "none" << "";
        QTest::newRow("extension is never sent") << int(ffuExtention) << "123" << "";
        QTest::newRow("sex first letter") << int(ffuSex) << "Female" << "F";
        QTest::newRow("sex empty") << int(ffuSex) << "" << "";
        QTest::newRow("marital status Single") << int(ffuMaritalStatus) << "Single" << "S";
        QTest::newRow("marital status Separated") << int(ffuMaritalStatus) << "Separated" << "A";
        QTest::newRow("marital status Registered Partner") << int(ffuMaritalStatus) << "Registered Partner" << "R";
        QTest::newRow("marital status Unknown") << int(ffuMaritalStatus) << "Unknown" << "U";
        QTest::newRow("marital status letter case") << int(ffuMaritalStatus) << "married" << "";
        QTest::newRow("marital status outside the map") << int(ffuMaritalStatus) << "Engaged" << "";
        QTest::newRow("relationship self") << int(ffuRelationship) << "18" << "SEL";
        QTest::newRow("relationship spouse") << int(ffuRelationship) << "01" << "SPO";
        QTest::newRow("relationship other") << int(ffuRelationship) << "G8" << "OTH";
        // The relationship map turns practice codes back into three-letter codes. Codes outside
        // the map give an empty value, and so does text already in three-letter form.
        QTest::newRow("relationship 29 not mapped") << int(ffuRelationship) << "29" << "";
        QTest::newRow("relationship 40 not mapped") << int(ffuRelationship) << "40" << "";
        QTest::newRow("relationship code already three letters") << int(ffuRelationship) << "SEL" << "";
        // Only an upper-case "P" is sent as the signature code. Any other letter, and a lower-case
        // "p", give an empty value.
        QTest::newRow("signature P") << int(ffuSignatureCode) << "P" << "P";
        QTest::newRow("signature other") << int(ffuSignatureCode) << "Y" << "";
        QTest::newRow("signature lower case") << int(ffuSignatureCode) << "p" << "";
        // Accepted accident codes and pieces of them, such as "M.O", are sent as they are.
        // Anything else, including an empty text, falls back to "OA".
        QTest::newRow("accident EM") << int(ffuAccidentCode) << "EM" << "EM";
        QTest::newRow("accident piece") << int(ffuAccidentCode) << "M.O" << "M.O";
        QTest::newRow("accident outside") << int(ffuAccidentCode) << "XX" << "OA";
        QTest::newRow("accident empty") << int(ffuAccidentCode) << "" << "OA";
    }

    void applyDataFunction()
    {
        // The enum travels through the data table as a plain int. The cast back to
        // TffuDataFunction has to match the int(...) used when each row was added.
        QFETCH(int, function);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(TBillingMessageBuilder::ApplyDataFunction(TffuDataFunction(function), text), expected);
    }

    // The ID joins a fixed prefix, the given text and the time as year, month, day, hour, minute,
    // second and three-digit milliseconds, each padded with zeros. For example, 7:08:09 and 12 ms
    // become 070809012.
    void messageID()
    {
        QCOMPARE(BillingMessageID("ABC", EncodeDateTime(2024, 3, 5, 7, 8, 9, 12)),
                 QStringLiteral("TEVIXABC20240305070809012"));
    }
};

QTEST_GUILESS_MAIN(TestBuilderFunctions)
#include "tst_builderfunctions.moc"
