// The pass runner killed (SIGKILL) at random moments of a pass over many
// files, then run to the end: every file ends as exactly one stored row with
// its bytes, and every message as exactly one encounter.
//
// The moments are found by the pass's progress, not by the clock: the runner
// is stopped (SIGSTOP) again and again at random instants, and killed at the
// first stop where it has got as far as the round's random target. A stopped
// runner cannot end, so that kill always lands inside the pass, however fast
// or slow the machine is.

#include "E2eFixture.h"
#include "E2eMessages.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QThread>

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

    // How far the passes have got, as seen from outside: files taken from
    // the inbound folder, patients and encounters committed. None of it
    // waits on a lock the stopped runner may hold.
    int Progress(TDatabase &practice) const
    {
        int left = 0;
        for (const QString &name : fx.InboundFiles())
            left += name.startsWith(QLatin1String("charges-"));
        QSqlQuery q = practice.Run(QStringLiteral("SELECT (SELECT count(*) FROM patient) + (SELECT count(*) FROM encounter)"));
        const int committed = q.next() ? q.value(0).toInt() : 0;
        q.finish();
        return kFiles - left + committed;
    }

    // The runner's state letter in /proc ('T' stopped, 'Z' ended), 0 when gone.
    static char State(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close >= 0 && close + 2 < line.size() ? line.at(close + 2) : 0;
    }

    // Stops the runner; true when it is stopped, false when it had ended.
    static bool Stop(qint64 pid)
    {
        ::kill(pid_t(pid), SIGSTOP);
        const QDeadlineTimer deadline(60000);
        for (;;) {
            const char state = State(pid);
            if (state == 'T' || state == 't')
                return true;
            if (state == 0 || state == 'Z' || state == 'X')
                return false;
            if (deadline.hasExpired())
                qFatal("the pass runner did not stop");
            QThread::usleep(100);
        }
    }

    // Runs a pass and kills it once it has got to target; true when it was
    // killed, false when it ended by itself before (what it said in ended).
    bool KilledPass(int target, QRandomGenerator &random, QString *ended)
    {
        QProcess p;
        p.setProcessEnvironment(fx.env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(TEVIX_PASS_BINARY), {});
        if (!p.waitForStarted())
            qFatal("the pass runner did not start");
        const qint64 pid = p.processId();
        const auto practice = fx.server->Connect(fx.alias, true);
        for (;;) {
            if (!Stop(pid)) {
                p.waitForFinished(-1);
                *ended = QStringLiteral("exit %1 at progress %2 of target %3:\n%4")
                             .arg(QString::number(p.exitCode()), QString::number(Progress(*practice)),
                                  QString::number(target), QString::fromUtf8(p.readAll()));
                return false;
            }
            if (Progress(*practice) >= target) {
                ::kill(pid_t(pid), SIGKILL);
                p.waitForFinished(-1);
                return true;
            }
            ::kill(pid_t(pid), SIGCONT);
            QThread::usleep(random.bounded(500, 5000)); // where the next stop falls
        }
    }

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

        // Each round's target lies beyond what is done, the first one within
        // the first half of the work, so at least that kill lands mid-pass.
        const int whole = 2 * kFiles + expectedEncounters;
        const auto practice = fx.server->Connect(fx.alias, true);
        int kills = 0;
        QString ended;
        for (int round = 0; round < 10; ++round) {
            const int done = Progress(*practice);
            if (done >= whole)
                break;
            const int span = round == 0 ? std::max(1, whole / 2) : whole - done;
            const int target = done + 1 + int(random.bounded(span));
            if (!KilledPass(target, random, &ended))
                break; // the pass ended by itself: nothing left to interrupt
            ++kills;
        }
        QVERIFY2(kills > 0, qPrintable(ended));
        qInfo("%d kills", kills);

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
