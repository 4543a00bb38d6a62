// The seeding tool, the headless pass runner and the demo's set-up, run as
// the programs they are.

#include "AppFixture.h"
#include "FreePort.h"
#include "PracticeTestServer.h"
#include "RunProgram.h"

#include "app/ServerFinder.h"
#include "app/SingleInstance.h"
#include "core/TevixPaths.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
using Run = ProgramRun;

// Runs a built tool as its own process and returns its exit code, standard output and standard
// error as r.code, r.out and r.err. The default timeout is two minutes; the demo set-up passes
// five minutes.
Run run(const QString &program, const QStringList &args, const QProcessEnvironment &env, int timeoutMs = 120000)
{
    return RunProgram(program, args, env, timeoutMs);
}

// On failure, QVERIFY returns from this helper only. The test is marked failed, but the caller
// goes on to run the tool against a file that was not written.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The sample definition's folder is fixed when the test is built, so the test needs no source
// checkout at run time.
QString sampleDefinition()
{
    return QStringLiteral(TEVIX_SAMPLE_DEFINITIONS_DIR) + QStringLiteral("/summit-rehab.hl7");
}
} // namespace

// Each test runs the tools against a fresh temporary home. The tools reach it only through env,
// and the test opens their database afterwards to check what they wrote.
class TestTools : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home;
    // The system environment plus the variables set in init, passed to every child tool.
    QProcessEnvironment env;

    // The link database the tools wrote, opened after they ended.
    std::unique_ptr<TDataServicesHL7> OpenLink()
    {
        // The tools were given TEVIX_LINK_HOME as home/base, so their tables live in
        // home/base/Data. Open this only after the tools have ended, so they no longer have the
        // tables open.
        auto dm = std::make_unique<TDataServicesHL7>();
        dm->SetDirectory(home->path() + QStringLiteral("/base/Data"));
        dm->OpenTables();
        return dm;
    }

private slots:
    void init()
    {
        // A new temporary folder for each test, so no data, lock or settings file carries over
        // from an earlier test.
        home = std::make_unique<QTemporaryDir>();
        env = QProcessEnvironment::systemEnvironment();
        // The tools' base folder. OpenLink, the lock file and the Definitions folder all sit below
        // home/base.
        env.insert(QStringLiteral("TEVIX_LINK_HOME"), home->path() + QStringLiteral("/base"));
        // Moves the tools' QSettings files into home/config. That is why the discovery INI is read
        // from home/config/Tevix Link/TVXDS.ini.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home->path() + QStringLiteral("/config"));
        // Leak reports are turned off in sanitised child processes, so a leak report at exit does
        // not turn a tool's exit code non-zero.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    }
    // Dropping the QTemporaryDir removes the whole folder, since automatic removal is its default.
    void cleanup() { home.reset(); }

    void seedWritesPartnersUsersOptionsAndDiscovery()
    {
        // The seed file names its definition as "partner.hl7", and the file is placed in the same
        // folder as seed.json.
        QVERIFY(QFile::copy(sampleDefinition(), home->path() + QStringLiteral("/partner.hl7")));
        const QString json = home->path() + QStringLiteral("/seed.json");
        writeFile(json, R"({
          "partners": [ { "Code": "DEMO", "Name": "Demo Partner", "Active": true, "Transport Mode": "Folder",
                          "FTP Inbound Folder": "/in", "FTP Outbound Folder": "/out",
                          "Data Name": "Demo Practice", "Definition": "partner.hl7" } ],
          "users": [ { "Login Name": "demo", "Full Name": "Demo User", "Password": "demo123" } ],
          "options": { "Auto Start": "T", "Polling Interval": 15 },
          "discovery": { "ServerIP": "127.0.0.1" } })");
        // The first run adds the partner and the user.
        Run r = run(QStringLiteral(TEVIX_SEED_BINARY), {json}, env);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // Seeding twice updates the same rows.
        r = run(QStringLiteral(TEVIX_SEED_BINARY), {json}, env);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // The second run must match the partner by its code. The RecordCount of 1 below confirms
        // that no duplicate row was added.
        QVERIFY(r.out.contains(QStringLiteral("Partner DEMO updated")));

        auto dm = OpenLink();
        QCOMPARE(dm->tblPartner.RecordCount(), 1);
        TTable &p = dm->tblPartner;
        QCOMPARE(p.FieldByName(QStringLiteral("Transport Mode")).AsString(), QStringLiteral("Folder"));
        QCOMPARE(p.FieldByName(QStringLiteral("Data Name")).AsString(), QStringLiteral("Demo Practice"));
        QVERIFY(p.FieldByName(QStringLiteral("Active")).AsBoolean());
        QFile def(sampleDefinition());
        QVERIFY(def.open(QIODevice::ReadOnly));
        // The definition is stored byte for byte as it was read from the file.
        QCOMPARE(p.FieldByName(QStringLiteral("Message Definition")).AsBytes(), def.readAll());
        // The base name, as the partner editor stores and finds it.
        QCOMPARE(p.FieldByName(QStringLiteral("Definition File Name")).AsString(), QStringLiteral("partner"));
        // The definition file is also copied into the base folder's Definitions folder.
        QVERIFY(QFile::exists(home->path() + QStringLiteral("/base/Definitions/partner.hl7")));
        QCOMPARE(dm->tblUsers.RecordCount(), 1);
        // The password is stored in a form that LoginUser accepts, so the plain "demo123" from the
        // seed logs in.
        QVERIFY(dm->LoginUser(QStringLiteral("demo"), QStringLiteral("demo123")));
        QVERIFY(dm->GetAppOptionBoolean(QStringLiteral("Auto Start"), false));
        QCOMPARE(dm->GetAppOptionInteger(QStringLiteral("Polling Interval")), 15);
        // The "discovery" object ends up in the Database group of the INI file.
        const QSettings ini(home->path() + QStringLiteral("/config/Tevix Link/TVXDS.ini"), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("Database/ServerIP")).toString(), QStringLiteral("127.0.0.1"));
    }

    // Each row gives a seed file and a piece of text that the tool's standard error must contain.
    void seedRefusesBadInput_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        // The text is not valid JSON, so no object can be parsed from it.
        QTest::newRow("not JSON") << QByteArray("{ partners: ") << "not a JSON object";
        QTest::newRow("no code") << QByteArray(R"({"partners":[{"Name":"X"}]})") << "needs a \"Code\"";
        QTest::newRow("unknown field") << QByteArray(R"({"partners":[{"Code":"X","Colour":"red"}]})") << "Colour";
        QTest::newRow("missing definition") << QByteArray(R"({"partners":[{"Code":"X","Definition":"nope.hl7"}]})")
                                            << "nope.hl7";
        // What the editors refuse, with their texts; nothing is cut to fit.
        QTest::newRow("long login name")
            << QByteArray(R"({"users":[{"Login Name":"administrator","Full Name":"A","Password":"secret12"}]})")
            << "The \"Login Name\" field cannot be longer than 10 characters.";
        QTest::newRow("weak password") << QByteArray(R"({"users":[{"Login Name":"ann","Full Name":"Ann","Password":"ann"}]})")
                                       << "Password must be at least 7 characters long, and include one letter and one number.";
        QTest::newRow("no full name") << QByteArray(R"({"users":[{"Login Name":"ann","Password":"secret12"}]})")
                                      << "The Full Name cannot be blank.";
        // The name is 300 'n' characters long. The expected text stops before the limit, so the
        // row does not fix the exact maximum length.
        QTest::newRow("long partner name")
            << QByteArray(R"({"partners":[{"Code":"X","Name":")" + QByteArray(300, 'n') + R"("}]})")
            << "The \"Name\" field cannot be longer than";
        // 99999 is above the highest port, 65535.
        QTest::newRow("bad port") << QByteArray(R"({"partners":[{"Code":"X","Transport Mode":"FTP","FTP Port":"99999"}]})")
                                  << "The \"Port\" must be a whole number from 1 to 65535.";
    }
    void seedRefusesBadInput()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        const QString path = home->path() + QStringLiteral("/bad.json");
        writeFile(path, json);
        const Run r = run(QStringLiteral(TEVIX_SEED_BINARY), {path}, env);
        // Every refused input ends with exit code 1, never with 0 or a crash code.
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(expected), qPrintable(r.err));
        // No " added" line may appear. The refusal comes before anything is written, not partway
        // through the rows.
        QVERIFY2(!r.out.contains(QStringLiteral(" added")), qPrintable(r.out));
        // Refusing before the data folder exists is allowed; then there is nothing more to check.
        if (!QDir(home->path() + QStringLiteral("/base/Data")).exists())
            return;
        auto dm = OpenLink();
        // When the tables do exist, they must be empty. Valid rows that come earlier in the same
        // file are not kept either.
        QCOMPARE(dm->tblUsers.RecordCount(), 0);
        QCOMPARE(dm->tblPartner.RecordCount(), 0);
    }

    void passWithoutServerFails()
    {
        // This home has no seeded discovery settings, so the runner has no server address to
        // reach.
        const Run r = run(QStringLiteral(TEVIX_PASS_BINARY), {}, env);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("No practice database server is set")), qPrintable(r.err));
    }

    void passRunsEveryPartnerAndPrintsItsEntries()
    {
        // A practice server shared by the whole test process. Its port goes into the seeded
        // discovery settings.
        PracticeTestServer &server = PracticeTestServer::Instance();
        const QString json = home->path() + QStringLiteral("/seed.json");
        // Beta is seeded before Alpha, and both have an empty transport mode.
        writeFile(json, QStringLiteral(R"({
          "partners": [ { "Code": "B", "Name": "Beta", "Transport Mode": "" },
                        { "Code": "A", "Name": "Alpha", "Transport Mode": "" } ],
          "discovery": { "ServerIP": "127.0.0.1", "ServerPort": "%1" } })")
                            .arg(server.Port())
                            .toUtf8());
        Run r = run(QStringLiteral(TEVIX_SEED_BINARY), {json}, env);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        r = run(QStringLiteral(TEVIX_PASS_BINARY), {}, env);
        // Alpha's header must appear whether the pass succeeds or fails.
        QVERIFY2(r.out.contains(QStringLiteral("-Transfer messages for Alpha -----")), qPrintable(r.out + r.err));
        // Exit 1 exactly when the pass left with an error, whose text is logged too.
        const bool failed = r.err.contains(QStringLiteral("the pass ended with an error"));
        // The exit code is checked against the error line, so either outcome of the pass against
        // the test server passes, as long as the two agree.
        QCOMPARE(r.code, failed ? 1 : 0);
        if (!failed) {
            // After a clean pass, Beta's transfer header comes before the line where Alpha's
            // messages are processed.
            QVERIFY(r.out.indexOf(QStringLiteral("-Transfer messages for Beta")) < r.out.indexOf(QStringLiteral(" Processing messages for Alpha")));
        } else {
            // Takes the error text after the first "error: " on standard error. Standard output
            // must end with that same text, so the error was also the last thing logged.
            const QString text = r.err.section(QStringLiteral("error: "), 1).trimmed();
            QVERIFY(r.out.trimmed().endsWith(text));
        }

        // While the program holds the base folder, the runner stays out.
        const QString appName = QCoreApplication::applicationName();
        // The lock is taken under the main program's name, so the runner sees "Tevix Link" as the
        // holder. The real name is restored straight after Acquire.
        QCoreApplication::setApplicationName(QStringLiteral("Tevix Link"));
        TSingleInstance running(home->path() + QStringLiteral("/base"));
        // The lock stays held while `running` lives, which covers the run below.
        QCOMPARE(running.Acquire(), TSingleInstance::Result::Acquired);
        QCoreApplication::setApplicationName(appName);
        r = run(QStringLiteral(TEVIX_PASS_BINARY), {}, env);
        QCOMPARE(r.code, 1);
        // The refusal names the main program as the holder.
        QVERIFY(r.err.contains(QStringLiteral("Tevix Link is running")));
    }

    // A pass runner refused by another pass runner says so, not that the
    // program's timer runs the passes.
    void passRunnerRefusedByAnother()
    {
        const QString appName = QCoreApplication::applicationName();
        // This time the holder is named like the pass runner itself, so the runner should report
        // another pass, not the main program.
        QCoreApplication::setApplicationName(QStringLiteral("tevix-pass"));
        TSingleInstance other(home->path() + QStringLiteral("/base"));
        QCOMPARE(other.Acquire(false), TSingleInstance::Result::Acquired);
        QCoreApplication::setApplicationName(appName);
        const Run r = run(QStringLiteral(TEVIX_PASS_BINARY), {}, env);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("another pass is running on")), qPrintable(r.err));
        // The message for the main program mentions its own timer. That text must not appear here.
        QVERIFY(!r.err.contains(QStringLiteral("its own timer")));
    }

    // Refused in the moment between another runner's lock and its name (the
    // lock file still names an earlier holder): the runner waits for the
    // name instead of guessing the window.
    void passRunnerRefusedBeforeTheHolderNamedItself()
    {
        const QString base = home->path() + QStringLiteral("/base");
        // The base folder must exist before the lock file can be created in it.
        QVERIFY(QDir().mkpath(base));
        const QByteArray path = QFile::encodeName(base + QStringLiteral("/TevixLink.lock"));
        // O_CLOEXEC keeps the descriptor, and the lock with it, out of the runner started below,
        // so only this process holds the lock.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        // Closing the descriptor releases the flock on every way out of the test, including a
        // failed QCOMPARE.
        const auto closeLock = qScopeGuard([fd] { ::close(fd); });
        // Nothing else holds the file yet, so the non-blocking exclusive lock succeeds at once.
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        // Writes the holder text at offset 0, then truncates the file to its length. A shorter
        // name written after a longer one therefore leaves no old bytes behind.
        auto name = [fd](const QByteArray &text) {
            QCOMPARE(::pwrite(fd, text.constData(), size_t(text.size()), 0), ssize_t(text.size()));
            QCOMPARE(::ftruncate(fd, text.size()), 0);
        };
        // Names a "Tevix Link" holder with process id 1, not this process. A runner that trusted
        // this text would report the main program.
        name("Tevix Link\n1\n"); // an earlier holder's
        QProcess runner;
        runner.setProcessEnvironment(env);
        runner.start(QStringLiteral(TEVIX_PASS_BINARY), QStringList());
        QVERIFY(runner.waitForStarted(30000));
        // Whenever the runner looks, before or after this, it must not guess.
        QTest::qWait(300);
        // Now names a pass runner with this test's own process id, the process that really holds
        // the lock.
        name("tevix-pass\n" + QByteArray::number(QCoreApplication::applicationPid()) + '\n');
        QVERIFY(runner.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(runner.readAllStandardError());
        QCOMPARE(runner.exitCode(), 1);
        QVERIFY2(err.contains(QStringLiteral("another pass is running on")), qPrintable(err));
    }

    void demoSetUp()
    {
        // The port is free when picked but is not reserved, so another process can take it before
        // the demo binds it.
        int port = FreeLoopbackPort();
        const QString source = qEnvironmentVariable("TEVIX_SOURCE_DIR");
        const QString script = source + QStringLiteral("/scripts/demo.sh");
        QProcessEnvironment e = env;
        // The script gets the build folder and the port through these two variables.
        e.insert(QStringLiteral("TEVIX_DEMO_BUILD"), qEnvironmentVariable("TEVIX_BINARY_DIR"));
        e.insert(QStringLiteral("TEVIX_DEMO_PORT"), QString::number(port));
        // The demo keeps its inbound folder, home and config below the build folder.
        const QString demo = qEnvironmentVariable("TEVIX_BINARY_DIR") + QStringLiteral("/demo");

        // A demo already running (its lock held) stops the second one.
        {
            // Holding demo.lock with flock makes the script see a demo that is already running.
            const QByteArray lockPath = (qEnvironmentVariable("TEVIX_BINARY_DIR") + QStringLiteral("/demo.lock")).toLocal8Bit();
            const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
            const Run second = run(QStringLiteral("bash"), {script, QStringLiteral("--setup-only")}, e);
            ::close(fd);
            QCOMPARE(second.code, 1);
            QVERIFY2(second.err.contains(QStringLiteral("already running")), qPrintable(second.err));
        }

        // No display: a clear word instead of a program that cannot open a window.
        QProcessEnvironment noDisplay = e;
        // All three are removed, so the script finds neither an X display nor a Wayland display
        // nor a chosen Qt platform.
        noDisplay.remove(QStringLiteral("DISPLAY"));
        noDisplay.remove(QStringLiteral("WAYLAND_DISPLAY"));
        noDisplay.remove(QStringLiteral("QT_QPA_PLATFORM"));
        Run r = run(QStringLiteral("bash"), {script}, noDisplay);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("no display")), qPrintable(r.err));

        // The port was free when picked; should a neighbour take it first,
        // the demo says so and another one is tried.
        for (int attempt = 0; attempt < 10; ++attempt) {
            r = run(QStringLiteral("bash"), {script, QStringLiteral("--setup-only")}, e, 300000);
            // Any other exit code ends the loop and is checked just after.
            if (r.code != 3)
                break;
            port = FreeLoopbackPort();
            e.insert(QStringLiteral("TEVIX_DEMO_PORT"), QString::number(port));
        }
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        // The output must name the port that was actually used, which is why the loop updates
        // `port`.
        QVERIFY(r.out.contains(QStringLiteral("practice server on 127.0.0.1:%1").arg(port)));
        // The set-up leaves exactly three files in the demo's inbound folder.
        QCOMPARE(QDir(demo + QStringLiteral("/inbound")).entryList(QDir::Files).size(), 3);

        auto dm = std::make_unique<TDataServicesHL7>();
        dm->SetDirectory(demo + QStringLiteral("/home/Data"));
        dm->OpenTables();
        QVERIFY(dm->tblPartner.FindKey({QStringLiteral("DEMO")}));
        QCOMPARE(dm->tblPartner.FieldByName(QStringLiteral("Transport Mode")).AsString(), QStringLiteral("Folder"));
        // The partner's inbound folder is the demo's absolute inbound path, not a relative one.
        QCOMPARE(dm->tblPartner.FieldByName(QStringLiteral("FTP Inbound Folder")).AsString(), demo + QStringLiteral("/inbound"));
        QCOMPARE(dm->tblPartner.FieldByName(QStringLiteral("Data Name")).AsString(), QStringLiteral("Demo Practice"));
        QVERIFY(!dm->tblPartner.FieldByName(QStringLiteral("Message Definition")).AsBytes().isEmpty());
        QVERIFY(dm->LoginUser(QStringLiteral("demo"), QStringLiteral("demo123")));
        QVERIFY(dm->GetAppOptionBoolean(QStringLiteral("Auto Start"), false));
        QCOMPARE(dm->GetAppOptionInteger(QStringLiteral("Polling Interval")), 15);
        const QSettings ini(demo + QStringLiteral("/config/Tevix Link/TVXDS.ini"), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("Database/ServerIP")).toString(), QStringLiteral("127.0.0.1"));
        // It says where the base folder and its definitions are, and what happens.
        QVERIFY2(r.out.contains(QStringLiteral("base folder %1/home (definition files in %1/home/Definitions)").arg(demo)),
                 qPrintable(r.out));
        QVERIFY(QFile::exists(demo + QStringLiteral("/home/Definitions/summit-rehab.hl7")));
        QVERIFY(r.out.contains(QStringLiteral("starts by itself")));
        // Closes the tables before the next set-up run rewrites the same demo folder.
        dm.reset();

        // A first run seeds no user and no auto start, and says so.
        for (int attempt = 0; attempt < 10; ++attempt) {
            // The same set-up run again with --first-run. The checks below expect no seeded user
            // and no auto start.
            r = run(QStringLiteral("bash"), {script, QStringLiteral("--setup-only"), QStringLiteral("--first-run")}, e, 300000);
            if (r.code != 3)
                break;
            // The new port is not kept here, since nothing after this loop checks it.
            e.insert(QStringLiteral("TEVIX_DEMO_PORT"), QString::number(FreeLoopbackPort()));
        }
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(QStringLiteral("create a user")) && r.out.contains(QStringLiteral("press Start")),
                 qPrintable(r.out));
        QVERIFY(!r.out.contains(QStringLiteral("starts by itself")));
        dm = std::make_unique<TDataServicesHL7>();
        dm->SetDirectory(demo + QStringLiteral("/home/Data"));
        dm->OpenTables();
        // No user rows and Auto Start off, matching the first-run text checked above.
        QCOMPARE(dm->tblUsers.RecordCount(), 0);
        QVERIFY(!dm->GetAppOptionBoolean(QStringLiteral("Auto Start"), false));
    }
};

QTEST_GUILESS_MAIN(TestTools)
#include "tst_tools.moc"
