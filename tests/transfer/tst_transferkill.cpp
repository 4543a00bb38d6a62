// Transfers in a process of their own: killed at every step (the runner dies
// with SIGKILL at a fail point, a second run finishes the work, and nothing is
// lost or stored twice), and run as an unprivileged user on files it may not
// read or delete.

#include "partner_source.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace transfertest;

class TestTransferKill : public QObject {
    Q_OBJECT

    static constexpr int kFiles = 5;

    // Runs the runner on the home folder; true when it ended by itself with code.
    static int runRunner(const QString &home, const QStringList &args, bool *crashed, bool unprivileged = false)
    {
        // A fresh QProcess per call, so each run starts with its own environment and exit state.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TEVIX_LINK_HOME"), home);
        // Leak checking is switched off so that a leak report at exit cannot change the exit code
        // the tests compare.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        p.setProcessEnvironment(env);
        // The runner's stderr goes straight to the test output, so its messages appear beside a
        // failing row.
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList runner{QStringLiteral(TRANSFER_RUNNER), QStringLiteral("LAB")};
        // setpriv switches the real and effective user and group to 65534 and drops supplementary
        // groups before starting the runner, so file permissions apply to it.
        if (unprivileged)
            p.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                          QStringLiteral("--clear-groups")} + runner + args);
        else
            p.start(runner[0], runner.mid(1) + args);
        // A run still going after 60 seconds returns -1 without setting crashed, which fails any
        // comparison the caller makes.
        if (!p.waitForFinished(60000))
            return -1;
        *crashed = p.exitStatus() == QProcess::CrashExit;
        // After a crash the exit code has no meaning, so callers check crashed first.
        return p.exitCode();
    }

private slots:
    // Builds 64 rows: four modes times four fail points times n from 1 to 4.
    void killedAndRerun_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("point");
        QTest::addColumn<int>("n");
        for (const char *mode : {"Folder", "FTP", "FTP LIST", "SFTP"})
            for (const char *point : {"reading", "stored", "deleted", "uploaded"})
                for (int n : {1, 2, 3, 4})
                    QTest::addRow("%s %s %d", mode, point, n)
                        << QString::fromLatin1(mode) << QString::fromLatin1(point) << n;
    }
    void killedAndRerun()
    {
        QFETCH(QString, mode);
        QFETCH(QString, point);
        QFETCH(int, n);
        QTemporaryDir home;
        PartnerSource source(mode);
        QVERIFY(source.Ready());
        const QString in = source.In(), out = source.Out();
        QMap<QString, QByteArray> incoming, outgoing;
        {
            // The database lives only in this block, so it is closed before the runner opens it.
            LinkDb db(home.path() + QStringLiteral("/Data"));
            source.AddPartner(db);
            source.WriteIncoming(kFiles);
            // The expected results are built here: i = 3 expects m3.hl7 stored as Message("3"),
            // and an outgoing row LAB-3 whose file must hold "ACK 3".
            for (int i = 1; i <= kFiles; ++i) {
                incoming[QStringLiteral("m%1.hl7").arg(i)] = Message(QString::number(i));
                const QString outName = QStringLiteral("LAB-%1").arg(i);
                outgoing[outName] = "ACK " + QByteArray::number(i);
                db.AddOutgoing(QStringLiteral("LAB"), outName, outgoing[outName], i);
            }
        }

        bool crashed = false;
        // Two files per commit: kills fall inside a commit's files and between commits.
        runRunner(home.path(), {point, QString::number(n), QStringLiteral("2")}, &crashed);
        // The first run must be killed, which shows the fail point at step n was reached.
        QVERIFY(crashed);
        // The second run gets no fail point and must finish normally with code 0.
        QCOMPARE(runRunner(home.path(), {}, &crashed), 0);
        QVERIFY(!crashed);

        LinkDb check(home.path() + QStringLiteral("/Data"), false);
        QMap<QString, QByteArray> stored;
        // Every incoming row must be Received, and a file name seen twice fails at once, before
        // the maps are compared.
        for (const Row &r : check.Incoming()) {
            QCOMPARE(r.Status, QStringLiteral("Received"));
            QVERIFY2(!stored.contains(r.FileName), qPrintable(r.FileName + QStringLiteral(" stored twice")));
            stored[r.FileName] = r.Message;
        }
        QCOMPARE(stored, incoming);
        // Hidden files are listed too, so leftover hidden files in the inbound folder also fail
        // the check.
        QCOMPARE(QDir(in).entryList(QDir::Files | QDir::Hidden), QStringList());
        for (auto it = outgoing.cbegin(); it != outgoing.cend(); ++it) {
            // Each outgoing file must exist in the out folder with exactly the bytes queued for
            // it.
            QFile f(out + u'/' + it.key());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), it.value());
        }
        for (const Row &r : check.Rows(QStringLiteral("WHERE \"Direction\" = 'Outgoing'")))
            QCOMPARE(r.Status, QStringLiteral("Sent"));
    }

    // Modes do not stop root: the runner runs as nobody, the home folder is
    // its own, and the inbound folder or one file stays root's.
    void filesWeMayNotTake_data()
    {
        QTest::addColumn<bool>("folderReadOnly");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("line");
        // It fails alone; the files beside it are collected.
        QTest::newRow("unreadable file") << false << QStringList{QStringLiteral("m1.hl7"), QStringLiteral("m3.hl7")}
                                         << "m2.hl7 cannot be read: Permission denied";
        // When the runner cannot delete from the inbound folder, nothing may be stored.
        QTest::newRow("read-only inbound folder") << true << QStringList{} << "Permission denied";
    }
    void filesWeMayNotTake()
    {
        QFETCH(bool, folderReadOnly);
        QFETCH(QStringList, stored);
        QFETCH(QString, line);
        QTemporaryDir home;
        const QString in = home.path() + QStringLiteral("/in"), out = home.path() + QStringLiteral("/out");
        QVERIFY(QDir().mkpath(in));
        QVERIFY(QDir().mkpath(out));
        {
            LinkDb db(home.path() + QStringLiteral("/Data"));
            db.AddPartner(QStringLiteral("LAB"), QStringLiteral("Folder"), out, in);
        }
        WriteIncoming(in, 3);
        // The whole home folder goes to 65534 first, and the lines below then hand the inbound
        // folder or m2.hl7 back to root. This needs the test to run as root.
        QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534:65534"), home.path()}), 0);
        if (folderReadOnly) {
            // With the folder owned by root at 0755, the runner can list and read the files but
            // cannot remove them.
            QCOMPARE(::chown(QFile::encodeName(in).constData(), 0, 0), 0);
            QCOMPARE(::chmod(QFile::encodeName(in).constData(), 0755), 0);
        } else {
            // With m2.hl7 owned by root at 0600, the runner cannot read it.
            const QByteArray m2 = QFile::encodeName(in + QStringLiteral("/m2.hl7"));
            QCOMPARE(::chown(m2.constData(), 0, 0), 0);
            QCOMPARE(::chmod(m2.constData(), 0600), 0);
        }
        bool crashed = false;
        // A refused file must end the run with code 1, not a crash.
        QCOMPARE(runRunner(home.path(), {}, &crashed, true), 1);

        LinkDb check(home.path() + QStringLiteral("/Data"), false);
        QStringList names;
        for (const Row &r : check.Incoming())
            names << r.FileName;
        QCOMPARE(names, stored);
        // Files that were not stored stay behind. For the unreadable case that is 3 - 2 = 1
        // (m2.hl7), and for the read-only folder all 3 remain.
        QCOMPARE(QDir(in).entryList(QDir::Files).size(), 3 - int(stored.size()));
        QCOMPARE(check.LogEntries().last(), QStringLiteral("    Transfer has failed!"));
        const QString log = check.TransmitLog();
        // On failure the whole transmit log is printed.
        QVERIFY2(log.contains(line), qPrintable(log));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestTransferKill)
#include "tst_transferkill.moc"
