/*
 * Starts, drives and stops the single throw-away PostgreSQL server a test program shares, through
 * the practice-server Python script and pg_ctl. Instance creates it on first use and registers its
 * shutdown at program exit. Start picks a port from the process id, has the script build the
 * cluster in a fresh folder, and reads the port back from that folder's server.json. Superuser
 * statements each run over a short-lived QPSQL connection, while Connect hands out cursor-layer
 * connections. Restart, StopImmediately and StartAgain call pg_ctl on the same data folder, with a
 * "paused" marker set while the server is down.
 */
#include "PracticeTestServer.h"
#include "data/PostgresDialect.h"
#include "data/PracticeSchema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Holds at most one server. Shutdown empties it and the next Instance call starts a new one.
std::unique_ptr<PracticeTestServer> g_server;
// Read only by Start, so a change takes effect on the next server started.
QStringList g_extraListen;
// Keeps the exit hooks from being added again for each server started in one program.
bool g_cleanupRegistered = false;
// The script's exit code for a port taken before it could bind; Start then tries the next
// candidate.
constexpr int ExitPortInUse = 3;

void shutdownAtExit()
{
    PracticeTestServer::Shutdown();
}

// Doubles embedded double quotes and wraps the name, e.g. Practice 1 becomes "Practice 1" and a"b
// becomes "a""b".
QString quoteIdent(const QString &name)
{
    QString s = name;
    s.replace(u'"', QStringLiteral("\"\""));
    return u'"' + s + u'"';
}

// Doubles single quotes and wraps the text, e.g. O'Neil becomes 'O''Neil'.
QString quoteLiteral(const QString &text)
{
    QString s = text;
    s.replace(u'\'', QStringLiteral("''"));
    return u'\'' + s + u'\'';
}

// Runs a program with stdin from /dev/null and stdout and stderr into outFd;
// the exit code, -1 when it did not exit normally. Raises when it cannot start.
int runProgram(const QStringList &args, int outFd)
{
    // The strings must outlive argv, whose pointers point into them until execvp replaces the
    // child.
    std::vector<std::string> argStore;
    for (const QString &a : args)
        argStore.push_back(a.toStdString());
    std::vector<char *> argv;
    for (std::string &a : argStore)
        argv.push_back(a.data());
    // execvp requires the argument list to end with a null pointer.
    argv.push_back(nullptr);
    const int nullFd = open("/dev/null", O_RDONLY);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(nullFd, 0);
        dup2(outFd, 1);
        dup2(outFd, 2);
        // execvp searches PATH when the program name has no slash.
        execvp(argv[0], argv.data());
        // _exit skips the parent's atexit handlers in the child, which would otherwise run
        // shutdownAtExit and stop the shared server.
        _exit(127);
    }
    close(nullFd);
    int status = 0;
    // A signal can interrupt waitpid; it is retried until the child's status is collected.
    if (pid > 0)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    // A failed fork raises only after /dev/null is closed.
    if (pid < 0)
        throw Exception(QStringLiteral("cannot start %1").arg(args.value(0)));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the stand-in script with its output collected in a file, so that no
// process it leaves behind holds the test program's own output pipes.
int runScript(const QStringList &args, QString *output)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        throw Exception(QStringLiteral("python3 not found"));
    // mkstemp replaces the X's in this buffer, so outPath names the file it made.
    char outPath[] = "/tmp/tevix-pg-out-XXXXXX";
    const int outFd = mkstemp(outPath);
    if (outFd < 0)
        throw Exception(QStringLiteral("cannot make a temporary file"));
    int code = -1;
    // If the program cannot start, the temporary file is closed and removed before the exception
    // is passed on.
    try {
        code = runProgram(QStringList{python, PracticeTestServer::ScriptPath()} + args, outFd);
    } catch (...) {
        close(outFd);
        QFile::remove(QString::fromLocal8Bit(outPath));
        throw;
    }
    close(outFd);
    QFile file(QString::fromLocal8Bit(outPath));
    // Output is read only when the caller asks for it; the file is removed either way.
    if (output && file.open(QIODevice::ReadOnly))
        *output = QString::fromUtf8(file.readAll());
    file.remove();
    return code;
}

// Listening succeeds only on a free port. The probe is closed at once so the script can bind it; a
// port taken in between is reported as ExitPortInUse.
bool portFree(int port)
{
    QTcpServer probe;
    const bool ok = probe.listen(QHostAddress::LocalHost, quint16(port));
    probe.close();
    return ok;
}

// A plain connection for statements the cursor layer does not run (CREATE DATABASE).
class SuperConnection {
public:
    // A random suffix gives each connection its own name in Qt's connection registry, so two
    // SuperConnections never share one.
    SuperConnection(const PracticeTestServer &server, const QString &database)
        : m_name(QStringLiteral("tevix-test-super-%1").arg(QRandomGenerator::global()->generate()))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        db.setHostName(server.Host());
        db.setPort(server.Port());
        db.setUserName(server.SuperUser());
        db.setPassword(server.SuperPassword());
        db.setDatabaseName(database);
        // connect_timeout is libpq's limit in seconds for establishing the connection.
        db.setConnectOptions(QStringLiteral("connect_timeout=10"));
        if (!db.open())
            throw EDatabaseError(db.lastError().text());
    }
    // Closes and then unregisters the connection. Callers declare their QSqlQuery after the
    // SuperConnection, so the query is destroyed first.
    ~SuperConnection()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

private:
    QString m_name;
};

} // namespace

// TEVIX_SOURCE_DIR, when set, overrides the script path built into the program.
QString PracticeTestServer::ScriptPath()
{
    const QString source = qEnvironmentVariable("TEVIX_SOURCE_DIR");
    if (!source.isEmpty())
        return source + QStringLiteral("/tools/practice-server/practice-server");
    return QStringLiteral(TEVIX_PRACTICE_SERVER_SCRIPT);
}

PracticeTestServer &PracticeTestServer::Instance()
{
    if (!g_server) {
        // The server is stored only once Start has succeeded. If Start raises, g_server stays
        // empty and the next call tries again.
        std::unique_ptr<PracticeTestServer> server(new PracticeTestServer());
        server->Start();
        g_server = std::move(server);
        if (!g_cleanupRegistered) {
            g_cleanupRegistered = true;
            // The post routine needs an application object. The atexit hook covers programs
            // without one, and a second shutdown finds g_server empty and does nothing.
            if (QCoreApplication::instance())
                qAddPostRoutine(shutdownAtExit);
            std::atexit(shutdownAtExit);
        }
    }
    return *g_server;
}

void PracticeTestServer::SetExtraListenAddresses(const QStringList &addresses)
{
    g_extraListen = addresses;
}

void PracticeTestServer::Shutdown()
{
    g_server.reset();
}

PracticeTestServer::~PracticeTestServer()
{
    Stop();
}

void PracticeTestServer::Start()
{
    const qint64 pid = QCoreApplication::applicationPid();
    // One schema file per process; it is given to the script on every attempt.
    const QString schemaFile = QDir::tempPath() + QStringLiteral("/tevix-pg-%1-schema.sql").arg(pid);
    {
        QFile f(schemaFile);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw Exception(QStringLiteral("cannot write %1").arg(schemaFile));
        f.write(PracticeSchema::CreateSql().toUtf8());
    }
    m_superUser = QStringLiteral("postgres");
    // A fresh random password per server: "t" followed by a 64-bit number in hex.
    m_superPassword = QStringLiteral("t%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    QString lastOutput;
    // Test programs run side by side: the port comes from the process id, and
    // the next candidate is tried while one is taken.
    for (int attempt = 0; attempt < 25; ++attempt) {
        // Gives ports 15000..29999. For pid 1234, attempt 0 gives 1234 × 7919 = 9772046, which mod
        // 15000 is 7046, so port 22046. Attempt 1 adds 1009, giving port 23055.
        const int port = 15000 + int((pid * 7919 + attempt * 1009) % 15000);
        if (!portFree(port))
            continue;
        // A random suffix gives each attempt its own folder, even within one process.
        const QString folder = QDir::tempPath()
            + QStringLiteral("/tevix-pg-%1-%2").arg(pid).arg(QRandomGenerator::global()->generate() % 1000000);
        QString output;
        QStringList args{QStringLiteral("start"), folder, QStringLiteral("--port"), QString::number(port),
                         QStringLiteral("--host"), m_host, QStringLiteral("--owner-pid"),
                         QString::number(pid), QStringLiteral("--superuser-password"), m_superPassword,
                         QStringLiteral("--schema"), schemaFile};
        for (const QString &address : g_extraListen)
            args << QStringLiteral("--listen") << address;
        const int code = runScript(args, &output);
        lastOutput = output;
        // A taken port leaves the schema file in place for the next attempt.
        if (code == ExitPortInUse)
            continue;
        // The schema file is no longer needed once the script has finished, whether it succeeded
        // or failed.
        QFile::remove(schemaFile);
        if (code != 0)
            throw Exception(QStringLiteral("The practice server did not start (%1): %2").arg(code).arg(output));
        QFile state(folder + QStringLiteral("/server.json"));
        if (!state.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("The practice server left no state: %1").arg(output));
        const QJsonObject o = QJsonDocument::fromJson(state.readAll()).object();
        // The port is taken from the script's state file, not from the candidate that was passed
        // in.
        m_port = o.value(QStringLiteral("port")).toInt();
        m_folder = folder;
        // Stop runs the script only when this is set.
        m_running = true;
        return;
    }
    QFile::remove(schemaFile);
    throw Exception(QStringLiteral("No free port for the practice server: %1").arg(lastOutput));
}

void PracticeTestServer::Stop()
{
    if (!m_running)
        return;
    // Cleared first, so a later call does nothing even if the script fails.
    m_running = false;
    try {
        // Stop runs from the destructor, where an exception escaping would end the program, so
        // failures are swallowed.
        runScript({QStringLiteral("stop"), m_folder}, nullptr);
    } catch (...) {
        // The watcher removes what is left.
    }
}

TPracticeSessionSettings PracticeTestServer::SessionSettings() const
{
    TPracticeSessionSettings s;
    s.RemoteAddress = m_host;
    s.RemotePort = m_port;
    s.AdminPort = m_port; // one port serves data and administration logins here
    return s;
}

QString PracticeTestServer::CreatePracticeDatabase(const QString &name, const QStringList &withoutTables)
{
    // Unnamed databases are numbered per server: "Practice 1", "Practice 2" and so on.
    const QString db = name.isEmpty() ? QStringLiteral("Practice %1").arg(++m_databaseCounter) : name;
    Exec(QStringLiteral("postgres"),
         QStringLiteral("CREATE DATABASE %1 TEMPLATE %2").arg(quoteIdent(db), quoteIdent(QStringLiteral("TVX Practice Template"))));
    Exec(QStringLiteral("postgres"), QStringLiteral("COMMENT ON DATABASE %1 IS %2")
                                         .arg(quoteIdent(db), quoteLiteral(PracticeSchema::PracticeDescription)));
    // Table names are mapped to the server's names by the dialect before being dropped.
    for (const QString &table : withoutTables)
        Exec(db, QStringLiteral("DROP TABLE %1").arg(quoteIdent(TPostgresDialect::ServerTableName(table))));
    return db;
}

QString PracticeTestServer::CreatePracticeDatabaseWithLocale(const QString &locale)
{
    const QString db = QStringLiteral("Practice %1").arg(++m_databaseCounter);
    // PostgreSQL accepts a locale that differs from the template's only when copying template0.
    // The locale clause is inserted as given, without quoting.
    Exec(QStringLiteral("postgres"),
         QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8' %2").arg(quoteIdent(db), locale));
    Exec(QStringLiteral("postgres"), QStringLiteral("COMMENT ON DATABASE %1 IS %2")
                                         .arg(quoteIdent(db), quoteLiteral(PracticeSchema::PracticeDescription)));
    // The schema is created here as the superuser, so the data login is granted rights on its
    // tables, sequences and schema explicitly.
    const QString user = quoteIdent(SessionSettings().RemoteUser);
    Exec(db, PracticeSchema::CreateSql()
                 + QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO %1;\n"
                                  "GRANT USAGE, SELECT, UPDATE ON ALL SEQUENCES IN SCHEMA public TO %1;\n"
                                  "GRANT CREATE ON SCHEMA public TO %1;\n")
                       .arg(user));
    return db;
}

void PracticeTestServer::CreateDatabase(const QString &name, const QString &description)
{
    Exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(quoteIdent(name)));
    Exec(QStringLiteral("postgres"),
         QStringLiteral("COMMENT ON DATABASE %1 IS %2").arg(quoteIdent(name), quoteLiteral(description)));
}

void PracticeTestServer::DropDatabase(const QString &name)
{
    // IF EXISTS makes a missing database a no-op. FORCE ends the sessions still connected to it.
    Exec(QStringLiteral("postgres"), QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(quoteIdent(name)));
}

void PracticeTestServer::Exec(const QString &database, const QString &sql)
{
    // Each call opens and closes its own superuser connection to the named database.
    SuperConnection c(*this, database);
    QSqlQuery q(c.db());
    if (!q.exec(sql))
        throw EDatabaseError(q.lastError().text());
}

QVariant PracticeTestServer::Value(const QString &database, const QString &sql)
{
    SuperConnection c(*this, database);
    QSqlQuery q(c.db());
    if (!q.exec(sql))
        throw EDatabaseError(q.lastError().text());
    // Only the first row's first column is returned.
    return q.next() ? q.value(0) : QVariant();
}

std::unique_ptr<TDatabase> PracticeTestServer::Connect(const QString &database, bool superuser)
{
    auto db = std::make_unique<TDatabase>(std::make_unique<TPostgresDialect>());
    // Gives the new connection's catalogue the practice tables.
    PracticeSchema::AddTo(db->Catalog());
    TConnectionParams p = SessionSettings().ParamsFor(database);
    // The superuser replaces only the login and password; host, port and database stay those of
    // the session settings.
    if (superuser) {
        p.UserName = m_superUser;
        p.Password = m_superPassword;
    }
    db->Open(p);
    return db;
}

void PracticeTestServer::PgCtl(const QStringList &args, const QString &failure)
{
    QFile state(m_folder + QStringLiteral("/server.json"));
    if (!state.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("The practice server left no state"));
    // The folder's server.json also records the directory of the PostgreSQL programs the script
    // used.
    const QString bindir = QJsonDocument::fromJson(state.readAll()).object().value(QStringLiteral("bindir")).toString();
    QStringList cmd = QStringList{bindir + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_folder + QStringLiteral("/data"),
                                  QStringLiteral("-l"), m_folder + QStringLiteral("/restart.log")}
        + args;
    // PostgreSQL refuses to run as root.
    if (geteuid() == 0)
        cmd = QStringList{QStringLiteral("runuser"), QStringLiteral("-u"),
                          qEnvironmentVariable("PRACTICE_SERVER_OS_USER", QStringLiteral("postgres")), QStringLiteral("--")}
            + cmd;
    // No output pipe of this program is left to the restarted server.
    const int nullFd = open("/dev/null", O_WRONLY);
    // Output goes to /dev/null. A non-zero exit, or any abnormal end, raises with the caller's
    // text.
    const int code = runProgram(cmd, nullFd);
    close(nullFd);
    if (code != 0)
        throw Exception(failure);
}

void PracticeTestServer::Restart()
{
    // Fast mode ends open sessions. -w waits up to 30 seconds for the server to be back.
    PgCtl({QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("30"),
           QStringLiteral("restart")},
          QStringLiteral("The practice server did not restart"));
}

void PracticeTestServer::StopImmediately()
{
    // The folder's watcher keeps watching while the server is down.
    QFile paused(m_folder + QStringLiteral("/paused"));
    // The marker is written before the stop, so the server is already marked paused the moment it
    // goes down.
    if (!paused.open(QIODevice::WriteOnly))
        throw Exception(QStringLiteral("cannot mark the practice server paused"));
    paused.close();
    // Immediate mode stops without a clean shutdown and tells no session.
    PgCtl({QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("-t"),
           QStringLiteral("30"), QStringLiteral("stop")},
          QStringLiteral("The practice server did not stop"));
}

void PracticeTestServer::StartAgain()
{
    // Waits up to 60 seconds. The marker is removed only after pg_ctl reports success, because
    // PgCtl raises otherwise.
    PgCtl({QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")},
          QStringLiteral("The practice server did not start again"));
    QFile::remove(m_folder + QStringLiteral("/paused"));
}

QStringList PracticeTestServer::UnRegAppCalls()
{
    return UnRegAppColumn(QStringLiteral("Code"));
}

QStringList PracticeTestServer::UnRegAppAddresses()
{
    return UnRegAppColumn(QStringLiteral("Server Address"));
}

// The column name is quoted as an identifier. Rows come back in "Number" order from the system
// database.
QStringList PracticeTestServer::UnRegAppColumn(const QString &column)
{
    SuperConnection c(*this, SystemDatabaseName);
    QSqlQuery q(c.db());
    if (!q.exec(QStringLiteral("SELECT %1 FROM \"UnRegAppCalls\" ORDER BY \"Number\"").arg(quoteIdent(column))))
        throw EDatabaseError(q.lastError().text());
    QStringList values;
    while (q.next())
        values << q.value(0).toString();
    return values;
}
