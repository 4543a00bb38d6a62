// Files dropped into a partner's inbound folder, collected and imported by the
// pass runner into a practice database, acknowledged on the next pass, and
// never stored twice.

#include "E2eFixture.h"
#include "E2eMessages.h"

using namespace e2e;

class TestEndToEnd : public QObject {
    Q_OBJECT

    Fixture fx;

    // Inserts four procedures whose code also serves as HL7 ID and billing code, at 48.00, 60.00,
    // 55.50 and 52.25. It writes into fx.alias, so it must run after SetUp has created the
    // practice database.
    void Catalogue()
    {
        // The practice's own fee schedule: the charges take their prices from it.
        for (const auto &[code, price] : {std::pair{"97110", "48.00"}, std::pair{"97140", "60.00"},
                                          std::pair{"97530", "55.50"}, std::pair{"97112", "52.25"}})
            fx.server->Exec(fx.alias, QStringLiteral("INSERT INTO procedure (\"Code\", \"HL7 ID\", \"Billing Procedure Code\", "
                                                     "\"Price\", \"Sales Tax\", \"Type\") VALUES ('%1', '%1', '%1', %2, 0, 'Service')")
                                          .arg(QLatin1String(code), QLatin1String(price)));
    }

private slots:
    // SetUp gives each test function its own temporary folders and a newly created practice
    // database, and seeds a partner pointing at them. TearDown drops that database afterwards.
    void init() { fx.SetUp(); }
    void cleanup() { fx.TearDown(); }

    void filesImportEndToEnd()
    {
        Catalogue();
        // One file with two registrations: the first patient is her own guarantor, and the second
        // has another patient as guarantor and therefore as insured.
        const QByteArray registrations =
            Registration("ADT-1", Jane(), Jane(), "SEL", "BCBS01", "Blue Cross Blue Shield of Illinois", "XJH889912345")
            + Registration("ADT-2", Richard(), Mary(), "SPO", "AET02", "Aetna Health", "W20045581");
        // One file with two charge messages: two lines for the first patient and three units of
        // one code for the second.
        const QByteArray charges =
            Charges("DFT-1", Jane(), {{"20260310", "97110", "2"}, {"20260310", "97140", "1"}}, "M54.5")
            + Charges("DFT-2", Richard(), {{"20260311", "97530", "3"}}, "S83.511A");
        // A copy of a registered patient with a new ID and every name part cleared; this whole
        // file is expected to fail.
        Patient nameless = Richard();
        nameless.id = "SR10009";
        nameless.last.clear();
        nameless.first.clear();
        nameless.middle.clear();
        const QByteArray failing = Charges("DFT-3", nameless, {{"20260311", "97112", "1"}}, "M25.561");
        // The mixed file holds a good charge message followed by one whose patient has no ID, so
        // only its first message should import.
        Patient noId = Jane();
        noId.id.clear();
        const QByteArray mixed = Charges("DFT-4", Jane(), {{"20260312", "97112", "4"}}, "M54.5")
                                 + Charges("DFT-5", noId, {{"20260312", "97110", "1"}}, "M54.5");
        // Drop back-dates each file by two minutes so the pass treats it as finished and collects
        // it.
        fx.Drop("01-registrations.hl7", registrations);
        fx.Drop("02-charges.hl7", charges);
        fx.Drop("03-no-name.hl7", failing);
        fx.Drop("04-mixed.hl7", mixed);

        // Two files fail, so the pass exits 1; the others import all the same.
        RunResult r = fx.Pass();
        // Exit code 1 signals that some file failed, while the other files still import.
        QVERIFY2(r.code == 1, qPrintable(r.all()));
        // Every file, failing ones included, is taken out of the inbound folder.
        QVERIFY(fx.InboundFiles().isEmpty());

        // Every file is one incoming row holding its bytes.
        const QList<LinkRow> incoming = fx.Messages(QStringLiteral("Incoming"));
        // Each file becomes exactly one incoming row that ends Processed even when it has an
        // error, and whose stored bytes equal the dropped bytes.
        QCOMPARE(incoming.size(), 4);
        QMap<QString, LinkRow> byName;
        for (const LinkRow &row : incoming) {
            QCOMPARE(row.status, QStringLiteral("Processed"));
            byName.insert(row.fileName, row);
        }
        QCOMPARE(byName.value("01-registrations.hl7").message, registrations);
        QCOMPARE(byName.value("02-charges.hl7").message, charges);
        QCOMPARE(byName.value("03-no-name.hl7").message, failing);
        QCOMPARE(byName.value("04-mixed.hl7").message, mixed);
        for (const char *good : {"01-registrations.hl7", "02-charges.hl7"})
            QVERIFY2(!byName.value(good).error, qPrintable(QString::fromLatin1(good) + ": " + byName.value(good).log));
        for (const char *bad : {"03-no-name.hl7", "04-mixed.hl7"}) {
            QVERIFY2(byName.value(bad).error, qPrintable(QString::fromLatin1(bad) + ": " + byName.value(bad).log));
            QVERIFY2(!byName.value(bad).log.trimmed().isEmpty(), bad);
        }
        // The mixed file's log must name the missing patient ID and end by saying which message
        // was imported and answered.
        QVERIFY2(byName.value("04-mixed.hl7").log.contains(QStringLiteral("patient ID")), qPrintable(byName.value("04-mixed.hl7").log));
        // The mixed file says which of its messages was imported.
        QVERIFY2(byName.value("04-mixed.hl7").log.endsWith(QStringLiteral("Imported from this file: message 1 (\"DFT-4\"); the "
                                                                         "acknowledgement answers \"DFT-4\"\r\n")),
                 qPrintable(byName.value("04-mixed.hl7").log));
        // The pass's own summary on standard output counts four processed messages and two errors.
        QVERIFY(r.out.contains(QStringLiteral("    Messages Processed: 4")));
        QVERIFY(r.out.contains(QStringLiteral("    Message Errors: 2")));

        // Patients, the guarantor and the insured.
        QCOMPARE(fx.Rows(QStringLiteral("SELECT \"HL7 ID\", \"Last Name\", \"First Name\", \"Birth Date\"::date::text, \"City\" "
                                        "FROM patient ORDER BY \"HL7 ID\"")),
                 (QStringList{"SR10001|Doe|Jane|1980-02-14|Springfield", "SR10002|Roe|Richard|1972-09-30|Springfield",
                              "SR10003|Roe|Mary|1974-05-11|Springfield"}));
        // The rendering provider and the referring contact, once each however often they came.
        QCOMPARE(fx.Count(QStringLiteral("staff"), QStringLiteral("\"HL7 ID\" = 'DR100'")), 1);
        // Every message repeats the same PV1, yet the rendering provider and the referring contact
        // are each stored once.
        QCOMPARE(fx.Count(QStringLiteral("contact"), QStringLiteral("\"HL7 ID\" = 'DR200'")), 1);

        // Encounters: Jane's two charges, Richard's three units, the first message of the mixed file.
        QCOMPARE(fx.Rows(QStringLiteral("SELECT p.\"HL7 ID\", i.\"Lookup Code\", i.\"Date From\"::date::text, i.\"Quantity\"::float8, "
                                        "i.\"Charge Amount\"::float8 FROM encounteritems i JOIN encounter e ON e.\"Number\" = i.\"Encounter Number\" "
                                        "JOIN patient p ON p.\"Code\" = e.\"Patient Code\" ORDER BY 1, 3, 2")),
                 (QStringList{"SR10001|97110|2026-03-10|2|96", "SR10001|97140|2026-03-10|1|60",
                              "SR10001|97112|2026-03-12|4|209", "SR10002|97530|2026-03-11|3|166.5"}));
        // Totals are sums of quantity × price: 2 × 48 + 1 × 60 = 156, 3 × 55.50 = 166.5 and 4 ×
        // 52.25 = 209. The failed messages add no encounter, so only three exist, in import order.
        QCOMPARE(fx.Rows(QStringLiteral("SELECT e.\"Total Charges\"::float8, e.\"Diagnosis Code 1\" FROM encounter e ORDER BY e.\"Number\"")),
                 (QStringList{"156|M54.5", "166.5|S83.511A", "209|M54.5"}));
        // Checks an invariant: no encounter's total differs from the sum of its items' charge plus
        // sales tax, counting 0 when it has no items.
        QCOMPARE(fx.Value(QStringLiteral("SELECT count(*) FROM encounter WHERE \"Total Charges\" <> "
                                         "(SELECT coalesce(sum(\"Charge Amount\" + \"Sales Tax\"), 0) FROM encounteritems i "
                                         "WHERE i.\"Encounter Number\" = encounter.\"Number\")")).toInt(), 0);

        // Charges bill the guarantor and the policy that the registration gave each patient.
        QCOMPARE(fx.Rows(QStringLiteral("SELECT \"Patient Code\", \"Guarantor\", \"Policy 1 Insurance\", \"Policy 1 Insured\", "
                                        "\"Policy 1 Relationship\", \"Policy 1 Subscriber ID\", \"Rendering Provider\", "
                                        "\"Referring Provider\" FROM encounter ORDER BY \"Number\"")),
                 (QStringList{"DOEJA|DOEJA|BLUEC|DOEJA|18|XJH889912345|SMH|OKAFOR",
                              "ROERI|ROEMA|AETNA|ROEMA|01|W20045581|SMH|OKAFOR",
                              "DOEJA|DOEJA|BLUEC|DOEJA|18|XJH889912345|SMH|OKAFOR"}));
        // The work list names every new record once, and nothing of the failed messages.
        QCOMPARE(fx.Rows(QStringLiteral("SELECT \"Table\", \"Item Key\", \"Source Name\" FROM flag ORDER BY \"Number\"")),
                 (QStringList{"Patient|DOEJA|Summit Rehab", "Staff|SMH|Summit Rehab", "Contact|OKAFOR|Summit Rehab",
                              "Contact|SRC1|Summit Rehab", "Insurance|BLUEC|Summit Rehab", "Patient|ROERI|Summit Rehab",
                              "Patient|ROEMA|Summit Rehab", "Insurance|AETNA|Summit Rehab", "Diagnosis|M54.5|Summit Rehab",
                              "Encounter|1|Summit Rehab", "Diagnosis|S83.511A|Summit Rehab", "Encounter|2|Summit Rehab",
                              "Encounter|3|Summit Rehab"}));
        // The staff record keeps the provider's HL7 ID and the name given in PV1.
        QCOMPARE(fx.Rows(QStringLiteral("SELECT \"Code\", \"HL7 ID\", \"Last Name\", \"First Name\" FROM staff")),
                 QStringList{"SMH|DR100|Hartley|Susan"});
        // Each insurer is stored once under the company ID from its IN1 segment.
        QCOMPARE(fx.Rows(QStringLiteral("SELECT \"HL7 ID\", \"Name\" FROM insurance ORDER BY 1")),
                 (QStringList{"AET02|Aetna Health", "BCBS01|Blue Cross Blue Shield of Illinois"}));

        // One acknowledgement for each file that imported a message, echoing
        // the last one imported; sent by the next pass.
        QList<LinkRow> acks = fx.Messages(QStringLiteral("Outgoing"));
        // One acknowledgement per file that imported something, answering that file's last
        // imported control ID. The no-name file gets none, and nothing is written to the outbound
        // folder before the next pass.
        QCOMPARE(acks.size(), 3);
        QVERIFY(acks[0].message.contains("MSA|AA|ADT-2|"));
        QVERIFY(acks[1].message.contains("MSA|AA|DFT-2|"));
        QVERIFY(acks[2].message.contains("MSA|AA|DFT-4|"));
        for (const LinkRow &ack : acks)
            QCOMPARE(ack.status, QStringLiteral("Ready to Send"));
        QVERIFY(fx.OutboundFiles().isEmpty());

        // Snapshot of row counts for seven practice tables, one "tag|count" line each, to prove
        // the next pass adds nothing.
        const QStringList practiceBefore =
            fx.Rows(QStringLiteral("SELECT 'p', count(*) FROM patient UNION ALL SELECT 'e', count(*) FROM encounter UNION ALL "
                                   "SELECT 'i', count(*) FROM encounteritems UNION ALL SELECT 'n', count(*) FROM insurance UNION ALL "
                                   "SELECT 's', count(*) FROM staff UNION ALL SELECT 'c', count(*) FROM contact UNION ALL "
                                   "SELECT 'f', count(*) FROM flag"));
        // The second pass exits 0: the errored rows from the first pass do not make it fail again.
        r = fx.Pass();
        QVERIFY2(r.code == 0, qPrintable(r.all()));
        acks = fx.Messages(QStringLiteral("Outgoing"));
        QCOMPARE(acks.size(), 3);
        QStringList sent;
        // Each acknowledgement is now Sent, and its file in the outbound folder holds exactly its
        // stored bytes.
        for (const LinkRow &ack : acks) {
            QCOMPARE(ack.status, QStringLiteral("Sent"));
            sent << ack.fileName;
            QFile f(fx.outbound + QLatin1Char('/') + ack.fileName);
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(ack.fileName));
            QCOMPARE(f.readAll(), ack.message);
        }
        // OutboundFiles lists by name, so sorting the sent names makes the comparison show that no
        // other file was written.
        sent.sort();
        QCOMPARE(fx.OutboundFiles(), sent);

        // A second pass stores nothing twice.
        QCOMPARE(fx.Messages(QStringLiteral("Incoming")).size(), 4);
        // Sending the acknowledgements must not re-import any stored message or create any
        // practice record.
        QCOMPARE(fx.Rows(QStringLiteral("SELECT 'p', count(*) FROM patient UNION ALL SELECT 'e', count(*) FROM encounter UNION ALL "
                                        "SELECT 'i', count(*) FROM encounteritems UNION ALL SELECT 'n', count(*) FROM insurance UNION ALL "
                                        "SELECT 's', count(*) FROM staff UNION ALL SELECT 'c', count(*) FROM contact UNION ALL "
                                        "SELECT 'f', count(*) FROM flag")),
                 practiceBefore);
        // The same file sent again by the partner is a new message; its patient is found, not made anew.
        fx.Drop("05-registrations-again.hl7", registrations);
        // Importing the same registrations again as a new message finds the existing patients and
        // insurers by their IDs, so the counts stay at 3 and 2.
        r = fx.Pass();
        QVERIFY2(r.code == 0, qPrintable(r.all()));
        QCOMPARE(fx.Count(QStringLiteral("patient")), 3);
        QCOMPARE(fx.Count(QStringLiteral("insurance")), 2);
    }

    // A partner whose practice database is gone: its files wait, visibly, and
    // import once the partner names a database again.
    void missingPracticeDatabaseKeepsTheFiles()
    {
        // The alias is kept so the same name can be created again later, where the seeded partner
        // still points.
        const QString alias = fx.alias;
        fx.server->DropDatabase(alias);
        const QByteArray charges = Charges("DFT-1", Jane(), {{"20260310", "97110", "2"}}, "M54.5");
        fx.Drop("charges.hl7", charges);
        RunResult r = fx.Pass();
        // The pass fails and names the missing database in its output.
        QVERIFY2(r.all().contains(alias), qPrintable(r.all()));
        QVERIFY2(r.code == 1, qPrintable(r.all()));
        // The file is still collected and stored, but its row stays Received: it waits in the link
        // database, not in the folder.
        QVERIFY(fx.InboundFiles().isEmpty());
        QList<LinkRow> rows = fx.Messages(QStringLiteral("Incoming"));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].status, QStringLiteral("Received"));
        QCOMPARE(rows[0].message, charges);

        // Re-creating the database under the same alias lets the next pass import the waiting row
        // without a new drop, leaving one encounter.
        fx.server->CreatePracticeDatabase(alias);
        r = fx.Pass();
        QVERIFY2(r.code == 0, qPrintable(r.all()));
        rows = fx.Messages(QStringLiteral("Incoming"));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].status, QStringLiteral("Processed"));
        QVERIFY2(!rows[0].error, qPrintable(rows[0].log));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 1);
    }
};

// QTEST_GUILESS_MAIN runs the test slots under a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
