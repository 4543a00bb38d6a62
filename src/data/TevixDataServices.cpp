/*
 * Holds the program's single data-services module: the session connection to the practice server,
 * the practice and system databases opened through it, and the ProgramOptions, Audit and Company
 * tables. It also holds the workstation settings in an INI file and the server clock.
 * TevixDataService creates the module on first use and frees it when the application ends.
 * OpenSession must succeed before OpenDataConnection opens the two databases. Practice calls go
 * through guarded, which arms a client deadline and, on a lost or silent connection, closes the
 * databases and raises a lost-connection error.
 */
#include "data/TevixDataServices.h"
#include "data/PostgresDialect.h"
#include "data/PracticeSchema.h"
#include "data/StatementDeadline.h"
#include "data/dmHL7Server.h"
#include "core/Seam.h"
#include "core/TevixPaths.h"
#include "core/UserPrompt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>

#include <cmath>
#include <optional>

namespace {

TdcTevixDataServices *g_instance = nullptr;
bool g_creationLocked = true; // open only while TevixDataService() constructs
// Set once the exit routine is registered, so it is registered at most once even when the instance
// is made again.
bool g_postRoutineAdded = false;

// The stated default of the finder seam: start-up cannot go on without one.
class MissingServerFinder : public IServerFinder {
public:
    // Throws rather than returning false, so FindTheServer lets this error reach its caller
    // instead of treating it as a server not found.
    bool FindServer(TdcTevixDataServices &, QString &, QString &) override
    {
        throw ENotInstalled(QStringLiteral("The server finder"));
    }
};

// The finder given as a function (SetServerFinder with a function).
class FunctionServerFinder : public IServerFinder {
public:
    TdcTevixDataServices::TServerFinder function;
    bool FindServer(TdcTevixDataServices &module, QString &serverName, QString &resultMessage) override
    {
        return function(module, serverName, resultMessage);
    }
};

MissingServerFinder missingFinder;
FunctionServerFinder functionFinder;
// Built with missingFinder as its default; ServerFinder() returns whichever finder the seam holds.
TSeam<IServerFinder> finderSeam(missingFinder);

// Our error for a connection that stopped answering or went away.
EDatabaseError lostConnectionError(const QString &engineText, bool timedOut, int statementTimeoutSeconds)
{
    // The seconds named are the client's deadline, not the server's timeout: a 30 s statement
    // timeout reads as 37 seconds.
    if (timedOut)
        return EDatabaseError(QStringLiteral("The practice database server did not answer within %1 seconds")
                                  .arg(ClientDeadlineSeconds(statementTimeoutSeconds)));
    return EDatabaseError(QStringLiteral("The connection to the practice database server was lost: %1").arg(engineText));
}

// Runs work on db with the client-side deadline armed. A failure that comes
// from a lost or silent connection calls onLost and raises our error for it;
// any other failure goes on unchanged.
template <class F>
auto guarded(TDatabase &db, int statementTimeoutSeconds, const std::function<void()> &onLost, F &&work)
    -> decltype(work())
{
    // Openness is read before the work. A failure on a database that was never open then goes on
    // unchanged, not as a lost connection.
    const bool wasOpen = db.IsOpen();
    std::optional<TStatementDeadline> deadline;
    if (wasOpen)
        deadline.emplace(db.Connection(), ClientDeadlineSeconds(statementTimeoutSeconds));
    try {
        return work();
    } catch (const EDatabaseError &e) {
        const bool timedOut = deadline && deadline->Expired();
        // A lost connection shows as an expired deadline, a database the failure closed, or libpq
        // reporting the connection bad. Only then is onLost called and the error replaced.
        if (wasOpen && (timedOut || !db.IsOpen() || ConnectionLost(db.Connection()))) {
            onLost();
            throw lostConnectionError(e.message(), timedOut, statementTimeoutSeconds);
        }
        throw;
    }
}

const QString kWorkstationGroup = QStringLiteral("Workstation");

void freeAtExit()
{
    TdcTevixDataServices::FreeInstance();
}

QString auditTypeText(TAuditType type)
{
    // Gives the word stored in the Audit table's Type field; a value outside the enum gives
    // "Unknown".
    switch (type) {
    case TAuditType::autChange:
        return QStringLiteral("Change");
    case TAuditType::autDelete:
        return QStringLiteral("Delete");
    case TAuditType::autAccess:
        return QStringLiteral("Access");
    case TAuditType::autOverride:
        return QStringLiteral("Override");
    }
    return QStringLiteral("Unknown");
}

QString errorText(const std::exception &e)
{
    // Our exceptions give their message; any other std::exception gives what() read as local 8-bit
    // text.
    if (const auto *ours = dynamic_cast<const Exception *>(&e))
        return ours->message();
    return QString::fromLocal8Bit(e.what());
}

} // namespace

// ---------------------------------------------------------------------------

TConnectionParams TPracticeSessionSettings::ParamsFor(const QString &databaseName) const
{
    TConnectionParams p;
    p.DatabaseName = databaseName;
    p.HostName = RemoteAddress.trimmed();
    p.Port = RemotePort;
    p.UserName = RemoteUser;
    p.Password = RemotePassword;
    // A connect timeout of zero or less takes the dialect's default. Encryption on gives
    // sslmode=require, and off gives sslmode=disable.
    p.ConnectOptions = QStringLiteral("connect_timeout=%1;sslmode=%2")
                           .arg(ConnectTimeoutSeconds > 0 ? ConnectTimeoutSeconds
                                                          : TPostgresDialect::DefaultConnectTimeoutSeconds)
                           .arg(RemoteEncryption ? QStringLiteral("require") : QStringLiteral("disable"));
    // No wait without an end once connected: a dead link is found by the
    // keepalives and the unacknowledged-data timeout, a statement that runs
    // away is cancelled by the server.
    if (KeepaliveIdleSeconds > 0)
        p.ConnectOptions += QStringLiteral(";keepalives=1;keepalives_idle=%1;keepalives_interval=%2;keepalives_count=%3")
                                .arg(KeepaliveIdleSeconds)
                                .arg(std::max(1, KeepaliveIntervalSeconds))
                                .arg(std::max(1, KeepaliveCount));
    // The keepalive interval and count above are raised to at least 1. tcp_user_timeout goes in
    // milliseconds, so 20 seconds become 20000.
    if (TcpUserTimeoutSeconds > 0)
        p.ConnectOptions += QStringLiteral(";tcp_user_timeout=%1").arg(TcpUserTimeoutSeconds * 1000);
    // Session settings of the server, after the dialect's own (the later
    // wins). Only those every server takes travel with the login: a server
    // refuses the whole login for one it cannot take.
    QStringList settings;
    // Values of zero or less are left out; the rest are in milliseconds. Example: a 60 s statement
    // timeout gives "-c statement_timeout=60000".
    auto set = [&settings](const char *name, int value) {
        if (value > 0)
            settings << QStringLiteral("-c %1=%2").arg(QLatin1String(name)).arg(value);
    };
    set("statement_timeout", StatementTimeoutSeconds * 1000);
    set("lock_timeout", LockTimeoutSeconds * 1000);
    // With neither timeout set, the login carries no options clause at all.
    if (!settings.isEmpty())
        p.ConnectOptions += QStringLiteral(";options='%1'").arg(settings.join(QLatin1Char(' ')));
    // Those that only make a dead connection end sooner are made after the
    // login, where a server that refuses one (a platform that cannot look
    // at a client's socket, a managed server's fixed settings) lets the
    // connection go on without it.
    auto optional = [&p](const char *name, int value) {
        // Zero or less leaves the setting out; PracticeParams later drops any that this server has
        // refused.
        if (value > 0)
            p.OptionalSettings.append({QLatin1String(name), QString::number(value)});
    };
    optional("tcp_keepalives_idle", ServerKeepaliveIdleSeconds);
    optional("tcp_keepalives_interval", ServerKeepaliveIntervalSeconds);
    optional("tcp_keepalives_count", ServerKeepaliveCount);
    optional("tcp_user_timeout", TcpUserTimeoutSeconds * 1000);
    optional("client_connection_check_interval", ClientCheckSeconds * 1000);
    optional("idle_in_transaction_session_timeout", IdleInTransactionSeconds * 1000);
    return p;
}

TDateTime UtcToLocalDateTime(TDateTime utc)
{
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    DecodeDateTime(utc, y, m, d, h, n, s, ms);
    const QDateTime inUtc(QDate(y, m, d), QTime(h, n, s, ms), QTimeZone::utc());
    // If the parts form no valid UTC time, or the local form is invalid, the value comes back as
    // given.
    if (!inUtc.isValid())
        return utc;
    const QDateTime local = inUtc.toLocalTime();
    return local.isValid() ? DateTimeFromQDateTime(local) : utc;
}

bool IsLoginRefused(const QString &errorText)
{
    // Matches the server's English wording for a refused login: failed authentication, no
    // pg_hba.conf entry, or a role that does not exist.
    return errorText.contains(QLatin1String("authentication failed"), Qt::CaseInsensitive)
        || errorText.contains(QLatin1String("no pg_hba.conf entry"), Qt::CaseInsensitive)
        || (errorText.contains(QLatin1String("role \""), Qt::CaseInsensitive)
            && errorText.contains(QLatin1String("does not exist"), Qt::CaseInsensitive));
}

// ---------------------------------------------------------------------------
// The single instance

TdcTevixDataServices::TdcTevixDataServices()
    : m_session(std::make_unique<TPostgresDialect>(), QStringLiteral("RemoteSession")),
      m_appDatabase(std::make_unique<TPostgresDialect>(), QStringLiteral("AppDatabase")),
      m_systemDatabase(std::make_unique<TPostgresDialect>(), QStringLiteral("SystemDatabase")),
      tblProgramOptions(m_appDatabase, QStringLiteral("ProgramOptions"), QStringLiteral("By Property")),
      tblAudit(m_appDatabase, QStringLiteral("Audit")),
      tblCompany(m_appDatabase, QStringLiteral("Company")),
      m_options(tblProgramOptions, PracticeOptionFormat())
{
    // Only one instance may exist, and only TevixDataService may build it: it opens
    // g_creationLocked just for that construction.
    if (g_instance)
        throw Exception(QStringLiteral("TdcTevixDataServices class already initialized."));
    if (g_creationLocked)
        throw Exception(QStringLiteral("Call the TevixDataService function to reference this class."));
    // The practice tables enter the practice connection's catalogue before any table is opened.
    PracticeSchema::AddTo(m_appDatabase.Catalog());
    // A failed edit of a program setting is shown through TableEditError as an edit of a "program
    // setting".
    m_options.SetEditErrorHandler([this](const std::exception &e) {
        TableEditError(1, QStringLiteral("program setting"), &tblProgramOptions, e);
    });
    // The clipboard starts with ten entries, each a single space.
    for (int i = 0; i < 10; ++i)
        m_myAppClipboard << QStringLiteral(" ");
}

TdcTevixDataServices::~TdcTevixDataServices()
{
    // Listening stops before the databases and the session close.
    NetworkListen(false);
    try {
        DisconnectDatabases();
        m_session.Close();
    } catch (...) {
        // Closing at the end never raises.
    }
    if (g_instance == this)
        g_instance = nullptr;
}

TdcTevixDataServices &TdcTevixDataServices::TevixDataService()
{
    if (!g_instance) {
        // Creation is unlocked just for this construction and locked again whether it succeeds or
        // throws. A failed construction leaves no instance, and the next call tries again.
        g_creationLocked = false;
        try {
            g_instance = new TdcTevixDataServices();
        } catch (...) {
            g_creationLocked = true;
            throw;
        }
        g_creationLocked = true;
        // Owned by the application: freed when it ends.
        if (!g_postRoutineAdded && QCoreApplication::instance()) {
            qAddPostRoutine(freeAtExit);
            g_postRoutineAdded = true;
        }
    }
    return *g_instance;
}

void TdcTevixDataServices::FreeInstance()
{
    // The destructor also clears g_instance; with no instance this does nothing.
    delete g_instance;
    g_instance = nullptr;
}

bool TdcTevixDataServices::HasInstance()
{
    return g_instance != nullptr;
}

TdcTevixDataServices &TevixDataService()
{
    return TdcTevixDataServices::TevixDataService();
}

// ---------------------------------------------------------------------------
// Session and databases

IServerFinder &ServerFinder()
{
    return finderSeam.Get();
}

void SetServerFinder(IServerFinder *finder)
{
    finderSeam.Set(finder);
}

void TdcTevixDataServices::SetServerFinder(TServerFinder finder)
{
    // An empty function passes null to the seam. Otherwise the seam gets functionFinder, whose
    // function the next call replaces.
    functionFinder.function = std::move(finder);
    ::SetServerFinder(functionFinder.function ? &functionFinder : nullptr);
}

bool TSettingsServerFinder::FindServer(TdcTevixDataServices &module, QString &serverName, QString &resultMessage)
{
    // A failure to open propagates, and FindTheServer turns it into a server not found.
    module.OpenSession();
    serverName = module.SessionSettings().RemoteAddress.trimmed();
    resultMessage = QStringLiteral("Connected to ") + serverName;
    return true;
}

bool TdcTevixDataServices::SessionAnswers()
{
    // The probe runs under the client deadline, so a silent server makes the query fail rather
    // than hang; any failure answers false.
    const TStatementDeadline deadline(m_session.Connection(), ClientDeadlineSeconds(m_settings.StatementTimeoutSeconds));
    QSqlQuery q(m_session.Connection());
    const bool ok = q.exec(QStringLiteral("SELECT 1"));
    q.finish();
    return ok;
}

template <class F>
auto TdcTevixDataServices::OnPracticeDatabase(F &&work) -> decltype(work())
{
    // On a lost practice connection every table and database is closed before the error is raised.
    return guarded(m_appDatabase, m_settings.StatementTimeoutSeconds, [this] { DisconnectDatabases(); },
                   std::forward<F>(work));
}

void TdcTevixDataServices::OpenSession()
{
    // A session that was open does not prove the server is still there: a
    // restart or a lost link leaves it open until its next statement fails.
    if (m_session.IsOpen() && !SessionAnswers())
        m_session.Close();
    // A session that failed the probe was closed just above, so it is opened again below.
    if (m_session.IsOpen())
        return;
    // A blank address fails at once as NotOpen, without trying to connect.
    if (m_settings.RemoteAddress.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("No practice database server address is set"),
                             EDatabaseError::Kind::NotOpen);
    try {
        m_session.Open(PracticeParams(m_settings.SessionDatabase));
    } catch (const EDatabaseError &e) {
        // A refused login also shows the user NoLoginDataText before the error goes on.
        if (IsLoginRefused(e.message()))
            UserPrompt().Information(NoLoginDataText);
        throw;
    }
    // Settings the server refused during this login are written to the HL7 log.
    TellRefusedSettings();
}

TConnectionParams TdcTevixDataServices::PracticeParams(const QString &databaseName)
{
    TConnectionParams p = m_settings.ParamsFor(databaseName);
    // Refusals are kept per host and port. A different server, such as host:5433 after host:5432,
    // starts with an empty list.
    const QString server = p.HostName + QLatin1Char(':') + QString::number(p.Port);
    if (server != m_refusedBy) {
        m_refusedBy = server;
        m_refusedSettings.clear();
    }
    // Asked once: the next logins to this server do without it at once.
    p.OptionalSettings.removeIf([this](const auto &setting) { return m_refusedSettings.contains(setting.first); });
    // Each refusal reported through this callback is stored with its reason, so the next
    // PracticeParams for this server leaves that setting out.
    p.SettingRefused = [this](const QString &setting, const QString &why) { m_refusedSettings.insert(setting, why); };
    return p;
}

void TdcTevixDataServices::TellRefusedSettings()
{
    // Without the HL7 module there is no log; the refusals stay stored and are told after a later
    // login.
    if (!DataServicesHL7)
        return;
    for (auto it = m_refusedSettings.cbegin(); it != m_refusedSettings.cend(); ++it) {
        // Each refused setting is logged once for the life of the module.
        if (m_toldRefusals.contains(it.key()))
            continue;
        try {
            DataServicesHL7->AddToLog(RefusedSettingText(it.key(), it.value()), 0);
            m_toldRefusals.insert(it.key());
        } catch (const std::exception &) {
            // Told with the next login instead: the connection itself is fine.
        }
    }
}

bool TdcTevixDataServices::SessionOpen() const
{
    return m_session.IsOpen();
}

bool TdcTevixDataServices::FindTheServer()
{
    // Everything is closed, and the connection state is reset to the remote-server defaults (ports
    // 22007 and 22008) before the finder runs.
    DisconnectDatabases();
    m_session.Close();
    m_connectionType = TDataConnectionType::dctRemoteServer;
    m_mainPort = 22007;
    m_adminPort = 22008;
    m_serverAddress.clear();

    QString name;
    QString message;
    bool ok = false;
    try {
        ok = ServerFinder().FindServer(*this, name, message);
    } catch (const ENotInstalled &) {
        throw; // a program without a finder cannot start: say so
    } catch (const std::exception &e) {
        message = errorText(e);
        ok = false;
    }
    if (!ok)
        return false;
    // A finder that gives no name leaves its result message as the server name.
    m_serverName = name.isEmpty() ? message : name;
    // The address is read from the settings after the finder has run, as it stands then.
    m_serverAddress = m_settings.RemoteAddress.trimmed();
    return true;
}

void TdcTevixDataServices::DisconnectDatabases()
{
    // The tables close before the databases they use.
    tblProgramOptions.Close();
    tblAudit.Close();
    tblCompany.Close();
    m_appDatabase.Close();
    m_systemDatabase.Close();
}

bool TdcTevixDataServices::OpenDataConnection(const QString &sDataAlias, bool waitForAnswer)
{
    // Any open practice connection and listening stop first. OpenSession errors reach the caller
    // unhandled, while failures from here on warn the user and return false.
    DisconnectDatabases();
    NetworkListen(false);
    OpenSession(); // a failure here reaches the caller
    SetDataAlias(sDataAlias);
    // opening names the database being opened at each step and is empty once both are open, so the
    // failure text names the one that failed.
    QString opening = sDataAlias;
    try {
        m_appDatabase.Open(PracticeParams(sDataAlias));
        opening = SystemDatabaseName;
        m_systemDatabase.Open(PracticeParams(SystemDatabaseName));
        opening.clear();
        tblProgramOptions.Open();
        NetworkListen(true);
        tblAudit.Open();
        TellRefusedSettings();
        m_openFoundNoData = false;
        m_openFailure.clear();
        return true;
    } catch (const std::exception &e) {
        DisconnectDatabases();
        // "No data" only when the server says so: any other failure (a server
        // going away, a refusal) is told in its own words.
        m_openFailure = errorText(e);
        const auto *dbe = dynamic_cast<const EDatabaseError *>(&e);
        // After both databases opened, only a NotFound error means no data. While one was opening,
        // ServerLacksDatabase decides from the failure text or by asking the server.
        m_openFoundNoData = opening.isEmpty() ? dbe && dbe->kind() == EDatabaseError::Kind::NotFound
                                              : ServerLacksDatabase(opening, m_openFailure);
        const QString text = m_openFoundNoData
                                 ? NoDataText(sDataAlias)
                                 : CannotOpenText(opening.isEmpty() ? sDataAlias : opening, m_openFailure);
        // waitForAnswer picks a blocking warning over a notice.
        if (waitForAnswer)
            UserPrompt().Warning(text);
        else
            UserPrompt().WarningNotice(text);
        return false;
    }
}

bool TdcTevixDataServices::ServerLacksDatabase(const QString &name, const QString &openFailure)
{
    // The server's own sentence for it, when it speaks English.
    if (openFailure.contains(QStringLiteral("database \"%1\" does not exist").arg(name)))
        return true;
    // Otherwise asked through the session, whatever language the server speaks;
    // a session that cannot answer says nothing.
    if (!m_session.IsOpen())
        return false;
    // Any failure of the query counts as the database being present, so the caller shows the
    // server's own words instead.
    try {
        const TStatementDeadline deadline(m_session.Connection(), ClientDeadlineSeconds(m_settings.StatementTimeoutSeconds));
        QSqlQuery q(m_session.Connection());
        q.prepare(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = ?"));
        q.addBindValue(name);
        if (!q.exec())
            return false;
        const bool found = q.next();
        q.finish();
        // No row means the server has no database of that name.
        return !found;
    } catch (const std::exception &) {
        return false;
    }
}

QString NoDataText(const QString &alias)
{
    return QStringLiteral("No data is found for \"") + alias + QStringLiteral("\".");
}

QString CannotOpenText(const QString &alias, const QString &serverWords)
{
    return QStringLiteral("The practice database \"%1\" cannot be opened: %2").arg(alias, serverWords);
}

void TdcTevixDataServices::CloseDBSession()
{
    DisconnectDatabases();
    m_session.Close();
}

TDateTime TdcTevixDataServices::GetServerDateTime()
{
    return ServerClock().Now();
}

IClock &TdcTevixDataServices::ServerClock()
{
    // A clock set in m_serverClock takes precedence; otherwise the session clock answers.
    return m_serverClock ? *m_serverClock : m_sessionClock;
}

TDateTime TdcTevixDataServices::SessionClock::Now()
{
    TDatabase &session = m_module.m_session;
    // With no open session the local clock answers. A lost session is closed alone, and the
    // practice databases are left as they are.
    if (!session.IsOpen())
        return Clock().Now();
    // Read for every stamp: one plain round trip, no prepared statement. A
    // session that went away is closed: the next open makes a new one.
    const double seconds = guarded(session, m_module.m_settings.StatementTimeoutSeconds, [&session] { session.Close(); },
                                   [&session] {
                                       QSqlQuery q(session.Connection());
                                       // clock_timestamp gives the time at this moment rather than
                                       // the transaction start, as float8 seconds since the epoch.
                                       if (!q.exec(QStringLiteral("SELECT extract(epoch FROM clock_timestamp())::float8")))
                                           throw session.Dialect().TranslateError(q.lastError());
                                       if (!q.next())
                                           throw EDatabaseError(QStringLiteral("The server did not give its time"));
                                       const double value = q.value(0).toDouble();
                                       q.finish();
                                       return value;
                                   });
    // Seconds since 1970-01-01 UTC -> days since 1899-12-30, to the millisecond.
    const double msecs = std::round(seconds * 1000.0);
    // Example: 0 seconds gives 25569.0, midnight 1970-01-01. 86400.5 seconds gives 25570 days plus
    // 500 ms.
    const TDateTime utc = 25569.0 + msecs / MSecsPerDay;
    // The UTC day number is then shifted to the local time zone.
    return UtcToLocalDateTime(utc);
}

// ---------------------------------------------------------------------------
// Practice ProgramOptions

QString TdcTevixDataServices::GetAppOptionString(const QString &sPropertyName)
{
    // Each option call runs through OnPracticeDatabase, so a lost connection closes the databases
    // and raises the lost-connection error.
    return OnPracticeDatabase([&] { return m_options.GetString(sPropertyName); });
}

void TdcTevixDataServices::SetAppOptionString(const QString &sPropertyName, const QString &sValue)
{
    return OnPracticeDatabase([&] { return m_options.SetString(sPropertyName, sValue); });
}

bool TdcTevixDataServices::GetAppOptionBoolean(const QString &sPropertyName, bool boDefault)
{
    return OnPracticeDatabase([&] { return m_options.GetBoolean(sPropertyName, boDefault); });
}

void TdcTevixDataServices::SetAppOptionBoolean(const QString &sPropertyName, bool boValue)
{
    return OnPracticeDatabase([&] { return m_options.SetBoolean(sPropertyName, boValue); });
}

Currency TdcTevixDataServices::GetAppOptionCurrency(const QString &sPropertyName)
{
    return OnPracticeDatabase([&] { return m_options.GetCurrency(sPropertyName); });
}

void TdcTevixDataServices::SetAppOptionCurrency(const QString &sPropertyName, Currency nValue)
{
    return OnPracticeDatabase([&] { return m_options.SetCurrency(sPropertyName, nValue); });
}

int TdcTevixDataServices::GetAppOptionInteger(const QString &sPropertyName)
{
    return OnPracticeDatabase([&] { return m_options.GetInteger(sPropertyName); });
}

void TdcTevixDataServices::SetAppOptionInteger(const QString &sPropertyName, int nValue)
{
    return OnPracticeDatabase([&] { return m_options.SetInteger(sPropertyName, nValue); });
}

TDateTime TdcTevixDataServices::GetAppOptionDateTime(const QString &sPropertyName)
{
    return OnPracticeDatabase([&] { return m_options.GetDateTime(sPropertyName); });
}

void TdcTevixDataServices::SetAppOptionDateTime(const QString &sPropertyName, TDateTime nValue)
{
    return OnPracticeDatabase([&] { return m_options.SetDateTime(sPropertyName, nValue); });
}

bool TdcTevixDataServices::DoesPropertyExist(const QString &sPropertyName)
{
    return OnPracticeDatabase([&] { return m_options.Exists(sPropertyName); });
}

// ---------------------------------------------------------------------------
// Workstation options

QString TdcTevixDataServices::WorkstationOptionsFile()
{
    return BaseFolder() + QStringLiteral("/Workstation.ini");
}

int TdcTevixDataServices::GetWSOptionInteger(const QString &sPropertyName, int nDefault)
{
    // A missing INI file gives the default without creating the file.
    if (!QFile::exists(WorkstationOptionsFile()))
        return nDefault;
    QSettings settings(WorkstationOptionsFile(), QSettings::IniFormat);
    const QVariant value = settings.value(kWorkstationGroup + u'/' + sPropertyName);
    bool ok = false;
    const int n = value.toInt(&ok);
    // Example: a stored "12" gives 12, while a stored "abc" or a missing key gives nDefault.
    return value.isValid() && ok ? n : nDefault;
}

void TdcTevixDataServices::SetWSOptionInteger(const QString &sPropertyName, int nValue)
{
    // The folder and a private file are created before QSettings writes the key.
    ForceFolder(BaseFolder());
    CreatePrivateFile(WorkstationOptionsFile());
    QSettings settings(WorkstationOptionsFile(), QSettings::IniFormat);
    settings.setValue(kWorkstationGroup + u'/' + sPropertyName, nValue);
}

QString TdcTevixDataServices::GetWSOptionString(const QString &sPropertyName, const QString &sDefault)
{
    if (!QFile::exists(WorkstationOptionsFile()))
        return sDefault;
    QSettings settings(WorkstationOptionsFile(), QSettings::IniFormat);
    const QVariant value = settings.value(kWorkstationGroup + u'/' + sPropertyName);
    return value.isValid() ? value.toString() : sDefault;
}

void TdcTevixDataServices::SetWSOptionString(const QString &sPropertyName, const QString &sValue)
{
    ForceFolder(BaseFolder());
    CreatePrivateFile(WorkstationOptionsFile());
    QSettings settings(WorkstationOptionsFile(), QSettings::IniFormat);
    settings.setValue(kWorkstationGroup + u'/' + sPropertyName, sValue);
}

// ---------------------------------------------------------------------------

void TdcTevixDataServices::WriteAuditRecord(TAuditType aType, const QString &sTableName, const QString &sItemID,
                                            const QString &sComment)
{
    // The stamp is read from the server clock before the practice call, outside that call's
    // deadline.
    const TDateTime changed = GetServerDateTime();
    OnPracticeDatabase([&] {
        tblAudit.Append();
        try {
            tblAudit.FieldByName(QStringLiteral("Type")).SetAsString(auditTypeText(aType));
            tblAudit.FieldByName(QStringLiteral("Change Date")).SetAsDateTime(changed);
            tblAudit.FieldByName(QStringLiteral("Table")).SetAsString(sTableName);
            tblAudit.FieldByName(QStringLiteral("Item ID")).SetAsString(sItemID);
            // Each description starts with the program's name line, separated from the comment by
            // CR LF.
            tblAudit.FieldByName(QStringLiteral("Description"))
                .SetAsString(QStringLiteral("Program: Tevix Link\r\n") + sComment);
            tblAudit.Post();
        } catch (...) {
            // A failed field write or Post cancels the append, so the table is not left inserting.
            if (tblAudit.Active())
                tblAudit.Cancel();
            throw;
        }
    });
}

QString TdcTevixDataServices::GetCompanyName()
{
    const QString name = OnPracticeDatabase([this] {
        // The company table is opened for this read and closed again on success and on failure;
        // the first row's name is taken.
        if (!tblCompany.Active())
            tblCompany.Open();
        QString first;
        try {
            tblCompany.First();
            first = tblCompany.FieldByName(QStringLiteral("Name")).AsString();
        } catch (...) {
            tblCompany.Close();
            throw;
        }
        tblCompany.Close();
        return first;
    });
    // An empty name gives the placeholder text.
    return name.isEmpty() ? QStringLiteral("<Practice Name Not Set Up>") : name;
}

std::unique_ptr<TStatementDeadline> TdcTevixDataServices::PracticeDeadline()
{
    // The caller owns the deadline, and it covers the practice connection for as long as the
    // caller keeps it.
    return std::make_unique<TStatementDeadline>(m_appDatabase.Connection(),
                                                ClientDeadlineSeconds(m_settings.StatementTimeoutSeconds));
}

void TdcTevixDataServices::TableEditError(int nTriedAction, const QString &sNiceName, TDataSet *dataSet,
                                          const std::exception &e)
{
    // 1 means edit, 2 means delete, and any other value a general action.
    const QString verb = nTriedAction == 1   ? QStringLiteral("edit")
                         : nTriedAction == 2 ? QStringLiteral("delete")
                                             : QStringLiteral("do something with");
    const auto *engine = dynamic_cast<const EDatabaseError *>(&e);
    // A lock wait that ran out, or a deadlock, is another user's row too.
    if (engine
        && (engine->isRecordLocked() || engine->kind() == EDatabaseError::Kind::LockTimeout
            || engine->kind() == EDatabaseError::Kind::SerializationFailure)) {
        UserPrompt().Warning(QStringLiteral("The ") + sNiceName + QStringLiteral(" you are trying to ") + verb
                             + QStringLiteral(" is currently in use by another user.\r\r"));
    } else if (engine && engine->isRecordChanged()) {
        UserPrompt().Warning(QStringLiteral("The ") + sNiceName + QStringLiteral(" you are trying to ") + verb
                             + QStringLiteral(" was deleted (or changed) by another user."));
        // Only an open TTable is refreshed, so the user sees the other user's change.
        if (auto *table = dynamic_cast<TTable *>(dataSet); table && table->Active())
            table->Refresh();
    } else {
        // Any other error is shown as its message text.
        UserPrompt().Error(errorText(e));
    }
}

QString TdcTevixDataServices::GetUserID() const
{
    // With no user set, the import user code is used.
    return m_userID.isEmpty() ? PracticeSchema::ImportUserCode : m_userID;
}

// ---------------------------------------------------------------------------
// Workstation notices

void TdcTevixDataServices::SendNetworkTableUpdate(const QString &sTable, const QString &sData)
{
    SendNetworkMessage(TableUpdateMessage(sTable, sData), QString());
}

void TdcTevixDataServices::SendNetworkMessage(const QString &sMessage, const QString &sTargetIP)
{
    // The server address found by FindTheServer and the current data alias go with every message.
    m_notices.Send(sMessage, sTargetIP, m_serverAddress, m_dataAlias);
}
