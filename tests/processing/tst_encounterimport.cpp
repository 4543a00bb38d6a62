// Whole messages into the practice database: the patient's details and
// phones, diagnosis and procedure look-ups, the finish step and the
// encounter writer (money, responsibility, diagnoses, flags).

#include "ImportFixture.h"

#include "data/PracticeFields.h"
#include "processing/InternationalFormats.h"

using namespace importmsg;

// Imports whole HL7 files through ImportFixture into the practice database, then checks stored
// rows, the log and outgoing replies. init prepares the fixture for each test function and pins
// the global phone formats. cleanup drops any FT1 handler override, so an override installed by
// one test cannot reach the next.
class TestEncounterImport : public QObject {
    Q_OBJECT

private:
    // Shared fixture: SetUp in init and TearDown in cleanup bracket each test function.
    ImportFixture fx;

    // The partner defaults to "SUM" unless a test names another one.
    ImportFixture::Row Import(const QStringList &segments, const QString &partner = QStringLiteral("SUM"))
    {
        return fx.ImportFile(segments, partner);
    }

    ImportFixture::Row ImportCharges(const QStringList &lines)
    {
        // Wraps charge lines in MSH, EVN, PID for Smith born 19800101 and PV1, so callers pass
        // only what follows PV1.
        return Import(QStringList{Msh(QStringLiteral("C1")), Evn(), Pid(Smith(QStringLiteral("19800101"))), Pv1()} + lines);
    }

    void StoredPatient(const QString &extraColumns = QString(), const QString &extraValues = QString())
    {
        // Inserts patient SMITJO with HL7 ID A-77 and middle name Q. extraColumns and extraValues
        // are spliced straight into the column and value lists, so each must begin with a comma,
        // e.g. `, "Primary Phone"` and `, '...'`.
        fx.Exec(QStringLiteral("INSERT INTO patient (\"Code\", \"HL7 ID\", \"Last Name\", \"First Name\", \"Middle Name\", "
                               "\"Policy 1 Collect Coinsurance\", \"Benefits Assigned to Provider\"%1) "
                               "VALUES ('SMITJO', 'A-77', 'Smith', 'John', 'Q', true, true%2)")
                    .arg(extraColumns, extraValues));
    }

    void StoredProcedure(const QString &code, const QString &hl7, double price, double rate,
                         const QString &type = QStringLiteral("Service"), bool noInsurance = false,
                         bool noPatient = false, bool copay = false)
    {
        // The billing procedure code is always "B" followed by the code. An empty hl7 is written
        // as NULL, not ''. Price and rate are printed with 17 significant digits so the stored
        // double matches the one given. The chained arg calls fill %1 and %2, then %3, then %4,
        // then %5 to %8.
        fx.Exec(QStringLiteral("INSERT INTO procedure (\"Code\", \"HL7 ID\", \"Billing Procedure Code\", \"Price\", "
                               "\"Sales Tax\", \"Type\", \"No Insurance Bill\", \"No Patient Bill\", \"Requires Copay\") "
                               "VALUES ('%1', %2, 'B%1', %3, %4, '%5', %6, %7, %8)")
                    .arg(code, hl7.isEmpty() ? QStringLiteral("NULL") : QLatin1Char('\'') + hl7 + QLatin1Char('\''))
                    .arg(price, 0, 'g', 17)
                    .arg(rate, 0, 'g', 17)
                    .arg(type, noInsurance ? QStringLiteral("true") : QStringLiteral("false"),
                         noPatient ? QStringLiteral("true") : QStringLiteral("false"),
                         copay ? QStringLiteral("true") : QStringLiteral("false")));
    }

    // A visit of a new patient with these lines fails with log, and nothing
    // of it stays: no patient, encounter, line, work-list entry or reply.
    void FailsKeepingNothing(const QStringList &lines, const QString &log)
    {
        // A new patient (Smith without a birth date) with one PV1; the lines follow it.
        const auto row = Import(QStringList{Msh(QStringLiteral("C1")), Evn(), Pid(Smith()), Pv1()} + lines);
        QVERIFY(row.error);
        QCOMPARE(row.log, log);
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 0);
        QCOMPARE(fx.Count(QStringLiteral("encounteritems")), 0);
        QCOMPARE(fx.Count(QStringLiteral("patient")), 0);
        QCOMPARE(fx.Count(QStringLiteral("flag")), 0);
        // No acknowledgement is queued for the failed message.
        QVERIFY(fx.Outgoing().isEmpty());
    }

    QString Enc(const QString &field)
    {
        // Reads one column, cast to text, from the encounter table. Callers rely on there being a
        // single encounter row.
        return fx.Value(QStringLiteral("SELECT \"%1\"::text FROM encounter").arg(field)).toString();
    }
    QString Item(int line, const QString &field)
    {
        // Reads one column, cast to text, of the encounter line with the given Line Order.
        return fx.Value(QStringLiteral("SELECT \"%1\"::text FROM encounteritems WHERE \"Line Order\" = %2").arg(field).arg(line))
            .toString();
    }
    QString Pat(const QString &field)
    {
        // Reads one column, cast to text, of patient SMITJO.
        return fx.Value(QStringLiteral("SELECT \"%1\"::text FROM patient WHERE \"Code\" = 'SMITJO'").arg(field)).toString();
    }

private slots:
    void init()
    {
        // The fixture is named after the running test function.
        fx.SetUp(QString::fromLatin1(QTest::currentTestFunction()));
        // ProcessFormats() is global state. Fixing North American format with no default area code
        // keeps phone results the same whatever ran before.
        ProcessFormats().PhoneFormat = pfNorthAmerican;
        ProcessFormats().DefaultAreaCode.clear();
    }
    void cleanup()
    {
        // Removing the FT1 override here undoes the overrides set in unknownLookupCodeIsLeftOut
        // and finishStep.
        SetSegmentHandlerOverride(QStringLiteral("FT1"), nullptr);
        fx.TearDown();
    }

    void patientIdentifier_data()
    {
        QTest::addColumn<QString>("pid");
        QTest::addColumn<QString>("storedID");
        // PID-2.1 is used when present, so P-2 is stored rather than P-3.
        QTest::newRow("PID-2.1 first") << "PID|1|P-2^^^X|P-3||smith^john" << "P-2";
        // With PID-2.1 empty, PID-3.1 is used and stored upper-cased: a-77 becomes A-77.
        QTest::newRow("PID-3.1 when PID-2.1 is empty") << "PID|1||a-77||smith^john" << "A-77";
    }

    void patientIdentifier()
    {
        QFETCH(QString, pid);
        QFETCH(QString, storedID);
        const auto row = Import({Msh(QStringLiteral("C1"), QStringLiteral("ADT^A04")), Evn(), pid});
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(fx.Value(QStringLiteral("SELECT \"HL7 ID\" FROM patient")).toString(), storedID);
    }

    void phones_data()
    {
        QTest::addColumn<QString>("storedPhone");   // an existing phone row of the patient
        QTest::addColumn<QString>("primaryBefore");
        QTest::addColumn<int>("phoneRows");
        QTest::addColumn<QString>("primaryAfter");
        // Area 555 with 1234567 becomes one new phone row formatted "(555) 123-4567". With no
        // primary phone stored, it also becomes the primary.
        QTest::newRow("new number, no primary") << "" << "" << 1 << "(555) 123-4567";
        // A stored primary phone is not replaced by the new number.
        QTest::newRow("new number keeps primary") << "" << "(555) 999-0000" << 1 << "(555) 999-0000";
        // A number the patient already has adds no row and leaves the empty primary untouched.
        QTest::newRow("known number") << "(555) 123-4567" << "" << 1 << "";
    }

    void phones()
    {
        QFETCH(QString, storedPhone);
        QFETCH(QString, primaryBefore);
        QFETCH(int, phoneRows);
        QFETCH(QString, primaryAfter);
        // Every row here runs with data edits allowed.
        fx.SetOption(QStringLiteral("Allow Data Edit"), true);
        StoredPatient(QStringLiteral(", \"Primary Phone\""), QStringLiteral(", '") + primaryBefore + QStringLiteral("'"));
        // Another patient shares the number: it does not make it known.
        fx.Exec(QStringLiteral("INSERT INTO patientphone (\"Patient Code\", \"Phone\") VALUES ('OTHER', '(555) 123-4567')"));
        // Only the "known number" row gives SMITJO a stored phone before the import.
        if (!storedPhone.isEmpty())
            fx.Exec(QStringLiteral("INSERT INTO patientphone (\"Patient Code\", \"Phone\") VALUES ('SMITJO', '%1')").arg(storedPhone));
        Person p = Smith();
        p.area = QStringLiteral("555");
        p.phone = QStringLiteral("1234567");
        const auto row = Import({Msh(QStringLiteral("C1"), QStringLiteral("ADT^A04")), Evn(), Pid(p)});
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(fx.Count(QStringLiteral("patientphone"), QStringLiteral("\"Patient Code\" = 'SMITJO'")), phoneRows);
        QCOMPARE(Pat(QStringLiteral("Primary Phone")), primaryAfter);
        // A phone row added by the import gets the type Home.
        if (storedPhone.isEmpty())
            QCOMPARE(fx.Value(QStringLiteral("SELECT \"Type\" FROM patientphone WHERE \"Patient Code\" = 'SMITJO'")).toString(),
                     QStringLiteral("Home"));
    }

    void diagnosisAndProcedureLookups()
    {
        // ASTHMA is found through its HL7 ID J45. E11 has no HL7 ID, so the received "e11" can
        // only match it through its Code, regardless of letter case.
        fx.Exec(QStringLiteral("INSERT INTO diagnosis (\"Code\", \"HL7 ID\") VALUES ('ASTHMA', 'J45'), ('E11', NULL)"));
        StoredProcedure(QStringLiteral("OV1"), QStringLiteral("99213"), 50, 0);
        // PT2 has no HL7 ID, so "pt2" is found through its Code. The line keeps "pt2" as received
        // while the billing code BPT2 comes from the stored row.
        StoredProcedure(QStringLiteral("PT2"), QString(), 20, 0);
        const auto row = ImportCharges({Ft1(QStringLiteral("99213"), QStringLiteral("20240105"), QStringLiteral("1"),
                                            QStringLiteral("J45~e11~Z99")),
                                        Ft1(QStringLiteral("pt2"), QStringLiteral("20240105")),
                                        Ft1(QStringLiteral("97110"), QStringLiteral("20240105"))});
        QVERIFY2(!row.error, qPrintable(row.log));
        // Codes are collected as received; look-ups ignore letter case.
        QCOMPARE(Enc(QStringLiteral("Diagnosis Code 1")), QStringLiteral("J45"));
        QCOMPARE(Enc(QStringLiteral("Diagnosis Code 2")), QStringLiteral("e11"));
        QCOMPARE(Enc(QStringLiteral("Diagnosis Code 3")), QStringLiteral("Z99"));
        QCOMPARE(Item(1, QStringLiteral("Lookup Code")), QStringLiteral("OV1"));
        QCOMPARE(Item(1, QStringLiteral("Diagnosis Code Pointer")), QStringLiteral("123"));
        QCOMPARE(Item(2, QStringLiteral("Lookup Code")), QStringLiteral("pt2"));
        QCOMPARE(Item(2, QStringLiteral("Billing Procedure Code")), QStringLiteral("BPT2"));
        QCOMPARE(Item(3, QStringLiteral("Lookup Code")), QStringLiteral("97110"));
        // Only the unknown codes became rows, each with its work-list entry.
        QCOMPARE(fx.Count(QStringLiteral("diagnosis")), 3);
        QCOMPARE(fx.Value(QStringLiteral("SELECT \"HL7 ID\" || \"Is ICD10\"::text FROM diagnosis WHERE \"Code\" = 'Z99'")).toString(),
                 QStringLiteral("Z99true"));
        // The unknown 97110 became a procedure row whose billing code and HL7 ID are both 97110,
        // with type Service and basis UN.
        QCOMPARE(fx.Value(QStringLiteral("SELECT \"Billing Procedure Code\" || \"HL7 ID\" || \"Type\" || \"Basis for Measurement\" "
                                         "FROM procedure WHERE \"Code\" = '97110'"))
                     .toString(),
                 QStringLiteral("9711097110ServiceUN"));
        QCOMPARE(fx.Count(QStringLiteral("flag"), QStringLiteral("\"Title\" = 'Diagnosis: Z99' AND \"Work Order\" = 1")), 1);
        QCOMPARE(fx.Count(QStringLiteral("flag"), QStringLiteral("\"Title\" = 'Procedure: 97110' AND \"Work Order\" = 1")), 1);
        // The written encounter also gets one work-list entry with Work Order 5, titled with its
        // number.
        QCOMPARE(fx.Count(QStringLiteral("flag"), QStringLiteral("\"Table\" = 'Encounter' AND \"Work Order\" = 5 AND \"Title\" = "
                                                             "'Encounter: ' || (SELECT \"Number\" FROM encounter)")),
                 1);
    }

    void pointersAndModifiers()
    {
        const auto row = Import({Msh(QStringLiteral("C1")), Evn(), Pid(Smith(QStringLiteral("19800101"))), Pv1(),
                                 Ft1(QStringLiteral("A1"), QStringLiteral("20240105"), QString(), QStringLiteral("J45")),
                                 Ft1(QStringLiteral("A2"), QStringLiteral("20240103"), QString(), QStringLiteral("E11~J45~E11"),
                                     QStringLiteral("25~~59")),
                                 Pr1(QStringLiteral("A3"), QStringLiteral("20240104"), QString(), QString(), QString(),
                                     QStringLiteral("25~~59"))});
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(Item(2, QStringLiteral("Diagnosis Code Pointer")), QStringLiteral("21"));
        // Modifiers keep their places past an empty repetition, on FT1 as on PR1.
        QCOMPARE(Item(2, QStringLiteral("Modifier 1")) + u'|' + Item(2, QStringLiteral("Modifier 3")), QStringLiteral("25|59"));
        QCOMPARE(Item(3, QStringLiteral("Modifier 1")) + u'|' + Item(3, QStringLiteral("Modifier 3")), QStringLiteral("25|59"));
        QCOMPARE(Item(3, QStringLiteral("Diagnosis Code Pointer")), QStringLiteral("12"));
        QCOMPARE(Enc(QStringLiteral("Date of Service")), QStringLiteral("2024-01-03"));
        QCOMPARE(Item(1, QStringLiteral("Date From")), QStringLiteral("2024-01-05"));
    }

    void fourModifiersImport()
    {
        const QString date = QStringLiteral("20240105");
        // A2's trailing empty repetition is dropped rather than counted as a fifth modifier. A3's
        // "~~~KX" leaves modifiers 1 to 3 empty and puts KX fourth.
        const auto row = ImportCharges({Ft1(QStringLiteral("A1"), date, QString(), QString(), QStringLiteral("25~59~GP~KX")),
                                        Pr1(QStringLiteral("A2"), date, QString(), QString(), QString(), QStringLiteral("25~59~GP~KX~")),
                                        Pr1(QStringLiteral("A3"), date, QString(), QString(), QString(), QStringLiteral("~~~KX"))});
        QVERIFY2(!row.error, qPrintable(row.log));
        for (int line = 1; line <= 3; ++line) {
            QStringList modifiers;
            for (int n = 1; n <= 4; ++n)
                modifiers << Item(line, QStringLiteral("Modifier %1").arg(n));
            QCOMPARE(modifiers.join(u'|'), line == 3 ? QStringLiteral("|||KX") : QStringLiteral("25|59|GP|KX"));
        }
    }

    void billedValuesAreNeverCut_data()
    {
        // The lines are placed after PV1 by FailsKeepingNothing.
        QTest::addColumn<QStringList>("lines"); // after PV1
        QTest::addColumn<QString>("log");
        const QString date = QStringLiteral("20240105");
        // Each row's log names the field, the received value and the column length: 10 for codes
        // and diagnoses, 5 for modifiers, 12 for pointers.
        const QString tail = QStringLiteral(" characters the practice database holds\r\n");
        // THERAPY-30 is stored, so cutting "THERAPY-30MIN-GROUP" to 10 characters would bill that
        // procedure. The import has to fail instead.
        QTest::newRow("FT1 code sharing a stored code's first characters")
            << QStringList{Ft1("THERAPY-30MIN-GROUP", date)}
            << "FT1-25.1 \"THERAPY-30MIN-GROUP\" is longer than the 10" + tail;
        QTest::newRow("PR1 code") << QStringList{Pr1("THERAPY-30MIN-GROUP", date)}
                                  << "PR1-3.2 \"THERAPY-30MIN-GROUP\" is longer than the 10" + tail;
        QTest::newRow("FT1 diagnosis") << QStringList{Ft1("97110", date, "", "J45~M54.50LUMBAR")}
                                       << "FT1-19.1 \"M54.50LUMBAR\" is longer than the 10" + tail;
        QTest::newRow("DG1 diagnosis") << QStringList{Dg1("M54.50LUMBAR"), Ft1("97110", date)}
                                       << "DG1-3.1 \"M54.50LUMBAR\" is longer than the 10" + tail;
        QTest::newRow("FT1 modifier") << QStringList{Ft1("97110", date, "", "", "25~ABCDEFG")}
                                      << "FT1-26.1 \"ABCDEFG\" is longer than the 5" + tail;
        QTest::newRow("PR1 modifier") << QStringList{Pr1("97110", date, "", "", "", "ABCDEFG")}
                                      << "PR1-16.1 \"ABCDEFG\" is longer than the 5" + tail;
        // "1,2,3,4,5,6,7" has 13 characters, one more than the 12 the pointer column holds.
        QTest::newRow("PR1 pointer") << QStringList{Pr1("97110", date, "", "", "1,2,3,4,5,6,7")}
                                     << "PR1-15.1 \"1,2,3,4,5,6,7\" is longer than the 12" + tail;
        // A line holds four modifiers: a fifth would be dropped.
        const QString five = QStringLiteral(" modifiers, more than the 4 the practice database holds\r\n");
        QTest::newRow("FT1 fifth modifier") << QStringList{Ft1("97110", date, "", "", "25~59~GP~KX~XE")}
                                            << "FT1-26.1 \"25~59~GP~KX~XE\" holds 5" + five;
        // A valid FT1 comes first, showing that a good line does not keep the rest of the message.
        QTest::newRow("PR1 fifth modifier") << QStringList{Ft1("97110", date), Pr1("97110", date, "", "", "", "25~59~GP~KX~XE")}
                                            << "PR1-16.1 \"25~59~GP~KX~XE\" holds 5" + five;
        // The trailing empty repetition is dropped, leaving 25, four empties and XE: six
        // repetitions. The log shows the value without its final tilde.
        QTest::newRow("PR1 sixth after empty ones") << QStringList{Pr1("97110", date, "", "", "", "25~~~~~XE~")}
                                                    << "PR1-16.1 \"25~~~~~XE\" holds 6" + five;
    }

    // A code, modifier or pointer cut to its field bills something else: the
    // message fails with a line naming the value, and nothing of it stays.
    void billedValuesAreNeverCut()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, log);
        // After the failure only this stored procedure remains and no diagnosis row exists, so
        // nothing the message looked up was created.
        StoredProcedure(QStringLiteral("THERAPY-30"), QString(), 100, 0);
        FailsKeepingNothing(lines, log);
        // Skips the row counts once FailsKeepingNothing has already failed the row.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(fx.Count(QStringLiteral("procedure")), 1);
        QCOMPARE(fx.Count(QStringLiteral("diagnosis")), 0);
    }

    void codelessRowIsNotBilled_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("row"); // the stored row's "Code", "HL7 ID"
        QTest::addColumn<QStringList>("lines"); // after PV1
        QTest::addColumn<QString>("log");
        const QString date = QStringLiteral("20240105");
        // The log gives the table and the received code, telling which record needs that value as
        // its HL7 ID.
        const QString todo = QStringLiteral("Please edit the appropriate %1 record and set the value of \"%2\" as the \"HL7 ID\". "
                                            "This data will then automatically be imported.\r\n");
        const QString procedure = QStringLiteral("Procedure found by its HL7 ID has no Code: \"%1\"\r\n");
        const QString diagnosis = QStringLiteral("Diagnosis found by its HL7 ID has no Code: \"%1\"\r\n");
        QTest::newRow("FT1 procedure, code blank")
            << "procedure" << "('', '99213')" << QStringList{Ft1("99213", date)} << procedure.arg("99213") + todo.arg("procedure", "99213");
        QTest::newRow("PR1 procedure, code null, after a good line")
            << "procedure" << "(NULL, '99213')" << QStringList{Ft1("97110", date), Pr1("99213", date)}
            << procedure.arg("99213") + todo.arg("procedure", "99213");
        // "x-99213" matches the HL7 ID X-99213 regardless of letter case. A Code of blanks counts
        // as no Code.
        QTest::newRow("procedure, code of blanks, letter case")
            << "procedure" << "('   ', 'X-99213')" << QStringList{Ft1("x-99213", date)} << procedure.arg("x-99213") + todo.arg("procedure", "x-99213");
        QTest::newRow("DG1 diagnosis, code null")
            << "diagnosis" << "(NULL, '99213')" << QStringList{Dg1("99213"), Ft1("97110", date)}
            << diagnosis.arg("99213") + todo.arg("diagnosis", "99213");
        // The codeless diagnosis is the second one in FT1-19. J45 before it is unknown, yet no row
        // for it remains.
        QTest::newRow("FT1 diagnosis, code blank, second of the list")
            << "diagnosis" << "('', '99213')" << QStringList{Ft1("97110", date, "", "J45~99213")}
            << diagnosis.arg("99213") + todo.arg("diagnosis", "99213");
    }

    // A row found by the partner's code but without a Code of its own bills
    // nothing sensible: the message fails with what to do, nothing of it stays.
    void codelessRowIsNotBilled()
    {
        QFETCH(QString, table);
        QFETCH(QString, row);
        QFETCH(QStringList, lines);
        QFETCH(QString, log);
        // table and row are spliced into the SQL as given, so row must be a complete parenthesised
        // value list.
        fx.Exec(QStringLiteral("INSERT INTO %1 (\"Code\", \"HL7 ID\") VALUES %2").arg(table, row));
        FailsKeepingNothing(lines, log);
        if (QTest::currentTestFailed())
            return;
        // Only the row inserted above is left.
        QCOMPARE(fx.Count(QStringLiteral("procedure")) + fx.Count(QStringLiteral("diagnosis")), 1);
    }

    void longCodeFoundByItsWholeID()
    {
        StoredProcedure(QStringLiteral("THERAPY-30"), QString(), 100, 0);
        // TG30 is matched through the whole received HL7 ID, regardless of letter case, so its
        // price of 40 is billed rather than THERAPY-30's 100.
        StoredProcedure(QStringLiteral("TG30"), QStringLiteral("THERAPY-30MIN-GROUP"), 40, 0);
        const auto row = ImportCharges({Ft1(QStringLiteral("therapy-30min-group"), QStringLiteral("20240105"), QString(),
                                            QStringLiteral("J45"), QStringLiteral("25~59~GP~KX"))});
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(Item(1, QStringLiteral("Lookup Code")) + u'|' + Item(1, QStringLiteral("Price")), QStringLiteral("TG30|40"));
        QStringList modifiers;
        for (int n = 1; n <= 4; ++n)
            modifiers << Item(1, QStringLiteral("Modifier %1").arg(n));
        QCOMPARE(modifiers.join(u'|'), QStringLiteral("25|59|GP|KX"));
    }

    void secondPatientInOneMessage_data()
    {
        QTest::addColumn<bool>("chargesFirst");
        QTest::newRow("PID after charges: refused") << true;
        QTest::newRow("PID again before charges: not this case") << false;
    }

    // A lost MSH between two messages puts a second patient after the first
    // one's charges: neither may be billed for the other's.
    void secondPatientInOneMessage()
    {
        QFETCH(bool, chargesFirst);
        const Person jane{QStringLiteral("B-1"), QStringLiteral("doe"), QStringLiteral("jane"), QString(), QString(), QString(), QString()};
        const QString date = QStringLiteral("20240105");
        // Both messages are in one file. M1 is complete and is imported on its own.
        const QStringList earlier{Msh(QStringLiteral("M1")), Evn(), Pid(Smith()), Pv1(), Ft1(QStringLiteral("97110"), date)};
        // In the chargesFirst case, Jane's PID follows Smith's FT1 inside M2. Otherwise a second
        // PID comes straight after the first and before any charge.
        const QStringList later = chargesFirst
                                      ? QStringList{Msh(QStringLiteral("M2")), Evn(), Pid(Smith()), Pv1(),
                                                    Ft1(QStringLiteral("97112"), date), Pid(jane), Ft1(QStringLiteral("97530"), date)}
                                      : QStringList{Msh(QStringLiteral("M2")), Evn(), Pid(Smith()), Pid(jane), Pv1(),
                                                    Ft1(QStringLiteral("97530"), date)};
        const auto row = Import(earlier + later);
        if (chargesFirst) {
            QVERIFY(row.error);
            // The log names the refused PID and reports that message M1 was imported, with the
            // acknowledgement answering M1.
            QCOMPARE(row.log, QStringLiteral("PID: ") + ImportText::SecondPatient + QStringLiteral("\r\n") + ImportText::ImportedFromFile
                                  + QStringLiteral("message 1 (\"M1\"); the acknowledgement answers \"M1\"\r\n"));
            // The earlier message of the file stays; nothing of this one does.
            QCOMPARE(fx.Count(QStringLiteral("encounter")), 1);
            // Only M1's 97110 line remains.
            QCOMPARE(fx.Count(QStringLiteral("encounteritems"), QStringLiteral("\"Lookup Code\" <> '97110'")), 0);
            QCOMPARE(fx.Count(QStringLiteral("patient"), QStringLiteral("\"Code\" = 'DOEJA'")), 0);
            QCOMPARE(fx.Count(QStringLiteral("procedure"), QStringLiteral("\"Code\" <> '97110'")), 0);
            // A single reply is queued, and it answers M1.
            QCOMPARE(fx.Outgoing().size(), 1);
        } else {
            // A PID repeated before any charge is accepted, and the file gives two encounters.
            QVERIFY2(!row.error, qPrintable(row.log));
            QCOMPARE(fx.Count(QStringLiteral("encounter")), 2);
        }
    }

    void unitsByPartner_data()
    {
        QTest::addColumn<QString>("definition");
        QTest::addColumn<QString>("quantity");
        QTest::addColumn<QString>("expected"); // quantity|units
        // For a partner not defined as webpt, units stay 1 whatever the quantity is. For webpt,
        // units follow the quantity. A zero or empty quantity becomes 1 for both.
        QTest::newRow("other partner") << "summit-rehab" << "3" << "3|1";
        QTest::newRow("WebPT partner") << "webpt" << "3" << "3|3";
        QTest::newRow("zero quantity") << "webpt" << "0" << "1|1";
        QTest::newRow("empty quantity") << "summit-rehab" << "" << "1|1";
    }

    void unitsByPartner()
    {
        QFETCH(QString, definition);
        QFETCH(QString, quantity);
        QFETCH(QString, expected);
        // P2 uses the definition under test, and the import below names P2 as its partner.
        fx.AddPartner(QStringLiteral("P2"), QStringLiteral("Second"), ImportFixture::Definition(definition));
        const auto row = Import({Msh(QStringLiteral("C1")), Evn(), Pid(Smith(QStringLiteral("19800101"))), Pv1(),
                                 Ft1(QStringLiteral("97110"), QStringLiteral("20240105"), quantity)},
                                QStringLiteral("P2"));
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(Item(1, QStringLiteral("Quantity")) + u'|' + Item(1, QStringLiteral("Units or Minutes")), expected);
    }

    void money_data()
    {
        QTest::addColumn<double>("price");
        QTest::addColumn<QString>("quantity");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("expected"); // charge|tax|due
        // 100 × 2 = 200, tax 200 × 0.0825 = 16.5, due 216.5.
        QTest::newRow("tax on 200") << 100.0 << "2" << 0.0825 << "200|16.5|216.5";
        // 10.33 × 0.0825 = 0.852225, rounded to cents 0.85, due 11.18.
        QTest::newRow("tax rounded to cents") << 10.33 << "1" << 0.0825 << "10.33|0.85|11.18";
        // 1 × 0.125 = 0.125, and the half cent rounds up to 0.13.
        QTest::newRow("half cent rounds up") << 1.0 << "1" << 0.125 << "1|0.13|1.13";
        QTest::newRow("no tax") << 75.5 << "3" << 0.0 << "226.5|0|226.5";
    }

    void money()
    {
        QFETCH(double, price);
        QFETCH(QString, quantity);
        QFETCH(double, rate);
        QFETCH(QString, expected);
        StoredProcedure(QStringLiteral("97110"), QString(), price, rate);
        const auto row = ImportCharges({Ft1(QStringLiteral("97110"), QStringLiteral("20240105"), quantity)});
        QVERIFY2(!row.error, qPrintable(row.log));
        const QString got = fx.Value(QStringLiteral("SELECT \"Charge Amount\"::float8 || '|' || \"Sales Tax\"::float8 || '|' || "
                                                    "\"Amount Due\"::float8 FROM encounteritems"))
                                .toString();
        QCOMPARE(got, expected);
        // The third part of expected is the line's amount due. The encounter's total charges and
        // amount due must both equal it, since there is only one line.
        const QString due = expected.section(u'|', 2);
        QCOMPARE(fx.Value(QStringLiteral("SELECT \"Total Charges\"::float8 FROM encounter")).toString(), due);
        QCOMPARE(fx.Value(QStringLiteral("SELECT \"Amount Due\"::float8 FROM encounter")).toString(), due);
    }

    void manyLineTotalIsTheSumOfRoundedLines()
    {
        // The fifteen lines alternate between T2 (even i) and T1 (odd i), with quantities cycling
        // 1 to 4. For example, T2 × 3 gives 59.97 with tax 4.1979, rounded to 4.20. The line
        // totals add up to 344.41.
        StoredProcedure(QStringLiteral("T1"), QString(), 0.1, 0.0825);
        StoredProcedure(QStringLiteral("T2"), QString(), 19.99, 0.07);
        QStringList lines;
        for (int i = 0; i < 15; ++i)
            lines << Ft1(i % 2 ? QStringLiteral("T1") : QStringLiteral("T2"), QStringLiteral("20240105"), QString::number(i % 4 + 1));
        const auto row = ImportCharges(lines);
        QVERIFY2(!row.error, qPrintable(row.log));
        // The encounter total must equal the sum of each line's already-rounded charge and tax.
        QCOMPARE(fx.Value(QStringLiteral("SELECT \"Total Charges\" = (SELECT sum(\"Charge Amount\" + \"Sales Tax\") FROM "
                                         "encounteritems) FROM encounter"))
                     .toBool(),
                 true);
        QCOMPARE(fx.Value(QStringLiteral("SELECT \"Total Charges\"::text FROM encounter")).toString(), QStringLiteral("344.4100"));
    }

    void unknownLookupCodeIsLeftOut()
    {
        StoredProcedure(QStringLiteral("OK1"), QString(), 10, 0);
        // "GONE" is added straight to the encounter with lookup code NO-SUCH, which has no
        // procedure row. Every other FT1 goes through the normal ImportCharge.
        SetSegmentHandlerOverride(QStringLiteral("FT1"), [](TProcessHL7Messages &f, const THL7SegmentData &s) {
            if (f.GetElementText(s, QStringLiteral("FT1-25.1")) == QLatin1String("GONE"))
                f.FEncounter.AddProcedure(QStringLiteral("GONE"), QStringLiteral("NO-SUCH"), {}, {}, {}, {}, 0, {}, 1, 1);
            else
                f.ImportCharge(s);
        });
        const auto row = ImportCharges({Ft1(QStringLiteral("GONE"), QString()), Ft1(QStringLiteral("OK1"), QStringLiteral("20240105")),
                                        Ft1(QStringLiteral("OK1"), QStringLiteral("20240105"), QStringLiteral("2"))});
        QVERIFY2(!row.error, qPrintable(row.log));
        // The unknown line is dropped and the remaining lines are numbered 1 and 2 without a gap.
        // Their total is 10 + 2 × 10 = 30.
        QCOMPARE(fx.Value(QStringLiteral("SELECT string_agg(\"Line Order\"::text, ',' ORDER BY \"Line Order\") FROM encounteritems")).toString(),
                 QStringLiteral("1,2"));
        QCOMPARE(Enc(QStringLiteral("Total Charges")), QStringLiteral("30.0000"));
    }

    void responsibility_data()
    {
        QTest::addColumn<QString>("columns");
        QTest::addColumn<QString>("values");
        QTest::addColumn<QString>("expected"); // responsibility|code|method|name|EDI
        // Policy 1 is responsible. INS1's empty billing method is written as Paper.
        QTest::newRow("policy 1, billing method empty")
            << ", \"Policy 1 Insurance\", \"Policy 1 Insured\"" << ", 'INS1', 'SMITJO'"
            << "Policy 1|INS1|Paper|First Insurance|E1";
        // With two policies, the EDI partner written is E2 from the second insurance, while policy
        // 1 stays responsible.
        QTest::newRow("policies 1 and 2: EDI partner of the second")
            << ", \"Policy 1 Insurance\", \"Policy 2 Insurance\"" << ", 'INS1', 'INS2'"
            << "Policy 1|INS1|Paper|First Insurance|E2";
        // The guarantor name is "LAST, FIRST" followed by the middle initial: ANN gives "DOE, JANE
        // A".
        QTest::newRow("guarantor with middle name") << ", \"Head of Household\"" << ", 'G1'" << "Guarantor|||DOE, JANE A|";
        // With no middle name, a trailing space remains after the first name.
        QTest::newRow("guarantor without middle name") << ", \"Head of Household\"" << ", 'G2'" << "Guarantor|||DOE, JIM |";
        // With no head of household, the patient is the guarantor: "Smith, John Q".
        QTest::newRow("patient is own guarantor") << "" << "" << "Guarantor|||Smith, John Q|";
    }

    void responsibility()
    {
        QFETCH(QString, columns);
        QFETCH(QString, values);
        QFETCH(QString, expected);
        // INS2's billing method is Electronic, yet the policy 2 case expects Paper for Policy 2
        // Billing Method.
        fx.Exec(QStringLiteral("INSERT INTO insurance (\"Code\", \"Name\", \"Billing Method\", \"Default EDI Partner\", \"Type\") VALUES "
                               "('INS1', 'First Insurance', '', 'E1', 'HMO'), ('INS2', 'Second', 'Electronic', 'E2', 'PPO')"));
        fx.Exec(QStringLiteral("INSERT INTO patient (\"Code\", \"Last Name\", \"First Name\", \"Middle Name\") VALUES "
                               "('G1', 'DOE', 'JANE', 'ANN'), ('G2', 'DOE', 'JIM', NULL)"));
        StoredPatient(columns, values);
        const auto row = ImportCharges({Ft1(QStringLiteral("97110"), QStringLiteral("20240105"))});
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(QStringList({Enc(QStringLiteral("Current Responsibility")), Enc(QStringLiteral("Current Insurance Code")),
                              Enc(QStringLiteral("Current Billing Method")), Enc(QStringLiteral("Current Responsible Name")),
                              Enc(QStringLiteral("EDI Partner"))})
                     .join(u'|'),
                 expected);
        if (values.contains(QStringLiteral("INS2")))
            QCOMPARE(Enc(QStringLiteral("Policy 2 Billing Method")), QStringLiteral("Paper"));
        // The patient's Boolean becomes the encounter's text.
        QCOMPARE(Enc(QStringLiteral("Benefits Assigned to Provider")), QStringLiteral("True"));
    }

    void diagnosesFromListOrPatient()
    {
        // The FT1 carries no diagnoses, so the encounter takes the patient's Diagnosis 1 and
        // Diagnosis 2.
        StoredPatient(QStringLiteral(", \"Diagnosis 1\", \"Diagnosis 2\""), QStringLiteral(", 'P1', 'P2'"));
        ImportCharges({Ft1(QStringLiteral("97110"), QStringLiteral("20240105"))});
        QCOMPARE(Enc(QStringLiteral("Diagnosis Code 1")) + u'|' + Enc(QStringLiteral("Diagnosis Code 2")), QStringLiteral("P1|P2"));
        // Deleting the first encounter leaves Enc reading the single row written next.
        fx.Exec(QStringLiteral("DELETE FROM encounter"));
        const qint64 n = fx.AddMessage(File({Msh(QStringLiteral("C2")), Evn(), Pid(Smith(QStringLiteral("19800101"))), Pv1(),
                                            Ft1(QStringLiteral("97110"), QStringLiteral("20240105"), QString(), QStringLiteral("M54"))}));
        fx.Run();
        QVERIFY(!fx.Message(n).error);
        // Once the message lists M54, only the message's diagnoses are used and the patient's P2
        // does not fill slot 2.
        QCOMPARE(Enc(QStringLiteral("Diagnosis Code 1")) + u'|' + Enc(QStringLiteral("Diagnosis Code 2")), QStringLiteral("M54|"));
    }

    void procedureFlags_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("noInsurance");
        QTest::addColumn<bool>("noPatient");
        QTest::addColumn<bool>("collectCoinsurance");
        QTest::addColumn<bool>("copay");
        QTest::addColumn<QString>("expected"); // CLIA|mammo|nobill1|nobillG|copay (flags not set stay empty)
        // An Inside Lab type sets the CLIA flag, a Mammography type sets the mammography flag, and
        // No Insurance Bill sets No Bill Policy 1.
        QTest::newRow("inside lab") << "Inside Lab" << false << false << true << false << "true||false|false|0";
        QTest::newRow("mammography") << "Mammography" << true << false << true << false << "|true|true|false|0";
        // Without coinsurance collection, No Bill Guarantor is set even though the procedure
        // allows a patient bill.
        QTest::newRow("no coinsurance bills nobody") << "Service" << false << false << false << false << "||false|true|0";
        QTest::newRow("no patient bill") << "Service" << false << true << true << false << "||false|true|0";
        QTest::newRow("copay on every line") << "Service" << false << false << true << true << "||false|false|15";
    }

    void procedureFlags()
    {
        QFETCH(QString, type);
        QFETCH(bool, noInsurance);
        QFETCH(bool, noPatient);
        QFETCH(bool, collectCoinsurance);
        QFETCH(bool, copay);
        QFETCH(QString, expected);
        // The copay amount of 15 appears in the results only when the procedure requires a copay.
        fx.Exec(QStringLiteral("INSERT INTO patient (\"Code\", \"HL7 ID\", \"Last Name\", \"First Name\", "
                               "\"Policy 1 Collect Coinsurance\", \"Policy 1 Copay Amount\") VALUES ('SMITJO', 'A-77', "
                               "'Smith', 'John', %1, 15)")
                    .arg(collectCoinsurance ? QStringLiteral("true") : QStringLiteral("false")));
        StoredProcedure(QStringLiteral("P1"), QString(), 10, 0, type, noInsurance, noPatient, copay);
        const auto row = ImportCharges({Ft1(QStringLiteral("P1"), QStringLiteral("20240105")),
                                        Ft1(QStringLiteral("P1"), QStringLiteral("20240105"))});
        QVERIFY2(!row.error, qPrintable(row.log));
        const QString got = QStringList({Enc(QStringLiteral("Include CLIA Number")), Enc(QStringLiteral("Include Mammography Number")),
                                         Item(1, QStringLiteral("No Bill Policy 1")), Item(1, QStringLiteral("No Bill Guarantor")),
                                         QString::number(fx.Value(QStringLiteral("SELECT \"Copay Due\"::float8 FROM encounteritems "
                                                                                 "WHERE \"Line Order\" = 2")).toDouble())})
                                .join(u'|');
        QCOMPARE(got, expected);
    }

    void finishStep_data()
    {
        QTest::addColumn<bool>("allowEdit");
        QTest::addColumn<QString>("sinceBefore");
        QTest::addColumn<QString>("providerBefore");
        QTest::addColumn<QString>("expected"); // since|provider|head
        // With edits off, the empty Patient Since is filled with the date of service 2024-01-03
        // and the Provider with the rendering provider DR1. Head of Household SMITJO is kept.
        QTest::newRow("edits not allowed, empty fields filled") << false << "NULL" << "NULL" << "2024-01-03|DR1|SMITJO";
        // Stored Patient Since and Provider are kept even with edits allowed.
        QTest::newRow("stored values kept") << true << "'2020-02-02'" << "'DR9'" << "2020-02-02|DR9|SMITJO";
    }

    void finishStep()
    {
        QFETCH(bool, allowEdit);
        QFETCH(QString, sinceBefore);
        QFETCH(QString, providerBefore);
        QFETCH(QString, expected);
        fx.SetOption(QStringLiteral("Allow Data Edit"), allowEdit);
        StoredPatient(QStringLiteral(", \"Patient Since\", \"Provider\", \"Head of Household\""),
                      QStringLiteral(", %1, %2, 'SMITJO'").arg(sinceBefore, providerBefore));
        // Sets the rendering provider before the normal charge import, so the finish step has DR1
        // to copy.
        SetSegmentHandlerOverride(QStringLiteral("FT1"), [](TProcessHL7Messages &f, const THL7SegmentData &s) {
            f.FEncounter.RenderingProvider = QStringLiteral("DR1");
            f.ImportCharge(s);
        });
        const auto row = ImportCharges({Ft1(QStringLiteral("97110"), QStringLiteral("20240103"))});
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(QStringList({Pat(QStringLiteral("Patient Since")), Pat(QStringLiteral("Provider")),
                              Pat(QStringLiteral("Head of Household"))})
                     .join(u'|'),
                 expected);
        QCOMPARE(Enc(QStringLiteral("Rendering Provider")), QStringLiteral("DR1"));
        // With edits off, the stored Last Name is left as stored.
        if (!allowEdit)
            QCOMPARE(Pat(QStringLiteral("Last Name")), QStringLiteral("Smith"));
    }

    void rowLockedAtFinish()
    {
        StoredPatient();
        // A second connection locks the SMITJO row until the rollback after the import.
        auto other = fx.server->Connect(fx.alias);
        other->StartTransaction();
        other->ExecText(QStringLiteral("SELECT 1 FROM patient WHERE \"Code\" = 'SMITJO' FOR UPDATE"));
        const auto row = ImportCharges({Ft1(QStringLiteral("97110"), QStringLiteral("20240103"))});
        other->Rollback();
        // The import fails because the locked patient cannot be edited, and it writes no encounter
        // and no reply.
        QVERIFY(row.error);
        QCOMPARE(row.log, QStringLiteral("Patient: John Smith (SMITJO) cannot be edited.\r\n"));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 0);
        QVERIFY(fx.Outgoing().isEmpty());
    }

    void accidentAndVisitFields()
    {
        // Both lines are undated. ACC supplies the accident date and Related Cause 1.
        const auto row = ImportCharges({Ft1(QStringLiteral("97110"), QString()), Pr1(QStringLiteral("97112"), QString()),
                                        Acc(QStringLiteral("20231224"), QStringLiteral("AA"))});
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(Enc(QStringLiteral("Date of Accident")), QStringLiteral("2023-12-24"));
        QCOMPARE(Enc(QStringLiteral("Related Cause 1")), QStringLiteral("AA"));
        // Fields not given in the message are written as Template All Fields and Place of Service
        // 11.
        QCOMPARE(Enc(QStringLiteral("Template")), QStringLiteral("All Fields"));
        QCOMPARE(Enc(QStringLiteral("Place of Service")), QStringLiteral("11"));
        QCOMPARE(Enc(QStringLiteral("Patient Code")), QStringLiteral("SMITJO"));
        // Lines without dates write day 0 as the cursor writes it.
        QCOMPARE(Enc(QStringLiteral("Date of Service")), QStringLiteral("1899-12-30"));
    }

    void noProcedureLinesWriteNothing()
    {
        // The only FT1 has an empty code and so adds no line. Diagnoses alone write no encounter
        // and no encounter work-list entry.
        const auto row = Import({Msh(QStringLiteral("C1")), Evn(), Pid(Smith(QStringLiteral("19800101"))), Pv1(), Ft1(QString(), QStringLiteral("20240105"),
                                 QString(), QStringLiteral("J45")), Dg1(QStringLiteral("E11"))});
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 0);
        QCOMPARE(fx.Count(QStringLiteral("flag"), QStringLiteral("\"Table\" = 'Encounter'")), 0);
    }

    void badValuesFailTheirMessage_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("segment");
        // "abc" is not a number in FT1-10, and the log must start with the segment name.
        QTest::newRow("FT1-10 not a number") << QStringList{Ft1(QStringLiteral("97110"), QStringLiteral("20240105"), QStringLiteral("abc"))} << "FT1";
        QTest::newRow("PR1-7 not a number") << QStringList{Pr1(QStringLiteral("97110"), QStringLiteral("20240105"), QStringLiteral("x"))} << "PR1";
        QTest::newRow("impossible PR1-5") << QStringList{Pr1(QStringLiteral("97110"), QStringLiteral("20241301"))} << "PR1";
        QTest::newRow("impossible FT1-4.1") << QStringList{Ft1(QStringLiteral("97110"), QStringLiteral("20240230"))} << "FT1";
        // 2024-13-40 in ACC-1 fails the message even though the charge before it is valid.
        QTest::newRow("impossible ACC-1") << QStringList{Ft1(QStringLiteral("97110"), QString()), Acc(QStringLiteral("20241340"), QString())} << "ACC";
        // 9e14 units at a price of 1000 give a charge too large to store. No segment prefix is
        // checked for this row.
        QTest::newRow("money overflow") << QStringList{Ft1(QStringLiteral("BIG"), QStringLiteral("20240105"), QStringLiteral("900000000000000"))} << "";
    }

    void badValuesFailTheirMessage()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, segment);
        // BIG is stored for the overflow row. The other rows bill the unknown 97110.
        StoredProcedure(QStringLiteral("BIG"), QString(), 1000, 0.05);
        const auto row = ImportCharges(lines);
        QVERIFY(row.error);
        // Rows with an empty segment skip the log prefix check.
        if (!segment.isEmpty())
            QVERIFY2(row.log.startsWith(segment + QStringLiteral(": ")), qPrintable(row.log));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 0);
        QCOMPARE(fx.Count(QStringLiteral("encounteritems")), 0);
        QCOMPARE(fx.Count(QStringLiteral("patient")), 0);
        QVERIFY(fx.Outgoing().isEmpty());
    }

    void impossibleBirthDate()
    {
        Person p = Smith();
        // Month 13 makes the birth date impossible, so PID fails and no patient is stored.
        p.birth = QStringLiteral("19801332");
        const auto row = Import({Msh(QStringLiteral("C1"), QStringLiteral("ADT^A04")), Evn(), Pid(p)});
        QVERIFY(row.error);
        QVERIFY2(row.log.startsWith(QStringLiteral("PID: ")), qPrintable(row.log));
        QCOMPARE(fx.Count(QStringLiteral("patient")), 0);
    }
};

QTEST_GUILESS_MAIN(TestEncounterImport)
#include "tst_encounterimport.moc"
