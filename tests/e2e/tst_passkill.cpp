// The pass runner killed (SIGKILL) at random moments of a pass over many
// files, then run to the end: every file ends as exactly one stored row with
// its bytes, and every message as exactly one encounter.

#include "E2eFixture.h"
#include "E2eMessages.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <csignal>

using namespace e2e;

namespace {
constexpr int kFiles = 24;

// File i: charges for patient i, one line per message, a second message in every third file.
QByteArray FileBytes(int i)
{
    Patient p = Jane();
    p.id = "K" + QByteArray::number(1000 + i);
    p.last = "Kill" + QByteArray(1, char('a' + i % 26));
    p.first = "Pat" + QByteArray::number(i);
    QByteArray bytes = Charges("KILL-" + QByteArray::number(i), p, {{"20260310", "97110", QByteArray::number(1 + i % 4)}}, "M54.5");
    if (i % 3 == 0)
        bytes += Charges("KILL-" + QByteArray::number(i) + "B", p, {{"20260311", "97140", "1"}}, "M54.5");
    return bytes;
}
int MessagesIn(int i)
{
    return i % 3 == 0 ? 2 : 1;
}
} // namespace

class TestPassKill : public QObject {
    Q_OBJECT

    Fixture fx;

    // Starts a pass and kills it after delayMs; true when it was killed before it ended.
    bool KilledPass(int delayMs)
    {
        QProcess p;
        p.setProcessEnvironment(fx.env);
        p.start(QStringLiteral(TEVIX_PASS_BINARY), {});
        if (!p.waitForStarted())
            qFatal("the pass runner did not start");
        if (p.waitForFinished(delayMs))
            return false;
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished(-1);
        return true;
    }

    int m_passMs = 1000;

    void DropFiles(QMap<QString, QByteArray> *files = nullptr)
    {
        for (int i = 0; i < kFiles; ++i) {
            const QString name = QStringLiteral("charges-%1.hl7").arg(i, 3, 10, QLatin1Char('0'));
            fx.Drop(name.toLatin1(), FileBytes(i));
            if (files)
                files->insert(name, FileBytes(i));
        }
    }
    void Catalogue()
    {
        fx.server->Exec(fx.alias, QStringLiteral("INSERT INTO procedure (\"Code\", \"HL7 ID\", \"Billing Procedure Code\", "
                                                 "\"Price\", \"Sales Tax\", \"Type\") VALUES ('97110', '97110', '97110', 48, 0, 'Service'), "
                                                 "('97140', '97140', '97140', 60, 0, 'Service')"));
    }

private slots:
    void initTestCase()
    {
        // How long one whole pass over the files takes here sets the range of the kill moments.
        fx.SetUp();
        Catalogue();
        DropFiles();
        QElapsedTimer timer;
        timer.start();
        const RunResult r = fx.Pass();
        m_passMs = int(timer.elapsed());
        QVERIFY2(r.code == 0, qPrintable(r.all()));
        QCOMPARE(fx.Messages(QStringLiteral("Outgoing")).size(), kFiles);
        fx.TearDown();
    }
    void init() { fx.SetUp(); }
    void cleanup() { fx.TearDown(); }

    void killedPassesLoseAndDuplicateNothing_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {11u, 29u, 47u, 83u, 131u, 197u})
            QTest::addRow("seed %u", seed) << seed;
    }
    void killedPassesLoseAndDuplicateNothing()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        Catalogue();
        QMap<QString, QByteArray> files;
        DropFiles(&files);
        int expectedEncounters = 0;
        for (int i = 0; i < kFiles; ++i)
            expectedEncounters += MessagesIn(i);

        int kills = 0;
        for (int round = 0; round < 10; ++round) {
            // The first kill comes early, so it lands even when this pass runs
            // faster than the one measured; later ones fall anywhere in the pass.
            const int range = round == 0 ? m_passMs / 4 : m_passMs * 3 / 4;
            if (!KilledPass(int(random.bounded(std::max(1, range)))))
                break; // the pass ended by itself: nothing left to interrupt
            ++kills;
        }
        QVERIFY(kills > 0);
        qInfo("%d kills (a whole pass takes %d ms)", kills, m_passMs);

        // Runs to the end now; a second whole pass settles what the first one found half done.
        RunResult r = fx.Pass();
        QVERIFY2(r.code == 0, qPrintable(r.all()));
        r = fx.Pass();
        QVERIFY2(r.code == 0, qPrintable(r.all()));
        QVERIFY(fx.InboundFiles().isEmpty());

        QMap<QString, int> seen;
        for (const LinkRow &row : fx.Messages(QStringLiteral("Incoming"))) {
            QVERIFY2(files.contains(row.fileName), qPrintable(row.fileName));
            QCOMPARE(row.message, files.value(row.fileName));
            QCOMPARE(row.status, QStringLiteral("Processed"));
            QVERIFY2(!row.error, qPrintable(row.fileName + QStringLiteral(": ") + row.log));
            ++seen[row.fileName];
        }
        QCOMPARE(seen.size(), files.size());
        for (auto it = seen.cbegin(); it != seen.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key() + QStringLiteral(" stored %1 times").arg(it.value())));

        QCOMPARE(fx.Count(QStringLiteral("patient")), qint64(kFiles));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), qint64(expectedEncounters));
        QCOMPARE(fx.Count(QStringLiteral("encounteritems")), qint64(expectedEncounters));
        // Each file acknowledged once, and every acknowledgement sent.
        const QList<LinkRow> acks = fx.Messages(QStringLiteral("Outgoing"));
        QCOMPARE(acks.size(), kFiles);
        QSet<QByteArray> controls;
        for (const LinkRow &ack : acks) {
            QCOMPARE(ack.status, QStringLiteral("Sent"));
            controls.insert(ack.message.mid(ack.message.indexOf("MSA|")));
        }
        QCOMPARE(controls.size(), kFiles);
        QCOMPARE(fx.OutboundFiles().size(), kFiles);
    }
};

QTEST_GUILESS_MAIN(TestPassKill)
#include "tst_passkill.moc"
