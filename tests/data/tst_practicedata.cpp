// The practice data module against a throw-away practice server: the single
// instance, opening and closing practice databases, refused logins, the
// server clock, the practice options, audit rows and the edit-error boxes.

#include "FixedClock.h"
#include "FreePort.h"
#include "data/PracticeSchema.h"
#include "PracticeTestServer.h"
#include "ZoneScope.h"
#include "RecordingPrompt.h"
#include "TcpRelay.h"
#include "RefusingServerProxy.h"
#include "data/PostgresDialect.h"
#include "data/TevixDataServices.h"

#include "core/Seam.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QtTest>

#include <csignal>
#include <ctime>

namespace {

// Builds the exact warning expected when an alias has no data. Tests compare the whole text, so
// the quotes and the full stop must match. For example, alias Nowhere Practice gives: No data is
// found for "Nowhere Practice".
QString noDataText(const QString &alias)
{
    return QStringLiteral("No data is found for \"") + alias + QStringLiteral("\".");
}

// The login of the earlier version: every session setting went with the
// startup options.
TConnectionParams earlierLogin(const TPracticeSessionSettings &settings, const QString &database)
{
    // Starts from the same parameters the module would use for this database. Only the optional
    // settings are then moved, so both logins differ in nothing else.
    TConnectionParams p = settings.ParamsFor(database);
    QString more;
    // Each optional setting becomes a " -c name=value" pair. For example, statement_timeout=2min
    // turns into " -c statement_timeout=2min".
    for (const auto &[name, value] : p.OptionalSettings)
        more += QStringLiteral(" -c %1=%2").arg(name, value);
    // Cleared so that the settings travel only with the startup options and are not also applied
    // after the login.
    p.OptionalSettings.clear();
    // The pairs go in just before the last apostrophe, so they land inside the quoted options
    // value of the connect string rather than after it.
    p.ConnectOptions.insert(p.ConnectOptions.lastIndexOf(u'\''), more);
    return p;
}

// Returns the first column of SHOW for one setting. On failure it returns a marker naming the
// setting and the server's error instead of throwing, so a QCOMPARE fails with a readable value.
// Two failures with different errors still compare unequal.
QString show(const QSqlDatabase &connection, const QString &setting)
{
    QSqlQuery q(connection);
    if (!q.exec(QStringLiteral("SHOW ") + setting) || !q.next())
        return QStringLiteral("<%1 not shown: %2>").arg(setting, q.lastError().text());
    return q.value(0).toString();
}

// The eight server settings compared between each connection of the module and the earlier login.
const QStringList sessionSettings{QStringLiteral("statement_timeout"),
                                  QStringLiteral("lock_timeout"),
                                  QStringLiteral("tcp_keepalives_idle"),
                                  QStringLiteral("tcp_keepalives_interval"),
                                  QStringLiteral("tcp_keepalives_count"),
                                  QStringLiteral("tcp_user_timeout"),
                                  QStringLiteral("client_connection_check_interval"),
                                  QStringLiteral("idle_in_transaction_session_timeout")};

} // namespace

// Qt Test runs each private slot in declaration order, with init before and cleanup after every
// test. So each test gets a new practice database and a fresh module.
class TestPracticeData : public QObject {
    Q_OBJECT

private:
    // Points at the shared practice server set in initTestCase. It is used by every test and is
    // never deleted here.
    PracticeTestServer *server = nullptr;
    // The practice database of the running test: created in init and dropped in cleanup.
    QString alias;
    // The finder that module() installs, so FindTheServer has one unless a test replaces it.
    TSettingsServerFinder settingsFinder;

    // Every test reaches the module through this helper. It hands the module the server's session
    // settings and installs the settings finder. Tests change SessionSettings only after this
    // call, and cleanup frees the module, so such changes do not reach later tests.
    TdcTevixDataServices &module()
    {
        TdcTevixDataServices &dm = TevixDataService();
        dm.SetSessionSettings(server->SessionSettings());
        SetServerFinder(&settingsFinder);
        return dm;
    }

    // Asks the server which process serves this connection. It returns 0 when the query fails,
    // which is why callers check for a positive value before terminating or signalling it.
    static qint64 backendPid(TDatabase &db)
    {
        QSqlQuery q(db.Connection());
        if (!q.exec(QStringLiteral("SELECT pg_backend_pid()")) || !q.next())
            return 0;
        return q.value(0).toLongLong();
    }

private slots:
    // Without the server no test can run, so a failure to start it fails the whole test case here,
    // with the exception's message.
    void initTestCase()
    {
        try {
            server = &PracticeTestServer::Instance();
        } catch (const Exception &e) {
            QFAIL(qPrintable(e.message()));
        }
    }

    // A new database per test keeps options, audit rows and patients from leaking between tests.
    void init()
    {
        alias = server->CreatePracticeDatabase();
    }

    // The module is freed before the database is dropped, so none of its connections still uses
    // the database at that point. The finder and the clock are reset because some tests install
    // their own.
    void cleanup()
    {
        TdcTevixDataServices::FreeInstance();
        TdcTevixDataServices::SetServerFinder(nullptr);
        SetClock(nullptr);
        server->DropDatabase(alias);
    }

    // The module may exist only as the instance TevixDataService hands out. Direct construction
    // throws one message before that instance exists and another after it. Both free functions
    // return the same object.
    void oneInstanceOnly()
    {
        try {
            TdcTevixDataServices direct;
            QFAIL("constructed outside TevixDataService");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("Call the TevixDataService function to reference this class."));
        }
        TdcTevixDataServices &first = TevixDataService();
        QCOMPARE(&TevixDataService(), &first);
        QCOMPARE(&TdcTevixDataServices::TevixDataService(), &first);
        try {
            TdcTevixDataServices second;
            QFAIL("second instance constructed");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("TdcTevixDataServices class already initialized."));
        }
        // A new module starts with the default user and a clipboard of ten entries; setting the
        // user replaces it.
        QCOMPARE(first.UserID(), QStringLiteral("HL7IMPORT"));
        first.SetUserID(QStringLiteral("ADMIN"));
        QCOMPARE(first.UserID(), QStringLiteral("ADMIN"));
        QCOMPARE(first.MyAppClipboard().size(), 10);
        // A freed module can be made again.
        TdcTevixDataServices::FreeInstance();
        QVERIFY(!TdcTevixDataServices::HasInstance());
        // The recreated module has the default user again, so state is not carried over from the
        // freed one.
        QCOMPARE(TevixDataService().UserID(), QStringLiteral("HL7IMPORT"));
    }

    // A good open connects both the practice and system databases, opens the options and audit
    // tables, and shows no prompt. CloseDBSession undoes all of it.
    void opensAPracticeDatabase()
    {
        RecordingPrompt prompt;
        TdcTevixDataServices &dm = module();
        QVERIFY(dm.OpenDataConnection(alias));
        QVERIFY(prompt.all.isEmpty());
        QCOMPARE(dm.DataAlias(), alias);
        QVERIFY(dm.SessionOpen());
        QVERIFY(dm.DataConnection().IsOpen());
        QVERIFY(dm.SystemDataConnection().IsOpen());
        QVERIFY(dm.tblProgramOptions.Active());
        QVERIFY(dm.tblAudit.Active());
        QCOMPARE(dm.SessionName(), QStringLiteral("RemoteSession"));

        // Other code binds its own tables to the connected database.
        TTable patient(dm.DataConnection(), QStringLiteral("Patient"), QStringLiteral("By HL7 ID"));
        // A table other code binds to the module's connection can insert rows. The lookup then
        // finds "A-77" by the key "a-77", so the key search ignores letter case.
        patient.Open();
        patient.Append();
        patient.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("SMITJO"));
        patient.FieldByName(QStringLiteral("HL7 ID")).SetAsString(QStringLiteral("A-77"));
        patient.FieldByName(QStringLiteral("Date Created")).SetAsDateTime(dm.GetServerDateTime());
        patient.FieldByName(QStringLiteral("User Code")).SetAsString(dm.UserID());
        patient.Post();
        QVERIFY(patient.FindKey({QStringLiteral("a-77")}));
        // Read straight from the server, so the stored user code is what the module's UserID gave.
        QCOMPARE(server->Value(alias, QStringLiteral("SELECT \"User Code\" FROM patient")).toString(),
                 QStringLiteral("HL7IMPORT"));

        // Closing the session also closes both database connections and deactivates the options
        // table.
        dm.CloseDBSession();
        QVERIFY(!dm.SessionOpen());
        QVERIFY(!dm.DataConnection().IsOpen());
        QVERIFY(!dm.SystemDataConnection().IsOpen());
        QVERIFY(!dm.tblProgramOptions.Active());
        // The next open reopens the session.
        QVERIFY(dm.OpenDataConnection(alias));
        QVERIFY(dm.SessionOpen());
    }

    // A database the server lacks, or one without ProgramOptions or Audit:
    // the warning names the alias, nothing stays connected, the session stays
    // open, and the next good alias opens.
    void badAliasWarnsAndTheNextOpens_data()
    {
        // An empty table name means no database is created at all. The alias then names a database
        // the server does not have.
        QTest::addColumn<QString>("missingTable");
        QTest::newRow("no such database") << QString();
        QTest::newRow("no Audit") << "Audit";
        QTest::newRow("no ProgramOptions") << "ProgramOptions";
    }

    void badAliasWarnsAndTheNextOpens()
    {
        QFETCH(QString, missingTable);
        QString bad = QStringLiteral("Nowhere Practice");
        if (!missingTable.isEmpty())
            bad = server->CreatePracticeDatabase(QStringLiteral("Without %1").arg(missingTable), {missingTable});
        RecordingPrompt prompt;
        TdcTevixDataServices &dm = module();
        // Opening a good alias first shows that a failed open also drops the connections that were
        // already open.
        QVERIFY(dm.OpenDataConnection(alias));
        QVERIFY(!dm.OpenDataConnection(bad));
        // Exactly one warning, with the bad alias in it. OpenFoundNoData marks the failure as the
        // no-data kind.
        QCOMPARE(prompt.warnings, QStringList{noDataText(bad)});
        QVERIFY(dm.OpenFoundNoData());
        QCOMPARE(prompt.all.size(), 1);
        QVERIFY(!dm.DataConnection().IsOpen());
        QVERIFY(!dm.SystemDataConnection().IsOpen());
        QVERIFY(!dm.tblProgramOptions.Active());
        QVERIFY(!dm.tblAudit.Active());
        // The session stays open and DataAlias already names the failed alias. The next good open
        // must still work from this state.
        QVERIFY(dm.SessionOpen());
        QCOMPARE(dm.DataAlias(), bad);
        QVERIFY(dm.OpenDataConnection(alias));
        // The successful reopen adds no prompt, so the count stays at the one warning.
        QCOMPARE(prompt.all.size(), 1);
        // The extra database is dropped only when this row created it. The session is closed first
        // so the module holds no connection to it.
        if (!missingTable.isEmpty()) {
            dm.CloseDBSession();
            server->DropDatabase(bad);
        }
    }

    void missingSystemDatabaseWarns()
    {
        // Renaming the system database makes it missing. It is renamed back before any assertion,
        // because a failed QVERIFY returns from the test and would otherwise leave it renamed for
        // every later test.
        server->Exec(QStringLiteral("postgres"), QStringLiteral("ALTER DATABASE \"TVX System Data\" RENAME TO \"Elsewhere\""));
        RecordingPrompt prompt;
        TdcTevixDataServices &dm = module();
        const bool opened = dm.OpenDataConnection(alias);
        server->Exec(QStringLiteral("postgres"), QStringLiteral("ALTER DATABASE \"Elsewhere\" RENAME TO \"TVX System Data\""));
        QVERIFY(!opened);
        // The warning names the practice alias, not the system database, so the user sees the same
        // box as for missing practice data.
        QCOMPARE(prompt.warnings, QStringList{noDataText(alias)});
        QVERIFY(!dm.DataConnection().IsOpen());
    }

    // A database that is there but cannot be opened is told in the server's
    // own words, never as missing data; the next open, once the cause is
    // gone, succeeds. "server gone": the server answers the session and then
    // goes away before the database is opened (a relay that passes the
    // session's connection only).
    void openFailureInTheServersWords_data()
    {
        // A non-empty cause is an SQL statement with %1 for the target database. An empty cause
        // selects the relay path.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("words");
        QTest::newRow("not accepting connections") << "ALTER DATABASE \"%1\" ALLOW_CONNECTIONS false"
                                                   << "is not currently accepting connections";
        QTest::newRow("permission denied") << "REVOKE CONNECT ON DATABASE \"%1\" FROM PUBLIC"
                                           << "permission denied for database";
        // When the server goes away, only the word "connection" is expected in its text.
        QTest::newRow("server gone") << "" << "connection";
    }
    void openFailureInTheServersWords()
    {
        QFETCH(QString, cause);
        QFETCH(QString, words);
        const QString target = server->CreatePracticeDatabase();
        RecordingPrompt prompt;
        TdcTevixDataServices &dm = module();
        std::unique_ptr<TcpRelay> relay;
        // All traffic goes through the relay's port instead of the server's, so the relay decides
        // which connections reach the server.
        if (cause.isEmpty()) {
            relay = std::make_unique<TcpRelay>(server->Port(), 1);
            dm.SessionSettings().RemotePort = relay->port();
        } else {
            server->Exec(QStringLiteral("postgres"), cause.arg(target));
        }
        // The failure must not count as missing data. The server's own words are kept in
        // OpenFailure and shown as a notice built by CannotOpenText.
        QVERIFY(!dm.OpenDataConnection(target, false));
        QVERIFY(!dm.OpenFoundNoData());
        QVERIFY2(dm.OpenFailure().contains(words), qPrintable(dm.OpenFailure()));
        QCOMPARE(prompt.notices, QStringList{CannotOpenText(target, dm.OpenFailure())});
        QVERIFY(!prompt.notices.first().contains(QStringLiteral("No data is found")));
        QVERIFY(!dm.DataConnection().IsOpen());
        if (relay) {
            QCOMPARE(relay->accepted(), 2); // the session's, then the refused one
            // The session is closed and the relay destroyed before the server's settings are
            // restored, so the reopen below goes straight to the server.
            dm.CloseDBSession();
            relay.reset();
            dm.SetSessionSettings(server->SessionSettings());
        } else {
            // This undoes the cause of the row: ALTER rows allow connections again, and REVOKE
            // rows grant CONNECT back to PUBLIC.
            server->Exec(QStringLiteral("postgres"),
                         cause.startsWith(QLatin1String("ALTER"))
                             ? QStringLiteral("ALTER DATABASE \"%1\" ALLOW_CONNECTIONS true").arg(target)
                             : QStringLiteral("GRANT CONNECT ON DATABASE \"%1\" TO PUBLIC").arg(target));
        }
        // With the cause gone, the open works and OpenFailure is cleared.
        QVERIFY(dm.OpenDataConnection(target));
        QVERIFY(dm.OpenFailure().isEmpty());
        dm.CloseDBSession();
        server->DropDatabase(target);
    }

    // A wrong password throws an EDatabaseError that IsLoginRefused recognises. Only the
    // information box is shown, with no warning, and no session is left open.
    void refusedLoginShowsTheInformationBox()
    {
        RecordingPrompt prompt;
        TdcTevixDataServices &dm = module();
        dm.SessionSettings().RemotePassword = QStringLiteral("not the password");
        try {
            dm.OpenDataConnection(alias);
            QFAIL("a refused login opened the practice database");
        } catch (const EDatabaseError &e) {
            QVERIFY2(IsLoginRefused(e.message()), qPrintable(e.message()));
        }
        QCOMPARE(prompt.information, QStringList{NoLoginDataText});
        QVERIFY(prompt.warnings.isEmpty());
        QVERIFY(!dm.SessionOpen());

        // Discovery reports the failure without a message of its own.
        prompt.clear();
        // Discovery fails with the same single information box and leaves ServerAddress empty.
        QVERIFY(!dm.FindTheServer());
        QCOMPARE(prompt.all, QStringList{NoLoginDataText});
        QVERIFY(dm.ServerAddress().isEmpty());

        // With the server's real password back, discovery opens the session. Address and name both
        // become the server's host, and the connection is of the remote-server type.
        dm.SessionSettings().RemotePassword = QStringLiteral("quabrit");
        QVERIFY(dm.FindTheServer());
        QCOMPARE(dm.ServerAddress(), server->Host());
        QCOMPARE(dm.ServerName(), server->Host());
        QVERIFY(dm.SessionOpen());
        QCOMPARE(dm.ConnectionType(), TDataConnectionType::dctRemoteServer);
    }

    // A role the server does not know counts as a refused login too: OpenSession throws and the
    // same information box appears.
    void unknownRoleIsARefusedLogin()
    {
        RecordingPrompt prompt;
        TdcTevixDataServices &dm = module();
        dm.SessionSettings().RemoteUser = QStringLiteral("XYZ User");
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, dm.OpenSession());
        QCOMPARE(prompt.information, QStringList{NoLoginDataText});
    }

    // Nobody listening: the refusal ends the attempt (no waiting out the
    // connect time, which is set far beyond the test's own time limit), with
    // no login box.
    void unreachableServerFails()
    {
        // Nothing listens on this port, so the connect is refused at once.
        const ClosedLoopbackPort closed;
        RecordingPrompt prompt;
        TdcTevixDataServices &dm = module();
        dm.SessionSettings().RemotePort = closed.port();
        // An hour-long connect time means the test passes only if the refusal ends the attempt,
        // not the timeout.
        dm.SessionSettings().ConnectTimeoutSeconds = 3600;
        try {
            dm.OpenDataConnection(alias);
            QFAIL("a connection opened on a closed port");
        } catch (const EDatabaseError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("refused")), qPrintable(e.message()));
        }
        // A refusal from the network shows no prompt, and discovery then just returns false.
        QVERIFY(prompt.all.isEmpty());
        QVERIFY(!dm.FindTheServer());

        // With no address at all, opening the session still throws rather than returning.
        dm.SessionSettings().RemoteAddress.clear();
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, dm.OpenSession());
    }

    // A program that installed no finder cannot start: the error says why.
    void findTheServerWithoutAFinder()
    {
        TdcTevixDataServices &dm = module();
        // module() installed a finder; it is removed here so the missing-finder error can be seen.
        SetServerFinder(nullptr);
        try {
            dm.FindTheServer();
            QFAIL("the server was looked for without a finder");
        } catch (const ENotInstalled &e) {
            QCOMPARE(e.message(), QStringLiteral("The server finder is not installed"));
        }
        QVERIFY(!dm.SessionOpen());
        // A finder that raises only fails the search.
        struct Raising : IServerFinder {
            bool FindServer(TdcTevixDataServices &, QString &, QString &) override
            {
                throw Exception(QStringLiteral("no network"));
            }
        } raising;
        SetServerFinder(&raising);
        QVERIFY(!dm.FindTheServer());
        // Removed again so no finder refers to this local object after it goes out of scope.
        SetServerFinder(nullptr);
    }

    void serverFinderChoosesTheServer()
    {
        TdcTevixDataServices &dm = module();
        // The finder sets the address itself and opens the session. FindTheServer then reports the
        // address from the session settings. Because the name came back empty, the result message
        // becomes ServerName.
        TdcTevixDataServices::SetServerFinder([](TdcTevixDataServices &m, QString &name, QString &message) {
            m.SessionSettings().RemoteAddress = QStringLiteral("127.0.0.1");
            m.OpenSession();
            name.clear();
            message = QStringLiteral("Connected to ");
            return true;
        });
        // The address set here is replaced by the finder, so the loopback result shows the
        // finder's choice is the one kept.
        dm.SessionSettings().RemoteAddress = QStringLiteral("192.0.2.1");
        QVERIFY(dm.FindTheServer());
        QCOMPARE(dm.ServerAddress(), QStringLiteral("127.0.0.1"));
        QCOMPARE(dm.ServerName(), QStringLiteral("Connected to ")); // no name: the result message
        // A finder that returns false leaves no address and no open session, whatever message it
        // gives.
        TdcTevixDataServices::SetServerFinder([](TdcTevixDataServices &, QString &, QString &message) {
            message = QStringLiteral("No Data Servers were selected.");
            return false;
        });
        QVERIFY(!dm.FindTheServer());
        QVERIFY(dm.ServerAddress().isEmpty());
        QVERIFY(!dm.SessionOpen());
    }

    // The server's UTC clock in local time, under zones with and without
    // daylight saving and with odd offsets; the local clock while closed.
    void serverClockReadsAsLocalTime_data()
    {
        // The zones cover no daylight saving, northern and southern daylight saving, a half-hour
        // offset and a quarter-hour offset.
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("UTC") << QByteArray("UTC");
        QTest::newRow("New York") << QByteArray("America/New_York");
        QTest::newRow("Sydney") << QByteArray("Australia/Sydney");
        QTest::newRow("Kolkata") << QByteArray("Asia/Kolkata");
        QTest::newRow("Chatham") << QByteArray("Pacific/Chatham");
    }

    void serverClockReadsAsLocalTime()
    {
        QFETCH(QByteArray, zone);
        // The zone stays in force for this test only.
        const ZoneScope scope(zone);
        TdcTevixDataServices &dm = module();
        {
            // While no session is open, the server time is the local clock unchanged. That holds
            // even for 2:30 on 10 March 2024, a time New York's spring change skips.
            const FixedClock local(EncodeDateTime(2024, 3, 10, 2, 30, 0, 0));
            QCOMPARE(dm.GetServerDateTime(), EncodeDateTime(2024, 3, 10, 2, 30, 0, 0)); // closed: the local clock
        }
        QVERIFY(dm.OpenDataConnection(alias));
        // The tolerance 2.0 / 86400 is two seconds when TDateTime counts days, as this arithmetic
        // assumes. The server reading must fall within two seconds of the local readings taken
        // around it.
        const TDateTime before = Now();
        const TDateTime server = dm.GetServerDateTime();
        const TDateTime after = Now();
        QVERIFY2(server >= before - 2.0 / 86400 && server <= after + 2.0 / 86400,
                 qPrintable(QStringLiteral("server %1, local %2").arg(QDateTimeFromDateTime(server).toString(Qt::ISODateWithMs),
                                                                       QDateTimeFromDateTime(before).toString(Qt::ISODateWithMs))));
        dm.CloseDBSession();
        // After closing, the local clock is used again; the one millisecond shows that
        // milliseconds are kept.
        const FixedClock local(EncodeDateTime(2025, 1, 1, 0, 0, 0, 1));
        QCOMPARE(dm.GetServerDateTime(), EncodeDateTime(2025, 1, 1, 0, 0, 0, 1));
    }

    // The local clock while no session is open, and an installed server
    // clock in place of the server's.
    void serverClockSeams()
    {
        TdcTevixDataServices &dm = module();
        const FixedClock local(EncodeDateTime(2024, 7, 1, 9, 30, 0, 250));
        QCOMPARE(dm.GetServerDateTime(), EncodeDateTime(2024, 7, 1, 9, 30, 0, 250));
        QVERIFY(dm.OpenDataConnection(alias));
        // Once open, the fixed local clock no longer answers; the reading comes from the server.
        QVERIFY(dm.GetServerDateTime() != EncodeDateTime(2024, 7, 1, 9, 30, 0, 250)); // the server's own
        FixedClock serverClock(EncodeDateTime(2023, 12, 31, 23, 59, 59, 999));
        // The local clock goes back to the real one, so the fixed clock stands only for the
        // server.
        SetClock(nullptr); // the fixed clock stands for the server only
        dm.SetServerClock(&serverClock);
        QCOMPARE(dm.GetServerDateTime(), EncodeDateTime(2023, 12, 31, 23, 59, 59, 999));
        // The audit row takes its Change Date from the installed server clock, down to the 999
        // milliseconds.
        dm.WriteAuditRecord(TAuditType::autAccess, QStringLiteral("Patient"), QStringLiteral("X"), QString());
        QCOMPARE(server->Value(alias, QStringLiteral("SELECT \"Change Date\" FROM audit")).toDateTime(),
                 QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59, 999)));
        // Passing nullptr puts back a server clock other than the fixed one.
        dm.SetServerClock(nullptr);
        QVERIFY(&dm.ServerClock() != &serverClock);
    }

    // The session is given a statement timeout and keepalives, and a session
    // that no longer answers is found out and opened anew.
    void sessionLimits()
    {
        TdcTevixDataServices &dm = module();
        // A timeout of 7 seconds is what the server then shows as "7s".
        dm.SessionSettings().StatementTimeoutSeconds = 7;
        QVERIFY(dm.OpenDataConnection(alias));
        QSqlQuery q(dm.DataConnection().Connection());
        QVERIFY(q.exec(QStringLiteral("SHOW statement_timeout")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("7s"));
        // Finishing the query releases its result before the connect options are read.
        q.finish();
        // The keepalive and user-timeout settings travel in the connect options, not as session
        // settings.
        const QString options = dm.SessionSettings().ParamsFor(alias).ConnectOptions;
        QVERIFY2(options.contains(QStringLiteral("keepalives=1")) && options.contains(QStringLiteral("tcp_user_timeout=")),
                 qPrintable(options));
        // A new settings object defaults to a 120-second statement timeout.
        QCOMPARE(TPracticeSessionSettings().StatementTimeoutSeconds, 120);
    }

    // The settings that only make a dead connection end sooner are made
    // after the login: on a server that takes them, the session, both
    // databases and the edit-lock session hold what the earlier version's
    // login gave them.
    void sessionSettingsAsTheEarlierLoginGave()
    {
        TdcTevixDataServices &dm = module();
        QVERIFY(dm.OpenDataConnection(alias));
        // An edit outside a transaction holds its row on the edit-lock session.
        dm.SetAppOptionString(QStringLiteral("Probe"), QStringLiteral("1"));
        dm.SetAppOptionString(QStringLiteral("Probe"), QStringLiteral("2"));
        const QSqlDatabase locks =
            QSqlDatabase::database(dm.DataConnection().ConnectionName() + QStringLiteral("-edit-locks"), false);
        QVERIFY(locks.isOpen());

        // A separate database logs in the way the earlier version did, with every setting in the
        // startup options.
        TDatabase earlier(std::make_unique<TPostgresDialect>(), QStringLiteral("earlier login"));
        earlier.Open(earlierLogin(dm.SessionSettings(), alias));
        // Each of the four connections must show all eight settings exactly as the earlier login
        // does.
        for (const QSqlDatabase &connection : {dm.DataSession().Connection(), dm.DataConnection().Connection(),
                                               dm.SystemDataConnection().Connection(), locks})
            for (const QString &setting : sessionSettings)
                QCOMPARE(show(connection, setting), show(earlier.Connection(), setting));
        // Not the server's defaults.
        QCOMPARE(show(earlier.Connection(), QStringLiteral("client_connection_check_interval")), QStringLiteral("10s"));
        QCOMPARE(show(earlier.Connection(), QStringLiteral("idle_in_transaction_session_timeout")), QStringLiteral("1min"));
        QCOMPARE(show(earlier.Connection(), QStringLiteral("tcp_keepalives_idle")), QStringLiteral("20"));
    }

    // A server that cannot take client_connection_check_interval (a
    // platform that cannot look at a client's socket) refuses the earlier
    // version's login outright; the module logs in, goes on without that
    // setting with the others in effect, and asks a server for a refused
    // setting once.
    void refusedSettingIsLeftOut()
    {
        // The proxy stands between the module and the server and refuses the named setting, both
        // at login and as a statement.
        RefusingServerProxy proxy(server->Host(), server->Port(), QStringLiteral("client_connection_check_interval"));
        TdcTevixDataServices &dm = module();
        dm.SessionSettings().RemotePort = proxy.Port();
        try {
            TDatabase earlier(std::make_unique<TPostgresDialect>(), QStringLiteral("earlier login"));
            earlier.Open(earlierLogin(dm.SessionSettings(), alias));
            QFAIL("the refusing server let the earlier login in");
        } catch (const EDatabaseError &e) {
            QVERIFY2(e.message().contains(proxy.Message()), qPrintable(e.message()));
        }
        // The earlier login is refused once, because it carries the setting at startup.
        QCOMPARE(proxy.RefusedLogins(), 1);

        QVERIFY(dm.OpenDataConnection(alias));
        // The refused setting stays at "0" on every connection, while the other settings still
        // take effect.
        for (TDatabase *db : {&dm.DataSession(), &dm.DataConnection(), &dm.SystemDataConnection()}) {
            const QSqlDatabase c = db->Connection();
            QCOMPARE(show(c, QStringLiteral("client_connection_check_interval")), QStringLiteral("0"));
            QCOMPARE(show(c, QStringLiteral("idle_in_transaction_session_timeout")), QStringLiteral("1min"));
            QCOMPARE(show(c, QStringLiteral("tcp_keepalives_idle")), QStringLiteral("20"));
            QCOMPARE(show(c, QStringLiteral("tcp_keepalives_count")), QStringLiteral("3"));
            QCOMPARE(show(c, QStringLiteral("tcp_user_timeout")), QStringLiteral("60000"));
            QCOMPARE(show(c, QStringLiteral("statement_timeout")), QStringLiteral("2min"));
        }
        // The first login asked for all of them at once and then for that
        // one alone; the later ones no longer ask for it.
        QCOMPARE(proxy.RefusedStatements(), 2);
        // What was refused is remembered across a closed session: the reopen asks for it no more,
        // and the proxy's counts stay the same.
        dm.CloseDBSession();
        QVERIFY(dm.OpenDataConnection(alias));
        QCOMPARE(proxy.RefusedStatements(), 2);
        QCOMPARE(proxy.RefusedLogins(), 1);
        dm.CloseDBSession();
    }

    // A session ended under the program (a server restart, a killed
    // backend): the next call says the connection was lost, and the next
    // open works.
    void sessionLostUnderneath()
    {
        RecordingPrompt prompt;
        TdcTevixDataServices &dm = module();
        QVERIFY(dm.OpenDataConnection(alias));
        // The session connection's server process is ended from another database, as a killed
        // backend would be.
        const qint64 pid = backendPid(dm.DataSession());
        QVERIFY(pid > 0);
        server->Exec(QStringLiteral("postgres"), QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid));
        try {
            // The next call notices the lost connection and throws with the lost-connection text.
            dm.GetServerDateTime();
            QFAIL("a lost session read the server clock");
        } catch (const EDatabaseError &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("The connection to the practice database server was lost")),
                     qPrintable(e.message()));
        }
        // The next open replaces the dead session, as the new process id shows.
        QVERIFY(dm.OpenDataConnection(alias));
        QVERIFY(backendPid(dm.DataSession()) != pid);
        QVERIFY(dm.GetServerDateTime() > 0);

        // The server restarted without this program noticing: the next open
        // finds the session dead and opens it anew.
        const qint64 second = backendPid(dm.DataSession());
        // After a restart, the open finds the old session dead without any earlier call noticing
        // it.
        server->Restart();
        QVERIFY(dm.OpenDataConnection(alias));
        QVERIFY(backendPid(dm.DataSession()) != second);
        QVERIFY(dm.GetServerDateTime() > 0);

        // The practice database's own connection lost: the option read says
        // so, both databases are disconnected, and the next open works.
        dm.SetAppOptionString(QStringLiteral("Default Encounter Template"), QStringLiteral("All Fields"));
        server->Exec(QStringLiteral("postgres"),
                     QStringLiteral("SELECT pg_terminate_backend(%1)").arg(backendPid(dm.DataConnection())));
        try {
            dm.GetAppOptionString(QStringLiteral("Default Encounter Template"));
            QFAIL("an option was read over a lost connection");
        } catch (const EDatabaseError &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("The connection to the practice database server was lost")),
                     qPrintable(e.message()));
        }
        // A lost practice connection leaves it closed and the options table inactive until the
        // next open.
        QVERIFY(!dm.DataConnection().IsOpen());
        QVERIFY(!dm.tblProgramOptions.Active());
        QVERIFY(dm.OpenDataConnection(alias));
        QCOMPARE(dm.GetAppOptionString(QStringLiteral("Default Encounter Template")), QStringLiteral("All Fields"));
        // None of the lost connections showed any prompt.
        QVERIFY(prompt.all.isEmpty());
    }

    // A stopped server process answers nothing, not even a cancel: the call
    // ends with a clear error soon after the statement timeout.
    void stalledServerEndsTheCall()
    {
        TdcTevixDataServices &dm = module();
        // A one-second statement timeout keeps the stalled call short.
        dm.SessionSettings().StatementTimeoutSeconds = 1;
        QVERIFY(dm.OpenDataConnection(alias));
        const qint64 pid = backendPid(dm.DataSession());
        QVERIFY(pid > 0);
        // SIGSTOP freezes the backend so it answers nothing. SIGCONT resumes it right after timing
        // and before any assertion, so a failed check does not leave the server process stopped.
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        QElapsedTimer timer;
        timer.start();
        QString text;
        try {
            dm.GetServerDateTime();
        } catch (const EDatabaseError &e) {
            text = e.message();
        }
        const qint64 elapsed = timer.elapsed();
        ::kill(pid_t(pid), SIGCONT);
        QCOMPARE(text, QStringLiteral("The practice database server did not answer within 2 seconds"));
        // The call must end in at least 1.5 seconds and under 10, so neither an instant failure
        // nor an endless wait passes.
        QVERIFY2(elapsed >= 1500 && elapsed < 10000, qPrintable(QString::number(elapsed)));
        QVERIFY(dm.OpenDataConnection(alias));
        QVERIFY(dm.GetServerDateTime() > 0);

        // The same for the practice database's own connection.
        const qint64 data = backendPid(dm.DataConnection());
        // Now the practice database's own backend is frozen instead of the session's.
        QCOMPARE(::kill(pid_t(data), SIGSTOP), 0);
        text.clear();
        try {
            dm.GetAppOptionString(QStringLiteral("Default Encounter Template"));
        } catch (const EDatabaseError &e) {
            text = e.message();
        }
        ::kill(pid_t(data), SIGCONT);
        QCOMPARE(text, QStringLiteral("The practice database server did not answer within 2 seconds"));
        // The stalled practice connection is closed, and the next open brings it back.
        QVERIFY(!dm.DataConnection().IsOpen());
        QVERIFY(dm.OpenDataConnection(alias));
        // Nothing was stored in this test's database, so the option reads as empty.
        QCOMPARE(dm.GetAppOptionString(QStringLiteral("Default Encounter Template")), QString());
    }

    // The conversion on both sides of daylight-saving changes.
    void utcToLocalAcrossDaylightSaving_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("utc");
        QTest::addColumn<QDateTime>("local");
        // The values are built in UTC only to carry their fields. The test rebuilds TDateTime
        // values from the fields, so the zone tag plays no part.
        auto dt = [](int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
        };
        // New York is UTC-5 before the spring change and UTC-4 after it. So 06:59:59.999 becomes
        // 01:59:59.999, and 07:00 becomes 03:00; 2:00 to 3:00 local never appears.
        QTest::newRow("NY before spring") << QByteArray("America/New_York") << dt(2024, 3, 10, 6, 59, 59, 999) << dt(2024, 3, 10, 1, 59, 59, 999);
        QTest::newRow("NY after spring") << QByteArray("America/New_York") << dt(2024, 3, 10, 7, 0) << dt(2024, 3, 10, 3, 0);
        // On the November change, 05:30 UTC at -4 and 06:30 UTC at -5 both give 01:30 local.
        QTest::newRow("NY first 1:30") << QByteArray("America/New_York") << dt(2024, 11, 3, 5, 30) << dt(2024, 11, 3, 1, 30);
        QTest::newRow("NY second 1:30") << QByteArray("America/New_York") << dt(2024, 11, 3, 6, 30) << dt(2024, 11, 3, 1, 30);
        QTest::newRow("NY winter") << QByteArray("America/New_York") << dt(2024, 1, 15, 12, 0) << dt(2024, 1, 15, 7, 0);
        // Berlin moves from +1 to +2, so 00:59 UTC gives 01:59 and 01:00 UTC gives 03:00.
        QTest::newRow("Berlin before") << QByteArray("Europe/Berlin") << dt(2024, 3, 31, 0, 59) << dt(2024, 3, 31, 1, 59);
        QTest::newRow("Berlin after") << QByteArray("Europe/Berlin") << dt(2024, 3, 31, 1, 0) << dt(2024, 3, 31, 3, 0);
        // Sydney moves from +11 to +10, so 15:59:59 gives 02:59:59 the next day, and 16:00 gives
        // 02:00.
        QTest::newRow("Sydney summer ends") << QByteArray("Australia/Sydney") << dt(2024, 4, 6, 15, 59, 59) << dt(2024, 4, 7, 2, 59, 59);
        QTest::newRow("Sydney winter") << QByteArray("Australia/Sydney") << dt(2024, 4, 6, 16, 0) << dt(2024, 4, 7, 2, 0);
        // At +13:45, 10:15 UTC on 31 December becomes midnight of the new year, which tests the
        // change of year and day.
        QTest::newRow("year end") << QByteArray("Pacific/Chatham") << dt(2024, 12, 31, 10, 15) << dt(2025, 1, 1, 0, 0);
    }

    void utcToLocalAcrossDaylightSaving()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, utc);
        QFETCH(QDateTime, local);
        const ZoneScope scope(zone);
        const TDateTime in = EncodeDateTime(utc.date().year(), utc.date().month(), utc.date().day(), utc.time().hour(),
                                            utc.time().minute(), utc.time().second(), utc.time().msec());
        const TDateTime expected = EncodeDateTime(local.date().year(), local.date().month(), local.date().day(),
                                                  local.time().hour(), local.time().minute(), local.time().second(),
                                                  local.time().msec());
        // Only the field values are compared, so the result must equal the local wall-clock time
        // in the set zone.
        QCOMPARE(UtcToLocalDateTime(in), expected);
    }

    void programOptions()
    {
        TdcTevixDataServices &dm = module();
        QVERIFY(dm.OpenDataConnection(alias));
        // A missing option reads as empty or as the given default, and DoesPropertyExist is false
        // for it.
        QCOMPARE(dm.GetAppOptionString(QStringLiteral("Default Encounter Template")), QString());
        QVERIFY(!dm.DoesPropertyExist(QStringLiteral("Default Encounter Template")));
        QCOMPARE(dm.GetAppOptionBoolean(QStringLiteral("Nothing"), true), true);
        QCOMPARE(dm.GetAppOptionInteger(QStringLiteral("Nothing")), 0);
        QCOMPARE(dm.GetAppOptionCurrency(QStringLiteral("Nothing")), Currency());
        QCOMPARE(dm.GetAppOptionDateTime(QStringLiteral("Nothing")), 0.0);

        dm.SetAppOptionString(QStringLiteral("Default Encounter Template"), QStringLiteral("Physical Therapy"));
        // Property names ignore letter case: a lowercase read finds the row, and an uppercase
        // write updates it, leaving one row.
        QCOMPARE(dm.GetAppOptionString(QStringLiteral("default encounter template")), QStringLiteral("Physical Therapy"));
        dm.SetAppOptionString(QStringLiteral("DEFAULT ENCOUNTER TEMPLATE"), QStringLiteral("All Fields"));
        QCOMPARE(server->Value(alias, QStringLiteral("SELECT count(*) FROM programoptions")).toInt(), 1);
        QCOMPARE(dm.GetAppOptionString(QStringLiteral("Default Encounter Template")), QStringLiteral("All Fields"));

        dm.SetAppOptionBoolean(QStringLiteral("Flag"), true);
        // True is stored as "T". A lowercase "t" written by other code still reads as true.
        QCOMPARE(server->Value(alias, QStringLiteral("SELECT \"Value\" FROM programoptions WHERE \"Property\" = 'Flag'")).toString(),
                 QStringLiteral("T"));
        QVERIFY(dm.GetAppOptionBoolean(QStringLiteral("Flag"), false));
        server->Exec(alias, QStringLiteral("UPDATE programoptions SET \"Value\" = 't' WHERE \"Property\" = 'Flag'"));
        QVERIFY(dm.GetAppOptionBoolean(QStringLiteral("Flag"), false));
        dm.SetAppOptionBoolean(QStringLiteral("Flag"), false);
        QVERIFY(!dm.GetAppOptionBoolean(QStringLiteral("Flag"), true));

        dm.SetAppOptionInteger(QStringLiteral("Count"), -42);
        QCOMPARE(dm.GetAppOptionInteger(QStringLiteral("Count")), -42);
        dm.SetAppOptionCurrency(QStringLiteral("Fee"), Currency::fromString(QStringLiteral("12.3456")));
        QCOMPARE(dm.GetAppOptionCurrency(QStringLiteral("Fee")), Currency::fromString(QStringLiteral("12.3456")));
        // Floating-point text another program wrote reads as money.
        server->Exec(alias, QStringLiteral("UPDATE programoptions SET \"Value\" = '1.5E2' WHERE \"Property\" = 'Fee'"));
        QCOMPARE(dm.GetAppOptionCurrency(QStringLiteral("Fee")), Currency::fromUnits(1500000));
        // The practice field holds 30 characters: a longer name is refused, not cut.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, dm.SetAppOptionString(QString(31, u'n'), QStringLiteral("x")));
        QCOMPARE(dm.tblProgramOptions.State(), TDataSetState::Browse);
        const TDateTime when = EncodeDateTime(2024, 3, 10, 2, 30, 0, 5);
        // A time with 5 milliseconds comes back exactly as written.
        dm.SetAppOptionDateTime(QStringLiteral("When"), when);
        QCOMPARE(dm.GetAppOptionDateTime(QStringLiteral("When")), when);
        dm.SetAppOptionString(QStringLiteral("Count"), QStringLiteral("many"));
        // Reading text that is not a number as an integer throws EConvertError rather than giving
        // a default.
        QVERIFY_THROWS_EXCEPTION(EConvertError, dm.GetAppOptionInteger(QStringLiteral("Count")));
    }

    // An option row another session holds: the edit is abandoned with the box.
    void lockedOptionShowsTheInUseBox()
    {
        TdcTevixDataServices &dm = module();
        QVERIFY(dm.OpenDataConnection(alias));
        dm.SetAppOptionString(QStringLiteral("Default Encounter Template"), QStringLiteral("All Fields"));
        // A second connection edits the same row and so holds it. The module's write then meets
        // that row in use.
        auto other = server->Connect(alias);
        TTable theirs(*other, QStringLiteral("ProgramOptions"), QStringLiteral("By Property"));
        theirs.Open();
        QVERIFY(theirs.FindKey({QStringLiteral("Default Encounter Template")}));
        theirs.Edit();
        RecordingPrompt prompt;
        dm.SetAppOptionString(QStringLiteral("Default Encounter Template"), QStringLiteral("Other"));
        // The edit is given up with this warning and the table is left in Browse. After the other
        // edit is cancelled, the old value is still there.
        QCOMPARE(prompt.warnings,
                 QStringList{QStringLiteral("The program setting you are trying to edit is currently in use by another user.\r\r")});
        QCOMPARE(dm.tblProgramOptions.State(), TDataSetState::Browse);
        theirs.Cancel();
        QCOMPARE(dm.GetAppOptionString(QStringLiteral("Default Encounter Template")), QStringLiteral("All Fields"));
    }

    void tableEditErrorBoxes_data()
    {
        // Action 1 is edit, 2 is delete and 3 anything else, as the warnings show. Kinds are
        // stored as int for the test column and cast back in the test.
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("error");
        const int locked = int(EDatabaseError::Kind::RecordLocked);
        const int changed = int(EDatabaseError::Kind::RecordChanged);
        const int general = int(EDatabaseError::Kind::General);
        QTest::newRow("locked, edit") << 1 << locked << "The patient you are trying to edit is currently in use by another user.\r\r" << "";
        QTest::newRow("locked, delete") << 2 << locked << "The patient you are trying to delete is currently in use by another user.\r\r" << "";
        QTest::newRow("locked, other") << 3 << locked << "The patient you are trying to do something with is currently in use by another user.\r\r" << "";
        QTest::newRow("changed, edit") << 1 << changed << "The patient you are trying to edit was deleted (or changed) by another user." << "";
        // A lock wait that ran out, or a deadlock, is another user's row too.
        QTest::newRow("lock wait ran out, edit") << 1 << int(EDatabaseError::Kind::LockTimeout)
                                                 << "The patient you are trying to edit is currently in use by another user.\r\r" << "";
        QTest::newRow("deadlock, delete") << 2 << int(EDatabaseError::Kind::SerializationFailure)
                                          << "The patient you are trying to delete is currently in use by another user.\r\r" << "";
        // A general engine error gives no warning; its message is shown as an error instead.
        QTest::newRow("other engine error") << 1 << general << "" << "disk full";
    }

    void tableEditErrorBoxes()
    {
        QFETCH(int, action);
        QFETCH(int, kind);
        QFETCH(QString, warning);
        QFETCH(QString, error);
        RecordingPrompt prompt;
        TdcTevixDataServices &dm = module();
        dm.TableEditError(action, QStringLiteral("patient"), nullptr,
                          EDatabaseError(QStringLiteral("disk full"), EDatabaseError::Kind(kind)));
        QCOMPARE(prompt.warnings, warning.isEmpty() ? QStringList() : QStringList{warning});
        QCOMPARE(prompt.errors, error.isEmpty() ? QStringList() : QStringList{error});
        prompt.clear();
        // An exception that is not a database error is shown as an error with its own text.
        dm.TableEditError(1, QStringLiteral("patient"), nullptr, std::runtime_error("plain failure"));
        QCOMPARE(prompt.errors, QStringList{QStringLiteral("plain failure")});
    }

    void auditRecords()
    {
        TdcTevixDataServices &dm = module();
        QVERIFY(dm.OpenDataConnection(alias));
        // The leap day and the 765 milliseconds test that the stored date keeps each part of the
        // server clock's value.
        FixedClock serverClock(EncodeDateTime(2024, 2, 29, 23, 59, 58, 765));
        SetClock(nullptr);
        dm.SetServerClock(&serverClock);
        dm.WriteAuditRecord(TAuditType::autChange, QStringLiteral("Patient"), QStringLiteral("SMITJO"), QStringLiteral("Imported"));
        dm.WriteAuditRecord(TAuditType::autOverride, QStringLiteral("Encounter"), QStringLiteral("12"), QString());
        // Reading in Number order makes the first row the first record written, numbered 1.
        TTable audit(dm.DataConnection(), QStringLiteral("Audit"), QStringLiteral("By Number"));
        audit.Open();
        QCOMPARE(audit.RecordCount(), 2);
        QCOMPARE(audit.FieldByName(QStringLiteral("Number")).AsInteger(), 1);
        QCOMPARE(audit.FieldByName(QStringLiteral("Type")).AsString(), QStringLiteral("Change"));
        QCOMPARE(audit.FieldByName(QStringLiteral("Table")).AsString(), QStringLiteral("Patient"));
        QCOMPARE(audit.FieldByName(QStringLiteral("Item ID")).AsString(), QStringLiteral("SMITJO"));
        // The description starts with the program line and CR LF, followed by the caller's text;
        // an empty text leaves just the prefix.
        QCOMPARE(audit.FieldByName(QStringLiteral("Description")).AsString(), QStringLiteral("Program: Tevix Link\r\nImported"));
        QCOMPARE(audit.FieldByName(QStringLiteral("Change Date")).AsDateTime(), EncodeDateTime(2024, 2, 29, 23, 59, 58, 765));
        audit.Next();
        QCOMPARE(audit.FieldByName(QStringLiteral("Type")).AsString(), QStringLiteral("Override"));
        QCOMPARE(audit.FieldByName(QStringLiteral("Description")).AsString(), QStringLiteral("Program: Tevix Link\r\n"));
    }

    void companyName()
    {
        TdcTevixDataServices &dm = module();
        QVERIFY(dm.OpenDataConnection(alias));
        // With no company row, a placeholder is returned, and the company table is not left open.
        QCOMPARE(dm.GetCompanyName(), QStringLiteral("<Practice Name Not Set Up>"));
        QVERIFY(!dm.tblCompany.Active());
        server->Exec(alias, QStringLiteral("INSERT INTO company (\"Name\") VALUES ('Riverside Physical Therapy')"));
        // A row added directly on the server is seen by the next read, so the name is not kept
        // from the first call.
        QCOMPARE(dm.CompanyName(), QStringLiteral("Riverside Physical Therapy"));
        QVERIFY(!dm.tblCompany.Active());
        dm.CloseDBSession();
        // With the session closed, reading the company name throws.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, dm.GetCompanyName());
    }

    void workstationOptions()
    {
        TdcTevixDataServices &dm = module();
        // The file is removed first, so the first reads show the defaults.
        QFile::remove(TdcTevixDataServices::WorkstationOptionsFile());
        QCOMPARE(dm.GetWSOptionInteger(QStringLiteral("Grid Height"), 7), 7);
        QCOMPARE(dm.GetWSOptionString(QStringLiteral("Last Partner"), QStringLiteral("none")), QStringLiteral("none"));
        dm.SetWSOptionInteger(QStringLiteral("Grid Height"), 240);
        dm.SetWSOptionString(QStringLiteral("Last Partner"), QStringLiteral("ABC"));
        // The workstation file lies under the TEVIX_LINK_HOME directory.
        QVERIFY(TdcTevixDataServices::WorkstationOptionsFile().startsWith(qEnvironmentVariable("TEVIX_LINK_HOME")));
        // Freeing and recreating the module shows that the values come back from the file, not
        // from memory.
        TdcTevixDataServices::FreeInstance();
        TdcTevixDataServices &again = module();
        QCOMPARE(again.GetWSOptionInteger(QStringLiteral("Grid Height"), 7), 240);
        QCOMPARE(again.GetWSOptionString(QStringLiteral("Last Partner"), QString()), QStringLiteral("ABC"));
        // A stored value that is not a number reads as the integer default, where
        // GetAppOptionInteger throws.
        QCOMPARE(again.GetWSOptionInteger(QStringLiteral("Last Partner"), 7), 7);
    }
};

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this source file.
QTEST_GUILESS_MAIN(TestPracticeData)
#include "tst_practicedata.moc"
