// Transfers killed at every step: the runner dies with SIGKILL at a fail point,
// a second run finishes the work, and nothing is lost or stored twice.

#include "transfer_fixture.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <utime.h>

using namespace transfertest;

class TestTransferKill : public QObject {
    Q_OBJECT

    // Runs the runner on the home folder; true when it ended by itself with code.
    static int runRunner(const QString &home, const QStringList &args, bool *crashed)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TEVIX_LINK_HOME"), home);
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral(TRANSFER_RUNNER), QStringList{QStringLiteral("LAB")} + args);
        if (!p.waitForFinished(120000))
            return -1;
        *crashed = p.exitStatus() == QProcess::CrashExit;
        return p.exitCode();
    }

private slots:
    void killedAndRerun_data()
    {
        QTest::addColumn<QString>("point");
        QTest::addColumn<int>("n");
        for (const char *point : {"stored", "deleted", "uploaded"})
            for (int n : {1, 2, 3})
                QTest::addRow("%s %d", point, n) << QString::fromLatin1(point) << n;
    }
    void killedAndRerun()
    {
        QFETCH(QString, point);
        QFETCH(int, n);
        QTemporaryDir home;
        const QString in = home.path() + QStringLiteral("/in"), out = home.path() + QStringLiteral("/out");
        QVERIFY(QDir().mkpath(in));
        QVERIFY(QDir().mkpath(out));
        QMap<QString, QByteArray> incoming, outgoing;
        {
            LinkDb db(home.path() + QStringLiteral("/Data"));
            db.AddPartner(QStringLiteral("LAB"), QStringLiteral("Folder"), out, in);
            for (int i = 1; i <= 3; ++i) {
                const QString name = QStringLiteral("m%1.hl7").arg(i);
                incoming[name] = Message(QString::number(i));
                QFile f(in + u'/' + name);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(incoming[name]);
                f.close();
                const time_t t = time(nullptr) - 100 + i;
                utimbuf times{t, t};
                ::utime(QFile::encodeName(f.fileName()).constData(), &times);
                const QString outName = QStringLiteral("LAB-%1").arg(i);
                outgoing[outName] = "ACK " + QByteArray::number(i);
                db.AddOutgoing(QStringLiteral("LAB"), outName, outgoing[outName], i);
            }
        }

        bool crashed = false;
        runRunner(home.path(), {point, QString::number(n)}, &crashed);
        QVERIFY(crashed);
        QCOMPARE(runRunner(home.path(), {}, &crashed), 0);
        QVERIFY(!crashed);

        LinkDb check(home.path() + QStringLiteral("/Data"), false);
        QMap<QString, QByteArray> stored;
        for (const Row &r : check.Incoming()) {
            QCOMPARE(r.Status, QStringLiteral("Received"));
            QVERIFY2(!stored.contains(r.FileName), qPrintable(r.FileName + QStringLiteral(" stored twice")));
            stored[r.FileName] = r.Message;
        }
        QCOMPARE(stored, incoming);
        QCOMPARE(QDir(in).entryList(QDir::Files | QDir::Hidden), QStringList());
        for (auto it = outgoing.cbegin(); it != outgoing.cend(); ++it) {
            QFile f(out + u'/' + it.key());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), it.value());
        }
        for (const Row &r : check.Rows(QStringLiteral("WHERE \"Direction\" = 'Outgoing'")))
            QCOMPARE(r.Status, QStringLiteral("Sent"));
    }
};

QTEST_GUILESS_MAIN(TestTransferKill)
#include "tst_transferkill.moc"
