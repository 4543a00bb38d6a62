#pragma once
// Finding the practice database server on the local network.
//
// ConnectToDataServer takes a fixed address from the discovery settings file
// (TVXDS.ini) or broadcasts a request and lets the discovery dialog collect the
// servers' replies; it then asks before switching servers, removes this
// program's data connection on the servers not chosen, opens the practice
// session and only then remembers the choice.
//
// The discovery's run is TFindServerController, which has no widgets: it
// reaches its timer, its datagram socket, the network adapters and its window
// through the seams of DiscoveryPlatform.h. The program installs a platform
// whose view is the real window (TformFindDatabaseServer, beside the other
// windows, with the rules of its buttons and lists); tests install fakes.

#include "data/DiscoveryPlatform.h"
#include "data/TevixDataServices.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

// Computer name of the practice system's central installations: a server of
// this name never has its data connection removed.
inline const QString ReservedComputerName = QStringLiteral("TEVIXSERVER");

// --- the discovery's run ---------------------------------------------------------

// What the window shows.
struct TFindServerForm {
    bool Transparent = true; // not shown until a page is
    int ActivePage = 0;      // 1 searching, 2 server list, 3 adapters; 0 none yet
    QString Caption = QStringLiteral("Data Server Discovery");
    bool Animating = false;
    int Meter = 0; // meterRetry, 0 to 100
    QString Message1, Message2;
    QStringList Servers;  // lbServers
    int SelectedServer = -1;
    bool ServersVisible = true;
    bool CloseVisible = false;      // btnClose "Connect to Server"
    bool ServerIPVisible = false;   // panelServerIP
    QString ComputerIP;             // edComputerIP, the address box
    bool DoNotClearVisible = false; // ckDoNotClear
    bool DoNotClear = false;
    bool SaveDefaultVisible = false; // ckSaveDefault
    bool SaveDefault = false;
    bool SelectAdapterVisible = false;
    QStringList Adapters; // lbAdapters
    int SelectedAdapter = -1;
    QString AdapterName, AdapterIP, AdapterMAC; // labName, labIP, labMAC
    bool ContinueEnabled = false;
};

// One parsed reply-list entry.
struct TServerEntry {
    QString Address;
    QString Name;
    int MainPort = 0;
    int AdminPort = 0;
    QString Version;
};

// Parses "address=dbsFound...:name`port~port#version". False when the markers
// are missing or out of order, the name is empty or a port is not 1 to 65535.
bool ParseServerEntryText(const QString &entry, TServerEntry &out);

// "\\" + name + "  - " + address.
QString ServerDisplayText(const TServerEntry &entry);

// The adapter line: description TAB "address/mask" pairs TAB hardware address.
QString AdapterLine(const TNetworkAdapter &adapter);

// This computer's name as the practice servers know it.
QString GetThisComputerName();

// The settings folder (created when missing) and the two files in it.
QString GetSettingsFolder();
QString DiscoverySettingsFile(const QString &appCode);
QString DiscoveryTraceFile();

// The data port of a stored, typed or local address: ServerPort in the
// [Database] section of the discovery settings, else 22007. The program and
// the headless tools read this one setting.
int DiscoveryDataPort(const QString &appCode);

// Dotted IPv4 text, each part 0 to 255.
bool IsDottedIPv4(const QString &text);

class TFindServerController {
public:
    explicit TFindServerController(IDiscoveryPlatform &platform);
    ~TFindServerController();
    TFindServerController(const TFindServerController &) = delete;
    TFindServerController &operator=(const TFindServerController &) = delete;

    // State read and set by FindDataServer.
    bool FSetupMode = false;
    bool FMessageVisible = false;
    QString FAppCode;
    QStringList FServerList; // reply list: "address=reply"
    int FMainPort = 0;
    int FAdminPort = 0;
    QString FServerName;
    QString FServerVersion;
    QString FLastServerName;
    int FServerIndex = -1; // reply-list position; -1 none, -2 several match the default
    QString FDefaultServer;
    bool FDetectOnly = false;
    bool FAbort = false;
    bool FClearAppRegistries = false;
    QStringList FTraceLog;
    int FResponseCount = 0;
    QString FAdapterMAC;

    const TFindServerForm &Form() const { return m_form; }
    const TDiscoveryNetwork &Network() const { return m_network; }
    // Reply-list position of each line of Form().Servers.
    const QVector<int> &ShownEntries() const { return m_shown; }

    // --- settings and parsing
    void ReadDiscoverySettings();
    // Writes the settings of this run; nothing in set-up or detect-only mode.
    void WriteDiscoverySettings();
    // Writes the settings as they stand now, whenever it is called (the
    // dialog may be gone by then).
    std::function<void()> SettingsWriter() const;
    // Entry at index (0 or more): parsed into FServerName, ports and version;
    // negative: the address box, made the server name with the fixed data
    // port. A position with an entry that does not parse gives no address.
    void GetServerAddress(int index, QString &address);
    bool ParseServerEntry(int index, TServerEntry &entry) const;
    int PickLocalServer() const;
    void AddTrace(const QString &text);
    void SaveTrace();
    void FillAdapterList(QStringList &lines);
    // Whether the address box was used for the chosen server.
    bool TypedAddressUsed() const { return m_typedAddressUsed; }

    // --- running
    // Opening steps and the modal run. Raises what stopped it (the reply
    // socket, the trace file).
    void Execute();
    void SendDiscoveryBroadcast();
    QString AdapterLocalAddress() const;
    bool EvaluateResponses();
    void ShowPage(int page);
    bool Closed() const { return m_closed; }

    // --- events
    void TimerCloseTimer();
    void DatagramReceived(const QByteArray &data, const QString &sender);
    // Escape, the window manager's close and every close of the program go
    // here; false when the close was refused.
    bool CloseDialog();
    bool FormCloseQuery();

    // Gives up: no server is chosen and the dialog closes.
    void Abort();

    // --- what the window's rules (the dialog beside the window) work on
    // The form as those rules change it; Changed() shows the change.
    TFindServerForm &EditForm() { return m_form; }
    void Changed();
    // Runs an event handler; a failure ends the modal run and Execute raises it.
    void Guarded(const std::function<void()> &handler);
    // Puts the focus on the address box, when there is a window.
    void FocusAddress();

private:
    QString serverDisplayLine(int index) const;

    IDiscoveryPlatform &m_platform;
    TDiscoveryNetwork m_network;
    std::unique_ptr<IDiscoveryTimer> m_timer;
    std::unique_ptr<IDatagramTransport> m_listen;
    std::unique_ptr<IAdapterSource> m_adapters;
    std::unique_ptr<IFindServerView> m_view;
    TFindServerForm m_form;
    QVector<int> m_shown;
    bool m_closed = false;
    bool m_running = false;
    bool m_typedAddressUsed = false;
    QString m_failure;
    bool m_failed = false;
};

// The outcome of FindDataServer. Settings are not written by it: the caller
// writes them once the chosen server's session is open.
struct TDiscoveryResult {
    QString ServerIP; // empty: none chosen
    QString ServerName;
    QString ServerVersion;
    int MainPort = 0;
    int AdminPort = 0;
    std::function<void()> WriteSettings; // null in set-up and detect-only mode
};

// Runs the dialog (or skips it for a stored, typed or local address), asks
// before switching servers and removes the others' data connection. Raises
// Exception on failure.
TDiscoveryResult FindDataServer(const QString &appCode, bool setupMode, const QString &serverName, bool detectOnly);

// Finds the server, configures the practice session for it and opens it; the
// settings file is written only after that. Nothing is shown on failure: the
// result is false and resultMessage says why.
bool ConnectToDataServer(const QString &appCode, bool setupMode, QString &serverName, TdcTevixDataServices &session,
                         bool &isLocal, QString &resultMessage, bool detectOnly);
// The finder of the practice data module: ("TVX", no set-up, no detect-only).
bool ConnectToDataServer(TdcTevixDataServices &session, QString &serverName, QString &resultMessage);
// Installs ConnectToDataServer as the practice data module's finder.
void InstallServerDiscovery();

// Calls "UnRegApp" with the application code on the server at address and
// dataPort. A failure shows a warning and is not raised.
void RemoveServerConnection(const QString &address, int dataPort, const QString &appCode);
