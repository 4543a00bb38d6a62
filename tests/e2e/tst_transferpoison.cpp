// Through one pass of the pass runner: a file whose patient name holds a NUL
// is stored as it came and failed by the import while the files beside it
// import; a transfer that fails makes the pass fail.

#include "E2eFixture.h"
#include "E2eMessages.h"

using namespace e2e;

// Each test slot gets a fresh Fixture through init and cleanup. A test drops files into the
// fixture's inbound folder, runs one pass with fx.Pass, then checks the stored link rows, the
// practice tables and the pass output. Rows are matched by file name, so their order does not
// matter.
class TestTransferPoison : public QObject {
    Q_OBJECT

    Fixture fx;

private slots:
    void init() { fx.SetUp(); }
    void cleanup() { fx.TearDown(); }

    void nulInPatientNameFailsAlone()
    {
        // Catalogues 97110, the procedure code that every charge line here bills.
        fx.server->Exec(fx.alias, QStringLiteral("INSERT INTO procedure (\"Code\", \"HL7 ID\", \"Billing Procedure Code\", "
                                                 "\"Price\", \"Sales Tax\", \"Type\") VALUES ('97110', '97110', '97110', 48, 0, 'Service')"));
        // The three files differ only in control ID, patient ID and last name, so the NUL is the
        // only thing that sets the poison file apart.
        auto charges = [](const QByteArray &control, const QByteArray &id, const QByteArray &last) {
            Patient p = Jane();
            p.id = id;
            p.last = last;
            return Charges(control, p, {{"20260310", "97110", "1"}}, "M54.5");
        };
        QByteArray poison = charges("P-1", "P1", "Nulman");
        // indexOf finds the N of Nulman, and three bytes on the NUL lands between "Nul" and "man".
        poison.insert(poison.indexOf("Nulman") + 3, '\0');
        fx.Drop("a-good.hl7", charges("G-1", "G1", "Early"));
        fx.Drop("b-poison.hl7", poison);
        fx.Drop("c-good.hl7", charges("G-2", "G2", "Later"));

        const RunResult r = fx.Pass();
        // An empty inbound folder shows that the poison file was collected like the good ones, not
        // left at its source.
        QVERIFY2(fx.InboundFiles().isEmpty(), qPrintable(r.all()));
        const QList<LinkRow> rows = fx.Messages(QStringLiteral("Incoming"));
        QCOMPARE(rows.size(), 3);
        for (const LinkRow &row : rows) {
            QCOMPARE(row.status, QStringLiteral("Processed"));
            if (row.fileName == QLatin1String("b-poison.hl7")) {
                // The comparison is byte for byte, NUL included, so it proves the stored file is
                // exactly what was dropped.
                QCOMPARE(row.message, poison);
                QVERIFY(row.error);
                QVERIFY2(row.log.contains(QStringLiteral("NUL")), qPrintable(row.log));
            } else {
                QVERIFY2(!row.error, qPrintable(row.fileName + QStringLiteral(": ") + row.log));
            }
        }
        QVERIFY2(r.out.contains(QStringLiteral("b-poison.hl7: Patient Name left empty: it holds a NUL character")),
                 qPrintable(r.out));
        QCOMPARE(fx.Count(QStringLiteral("patient"), QStringLiteral("\"HL7 ID\" IN ('G1', 'G2')")), 2);
        // The refused file added no patient row, while the two good files each added one.
        QCOMPARE(fx.Count(QStringLiteral("patient"), QStringLiteral("\"HL7 ID\" = 'P1'")), 0);
    }

    void failedTransferFailsThePass()
    {
        fx.Drop("a-good.hl7", "MSH|^~\\&|X\r");
        // The file is dropped first and then the whole folder is removed, so the pass runs against
        // a source folder that no longer exists.
        QVERIFY(QDir(fx.inbound).removeRecursively());
        const RunResult r = fx.Pass();
        QVERIFY2(r.out.contains(QStringLiteral("Transfer has failed!")), qPrintable(r.all()));
        QCOMPARE(r.code, 1);
    }
};

QTEST_GUILESS_MAIN(TestTransferPoison)
#include "tst_transferpoison.moc"
