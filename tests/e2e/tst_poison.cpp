// One poison file among good ones, through one headless pass: the poison file
// is stored, fails with its reason, holds back none of the good files, and
// the pass exits 1. A transfer that fails makes the pass fail too, as does a
// file left at its source because the link database cannot hold it.

#include "E2eFixture.h"
#include "E2eMessages.h"

using namespace e2e;

namespace {
QByteArray Good(const QByteArray &control, const QByteArray &id, const QByteArray &first)
{
    Patient p = Jane();
    p.id = id;
    p.first = first;
    return Charges(control, p, {{"20260310", "97110", "1"}}, "M54.5");
}

// Twenty megabytes of empty repetitions in one field: a few bytes each in the
// file, tens of bytes each once read.
QByteArray Filler()
{
    return Msh("FILL-1", "DFT^P03") + "EVN|P03|20260312100000\rPID|1|F-1|F-1^^^SUMMIT^MR~" + QByteArray(20 << 20, '~')
           + "||Filler^Fred\r" + Pv1() + Ft1("20260310", "97110", "1");
}
} // namespace

class TestPoison : public QObject {
    Q_OBJECT

    Fixture fx;

    void Catalogue()
    {
        fx.server->Exec(fx.alias, QStringLiteral("INSERT INTO procedure (\"Code\", \"HL7 ID\", \"Billing Procedure Code\", "
                                                 "\"Price\", \"Sales Tax\", \"Type\") VALUES ('97110', '97110', '97110', 48, 0, 'Service')"));
    }

    // The pass runner under an address-space limit. A sanitized build maps
    // terabytes of shadow memory, so there the sanitizer's own limit on
    // resident memory stands in for it.
    RunResult PassUnderMemoryLimit()
    {
#if defined(__SANITIZE_ADDRESS__)
        const QProcessEnvironment saved = fx.env;
        fx.env.insert(QStringLiteral("ASAN_OPTIONS"),
                      fx.env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":hard_rss_limit_mb=900"));
        const RunResult r = fx.Pass();
        fx.env = saved;
        return r;
#else
        return fx.Run(QStringLiteral("prlimit"), {QStringLiteral("--as=2500000000"), QStringLiteral("--"),
                                                  QStringLiteral(TEVIX_PASS_BINARY)});
#endif
    }

    // A journal entry for the poison file as a pass left it before the
    // practice database was made again.
    void LeaveJournalEntry(const QString &transaction)
    {
        fx.WithLink(
            [&](QSqlDatabase &db) {
                QSqlQuery q(db);
                if (!q.exec(QStringLiteral("SELECT \"Number\" FROM Messages WHERE \"File Name\" = 'poison.hl7'")) || !q.next())
                    qFatal("the poison file was not stored");
                const qint64 number = q.value(0).toLongLong();
                q.finish();
                q.prepare(QStringLiteral("INSERT INTO ImportJournal (\"Message Number\", \"Practice Transaction\", "
                                         "\"Error\", \"Log\", \"Has Ack\", \"Committed Message\") VALUES (?, ?, 0, '', 1, 0)"));
                q.addBindValue(number);
                q.addBindValue(transaction);
                if (!q.exec())
                    qFatal("%s", qPrintable(q.lastError().text()));
            },
            true);
    }

private slots:
    void init() { fx.SetUp(); }
    void cleanup() { fx.TearDown(); }

    void poisonFileFailsAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("imported"); // the poison file itself, once its cause is gone
        QTest::addColumn<QString>("reason"); // in its row's log when it fails
        QTest::newRow("a value the server refuses") << "refused" << false << "practice_rule";
        QTest::newRow("out of memory") << "memory" << false << "too large";
        QTest::newRow("journal entry of a database made again") << "remade" << true << QString();
        QTest::newRow("journal entry nobody can place") << "unplaceable" << false << "check the practice database";
        // A NUL in a value the transfer reads for the row: that column stays
        // empty, the file is stored as it came, and the import refuses it.
        QTest::newRow("NUL in the message type") << "nul:DFT^P" << false << "NUL";
        QTest::newRow("NUL in the patient name") << "nul:Xena" << false << "NUL";
        QTest::newRow("NUL in the date of service") << "nul:FT1|1|||2026" << false << "NUL";
    }
    void poisonFileFailsAlone()
    {
        QFETCH(QString, kind);
        QFETCH(bool, imported);
        QFETCH(QString, reason);
        Catalogue();
        const QByteArray older = Good("G-1", "P-1", "Gina");
        const QByteArray newer = Good("G-2", "P-2", "Greta");
        QByteArray poison = Good("X-1", "X-1", "Xena");
        if (kind == QLatin1String("refused")) {
            // A rule of this practice's database that the message breaks.
            fx.server->Exec(fx.alias, QStringLiteral("ALTER TABLE patient ADD CONSTRAINT practice_rule "
                                                     "CHECK (\"First Name\" IS DISTINCT FROM 'Xena')"));
        } else if (kind == QLatin1String("memory")) {
            poison = Filler();
        } else if (kind.startsWith(QLatin1String("nul:"))) {
            const QByteArray before = kind.mid(4).toUtf8();
            poison.insert(poison.indexOf(before) + before.size() - 1, '\0');
        }
        fx.Drop("a-older.hl7", older);
        fx.Drop("poison.hl7", poison);
        fx.Drop("z-newer.hl7", newer);

        RunResult r;
        if (kind == QLatin1String("remade") || kind == QLatin1String("unplaceable")) {
            // A first pass finds no practice database and stores the files;
            // the journal entry is what a killed import of the old one left.
            fx.server->DropDatabase(fx.alias);
            r = fx.Pass();
            QCOMPARE(r.code, 1);
            fx.server->CreatePracticeDatabase(fx.alias);
            Catalogue();
            const qint64 next = fx.Value(QStringLiteral("SELECT txid_current()")).toLongLong();
            LeaveJournalEntry(kind == QLatin1String("remade") ? QString::number(next + 1000000) : QStringLiteral("?"));
            r = fx.Pass();
        } else if (kind == QLatin1String("memory")) {
            r = PassUnderMemoryLimit();
        } else {
            r = fx.Pass();
        }
        QVERIFY2(r.code == (imported ? 0 : 1), qPrintable(QStringLiteral("exit %1\n").arg(r.code) + r.all().right(3000)));
        QVERIFY(fx.InboundFiles().isEmpty());
        if (kind == QLatin1String("nul:Xena"))
            QVERIFY2(r.out.contains(QStringLiteral("poison.hl7: Patient Name left empty: it holds a NUL character")),
                     qPrintable(r.out));

        const QList<LinkRow> rows = fx.Messages(QStringLiteral("Incoming"));
        QCOMPARE(rows.size(), 3);
        for (const LinkRow &row : rows) {
            QCOMPARE(row.status, QStringLiteral("Processed"));
            if (row.fileName == QLatin1String("poison.hl7")) {
                QCOMPARE(row.message, poison);
                QCOMPARE(row.error, !imported);
                if (!imported)
                    QVERIFY2(row.log.contains(reason), qPrintable(row.log));
            } else {
                QVERIFY2(!row.error, qPrintable(row.fileName + QStringLiteral(": ") + row.log));
            }
        }
        QCOMPARE(fx.Count(QStringLiteral("patient"), QStringLiteral("\"HL7 ID\" IN ('P-1', 'P-2')")), 2);
        QCOMPARE(fx.Count(QStringLiteral("encounter")), imported ? 3 : 2);
        QCOMPARE(fx.Messages(QStringLiteral("Outgoing")).size(), imported ? 3 : 2);
    }

    void failedTransferFailsThePass()
    {
        fx.Drop("a-good.hl7", "MSH|^~\\&|X\r");
        QVERIFY(QDir(fx.inbound).removeRecursively());
        const RunResult r = fx.Pass();
        QVERIFY2(r.out.contains(QStringLiteral("Transfer has failed!")), qPrintable(r.all()));
        // The partner named as the window names it, with the reason.
        QVERIFY2(r.err.contains(QStringLiteral("tevix-pass: the transfer for Summit Rehab failed: ")), qPrintable(r.err));
        QCOMPARE(r.code, 1);
    }

    // A file the link database cannot hold (over its length limit, a sparse
    // file here, never read) stays at its source with a line naming it; the
    // good file beside it is collected and the pass exits 1.
    void fileTooLargeForTheLinkDatabaseFailsThePass()
    {
        fx.Drop("a-good.hl7", "MSH|^~\\&|X\r");
        {
            QFile f(fx.inbound + QStringLiteral("/b-huge.hl7"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(qint64(1100) << 20));
        }
        const RunResult r = fx.Pass();
        QVERIFY2(r.out.contains(QStringLiteral("b-huge.hl7 is left at its source: its %1 bytes are more than the link database can hold")
                                    .arg(qint64(1100) << 20)),
                 qPrintable(r.all()));
        QVERIFY2(r.out.contains(QStringLiteral("Transfer has failed!")), qPrintable(r.all()));
        QCOMPARE(r.code, 1);
        QCOMPARE(QDir(fx.inbound).entryList(QDir::Files), QStringList{QStringLiteral("b-huge.hl7")});
    }
};

QTEST_GUILESS_MAIN(TestPoison)
#include "tst_poison.moc"
