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

#include "data/NetworkNotices.h"
#include "data/TevixDb.h"

#include <QStringList>

#include <functional>
#include <memory>

class QUdpSocket;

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
    // Database of the server that a session logs in to; the clock is read there.
    QString SessionDatabase = QStringLiteral("postgres");

    TConnectionParams ParamsFor(const QString &databaseName) const;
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
    // Opens the remote session with SessionSettings(). A login the server
    // refuses shows the information box of a server without Tevix data; every
    // failure raises EDatabaseError.
    void OpenSession();
    bool SessionOpen() const;

    // Finds the server and opens the session. Until discovery is installed
    // (SetServerFinder), the session settings as they stand name the server.
    bool FindTheServer();
    // Discovery: configures the session settings for the chosen server and
    // opens the session; gives back the server's name or, on failure, why.
    using TServerFinder = std::function<bool(TdcTevixDataServices &, QString &serverName, QString &resultMessage)>;
    static void SetServerFinder(TServerFinder finder);

    // Connects the practice database sDataAlias and "TVX System Data" and opens
    // ProgramOptions and Audit. On failure both are disconnected, the warning
    // "No data is found for "<alias>"." is shown and the result is false.
    // A session that cannot be opened raises (EDatabaseError).
    bool OpenDataConnection(const QString &sDataAlias);
    // Disconnects both databases and closes the session.
    void CloseDBSession();

    // The server's clock (UTC) in local time while the session is open,
    // otherwise the local clock.
    TDateTime GetServerDateTime();

    // --- practice ProgramOptions ("By Property") -----------------------------
    QString GetAppOptionString(const QString &sPropertyName);
    void SetAppOptionString(const QString &sPropertyName, const QString &sValue);
    bool GetAppOptionBoolean(const QString &sPropertyName, bool boDefault);
    void SetAppOptionBoolean(const QString &sPropertyName, bool boValue);
    double GetAppOptionCurrency(const QString &sPropertyName);
    void SetAppOptionCurrency(const QString &sPropertyName, double nValue);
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

    // --- workstation notices (NetworkNotices.cpp) -----------------------------
    TNoticeSettings &NoticeSettings() { return m_noticeSettings; }
    void SendNetworkTableUpdate(const QString &sTable, const QString &sData);
    // Sends one notice to sTargetIP, or to the broadcast address when empty,
    // from a socket bound to ServerAddress(). A failure shows "The network
    // message could not be sent"; nothing is raised.
    void SendNetworkMessage(const QString &sMessage, const QString &sTargetIP);
    // Worked out on the first call and kept.
    QString GetComputerName();
    void NetworkListen(bool boEnable);
    const QStringList &TABUpdateLog() const { return m_tabUpdateLog; }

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
    void DisconnectDatabases();
    // Edit or append the option row and post it; a refused edit goes through TableEditError.
    void SetOption(const QString &sPropertyName, const QString &sValue);
    bool FindOption(const QString &sPropertyName);

    TPracticeSessionSettings m_settings;
    TNoticeSettings m_noticeSettings;
    std::unique_ptr<QUdpSocket> m_sendSocket;

    int m_mainPort = 0;
    int m_adminPort = 0;
    TDataConnectionType m_connectionType = TDataConnectionType::dctUseDefault;
    QString m_serverAddress;
    QString m_serverName;
    QStringList m_myAppClipboard;
    QStringList m_tabUpdateLog;
    QString m_dataAlias;
    QString m_userID;
    QString m_userName;
    int m_userGroup = 0;
    QString m_computerName;
    bool m_computerNameKnown = false;
};

// The single practice data module (created on first use).
TdcTevixDataServices &TevixDataService();

// Server UTC date-time -> local date-time with the system's current time-zone rules.
TDateTime UtcToLocalDateTime(TDateTime utc);

// True when a connection error means the server refused the login.
bool IsLoginRefused(const QString &errorText);

// Texts shown by the module.
inline const QString NoLoginDataText = QStringLiteral(
    "Before this program can connect to Tevix, data must be created.\r\rPlease use the \"Create Tevix Data\" "
    "program located in\rthe \"Tevix\" group on your Windows Start Menu on the data server.");
inline const QString NoticeFailedText = QStringLiteral("The network message could not be sent");
