#pragma once
// The practice data module: the one connection of this program to the
// practice database server (PostgreSQL). It holds the remote session, the
// practice database chosen per partner ("AppDatabase"), the practice system
// database ("SystemDatabase"), the practice ProgramOptions, Audit and Company
// tables, the server clock and the workstation notices.
//
// There is exactly one instance, reached through TevixDataService(). Other
// code binds its own TTable/TQuery objects to DataConnection() while
// OpenDataConnection has it connected.

#include "core/Clock.h"
#include "core/Currency.h"
#include "data/NetworkNotices.h"
#include "data/OptionStore.h"
#include "data/StatementDeadline.h"
#include "data/TevixDb.h"

#include <QMap>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>

class TdcTevixDataServices;

enum class TDataConnectionType { dctLocal, dctLocalServer, dctRemoteServer, dctUseDefault };
enum class TAuditType { autChange, autDelete, autAccess, autOverride };

// How the remote session reaches the practice database server. Discovery fills
// in the address (and the data port when the server reports another); tests
// set them directly.
struct TPracticeSessionSettings {
    QString RemoteAddress;           // IPv4 address of the server
    int RemotePort = 22007;          // data port
    int AdminPort = 22008;           // administration port (database chooser)
    QString RemoteUser = QStringLiteral("TVX User"); // application code + " User"
    QString RemotePassword = QStringLiteral("quabrit");
    bool RemoteEncryption = false;
    QString RemoteEncryptionPassword = QStringLiteral("mulgar7364");
    int ConnectTimeoutSeconds = 5;   // a silent server fails the attempt after this
    // Once connected: a statement the server has not finished after this is
    // cancelled by the server; one it has not answered (a stopped server) is
    // cut off by this program a little later.
    int StatementTimeoutSeconds = 120;
    // A dead link is found by TCP keepalives (idle, interval, count) and by
    // data left unacknowledged longer than the user timeout.
    int KeepaliveIdleSeconds = 30;
    int KeepaliveIntervalSeconds = 10;
    int KeepaliveCount = 3;
    int TcpUserTimeoutSeconds = 60;
    // A statement waits this long for a row or key another session holds.
    int LockTimeoutSeconds = 10;
    // The server ends a session of ours whose client is gone (its keepalives:
    // idle, interval, count; and a look at the client every few seconds while
    // a statement runs) or that sits idle inside a transaction, so a pass that
    // died holds no row or new code for long: about a minute.
    int ServerKeepaliveIdleSeconds = 20;
    int ServerKeepaliveIntervalSeconds = 10;
    int ServerKeepaliveCount = 3;
    int ClientCheckSeconds = 10;
    int IdleInTransactionSeconds = 60;
    // Database of the server that a session logs in to; the clock is read there.
    QString SessionDatabase = QStringLiteral("postgres");

    TConnectionParams ParamsFor(const QString &databaseName) const;
};

// Finds the practice database server: configures the module's session
// settings for the chosen server and opens the session; gives back the
// server's name or, on failure, why. Installed by the program (discovery).
class IServerFinder {
public:
    virtual ~IServerFinder() = default;
    virtual bool FindServer(TdcTevixDataServices &module, QString &serverName, QString &resultMessage) = 0;
};

// The installed finder. Nothing installed: the default raises ENotInstalled
// ("The server finder is not installed") when the server is looked for.
IServerFinder &ServerFinder();
void SetServerFinder(IServerFinder *finder); // not owned; null: the default

// A finder for a server whose address is known: the session settings as they
// stand name it.
class TSettingsServerFinder : public IServerFinder {
public:
    bool FindServer(TdcTevixDataServices &module, QString &serverName, QString &resultMessage) override;
};

// Database names on the practice server.
inline const QString SystemDatabaseName = QStringLiteral("TVX System Data");

class TdcTevixDataServices {
    // Declared before the tables that are bound to them.
    TDatabase m_session;
    TDatabase m_appDatabase;
    TDatabase m_systemDatabase;

public:
    // Raises "TdcTevixDataServices class already initialized." when the
    // instance exists, and "Call the TevixDataService function to reference
    // this class." when not called through TevixDataService().
    TdcTevixDataServices();
    ~TdcTevixDataServices();
    TdcTevixDataServices(const TdcTevixDataServices &) = delete;
    TdcTevixDataServices &operator=(const TdcTevixDataServices &) = delete;

    // The single instance (created on first use).
    static TdcTevixDataServices &TevixDataService();
    // Frees the instance (at program end; tests start afresh). A later
    // TevixDataService() creates a new one.
    static void FreeInstance();
    static bool HasInstance();

    // --- session ------------------------------------------------------------
    TPracticeSessionSettings &SessionSettings() { return m_settings; }
    void SetSessionSettings(const TPracticeSessionSettings &settings) { m_settings = settings; }
    // Opens the remote session with SessionSettings(); a session that is
    // open but no longer answers (server restarted, link lost) is opened
    // anew. A login the server refuses shows the information box of a server
    // without Tevix data; every failure raises EDatabaseError.
    void OpenSession();
    bool SessionOpen() const;

    // Finds the server through the installed finder and opens the session.
    // A finder that fails or raises gives false; none installed raises.
    bool FindTheServer();
    // The finder as a function (installs an adapter; null: none).
    using TServerFinder = std::function<bool(TdcTevixDataServices &, QString &serverName, QString &resultMessage)>;
    static void SetServerFinder(TServerFinder finder);

    // Connects the practice database sDataAlias and "TVX System Data" and opens
    // ProgramOptions and Audit. On failure both are disconnected, a warning
    // says why and the result is false: NoDataText(alias) when the server has
    // no such database (or it lacks a practice table), otherwise the server's
    // own words (CannotOpenText). A session that cannot be opened raises
    // (EDatabaseError). With waitForAnswer false (a polling pass) the warning
    // does not wait.
    bool OpenDataConnection(const QString &sDataAlias, bool waitForAnswer = true);
    // Of the last OpenDataConnection that failed: whether the data is not
    // there, and the server's words; both cleared by one that succeeds.
    bool OpenFoundNoData() const { return m_openFoundNoData; }
    const QString &OpenFailure() const { return m_openFailure; }
    // Disconnects both databases and closes the session.
    void CloseDBSession();
    // A limit on one stretch of work on the connected practice database (the
    // import can arm one per message): once it passes, the connection is cut
    // and the waiting call fails instead of blocking the program. Raises
    // NotOpen while nothing is connected.
    [[nodiscard]] std::unique_ptr<TStatementDeadline> PracticeDeadline();

    // The server's clock (UTC) in local time while the session is open,
    // otherwise the local clock; an installed server clock replaces both.
    TDateTime GetServerDateTime();
    // The server-clock seam: the installed clock, or the session's clock.
    IClock &ServerClock();
    void SetServerClock(IClock *clock) { m_serverClock = clock; } // not owned; null: the session's

    // --- practice ProgramOptions ("By Property") -----------------------------
    QString GetAppOptionString(const QString &sPropertyName);
    void SetAppOptionString(const QString &sPropertyName, const QString &sValue);
    bool GetAppOptionBoolean(const QString &sPropertyName, bool boDefault);
    void SetAppOptionBoolean(const QString &sPropertyName, bool boValue);
    Currency GetAppOptionCurrency(const QString &sPropertyName);
    void SetAppOptionCurrency(const QString &sPropertyName, Currency nValue);
    int GetAppOptionInteger(const QString &sPropertyName);
    void SetAppOptionInteger(const QString &sPropertyName, int nValue);
    TDateTime GetAppOptionDateTime(const QString &sPropertyName);
    void SetAppOptionDateTime(const QString &sPropertyName, TDateTime nValue);
    bool DoesPropertyExist(const QString &sPropertyName);

    // --- workstation options (Workstation.ini in the base folder) -------------
    int GetWSOptionInteger(const QString &sPropertyName, int nDefault);
    void SetWSOptionInteger(const QString &sPropertyName, int nValue);
    QString GetWSOptionString(const QString &sPropertyName, const QString &sDefault);
    void SetWSOptionString(const QString &sPropertyName, const QString &sValue);
    static QString WorkstationOptionsFile();

    void WriteAuditRecord(TAuditType aType, const QString &sTableName, const QString &sItemID,
                          const QString &sComment);
    // "Name" of the first Company row, "<Practice Name Not Set Up>" when empty.
    QString GetCompanyName();
    QString CompanyName() { return GetCompanyName(); }

    // The shared reaction to a failed edit (nTriedAction 1) or delete (2) of a
    // practice row: a box naming what happened; the operation is abandoned.
    void TableEditError(int nTriedAction, const QString &sNiceName, TDataSet *dataSet, const std::exception &e);

    // --- workstation notices -------------------------------------------------
    TWorkstationNotices &Notices() { return m_notices; }
    TNoticeSettings &NoticeSettings() { return m_notices.Settings(); }
    void SendNetworkTableUpdate(const QString &sTable, const QString &sData);
    // Sends one notice to sTargetIP, or to the broadcast address when empty,
    // from a socket bound to ServerAddress(). A failure shows "The network
    // message could not be sent"; nothing is raised.
    void SendNetworkMessage(const QString &sMessage, const QString &sTargetIP);
    // Worked out on the first call and kept.
    QString GetComputerName() { return m_notices.ComputerName(); }
    void NetworkListen(bool) {} // notices are only sent: nothing listens here
    const QStringList &TABUpdateLog() const { return m_notices.Log(); }

    // --- properties -----------------------------------------------------------
    const QString &ServerAddress() const { return m_serverAddress; }
    const QString &ServerName() const { return m_serverName; }
    void SetServerName(const QString &name) { m_serverName = name; }
    QString GetDataAlias() const { return m_dataAlias; }
    void SetDataAlias(const QString &alias) { m_dataAlias = alias; }
    const QString &DataAlias() const { return m_dataAlias; }
    QString GetUserID() const;
    void SetUserID(const QString &id) { m_userID = id; }
    QString UserID() const { return GetUserID(); }
    const QString &UserName() const { return m_userName; }
    void SetUserName(const QString &name) { m_userName = name; }
    int UserGroup() const { return m_userGroup; }
    void SetUserGroup(int group) { m_userGroup = group; }
    QStringList &MyAppClipboard() { return m_myAppClipboard; }
    TDataConnectionType ConnectionType() const { return m_connectionType; }

    // The session and the two databases, for binding tables and queries.
    TDatabase &GetDataSession() { return m_session; }
    TDatabase &GetDataConnection() { return m_appDatabase; }
    TDatabase &GetSystemDataConnection() { return m_systemDatabase; }
    TDatabase &DataSession() { return m_session; }
    TDatabase &DataConnection() { return m_appDatabase; }
    TDatabase &SystemDataConnection() { return m_systemDatabase; }
    QString SessionName() const { return QStringLiteral("RemoteSession"); }

    TTable tblProgramOptions;
    TTable tblAudit;
    TTable tblCompany;

private:
    class SessionClock : public IClock {
    public:
        explicit SessionClock(TdcTevixDataServices &module) : m_module(module) {}
        TDateTime Now() override;

    private:
        TdcTevixDataServices &m_module;
    };

    void DisconnectDatabases();
    // The login to one database of the server: the settings' parameters
    // without the optional settings this server refused before, and a
    // refusal remembered and told once.
    TConnectionParams PracticeParams(const QString &databaseName);
    void TellRefusedSettings();
    // True when the open session still answers.
    bool SessionAnswers();
    // True when the server says it holds no database of that name (in the
    // failure of its open, or asked through the session); false when it
    // cannot tell.
    bool ServerLacksDatabase(const QString &name, const QString &openFailure);
    // Work on the practice database under the client-side deadline; a lost
    // or silent connection disconnects both databases and raises our error.
    template <class F>
    auto OnPracticeDatabase(F &&work) -> decltype(work());

    TPracticeSessionSettings m_settings;
    // Optional settings the server (address and port in m_refusedBy)
    // refused, with its words; those already told in the activity log.
    QString m_refusedBy;
    QMap<QString, QString> m_refusedSettings;
    QSet<QString> m_toldRefusals;
    TWorkstationNotices m_notices;
    SessionClock m_sessionClock{*this};
    IClock *m_serverClock = nullptr;
    TOptionStore m_options;

    int m_mainPort = 0;
    int m_adminPort = 0;
    TDataConnectionType m_connectionType = TDataConnectionType::dctUseDefault;
    QString m_serverAddress;
    QString m_serverName;
    QStringList m_myAppClipboard;
    QString m_dataAlias;
    bool m_openFoundNoData = false;
    QString m_openFailure;
    QString m_userID;
    QString m_userName;
    int m_userGroup = 0;
};

// The single practice data module (created on first use).
TdcTevixDataServices &TevixDataService();

// Server UTC date-time -> local date-time with the system's current time-zone rules.
TDateTime UtcToLocalDateTime(TDateTime utc);

// True when a connection error means the server refused the login.
bool IsLoginRefused(const QString &errorText);

// The activity log's line for an optional session setting the practice
// server refused (told once per run of the program).
inline QString RefusedSettingText(const QString &setting, const QString &why)
{
    return QStringLiteral("The practice database server refuses the session setting %1: %2; the practice connection "
                          "goes on without it")
        .arg(setting, why);
}

// Texts shown by the module.
// The warnings of a practice database that cannot be opened.
QString NoDataText(const QString &alias);
QString CannotOpenText(const QString &alias, const QString &serverWords);

inline const QString NoLoginDataText = QStringLiteral(
    "Before this program can connect to Tevix, data must be created.\r\rPlease use the \"Create Tevix Data\" "
    "program located in\rthe \"Tevix\" group on your Windows Start Menu on the data server.");
