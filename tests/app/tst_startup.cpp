// Start-up: the guard of one copy per base folder, the delay argument, the
// link database, the practice server and the first run.

#include "AppFixture.h"
#include "FreePort.h"
#include "RecordingPrompt.h"

#include "app/ServerFinder.h"
#include "app/SingleInstance.h"
#include "app/Startup.h"
#include "core/TevixPaths.h"
#include "data/FindServer.h"
#include "data/TevixDataServices.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>

#include <cstdio>

namespace {
// The first-run dialogs: the editor saves a user or not.
class FakeFirstUser : public IFirstUserDialogs {
public:
    // Registered as the first-run dialogs for as long as it lives and unregistered on destruction,
    // so each firstRun case gets its own.
    explicit FakeFirstUser(bool save) : m_save(save) { TDataServicesHL7::SetFirstUserDialogs(this); }
    ~FakeFirstUser() override { TDataServicesHL7::SetFirstUserDialogs(nullptr); }
    void ShowWelcome() override { calls << QStringLiteral("welcome"); }
    // Returning "first" stands for a saved user; an empty string for a cancelled editor.
    QString EditUser(const QString &, bool) override
    {
        calls << QStringLiteral("editor");
        return m_save ? QStringLiteral("first") : QString();
    }
    QStringList calls;

private:
    bool m_save;
};

// Writes one key under the Database group of the discovery file; ServerPort is written only when a
// port text is given.
void writeDiscovery(const QString &key, const QString &value, const QString &portValue = QString())
{
    QSettings ini(ProgramDiscoverySettingsFile(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Database/") + key, value);
    if (!portValue.isEmpty())
        ini.setValue(QStringLiteral("Database/ServerPort"), portValue);
}

// The discovery dialog, left at once with no server chosen.
class AbortingView : public IFindServerView {
public:
    // RunModal marks the shared flag and aborts the controller at once, so the finder ends with no
    // server chosen.
    AbortingView(TFindServerController &controller, bool &aborted) : m_controller(controller), m_aborted(aborted) {}
    void Changed() override {}
    void RunModal() override
    {
        m_aborted = true;
        m_controller.Abort();
    }
    void EndModal() override {}

private:
    TFindServerController &m_controller;
    bool &m_aborted;
};

class AbortingPlatform : public TQtDiscoveryPlatform {
public:
    bool aborted = false;
    std::unique_ptr<IFindServerView> CreateView(TFindServerController &controller) override
    {
        return std::make_unique<AbortingView>(controller, aborted);
    }
};

// Port 0 lets the system pick a free loopback port; the probe closes on return, so the port is
// free but not reserved.
int unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort(); // closed again when probe goes
}
} // namespace

class TestStartup : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<RecordingPrompt> prompt;

    // Starts this test binary again in holder mode for the base folder. Returns nullptr if it does
    // not start in 10 s, prints nothing in 20 s, or prints anything but "held"; parented to the
    // test so cleanup deletes it.
    QProcess *StartHolder(const QString &base)
    {
        auto *p = new QProcess(this);
        p->setProgram(QCoreApplication::applicationFilePath());
        p->setArguments({QStringLiteral("--hold-guard"), base});
        p->start();
        if (!p->waitForStarted(10000) || !p->waitForReadyRead(20000))
            return nullptr;
        if (p->readLine().trimmed() != "held")
            return nullptr;
        return p;
    }

    // Waits up to 60 s; the caller checks exit status and output.
    QProcess *RunSecondCopy()
    {
        auto *p = new QProcess(this);
        p->start(QStringLiteral(TEVIX_APP_BINARY), {});
        p->waitForFinished(60000);
        return p;
    }

private slots:
    void init()
    {
        home = std::make_unique<QTemporaryDir>();
        qputenv("TEVIX_LINK_HOME", (home->path() + QStringLiteral("/Tevix Link")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home->path() + QStringLiteral("/config")).toLocal8Bit());
        ForceFolder(SettingsFolder());
        prompt = std::make_unique<RecordingPrompt>();
    }
    void cleanup()
    {
        // A holder a failed check left running goes with its test.
        qDeleteAll(findChildren<QProcess *>(QString(), Qt::FindDirectChildrenOnly));
        // An empty finder clears whatever a test installed, and FreeInstance drops the data
        // services instance, so the next test starts unconnected.
        TdcTevixDataServices::SetServerFinder({});
        TdcTevixDataServices::FreeInstance();
        prompt.reset();
        home.reset();
    }

    // Only "-d", in lower case and directly after the program name, asks for the delay; trailing
    // arguments do not matter.
    void delayArgument_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("delay");
        QTest::newRow("-d") << QStringList{"tevixlink", "-d"} << true;
        QTest::newRow("-d and more") << QStringList{"tevixlink", "-d", "x"} << true;
        QTest::newRow("capital") << QStringList{"tevixlink", "-D"} << false;
        QTest::newRow("slash") << QStringList{"tevixlink", "/d"} << false;
        QTest::newRow("second") << QStringList{"tevixlink", "x", "-d"} << false;
        QTest::newRow("none") << QStringList{"tevixlink"} << false;
    }
    void delayArgument()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, delay);
        QCOMPARE(IsDelayArgument(arguments), delay);
    }

    void guardRefusesSecondCopyInProcess()
    {
        // This process takes the guard first, so the TStartup below is the second copy.
        TSingleInstance first(BaseFolder());
        QCOMPARE(first.Acquire(), TSingleInstance::Result::Acquired);
        QSignalSpy activated(&first, &TSingleInstance::activateRequested);

        // A second start with "-d" ends at once: the guard comes before the wait.
        TStartup second;
        QList<int> waits;
        second.Wait = [&](int ms) { waits << ms; };
        QCOMPARE(second.Run({QStringLiteral("tevixlink"), QStringLiteral("-d")}), 0);
        QVERIFY(waits.isEmpty());
        QVERIFY(!second.LinkData());
        // The activation request arrives through the event loop, hence the retrying compare.
        QTRY_COMPARE(activated.count(), 1);
        QVERIFY(TSingleInstance::ServerNameFor(BaseFolder()).size() < 40);
    }

    void guardAcrossProcesses()
    {
        const QString base = BaseFolder();
        QProcess *holder = StartHolder(base);
        QVERIFY(holder);

        // The second copy exits normally with code 0 and "already running" on standard error, and
        // the holder reports the activation.
        QProcess *second = RunSecondCopy();
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(second->readAllStandardError().contains("already running"));
        QVERIFY(holder->waitForReadyRead(20000));
        QCOMPARE(holder->readLine().trimmed(), QByteArray("activated"));

        // A killed holder frees the lock; its stale socket does not get in the way.
        holder->kill();
        QVERIFY(holder->waitForFinished(10000));
        TSingleInstance next(base);
        QCOMPARE(next.Acquire(), TSingleInstance::Result::Acquired);
        QSignalSpy activated(&next, &TSingleInstance::activateRequested);
        QProcess *third = RunSecondCopy();
        QCOMPARE(third->exitCode(), 0);
        QTRY_COMPARE(activated.count(), 1);
    }

    void baseFolderThatCannotBeMade()
    {
        QFile blocker(home->path() + QStringLiteral("/file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The base folder would sit under a plain file, so it cannot be created and Run throws.
        qputenv("TEVIX_LINK_HOME", (blocker.fileName() + QStringLiteral("/Tevix Link")).toLocal8Bit());
        TStartup s;
        QVERIFY_THROWS_EXCEPTION(Exception, s.Run({QStringLiteral("tevixlink")}));
    }

    void delayWaitsThirtySeconds()
    {
        TStartup s;
        s.InstallFinder = InstallSettingsServerFinder;
        QList<int> waits;
        s.Wait = [&](int ms) { waits << ms; };
        // With the settings finder and no server stored, Run returns 1 after exactly one 30000 ms
        // wait.
        QCOMPARE(s.Run({QStringLiteral("tevixlink"), QStringLiteral("-d")}), 1); // no server named
        QCOMPARE(waits, QList<int>{30000});
    }

    void foldersThatCannotBeMadeEndAtTheTables()
    {
        TStartup s;
        // Every folder creation reports failure; Run goes on until the tables cannot be opened.
        s.MakeFolder = [](const QString &) { return false; };
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, s.Run({QStringLiteral("tevixlink")}));
        QCOMPARE(prompt->information.size(), 1);
        QVERIFY(prompt->information.first().startsWith(ProgrammerText + QLatin1Char('\n')));
        QVERIFY(prompt->information.first().contains(QStringLiteral("cannot be created")));
    }

    void noServerKeepsTablesAndExits_data()
    {
        // discovery true keeps the default finder with a stored address and no port; false
        // installs the settings finder with the closed port written, or with nothing stored when
        // serverIP is empty.
        QTest::addColumn<bool>("discovery");
        QTest::addColumn<QString>("serverIP");
        QTest::addColumn<QString>("expected");
        // The program's discovery with a stored address nobody answers on.
        QTest::newRow("stored address unreachable") << true << "127.0.0.1" << "Connection refused";
        QTest::newRow("settings name none") << false << QString() << "No practice database server is set";
        QTest::newRow("settings unreachable") << false << "127.0.0.1" << "cannot be reached";
    }
    void noServerKeepsTablesAndExits()
    {
        QFETCH(bool, discovery);
        QFETCH(QString, serverIP);
        QFETCH(QString, expected);
        // A loopback port with no listener, so a connection attempt is refused.
        const ClosedLoopbackPort closed;
        if (!serverIP.isEmpty())
            writeDiscovery(QStringLiteral("ServerIP"), serverIP, discovery ? QString() : QString::number(closed.port()));
        TStartup s;
        if (!discovery)
            s.InstallFinder = InstallSettingsServerFinder;
        QCOMPARE(s.Run({QStringLiteral("tevixlink")}), 1);
        QCOMPARE(prompt->errors.size(), 1);
        QVERIFY2(prompt->errors.first().contains(expected), qPrintable(prompt->errors.first()));
        QVERIFY(!s.LinkData()->Connected());
        // The link database holds every table definition and the definitions folder exists, though
        // no server was found.
        auto db = TDatabase::OpenSqlite(LinkDatabaseFile(DataFolder()));
        for (const TTableDef &t : LinkTableDefs())
            QVERIFY(db->TableExists(t.Name));
        QVERIFY(QFileInfo(DefinitionsFolder()).isDir());
    }

    void localServerMeansThisComputer()
    {
        writeDiscovery(QStringLiteral("LocalServer"), QStringLiteral("1"));
        // With no ServerPort written, the port comes back as 22007.
        QCOMPARE(ConfiguredServerAddress(), QStringLiteral("127.0.0.1"));
        QCOMPARE(ConfiguredServerPort(), 22007);
    }

    void userChoosingNoServerEndsWithoutBox()
    {
        AbortingPlatform platform;
        // Loopback broadcast with freshly picked ports, so no server can answer.
        platform.Settings.BroadcastAddress = QStringLiteral("127.255.255.255");
        platform.Settings.RequestPort = static_cast<quint16>(unusedPort());
        platform.Settings.ReplyPort = static_cast<quint16>(unusedPort());
        TStartup s;
        s.InstallFinder = [&] {
            InstallDiscoveryServerFinder();
            SetDiscoveryPlatform(&platform);
        };
        QCOMPARE(s.Run({QStringLiteral("tevixlink")}), 1);
        // Unset before the platform goes out of scope.
        SetDiscoveryPlatform(nullptr);
        QVERIFY(platform.aborted);
        // Giving up in the dialog shows no error box, and LastFinderAborted records the abort.
        QVERIFY2(prompt->errors.isEmpty(), qPrintable(prompt->errors.join(QLatin1Char('\n'))));
        QVERIFY(LastFinderAborted());
    }

    void firstRun_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::newRow("user saved") << true;
        QTest::newRow("editor cancelled") << false;
    }
    void firstRun()
    {
        QFETCH(bool, saved);
        FakeFirstUser firstUser(saved);
        FakeDialogs dialogs;
        TStartup s;
        s.InstallFinder = [] {
            TdcTevixDataServices::SetServerFinder([](TdcTevixDataServices &, QString &name, QString &) {
                name = QStringLiteral("fake");
                return true;
            });
        };
        // Run returns -1 in both cases; welcome comes before the editor, and the settings dialog
        // follows only when a user was saved.
        QCOMPARE(s.Run({QStringLiteral("tevixlink")}), -1);
        QCOMPARE(firstUser.calls, (QStringList{"welcome", "editor"}));
        QCOMPARE(dialogs.calls, saved ? QStringList{QStringLiteral("ShowSettings")} : QStringList());
        QVERIFY(!s.LinkData()->IsLoggedIn());
        // The tables stand open: the log on its newest entry, partners on the first.
        QVERIFY(s.LinkData()->tblActivityLog.Active());
        QVERIFY(s.LinkData()->tblPartner.Active());
        QVERIFY(prompt->all.isEmpty());
    }
};

// As a child process: hold the guard of a base folder and report activations.
static int holdGuard(int argc, char **argv)
{
    // Exit code 2 means the guard was already held; otherwise it prints "held", then "activated"
    // per request, flushing so the parent reading the pipe sees each line at once.
    QCoreApplication app(argc, argv);
    TSingleInstance guard(QString::fromLocal8Bit(argv[2]));
    if (guard.Acquire() != TSingleInstance::Result::Acquired)
        return 2;
    QObject::connect(&guard, &TSingleInstance::activateRequested, [] {
        std::printf("activated\n");
        std::fflush(stdout);
    });
    std::printf("held\n");
    std::fflush(stdout);
    return app.exec();
}

int main(int argc, char **argv)
{
    // Exactly two arguments with --hold-guard switch to holder mode; any other command line runs
    // the tests.
    if (argc == 3 && qstrcmp(argv[1], "--hold-guard") == 0)
        return holdGuard(argc, argv);
    QCoreApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_startup.moc"
