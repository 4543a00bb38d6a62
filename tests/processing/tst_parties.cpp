// Guarantors, policies (insurance company and insured party), providers and
// the service facility, imported from whole messages.

#include "ImportFixture.h"

#include "data/PracticeFields.h"
#include "processing/InternationalFormats.h"

using namespace importmsg;

namespace {

// Builds a GT1 segment with set ID 1, the guarantor's ID and name, and a fixed Springfield address
// and "M" in GT1-30; the guarantor tests read these back as City "Springfield" and Marital Status
// "Married". Home and work phone default to empty strings.
QString Gt1(const QString &id, const QString &name, const QString &home = QString(), const QString &work = QString())
{
    return Seg(QStringLiteral("GT1"), {{1, QStringLiteral("1")}, {2, id}, {3, name}, {5, QStringLiteral("1 elm st^^springfield^IL^62701")},
                                       {6, home}, {7, work}, {30, QStringLiteral("M")}});
}

// Builds an IN1 segment with fixed values: PO Box 1 as address, GRP1 as group, Gold as plan and
// SUB1 as subscriber ID. policySlots expects "GRP1GoldSUB1" from these, and the trigger in
// refusedPolicyWriteLeavesNothingOpen fires on plan "Gold". The insured's ID (IN1-49) and name
// (IN1-16) are empty unless given.
QString In1(const QString &slot, const QString &companyId, const QString &company, const QString &relationship,
            const QString &insuredId = QString(), const QString &insuredName = QString())
{
    return Seg(QStringLiteral("IN1"), {{1, slot}, {3, companyId}, {4, company}, {5, QStringLiteral("PO Box 1")},
                                       {8, QStringLiteral("GRP1")}, {9, QStringLiteral("Gold")}, {16, insuredName},
                                       {17, relationship}, {36, QStringLiteral("SUB1")}, {49, insuredId}});
}

// The facility goes after "^^^", so it lands in the fourth component of PV1-3 (the log names it
// "PV1-3.4.1"). The fixed PV1-12 and PV1-13 texts are what providers checks as "Custom 1" and
// "Custom 2".
QString Pv1With(const QString &facility, const QString &rendering, const QString &referring = QString())
{
    return Seg(QStringLiteral("PV1"), {{1, QStringLiteral("1")}, {2, QStringLiteral("O")}, {3, QStringLiteral("^^^") + facility},
                                       {7, rendering}, {8, referring}, {12, QStringLiteral("C1 text")}, {13, QStringLiteral("C2 text")}});
}

// The message is MSH C1, EVN, Smith's PID, then middle, then one FT1 for 97110 dated 20240105,
// then after. The first middle segment therefore sits at index 3, which is the index
// foundWithoutCode and idsAndPolicyValuesAreNeverCut overwrite when they swap in their own PV1.
QStringList Visit(const QStringList &middle, const QStringList &after = {})
{
    return QStringList{Msh(QStringLiteral("C1")), Evn(), Pid(Smith())} + middle
           + QStringList{Ft1(QStringLiteral("97110"), QStringLiteral("20240105"))} + after;
}

} // namespace

// Each slot runs against a fixture prepared in init for the current test function and torn down in
// cleanup. The data-driven slots take their rows from the matching _data slot.
class TestParties : public QObject {
    Q_OBJECT

private:
    // Shared by every helper below; SetUp in init gives it the current test's name before each
    // slot runs.
    ImportFixture fx;

    // Files come from partner "SUM" unless another partner is named; webptReferringProviderGetsNPI
    // adds "WPT" before passing it here.
    ImportFixture::Row Import(const QStringList &segments, const QString &partner = QStringLiteral("SUM"))
    {
        return fx.ImportFile(segments, partner);
    }
    // Turns the fixture's first value into a string, so a NULL compares equal to an empty QString
    // in the checks.
    QString Val(const QString &sql) { return fx.Value(sql).toString(); }
    // The "::text" cast makes booleans and numbers compare as strings. The query has no WHERE
    // clause, so it is read only where the test holds at most one encounter.
    QString Enc(const QString &field) { return Val(QStringLiteral("SELECT \"%1\"::text FROM encounter").arg(field)); }

    // Imports while another session holds the row of table with that code in
    // edit (nothing held when code is empty).
    ImportFixture::Row ImportWhileHeld(const QStringList &segments, const QString &table, const QString &code)
    {
        // The connection is opened even when nothing is to be held; the lock is only taken when a
        // code is given.
        auto other = fx.server->Connect(fx.alias);
        if (!code.isEmpty()) {
            other->StartTransaction();
            // FOR UPDATE keeps the row locked until the rollback below. The import runs on this
            // same thread, so the expected logs ("cannot be edited") show the import reporting the
            // held row rather than waiting for it.
            other->ExecText(QStringLiteral("SELECT 1 FROM %1 WHERE \"Code\" = '%2' FOR UPDATE").arg(table, code));
        }
        // Runs while the other transaction, if any, still holds the row.
        const auto row = Import(segments);
        // The rollback only releases the lock; the SELECT changed nothing.
        if (!code.isEmpty())
            other->Rollback();
        return row;
    }

    // A policy's outcome: the file's row, the patient's policy field, and
    // "Code|HL7 ID|<shown>" of the row the case is about.
    void CheckPolicy(const ImportFixture::Row &result, const QString &log, const QString &policyField, const QString &policy,
                     const QString &table, const QString &shown, const QString &row)
    {
        // An empty expected log means success. A failure must leave no encounter, so the encounter
        // count is 1 on success and 0 otherwise.
        QCOMPARE(result.log, log);
        QCOMPARE(result.error, !log.isEmpty());
        QCOMPARE(fx.Count(QStringLiteral("encounter")), log.isEmpty() ? 1 : 0);
        // coalesce turns a NULL policy field into '', matching an empty expected value.
        QCOMPARE(Val(QStringLiteral("SELECT coalesce(\"%1\", '') FROM patient WHERE \"Code\" = 'SMITJO'").arg(policyField)), policy);
        // The first part of row is the code used in the WHERE clause. HL7 ID is coalesced because
        // concat_ws drops NULLs, and a NULL would shift the fields; e.g. a Cigna row without an ID
        // reads "CIGNA||Cigna".
        QCOMPARE(Val(QStringLiteral("SELECT concat_ws('|', \"Code\", coalesce(\"HL7 ID\", ''), \"%1\") FROM %2 WHERE \"Code\" = '%3'")
                         .arg(shown, table, row.section(u'|', 0, 0))),
                 row);
    }

private slots:
    // These process-wide formats are reset before each test, so a setting left by one test cannot
    // change how a later one stores phone numbers.
    void init()
    {
        fx.SetUp(QString::fromLatin1(QTest::currentTestFunction()));
        ProcessFormats().PhoneFormat = pfNorthAmerican;
        ProcessFormats().DefaultAreaCode.clear();
    }
    void cleanup() { fx.TearDown(); }

    // The seeded G1 has HL7 ID "G-1", and "g-1" still finds it. With edit allowed the GT1 address
    // overwrites City "Old" with "Springfield". "single name match" finds G1 by Doe, Jane under an
    // unknown ID. With no identifier, the patient SMITJO becomes the guarantor. Blank or ambiguous
    // names fail the message, leaving no encounter.
    void guarantor_data()
    {
        QTest::addColumn<bool>("allowEdit");
        QTest::addColumn<QString>("gt1");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("guarantor"); // encounter's guarantor; empty: no encounter
        QTest::addColumn<QString>("city");      // "City" of G1 afterwards
        QTest::newRow("found, edit allowed") << true << Gt1("g-1", "doe^jane") << "" << "G1" << "Springfield";
        QTest::newRow("found, edit not allowed") << false << Gt1("G-1", "doe^jane") << "" << "G1" << "Old";
        QTest::newRow("single name match") << true << Gt1("G-9", "DOE^JANE") << "" << "G1" << "Springfield";
        QTest::newRow("no identifier") << true << Gt1("", "doe^jane") << "" << "SMITJO" << "Old";
        QTest::newRow("blank name") << true << Gt1("G-9", "^") << "Guarantor name is blank\r\n" << "" << "Old";
        QTest::newRow("ambiguous")
            << true << Gt1("G-9", "twin^tom")
            << "There is more than one guarantor record matching: Tom Twin\r\nPlease edit the appropriate patient record and set the "
               "value of \"G-9\" as the \"HL7 ID\". This data will then automatically be imported.\r\n"
            << "" << "Old";
    }

    // The two Twin, Tom rows without an HL7 ID exist only to make the "ambiguous" row match more
    // than once.
    void guarantor()
    {
        QFETCH(bool, allowEdit);
        QFETCH(QString, gt1);
        QFETCH(QString, log);
        QFETCH(QString, guarantor);
        QFETCH(QString, city);
        fx.SetOption(QStringLiteral("Allow Data Edit"), allowEdit);
        fx.Exec(QStringLiteral("INSERT INTO patient (\"Code\", \"HL7 ID\", \"Last Name\", \"First Name\", \"City\") VALUES "
                               "('G1', 'G-1', 'Doe', 'Jane', 'Old'), ('T1', NULL, 'Twin', 'Tom', ''), ('T2', NULL, 'Twin', 'Tom', '')"));
        const auto row = Import(Visit({Pv1()}, {gt1}));
        QCOMPARE(row.log, log);
        QCOMPARE(row.error, !log.isEmpty());
        QCOMPARE(Enc(QStringLiteral("Guarantor")), guarantor);
        QCOMPARE(Val(QStringLiteral("SELECT \"City\" FROM patient WHERE \"Code\" = 'G1'")), city);
        // Only when an encounter was made does the patient's "Head of Household" have to equal the
        // encounter's guarantor.
        if (!guarantor.isEmpty())
            QCOMPARE(Val(QStringLiteral("SELECT \"Head of Household\" FROM patient WHERE \"Code\" = 'SMITJO'")), guarantor);
    }

    // roe^rita^m becomes code ROERI, not a patient, its own head of household, Married from
    // GT1-30, and City from the fixed GT1 address. Its flag has work order 4 and a title built
    // from name and code.
    void newGuarantorWithPhones()
    {
        const auto row = Import(Visit({Pv1()}, {Gt1(QStringLiteral("g-2"), QStringLiteral("roe^rita^m"),
                                                   QStringLiteral("^^^^^555^1234567^evenings"),
                                                   QStringLiteral("^^^^^555^1234567^^office"))}));
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(Val(QStringLiteral("SELECT \"Code\" || '|' || \"HL7 ID\" || '|' || \"Is Patient\"::text || '|' || \"Head of Household\" "
                                    "|| '|' || \"Marital Status\" || '|' || \"City\" FROM patient WHERE \"Last Name\" = 'Roe'")),
                 QStringLiteral("ROERI|G-2|false|ROERI|Married|Springfield"));
        QCOMPARE(fx.Count(QStringLiteral("flag"), QStringLiteral("\"Title\" = 'Roe, Rita M  (ROERI)' AND \"Work Order\" = 4 AND "
                                                             "\"Description\" LIKE 'New guarantor%'")),
                 1);
        // The same number as home and work phone: one row, the home one.
        QCOMPARE(Val(QStringLiteral("SELECT string_agg(\"Type\" || ':' || \"Description\", ',') FROM patientphone WHERE \"Patient Code\" = 'ROERI'")),
                 QStringLiteral("Home:evenings"));
        // The encounter bills the new guarantor and shows its name as "Last, First Middle".
        QCOMPARE(Enc(QStringLiteral("Guarantor")), QStringLiteral("ROERI"));
        QCOMPARE(Enc(QStringLiteral("Current Responsible Name")), QStringLiteral("Roe, Rita M"));
    }

    // Slots 1 to 3 are stored in the patient's "Policy N" fields; slot 4 and an empty IN1-1 leave
    // no insurance row and no extra patient. The expected value joins slot, company code, insured
    // code and decoded relationship.
    void policySlots_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("relationship");
        QTest::addColumn<QString>("expected"); // slot insurance|insured|relationship, or "" when ignored
        // The sample definition decodes IN1-17.1: SEL arrives as 18, SPO as 01.
        QTest::newRow("slot 1, self") << "1" << "SEL" << "1|BLUEC|SMITJO|18";
        QTest::newRow("slot 2, self") << "2" << "SEL" << "2|BLUEC|SMITJO|18";
        QTest::newRow("slot 3, spouse") << "3" << "SPO" << "3|BLUEC|ROEMA|01";
        QTest::newRow("slot 4 ignored") << "4" << "SEL" << "";
        QTest::newRow("slot missing ignored") << "" << "SEL" << "";
    }

    // The insured is "roe^max" with ID "ins-x". For SEL the patient itself is the insured
    // (SMITJO); for SPO a new patient ROEMA is made.
    void policySlots()
    {
        QFETCH(QString, slot);
        QFETCH(QString, relationship);
        QFETCH(QString, expected);
        const auto row = Import(Visit({Pv1()}, {In1(slot, QStringLiteral("bc-1"), QStringLiteral("blue cross"), relationship,
                                                    QStringLiteral("ins-x"), QStringLiteral("roe^max"))}));
        QVERIFY2(!row.error, qPrintable(row.log));
        if (expected.isEmpty()) {
            QCOMPARE(fx.Count(QStringLiteral("insurance")), 0);
            QCOMPARE(fx.Count(QStringLiteral("patient")), 1);
            return;
        }
        // Builds the column prefix, e.g. "Policy 3 ", so one query reads any slot's fields.
        const QString p = QStringLiteral("Policy ") + slot + QStringLiteral(" ");
        // The appended "GRP1GoldSUB1" is the fixed group, plan and subscriber from In1,
        // concatenated by the same query.
        QCOMPARE(slot + u'|'
                     + Val(QStringLiteral("SELECT \"%1Insurance\" || '|' || \"%1Insured\" || '|' || \"%1Relationship\" || '|' || "
                                          "\"%1Group Number\" || \"%1Plan Name\" || \"%1Subscriber ID\" FROM patient WHERE \"Code\" = 'SMITJO'")
                               .arg(p)),
                 expected + QStringLiteral("|GRP1GoldSUB1"));
        // The company made from "blue cross" gets code BLUEC, its ID upper-cased to BC-1, type
        // Other and billing method Paper.
        QCOMPARE(Val(QStringLiteral("SELECT \"HL7 ID\" || \"Type\" || \"Billing Method\" FROM insurance WHERE \"Code\" = 'BLUEC'")),
                 QStringLiteral("BC-1OtherPaper"));
        QCOMPARE(fx.Count(QStringLiteral("flag"), QStringLiteral("\"Title\" = 'Blue Cross  (BLUEC)' AND \"Work Order\" = 3")), 1);
        if (relationship == QLatin1String("SPO")) {
            // A new insured party keeps its ID as received.
            QCOMPARE(Val(QStringLiteral("SELECT \"HL7 ID\" || \"Is Patient\"::text FROM patient WHERE \"Code\" = 'ROEMA'")),
                     QStringLiteral("ins-xfalse"));
        }
        // Only slot 1 sets the encounter's current responsibility to the policy and shows the
        // company's name.
        if (slot == QLatin1String("1"))
            QCOMPARE(Enc(QStringLiteral("Current Responsibility")) + u'|' + Enc(QStringLiteral("Current Responsible Name")),
                     QStringLiteral("Policy 1|Blue Cross"));
    }

    // This message has no PID, so no patient holds a policy slot. The company is still made, and
    // so is the insured ROEMA, with an empty HL7 ID because IN1-49 is empty.
    void policyBeforePatientWritesNoSlot()
    {
        const auto row = Import({Msh(QStringLiteral("C1"), QStringLiteral("ADT^A04")), Evn(),
                                 In1(QStringLiteral("1"), QStringLiteral("BC-1"), QStringLiteral("blue cross"), QStringLiteral("01"),
                                     QString(), QStringLiteral("roe^max"))});
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(fx.Count(QStringLiteral("insurance")), 1);
        QCOMPARE(fx.Count(QStringLiteral("patient"), QStringLiteral("\"Code\" = 'ROEMA' AND \"HL7 ID\" = ''")), 1);
    }

    // The trigger raises SQLSTATE 23505, PostgreSQL's unique_violation code, on the patient update
    // that writes a Gold plan into Policy 1. So the failure comes from a policy write, not from
    // inserting a code.
    void refusedPolicyWriteLeavesNothingOpen()
    {
        fx.Exec(QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN IF NEW.\"Policy 1 Plan Name\" = 'Gold' THEN "
                               "RAISE EXCEPTION 'refused' USING ERRCODE = '23505'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql"));
        fx.Exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON patient FOR EACH ROW EXECUTE FUNCTION refuse()"));
        // Two messages are queued so a single Run must fail the first and still import the second.
        const qint64 bad = fx.AddMessage(File(Visit({Pv1()}, {In1(QStringLiteral("1"), QStringLiteral("BC-1"), QStringLiteral("blue cross"),
                                                                  QStringLiteral("SEL"))})));
        const qint64 next = fx.AddMessage(File({Msh(QStringLiteral("C2")), Evn(), Pid({QStringLiteral("B-2"), QStringLiteral("doe"),
                                                QStringLiteral("jo"), {}, {}, {}, {}})}),
                                          45297);
        fx.Run();
        QVERIFY(fx.Message(bad).error);
        QVERIFY2(fx.Message(bad).log.startsWith(QStringLiteral("IN1: ")), qPrintable(fx.Message(bad).log));
        QVERIFY(!fx.Message(next).error);
        // Nothing of ours holds a row or a transaction: another session locks at once.
        auto other = fx.server->Connect(fx.alias);
        other->StartTransaction();
        // NOWAIT makes this fail at once if any patient row is still locked. It succeeds only if
        // the failed message left no open transaction or row lock behind.
        other->ExecText(QStringLiteral("SELECT 1 FROM patient FOR UPDATE NOWAIT"));
        other->Rollback();
        QCOMPARE(fx.Count(QStringLiteral("patient"), QStringLiteral("\"HL7 ID\" = 'B-2'")), 1);
    }

    // "held" names table:code for ImportWhileHeld; an empty value holds nothing. "new rows"
    // expects the names smith^john and o'neil^ann to make JS0 and ONEIL. "found by ID in another
    // case" matches s-1 and C-1 against S-1 and c-1. A held row fails the message only when edits
    // are allowed; otherwise the row is still used.
    void providers_data()
    {
        QTest::addColumn<bool>("allowEdit");
        QTest::addColumn<QString>("rendering");
        QTest::addColumn<QString>("referring");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("expected"); // rendering|referring codes in the encounter, or "" when failed
        QTest::addColumn<QString>("held");     // "table:code" another session holds in edit
        QTest::newRow("new rows") << true << "npi-1^smith^john^^md" << "r-1^o'neil^ann" << "" << "JS0|ONEIL" << QString();
        QTest::newRow("found by ID in another case") << true << "S-1^^^" << "c-1^" << "" << "DR1|REF1" << QString();
        QTest::newRow("name matches, edit allowed") << true << "new-9^Jones^Ann" << "new-8^Brown^Bob" << "" << "DR2|REF2" << QString();
        QTest::newRow("name matches, edit not allowed") << false << "new-9^Jones^Ann" << "new-8^Brown^Bob" << "" << "DR2|REF2" << QString();
        QTest::newRow("ambiguous staff")
            << true << "x-1^twin^tim" << ""
            << "There is more than one rendering provider match for Tim Twin\r\nPlease edit the appropriate staff record and set the "
               "value of \"x-1\" as the \"HL7 ID\". This data will then automatically be imported.\r\n"
            << "" << QString();
        QTest::newRow("blank referring name") << true << "" << "x-2^^^middle" << "Referring Provider name is blank\r\n" << "" << QString();
        QTest::newRow("staff row held, edit allowed")
            << true << "S-1^kim^lee" << "" << "Rendering Provider: Lee Kim (DR1) cannot be edited.\r\n" << "" << "staff:DR1";
        QTest::newRow("staff row held, edit not allowed: used") << false << "S-1^kim^lee" << "" << "" << "DR1|" << "staff:DR1";
        QTest::newRow("contact row held, edit allowed")
            << true << "" << "new-8^brown^bob" << "Referring Provider: Bob Brown (REF2) cannot be edited.\r\n" << "" << "contact:REF2";
    }

    // Two Twin, Tim staff rows without an ID make the "ambiguous staff" row match twice. DR2 and
    // REF2 have no ID, so they can only be found by name.
    void providers()
    {
        QFETCH(bool, allowEdit);
        QFETCH(QString, rendering);
        QFETCH(QString, referring);
        QFETCH(QString, log);
        QFETCH(QString, expected);
        QFETCH(QString, held);
        fx.SetOption(QStringLiteral("Allow Data Edit"), allowEdit);
        fx.Exec(QStringLiteral("INSERT INTO staff (\"Code\", \"HL7 ID\", \"Last Name\", \"First Name\", \"Credentials\") VALUES "
                               "('DR1', 's-1', 'Kim', 'Lee', 'MD'), ('DR2', NULL, 'Jones', 'Ann', 'PT'), "
                               "('TT1', NULL, 'Twin', 'Tim', ''), ('TT2', NULL, 'Twin', 'Tim', '')"));
        fx.Exec(QStringLiteral("INSERT INTO contact (\"Code\", \"HL7 ID\", \"Last Name\", \"First Name\") VALUES "
                               "('REF1', 'C-1', 'Park', 'Sue'), ('REF2', NULL, 'Brown', 'Bob')"));
        // section() splits "staff:DR1" into table and code; an empty held gives an empty code, and
        // ImportWhileHeld then takes no lock.
        const auto row = ImportWhileHeld(Visit({Pv1With(QString(), rendering, referring)}), held.section(u':', 0, 0), held.section(u':', 1));
        QCOMPARE(row.log, log);
        if (expected.isEmpty()) {
            QVERIFY(row.error);
            // On failure the staff and contact counts stay at their seeded 4 and 2, so no row was
            // made.
            QCOMPARE(fx.Count(QStringLiteral("staff")), 4);
            QCOMPARE(fx.Count(QStringLiteral("contact")), 2);
            return;
        }
        QVERIFY(!row.error);
        QCOMPARE(Enc(QStringLiteral("Rendering Provider")) + u'|' + Enc(QStringLiteral("Referring Provider")), expected);
        QCOMPARE(Enc(QStringLiteral("Custom 1")) + u'|' + Enc(QStringLiteral("Custom 2")), QStringLiteral("C1 text|C2 text"));
        // The new staff row keeps NPI-1 upper-cased, status Full Time and credentials "Md" from
        // "md". The contact shows "O'neil, Ann" as a referring provider. The flags carry work
        // orders 1 and 2.
        if (QByteArray(QTest::currentDataTag()) == "new rows") {
            QCOMPARE(Val(QStringLiteral("SELECT \"HL7 ID\" || \"Status\" || \"Credentials\" FROM staff WHERE \"Code\" = 'JS0'")),
                     QStringLiteral("NPI-1Full TimeMd"));
            QCOMPARE(Val(QStringLiteral("SELECT \"HL7 ID\" || '|' || \"Show As\" || '|' || \"Type\" FROM contact WHERE \"Code\" = 'ONEIL'")),
                     QStringLiteral("R-1|O'neil, Ann|Referring Provider"));
            QCOMPARE(fx.Count(QStringLiteral("flag"), QStringLiteral("\"Table\" = 'Staff' AND \"Work Order\" = 1 AND \"Title\" = 'Smith, John   (JS0)'")), 1);
            QCOMPARE(fx.Count(QStringLiteral("flag"), QStringLiteral("\"Table\" = 'Contact' AND \"Work Order\" = 2")), 1);
        }
        if (QByteArray(QTest::currentDataTag()).startsWith("name matches")) {
            // Staff keeps the ID as received, Contact gets it upper-cased.
            QCOMPARE(Val(QStringLiteral("SELECT coalesce(\"HL7 ID\", '') FROM staff WHERE \"Code\" = 'DR2'")),
                     allowEdit ? QStringLiteral("new-9") : QString());
            QCOMPARE(Val(QStringLiteral("SELECT coalesce(\"HL7 ID\", '') FROM contact WHERE \"Code\" = 'REF2'")),
                     allowEdit ? QStringLiteral("NEW-8") : QString());
        }
        if (QByteArray(QTest::currentDataTag()) == "found by ID in another case")
            // Under "Allow Data Edit" empty names blank the stored ones.
            QCOMPARE(Val(QStringLiteral("SELECT \"Last Name\" || \"Credentials\" FROM staff WHERE \"Code\" = 'DR1'")), QString());
    }

    // For the WebPT definition the referring provider's first PV1-8 component is stored as the
    // contact's NPI, with the NPI name parts capitalised.
    void webptReferringProviderGetsNPI()
    {
        fx.AddPartner(QStringLiteral("WPT"), QStringLiteral("WebPT"), ImportFixture::Definition(QStringLiteral("webpt")));
        const auto row = Import(Visit({Pv1With(QString(), QString(), QStringLiteral("1234567890^o'neil^ann^b"))}), QStringLiteral("WPT"));
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(Val(QStringLiteral("SELECT \"NPI\" || '|' || \"NPI Last Name\" || '|' || \"NPI First Name\" || '|' || \"NPI Middle Name\" "
                                    "FROM contact")),
                 QStringLiteral("1234567890|O'neil|Ann|B"));
    }

    // The seeded FAC2 has no HL7 ID and gets tagged with its code. FAC3 keeps OTHER. When FAC2 is
    // held, the log reports it, but the encounter still uses FAC2 and its HL7 ID stays empty.
    void serviceFacility_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("lock");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("facility");
        QTest::addColumn<QString>("expected"); // Code|HL7 ID of the facility row
        QTest::newRow("new") << "abc1" << false << "" << "ABC1" << "ABC1|ABC1";
        QTest::newRow("by code, no identifier: tagged") << "fac2" << false << "" << "FAC2" << "FAC2|FAC2";
        QTest::newRow("by code, other identifier: unchanged") << "fac3" << false << "" << "FAC3" << "FAC3|OTHER";
        QTest::newRow("by code, held by another session")
            << "fac2" << true << "Service Facility: Clinic Two (FAC2) cannot be edited.\r\n" << "FAC2" << "FAC2|";
    }

    void serviceFacility()
    {
        QFETCH(QString, id);
        QFETCH(bool, lock);
        QFETCH(QString, log);
        QFETCH(QString, facility);
        QFETCH(QString, expected);
        fx.Exec(QStringLiteral("INSERT INTO contact (\"Code\", \"HL7 ID\", \"Company\") VALUES ('FAC2', NULL, 'Clinic Two'), "
                               "('FAC3', 'OTHER', 'Clinic Three')"));
        // Only the facility's contact row is held, and only for the "held" case.
        const auto row = ImportWhileHeld(Visit({Pv1With(id, QString())}), QStringLiteral("contact"), lock ? QStringLiteral("FAC2") : QString());
        QCOMPARE(row.log, log);
        QVERIFY(!row.error); // only the tag waits
        QCOMPARE(Enc(QStringLiteral("Service Facility")), facility);
        QCOMPARE(Val(QStringLiteral("SELECT \"Code\" || '|' || coalesce(\"HL7 ID\", '') FROM contact WHERE \"Code\" = '%1'").arg(facility)),
                 expected);
        // A repeated lower-case ID finds the row again.
        Import(Visit({Pv1With(id, QString())}));
        QCOMPARE(fx.Count(QStringLiteral("contact")), 2 + (id == QLatin1String("abc1") ? 1 : 0));
    }

    // AETNA1 and AETNA2 share the name Aetna, so "aetna" matches twice and the message fails with
    // the edit instruction. A blank company name leaves Policy 1 empty and BLUEC untouched without
    // failing. "what" carries the instruction that follows the ambiguity line.
    void insuranceCompany_data()
    {
        QTest::addColumn<bool>("allowEdit");
        QTest::addColumn<bool>("held");   // another session holds BLUEC in edit
        QTest::addColumn<QString>("in1");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("policy"); // the patient's "Policy 1 Insurance"
        QTest::addColumn<QString>("row");    // Code|HL7 ID|Name of the row the case is about
        const QString what = QStringLiteral("Please edit the appropriate insurance record and set the value of \"%1\" as the "
                                            "\"HL7 ID\". This data will then automatically be imported.\r\n");
        QTest::newRow("by ID, edit on") << true << false << In1("1", "bc-1", "blue cross", "SEL") << "" << "BLUEC"
                                        << "BLUEC|BC-1|Blue Cross";
        QTest::newRow("by ID, edit off") << false << false << In1("1", "bc-1", "blue cross", "SEL") << "" << "BLUEC"
                                         << "BLUEC|BC-1|Old Name";
        QTest::newRow("one name match, edit on") << true << false << In1("1", "cg-9", "CIGNA", "SEL") << "" << "CIGNA"
                                                 << "CIGNA|CG-9|CIGNA";
        QTest::newRow("one name match, edit off") << false << false << In1("1", "cg-9", "cigna", "SEL") << "" << "CIGNA"
                                                  << "CIGNA||Cigna";
        QTest::newRow("two name matches") << true << false << In1("1", "ae-9", "aetna", "SEL")
                                          << "There is more than one record matching: Aetna\r\n" + what.arg("ae-9") << ""
                                          << "AETNA1||Aetna";
        QTest::newRow("blank name: no company, no failure") << true << false << In1("1", "xx-1", "", "SEL") << "" << ""
                                                            << "BLUEC|BC-1|Old Name";
        QTest::newRow("row held, edit on") << true << true << In1("1", "bc-1", "blue cross", "SEL")
                                           << "Insurance: Old Name (BLUEC) cannot be edited.\r\n" << ""
                                           << "BLUEC|BC-1|Old Name";
        QTest::newRow("row held, edit off: used") << false << true << In1("1", "bc-1", "blue cross", "SEL") << "" << "BLUEC"
                                                  << "BLUEC|BC-1|Old Name";
    }

    void insuranceCompany()
    {
        QFETCH(bool, allowEdit);
        QFETCH(bool, held);
        QFETCH(QString, in1);
        QFETCH(QString, log);
        QFETCH(QString, policy);
        QFETCH(QString, row);
        fx.SetOption(QStringLiteral("Allow Data Edit"), allowEdit);
        fx.Exec(QStringLiteral("INSERT INTO insurance (\"Code\", \"HL7 ID\", \"Name\", \"Street 1\") VALUES "
                               "('BLUEC', 'BC-1', 'Old Name', 'PO Box 1'), ('CIGNA', NULL, 'Cigna', 'PO Box 1'), "
                               "('AETNA1', NULL, 'Aetna', 'PO Box 1'), ('AETNA2', NULL, 'Aetna', 'PO Box 1')"));
        const auto result = ImportWhileHeld(Visit({Pv1()}, {in1}), QStringLiteral("insurance"), held ? QStringLiteral("BLUEC") : QString());
        CheckPolicy(result, log, QStringLiteral("Policy 1 Insurance"), policy, QStringLiteral("insurance"), QStringLiteral("Name"), row);
        // The count stays at the 4 seeded rows in every case, so no company is ever added here.
        QCOMPARE(fx.Count(QStringLiteral("insurance")), 4);
    }

    // "insured" packs IN1-49 and IN1-16 as "id|name". The IN1-19 address supplies the City
    // "Springfield" written when edits are allowed.
    void insuredParty_data()
    {
        QTest::addColumn<bool>("allowEdit");
        QTest::addColumn<bool>("held"); // another session holds ROEMA in edit
        QTest::addColumn<QString>("insured"); // IN1-49 ^ IN1-16
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("policy"); // the patient's "Policy 1 Insured"
        QTest::addColumn<QString>("row");    // Code|HL7 ID|City of the row the case is about
        const QString what = QStringLiteral("Please edit the appropriate patient record and set the value of \"%1\" as the "
                                            "\"HL7 ID\". This data will then automatically be imported.\r\n");
        QTest::newRow("by ID, edit on") << true << false << "ins-1|roe^max" << "" << "ROEMA" << "ROEMA|INS-1|Springfield";
        QTest::newRow("by ID, edit off") << false << false << "ins-1|roe^max" << "" << "ROEMA" << "ROEMA|INS-1|Old";
        QTest::newRow("one name match, edit on") << true << false << "ins-9|poe^pat" << "" << "POEPA" << "POEPA|INS-9|Springfield";
        QTest::newRow("one name match, edit off") << false << false << "ins-9|poe^pat" << "" << "POEPA" << "POEPA||Old";
        QTest::newRow("two name matches")
            << true << false << "ins-9|twin^tom"
            << "There is more than one insured party record matching: Tom Twin\r\n" + what.arg("ins-9") << "" << "TWIN1||Old";
        QTest::newRow("blank name") << true << false << "ins-9|^" << "Insured name is blank\r\n" << "" << "ROEMA|INS-1|Old";
        QTest::newRow("row held, edit on") << true << true << "ins-1|roe^max" << "Insured: Max Roe (ROEMA) cannot be edited.\r\n"
                                           << "" << "ROEMA|INS-1|Old";
        QTest::newRow("row held, edit off: used") << false << true << "ins-1|roe^max" << "" << "ROEMA" << "ROEMA|INS-1|Old";
    }

    void insuredParty()
    {
        QFETCH(bool, allowEdit);
        QFETCH(bool, held);
        QFETCH(QString, insured);
        QFETCH(QString, log);
        QFETCH(QString, policy);
        QFETCH(QString, row);
        fx.SetOption(QStringLiteral("Allow Data Edit"), allowEdit);
        fx.Exec(QStringLiteral("INSERT INTO patient (\"Code\", \"HL7 ID\", \"Last Name\", \"First Name\", \"City\") VALUES "
                               "('ROEMA', 'INS-1', 'Roe', 'Max', 'Old'), ('POEPA', NULL, 'Poe', 'Pat', 'Old'), "
                               "('TWIN1', NULL, 'Twin', 'Tom', 'Old'), ('TWIN2', NULL, 'Twin', 'Tom', 'Old')"));
        // section(u'|', 1) takes the name and section(u'|', 0, 0) takes the ID; the relationship
        // is always SPO, so the insured is another person.
        const QString in1 = Seg(QStringLiteral("IN1"), {{1, QStringLiteral("1")}, {16, insured.section(u'|', 1)}, {17, QStringLiteral("SPO")},
                                                        {19, QStringLiteral("1 elm st^^springfield^IL^62701")},
                                                        {49, insured.section(u'|', 0, 0)}});
        const auto result = ImportWhileHeld(Visit({Pv1()}, {in1}), QStringLiteral("patient"), held ? QStringLiteral("ROEMA") : QString());
        CheckPolicy(result, log, QStringLiteral("Policy 1 Insured"), policy, QStringLiteral("patient"), QStringLiteral("City"), row);
        // 4 seeded rows plus SMITJO: no insured party is made in any case.
        QCOMPARE(fx.Count(QStringLiteral("patient")), 5);
    }

    // Each row stores a record whose Code is NULL or blank under the ID its segment sends; the
    // patient case matches Smith's own ID, A-77, and needs no extra segment. The instruction names
    // the record kind, which for contacts is "referring provider" or "service facility".
    void foundWithoutCode_data()
    {
        QTest::addColumn<bool>("allowEdit");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("row");     // columns "Code", "HL7 ID", name
        QTest::addColumn<QString>("segment"); // the segment that names the row
        QTest::addColumn<QString>("log");
        const QString todo = QStringLiteral("Please edit the appropriate %1 record and set the value of \"%2\" as the \"HL7 ID\". "
                                            "This data will then automatically be imported.\r\n");
        QTest::newRow("patient, code null, edit on")
            << true << "patient" << "(NULL, 'A-77', 'Smith')" << QString()
            << "Patient found by its HL7 ID has no Code: \"A-77\"\r\n" + todo.arg("patient", "A-77");
        QTest::newRow("guarantor, code blank, edit off")
            << false << "patient" << "('', 'G-1', 'Doe')" << Gt1("G-1", "doe^jane")
            << "Guarantor found by its HL7 ID has no Code: \"G-1\"\r\n" + todo.arg("patient", "G-1");
        QTest::newRow("insurance company, code null, edit on")
            << true << "insurance" << "(NULL, 'BC-1', 'Blue Cross')" << In1("1", "BC-1", "blue cross", "SEL")
            << "Insurance found by its HL7 ID has no Code: \"BC-1\"\r\n" + todo.arg("insurance", "BC-1");
        QTest::newRow("insured party, code blank, edit on")
            << true << "patient" << "('', 'INS-1', 'Roe')" << In1("1", "", "", "SPO", "INS-1", "roe^max")
            << "Insured found by its HL7 ID has no Code: \"INS-1\"\r\n" + todo.arg("patient", "INS-1");
        QTest::newRow("rendering provider, code blank, edit on")
            << true << "staff" << "('', 'R-1', 'Doe')" << Pv1With(QString(), "R-1^doe^ann")
            << "Rendering Provider found by its HL7 ID has no Code: \"R-1\"\r\n" + todo.arg("staff", "R-1");
        QTest::newRow("referring provider, code null, edit off")
            << false << "contact" << "(NULL, 'F-1', 'Roe')" << Pv1With(QString(), QString(), "F-1^roe^rita")
            << "Referring Provider found by its HL7 ID has no Code: \"F-1\"\r\n" + todo.arg("referring provider", "F-1");
        QTest::newRow("service facility, code null")
            << false << "contact" << "(NULL, 'FAC-9', 'Clinic')" << Pv1With("FAC-9", QString())
            << "Service Facility found by its HL7 ID has no Code: \"FAC-9\"\r\n" + todo.arg("service facility", "FAC-9");
    }

    // A row without a Code belongs to nobody: it is neither used nor edited.
    void foundWithoutCode()
    {
        QFETCH(bool, allowEdit);
        QFETCH(QString, table);
        QFETCH(QString, row);
        QFETCH(QString, segment);
        QFETCH(QString, log);
        fx.SetOption(QStringLiteral("Allow Data Edit"), allowEdit);
        const QString name = table == QLatin1String("insurance") ? QStringLiteral("\"Name\"") : QStringLiteral("\"Last Name\"");
        fx.Exec(QStringLiteral("INSERT INTO %1 (\"Code\", \"HL7 ID\", %2) VALUES %3").arg(table, name, row));
        QStringList segments = Visit({Pv1()});
        // A PV1 replaces the visit's default one at index 3; other segments go after the FT1.
        if (segment.startsWith(QLatin1String("PV1")))
            segments[3] = segment;
        else if (!segment.isEmpty())
            segments << segment;
        const auto result = Import(segments);
        QVERIFY(result.error);
        QCOMPARE(result.log, log);
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 0);
        QVERIFY(fx.Outgoing().isEmpty());
        // The codeless row is still there with no "Date Modified", so it was neither used nor
        // edited.
        QCOMPARE(fx.Count(table, QStringLiteral("coalesce(\"Code\", '') = '' AND \"Date Modified\" IS NULL")), 1);
    }

    // "NORTHCLINIC-ROOM1" is cut to the 10 characters "NORTHCLINI" for its code, while the full ID
    // is kept in HL7 ID.
    void facilityKeysAreExact()
    {
        // The new facility's code is its ID cut to the field.
        auto row = Import(Visit({Pv1With(QStringLiteral("NORTHCLINIC-ROOM1"), QString())}));
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(Val(QStringLiteral("SELECT \"Code\" || '|' || \"HL7 ID\" FROM contact")), QStringLiteral("NORTHCLINI|NORTHCLINIC-ROOM1"));
        QCOMPARE(Enc(QStringLiteral("Service Facility")), QStringLiteral("NORTHCLINI"));
        // Another room shares the first ten characters: its code is held, and
        // the encounter is not billed at the first room.
        row = Import(Visit({Pv1With(QStringLiteral("NORTHCLINIC-ROOM2"), QString())}));
        // The second room fails with its code reported as taken, so the encounter and contact
        // counts stay at 1.
        QVERIFY(row.error);
        QCOMPARE(row.log, QStringLiteral("Service facility code \"NORTHCLINI\" is already in use\r\n"
                                         "Please edit the appropriate service facility record and set the value of "
                                         "\"NORTHCLINIC-ROOM2\" as the \"HL7 ID\". This data will then automatically be imported.\r\n"));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 1);
        QCOMPARE(fx.Count(QStringLiteral("contact")), 1);
        // Given its own code by hand, the second room is found by its ID.
        fx.Exec(QStringLiteral("INSERT INTO contact (\"Code\", \"HL7 ID\") VALUES ('NORTH2', 'NORTHCLINIC-ROOM2')"));
        // The lower-case ID still finds the hand-made NORTH2 row by its HL7 ID.
        row = Import(Visit({Pv1With(QStringLiteral("northclinic-room2"), QString())}));
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(Val(QStringLiteral("SELECT \"Service Facility\" FROM encounter ORDER BY \"Number\" DESC LIMIT 1")),
                 QStringLiteral("NORTH2"));
    }

    // id61 is 61 characters against a 60-character ID field. "S" or "G" plus 30 digits makes 31
    // characters against the 30-character subscriber and group fields. Each log names the segment
    // field that was too long.
    void idsAndPolicyValuesAreNeverCut_data()
    {
        QTest::addColumn<QString>("segment");
        QTest::addColumn<QString>("log");
        const QString id61 = QString(61, u'7');
        const QString tail = QStringLiteral(" characters the practice database holds\r\n");
        QTest::newRow("facility ID") << Pv1With(id61, QString()) << "PV1-3.4.1 \"" + id61 + "\" is longer than the 60" + tail;
        QTest::newRow("rendering provider ID") << Pv1With(QString(), id61 + "^doe^ann") << "PV1-7.1 \"" + id61 + "\" is longer than the 60" + tail;
        QTest::newRow("guarantor ID") << Gt1(id61, "doe^jane") << "GT1-2.1 \"" + id61 + "\" is longer than the 60" + tail;
        QTest::newRow("insurance company ID") << In1("1", id61, "blue cross", "SEL") << "IN1-3.1 \"" + id61 + "\" is longer than the 60" + tail;
        QTest::newRow("subscriber ID")
            << Seg("IN1", {{1, "1"}, {3, "BC-1"}, {4, "blue cross"}, {17, "SEL"}, {36, "S" + QString(30, u'1')}})
            << "IN1-36.1 \"S" + QString(30, u'1') + "\" is longer than the 30" + tail;
        QTest::newRow("group number")
            << Seg("IN1", {{1, "1"}, {3, "BC-1"}, {4, "blue cross"}, {8, "G" + QString(30, u'2')}, {17, "SEL"}})
            << "IN1-8 \"G" + QString(30, u'2') + "\" is longer than the 30" + tail;
    }

    // Stored cut, an ID would never be found again and a policy would name
    // one the payer does not know: the message fails and nothing of it stays.
    void idsAndPolicyValuesAreNeverCut()
    {
        QFETCH(QString, segment);
        QFETCH(QString, log);
        QStringList segments = Visit({Pv1()});
        if (segment.startsWith(QLatin1String("PV1")))
            segments[3] = segment;
        else
            segments << segment;
        const auto row = Import(segments);
        QVERIFY(row.error);
        QCOMPARE(row.log, log);
        // Not even the patient or the charge remains: the whole message is undone.
        for (const char *table : {"patient", "insurance", "staff", "contact", "encounter", "flag", "procedure"})
            QCOMPARE(fx.Count(QLatin1String(table)), 0);
        QVERIFY(fx.Outgoing().isEmpty());
    }

    // "x" is not a slot number, 20241399 has month 13 and 20240231 is 31 February. A rendering
    // name of only punctuation yields no letters for a code. Only the start of the log is
    // compared.
    void badSegmentsFailTheirMessage_data()
    {
        QTest::addColumn<QString>("segment");
        QTest::addColumn<QString>("log");
        QTest::newRow("IN1-1 not a number") << In1("x", "BC-1", "blue cross", "SEL") << "IN1: ";
        QTest::newRow("impossible GT1-8") << Seg("GT1", {{1, "1"}, {2, "G-7"}, {3, "poe^pat"}, {8, "20241399"}}) << "GT1: ";
        QTest::newRow("impossible IN1-18") << Seg("IN1", {{1, "1"}, {16, "roe^max"}, {17, "SPO"}, {18, "20240231"}}) << "IN1: ";
        QTest::newRow("provider names give no code")
            << Pv1With(QString(), "z-1^!!^##") << "A code cannot be made for the new record: !!, ## \r\n";
    }

    void badSegmentsFailTheirMessage()
    {
        QFETCH(QString, segment);
        QFETCH(QString, log);
        // A PV1 replaces the visit's own PV1; any other segment follows the default PV1 and the
        // charge.
        const bool pv1 = segment.startsWith(QLatin1String("PV1"));
        const auto row = Import(pv1 ? Visit({segment}) : Visit({Pv1()}, {segment}));
        QVERIFY(row.error);
        QVERIFY2(row.log.startsWith(log), qPrintable(row.log));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 0);
        QCOMPARE(fx.Count(QStringLiteral("staff")), 0);
        QCOMPARE(fx.Count(QStringLiteral("flag"), QStringLiteral("\"Table\" = 'Staff'")), 0);
        QVERIFY(fx.Outgoing().isEmpty());
    }

    // last is 49 characters (Last Name holds 40) and first is 36 (First and Middle Name hold 30).
    // The company name is last twice, 98 characters against 60, and its street "1 " plus first
    // twice is 74 against 55.
    void longNamesFindTheirRecordAgain_data()
    {
        QTest::addColumn<bool>("allowEdit");
        QTest::addColumn<QStringList>("first");  // the two messages
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<QString>("table");      // where the one record lives
        QTest::addColumn<QString>("rows");       // its rows of that name
        QTest::addColumn<QString>("billed");     // encounter fields that name it
        // Longer than the Last Name (40), First Name and Middle Name (30),
        // insurance Name (60) and Street 1 (55) fields.
        const QString last = QStringLiteral("wolfeschlegelsteinhausenbergerdorffvoralternwaren");
        const QString first = QStringLiteral("hubertblainewolfeschlegelsteinhausen");
        const QString name = last + u'^' + first + u'^' + first;
        const QString person = QStringLiteral("\"Last Name\" LIKE 'Wolfeschlegel%'");
        // Sends the same over-long person as guarantor and as spouse insured in IN1, with no
        // IN1-49; the expected row shows one record billed as both.
        auto spouse = [&](const QString &guarantorID) {
            return Visit({Pv1()}, {Gt1(guarantorID, name),
                                   Seg(QStringLiteral("IN1"), {{1, QStringLiteral("1")}, {16, name}, {17, QStringLiteral("SPO")}})});
        };
        // The patient's own PID carries the long name and a birth date, under a different ID in
        // each message.
        auto patient = [&](const QString &id) {
            return QStringList{Msh(QStringLiteral("C1")), Evn(), Pid({id, last, first, first, QStringLiteral("19800101"), {}, {}}),
                               Pv1(), Ft1(QStringLiteral("97110"), QStringLiteral("20240105"))};
        };
        auto company = [&](const QString &id) {
            return Visit({Pv1()}, {Seg(QStringLiteral("IN1"), {{1, QStringLiteral("1")}, {3, id}, {4, last.repeated(2)},
                                                               {5, QStringLiteral("1 ") + first.repeated(2)}, {17, QStringLiteral("SEL")}})});
        };
        QTest::newRow("insured spouse without ID, the guarantor")
            << false << spouse(QStringLiteral("G-1")) << spouse(QStringLiteral("G-1")) << "patient" << person
            << "Guarantor|Policy 1 Insured";
        QTest::newRow("insured spouse, guarantor under a new ID, edit on")
            << true << spouse(QStringLiteral("G-1")) << spouse(QStringLiteral("G-2")) << "patient" << person
            << "Guarantor|Policy 1 Insured";
        QTest::newRow("patient under a new ID") << false << patient(QStringLiteral("P-1")) << patient(QStringLiteral("P-2"))
                                                << "patient" << person << "Patient Code";
        QTest::newRow("patient under a new ID, edit on") << true << patient(QStringLiteral("P-1")) << patient(QStringLiteral("P-2"))
                                                         << "patient" << person << "Patient Code";
        QTest::newRow("rendering provider under a new ID")
            << true << Visit({Pv1With(QString(), QStringLiteral("S-1^") + name)})
            << Visit({Pv1With(QString(), QStringLiteral("S-2^") + name)}) << "staff" << person << "Rendering Provider";
        QTest::newRow("referring provider under a new ID")
            << false << Visit({Pv1With(QString(), QString(), QStringLiteral("R-1^") + name)})
            << Visit({Pv1With(QString(), QString(), QStringLiteral("R-2^") + name)}) << "contact" << person << "Referring Provider";
        QTest::newRow("insurance company under a new ID") << true << company(QStringLiteral("BC-1")) << company(QStringLiteral("BC-2"))
                                                          << "insurance" << "\"Name\" LIKE 'Wolfeschlegel%'"
                                                          << "Policy 1 Insurance";
    }

    // A name longer than its field is stored cut; the next message naming the
    // same person or company finds that row instead of making another, and
    // both encounters bill it.
    void longNamesFindTheirRecordAgain()
    {
        QFETCH(bool, allowEdit);
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(QString, table);
        QFETCH(QString, rows);
        QFETCH(QString, billed);
        fx.SetOption(QStringLiteral("Allow Data Edit"), allowEdit);
        // Both messages must import cleanly before the rows are counted.
        for (const QStringList &message : {first, second}) {
            const auto row = Import(message);
            QVERIFY2(!row.error, qPrintable(row.log));
        }
        // Exactly one row of that long name exists, so the second message found the first one's
        // cut row instead of making another.
        QCOMPARE(fx.Count(table, rows), 1);
        const QString code = Val(QStringLiteral("SELECT \"Code\" FROM %1 WHERE %2").arg(table, rows));
        QVERIFY(!code.isEmpty());
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 2);
        // Each listed encounter field must name that one code in both encounters.
        for (const QString &field : billed.split(u'|'))
            QCOMPARE(fx.Count(QStringLiteral("encounter"), QStringLiteral("\"%1\" = '%2'").arg(field, code)), 2);
    }

    void nothingLeaksIntoTheNextMessage()
    {
        // The first message has a patient, a guarantor and a provider; the second
        // has only charges for another patient and a policy.
        const QByteArray file = File(QStringList{Msh(QStringLiteral("M1")), Evn(), Pid(Smith()),
                                                 Pv1With(QStringLiteral("FACX"), QStringLiteral("s-9^kim^lee")),
                                                 Ft1(QStringLiteral("97110"), QStringLiteral("20240105")),
                                                 Gt1(QStringLiteral("G-5"), QStringLiteral("poe^pat"))}
                                     + QStringList{Msh(QStringLiteral("M2")), Evn(),
                                                   Pid({QStringLiteral("B-2"), QStringLiteral("doe"), QStringLiteral("jo"), {}, {}, {}, {}}),
                                                   Pv1(), Ft1(QStringLiteral("97112"), QStringLiteral("20240105")),
                                                   In1(QStringLiteral("1"), QStringLiteral("BC-1"), QStringLiteral("blue cross"),
                                                       QStringLiteral("SEL"))});
        const qint64 n = fx.AddMessage(file);
        fx.Run();
        QVERIFY2(!fx.Message(n).error, qPrintable(fx.Message(n).log));
        // The second message's encounter has the patient DOEJO as its own guarantor, no rendering
        // provider, no facility and BLUEC from its own IN1; none of the first message's parties
        // carry over.
        QCOMPARE(Val(QStringLiteral("SELECT \"Guarantor\" || '|' || \"Rendering Provider\" || '|' || coalesce(\"Service Facility\", '') "
                                    "|| '|' || coalesce(\"Policy 1 Insurance\", '') FROM encounter WHERE \"Patient Code\" = 'DOEJO'")),
                 QStringLiteral("DOEJO|||BLUEC"));
        // The policy from the second message must not reach the first patient.
        QCOMPARE(Val(QStringLiteral("SELECT coalesce(\"Policy 1 Insurance\", '') FROM patient WHERE \"Code\" = 'SMITJO'")), QString());
        // The first encounter keeps its own guarantor POEPA, the new provider LK0 made from
        // kim^lee, and facility FACX.
        QCOMPARE(Val(QStringLiteral("SELECT \"Guarantor\" || '|' || \"Rendering Provider\" || '|' || \"Service Facility\" FROM encounter "
                                    "WHERE \"Patient Code\" = 'SMITJO'")),
                 QStringLiteral("POEPA|LK0|FACX"));
    }
};

// Generates a main that runs the slots without a GUI application; the moc include below is needed
// because Q_OBJECT is declared in this .cpp.
QTEST_GUILESS_MAIN(TestParties)
#include "tst_parties.moc"
