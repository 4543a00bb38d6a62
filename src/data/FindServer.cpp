/*
 * Finds a practice database server by UDP broadcast, or takes a stored, typed or loopback address,
 * and then opens the practice session on it. FindDataServer reads the discovery settings into a
 * TFindServerController. It runs the controller's modal dialog only when no address is already
 * known. While the dialog runs, DatagramReceived collects replies into FServerList, and
 * TimerCloseTimer either rebroadcasts or passes the list to EvaluateResponses. ConnectToDataServer
 * then configures and opens the session, and only after the session is open does it run the
 * settings writer that FindDataServer returned.
 */
#include "data/FindServer.h"
#include "data/IniFile.h"
#include "data/NetworkNotices.h"
#include "data/PostgresDialect.h"
#include "core/Clock.h"
#include "core/TevixPaths.h"
#include "core/UserPrompt.h"

#include <QFile>
#include <QSaveFile>

namespace {

const QString kDatabase = QStringLiteral("Database");
const QString kNetwork = QStringLiteral("Network");
const QString kNoServerSelected = QStringLiteral("No Data Servers were selected.");
const QString kMustSelect = QStringLiteral("A computer (database server) must be selected to continue.");
// FirstWaitMs is the wait after each broadcast. ReplyWaitMs replaces it once a new server answers,
// so the dialog closes that long after the last new reply.
constexpr int FirstWaitMs = 10000;
constexpr int ReplyWaitMs = 750;
// Bounds against a flood of datagrams: distinct servers listed, trace lines kept.
constexpr int MaxServers = 256;
constexpr int MaxTraceLines = 5000;

// Uses the message of the program's own Exception type. For any other std::exception it converts
// what() from the local 8-bit encoding.
QString errorText(const std::exception &e)
{
    if (const auto *ours = dynamic_cast<const Exception *>(&e))
        return ours->message();
    return QString::fromLocal8Bit(e.what());
}

// Trims whitespace and accepts only decimal 1 to 65535, so "0", "70000" and "abc" are rejected. On
// failure port is left untouched, which lets callers pass in a default.
bool parsePort(const QString &text, int &port)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < 1 || value > 65535)
        return false;
    port = value;
    return true;
}

// What the settings file receives at the end of a run; kept apart from the
// dialog so that it can be written once the session is open.
struct SettingsToWrite {
    QString appCode;
    bool addressBoxUsed = false;
    QString computerIP;
    QString serverName;
    bool doNotClearVisible = false;
    bool doNotClear = false;
    bool saveDefaultVisible = false;
    bool saveDefault = false;
    QString adapterMAC;
};

// Values are captured by SettingsWriter, so this can run after the controller and its dialog are
// gone.
void writeSettings(const SettingsToWrite &s)
{
    TIniFile ini(DiscoverySettingsFile(s.appCode));
    // Only an address the user typed (or that was stored) is remembered; a
    // server chosen from the list is found again by broadcast.
    if (s.addressBoxUsed && !s.computerIP.isEmpty() && !s.serverName.startsWith(QLatin1String("127")))
        ini.WriteString(kDatabase, QStringLiteral("ServerIP"), s.computerIP);
    if (!s.serverName.isEmpty())
        ini.WriteString(kDatabase, QStringLiteral("LastServerName"), s.serverName);
    // A checked "do not clear" box writes false. An unchecked box deletes the key, so
    // ReadDiscoverySettings falls back to its default of true.
    if (s.doNotClearVisible) {
        if (s.doNotClear)
            ini.WriteBool(kDatabase, QStringLiteral("ClearAppRegistries"), false);
        else
            ini.DeleteKey(kDatabase, QStringLiteral("ClearAppRegistries"));
    }
    // The default server name is only changed when its checkbox was shown. An unchecked box
    // removes it, and a checked one with no server leaves it as it was.
    if (s.saveDefaultVisible) {
        if (!s.saveDefault)
            ini.DeleteKey(kDatabase, QStringLiteral("ServerName"));
        else if (!s.serverName.isEmpty())
            ini.WriteString(kDatabase, QStringLiteral("ServerName"), s.serverName);
    }
    // An empty adapter removes any stored one, so the next run either asks for an adapter again
    // or, with one adapter, binds to all addresses.
    if (!s.adapterMAC.isEmpty())
        ini.WriteString(kNetwork, QStringLiteral("Adapter"), s.adapterMAC);
    else
        ini.DeleteKey(kNetwork, QStringLiteral("Adapter"));
    ini.UpdateFile();
}

QString switchQuestion(const QString &remembered, const QString &chosen)
{
    return QStringLiteral("Normally this application should connect to server \"") + remembered
        + QStringLiteral("\" which is not found\n") + QStringLiteral("(or was not selected). A new server called \"")
        + chosen + QStringLiteral("\" is found (or was selected).\n\n")
        + QStringLiteral("IF you have changed the data server and this is expected then select \"Yes\". If ")
        + QStringLiteral("this is not expected then answer \"No\".") + QStringLiteral("\r\n\r\n")
        + QStringLiteral("Do you want to connect to the new server?");
}

} // namespace

// ---------------------------------------------------------------------------
// Free helpers

bool ParseServerEntryText(const QString &entry, TServerEntry &out)
{
    out = TServerEntry();
    const qsizetype eq = entry.indexOf(u'=');
    if (eq < 0)
        return false;
    out.Address = entry.left(eq);
    const qsizetype colon = entry.indexOf(u':');
    const qsizetype tick = entry.indexOf(u'`');
    const qsizetype tilde = entry.indexOf(u'~');
    // Each index search returns -1 when the marker is missing. This single check therefore rejects
    // missing markers as well as markers that are out of order.
    if (colon < 0 || tick < colon || tilde < tick)
        return false;
    const QString name = entry.mid(colon + 1, tick - colon - 1);
    if (name.trimmed().isEmpty())
        return false;
    // The version is optional. Without '#' the admin port runs to the end of the text and Version
    // stays empty.
    const qsizetype hash = entry.indexOf(u'#', tilde + 1);
    const QString admin = hash < 0 ? entry.mid(tilde + 1) : entry.mid(tilde + 1, hash - tilde - 1);
    int mainPort = 0, adminPort = 0;
    if (!parsePort(entry.mid(tick + 1, tilde - tick - 1), mainPort) || !parsePort(admin, adminPort))
        return false;
    out.Name = name;
    out.MainPort = mainPort;
    out.AdminPort = adminPort;
    out.Version = hash < 0 ? QString() : entry.mid(hash + 1);
    return true;
}

QString ServerDisplayText(const TServerEntry &entry)
{
    return QStringLiteral("\\\\") + entry.Name + QStringLiteral("  - ") + entry.Address;
}

QString AdapterLine(const TNetworkAdapter &adapter)
{
    QString pairs;
    // Pairs are joined with no separator between them. AdapterLocalAddress therefore reads only
    // the first address of an adapter. A missing mask gives an empty string after the slash.
    for (int i = 0; i < adapter.Addresses.size(); ++i)
        pairs += adapter.Addresses[i] + u'/' + adapter.Masks.value(i);
    return adapter.Description + u'\t' + pairs + u'\t' + adapter.HardwareAddress;
}

QString GetThisComputerName()
{
    return LocalComputerName();
}

QString GetSettingsFolder()
{
    const QString folder = SettingsFolder();
    // Throws when the folder cannot be created. Every settings or trace file path built from it
    // therefore throws too.
    if (!ForceFolder(folder))
        throw Exception(QStringLiteral("Cannot create the folder \"%1\".").arg(folder));
    return folder;
}

QString DiscoverySettingsFile(const QString &appCode)
{
    return GetSettingsFolder() + u'/' + appCode + QStringLiteral("DS.ini");
}

QString DiscoveryTraceFile()
{
    return GetSettingsFolder() + QStringLiteral("/SDTraceLog.txt");
}

int DiscoveryDataPort(const QString &appCode)
{
    const TIniFile ini(DiscoverySettingsFile(appCode));
    int port = DefaultDataPort;
    // A missing or invalid ServerPort leaves DefaultDataPort, because parsePort does not write on
    // failure.
    parsePort(ini.ReadString(kDatabase, QStringLiteral("ServerPort"), QString()), port);
    return port;
}

bool IsDottedIPv4(const QString &text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString &p : parts) {
        if (p.isEmpty() || p.size() > 3)
            return false;
        for (QChar c : p)
            if (c < u'0' || c > u'9')
                return false;
        if (p.toInt() > 255)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The controller

TFindServerController::TFindServerController(IDiscoveryPlatform &platform)
    : m_platform(platform), m_network(platform.Network()), m_timer(platform.CreateTimer()),
      m_listen(platform.CreateTransport()), m_adapters(platform.CreateAdapterSource())
{
    // The timer and the socket call back into this object. The destructor clears both callbacks
    // before stopping them, so no event arrives during destruction.
    m_timer->SetCallback([this] { TimerCloseTimer(); });
    m_listen->SetReceiver([this](const QByteArray &data, const QString &sender) { DatagramReceived(data, sender); });
}

TFindServerController::~TFindServerController()
{
    m_timer->SetCallback(nullptr);
    m_timer->Stop();
    m_listen->SetReceiver(nullptr);
    if (m_listen->IsListening())
        m_listen->Close();
}

void TFindServerController::Changed()
{
    if (m_view)
        m_view->Changed();
}

void TFindServerController::Guarded(const std::function<void()> &handler)
{
    // A nested call runs the handler directly. Any exception then reaches the outermost Guarded,
    // which is the only one that records it and ends the run.
    if (m_running) {
        handler();
        return;
    }
    m_running = true;
    try {
        handler();
    } catch (const std::exception &e) {
        // A failure records the message, marks the dialog closed, stops the timer and socket and
        // ends the modal loop. Execute then rethrows m_failure.
        m_failed = true;
        m_failure = errorText(e);
        m_closed = true;
        m_timer->Stop();
        if (m_listen->IsListening())
            m_listen->Close();
        if (m_view)
            m_view->EndModal();
    }
    m_running = false;
}

void TFindServerController::AddTrace(const QString &text)
{
    int h = 0, n = 0, s = 0, z = 0;
    DecodeTime(Clock().Now(), h, n, s, z);
    // Each line is prefixed with hour:minute and second:millisecond, with minute and second padded
    // to two digits and milliseconds to three.
    FTraceLog << QStringLiteral("%1:%2  %3:%4 - ")
                     .arg(h)
                     .arg(n, 2, 10, QLatin1Char('0'))
                     .arg(s, 2, 10, QLatin1Char('0'))
                     .arg(z, 3, 10, QLatin1Char('0'))
            + text + QStringLiteral("<<");
    // Only the newest MaxTraceLines lines are kept, dropping the oldest first.
    if (FTraceLog.size() > MaxTraceLines)
        FTraceLog.remove(0, FTraceLog.size() - MaxTraceLines);
}

void TFindServerController::SaveTrace()
{
    const QString fileName = DiscoveryTraceFile();
    // QSaveFile replaces the trace file only on commit, so a failed write leaves the previous log
    // in place.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EFOpenError::cannotOpen(fileName, file.errorString());
    QByteArray bytes;
    for (const QString &line : FTraceLog)
        bytes += line.toUtf8() + '\n';
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw Exception(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, file.errorString()));
}

void TFindServerController::ReadDiscoverySettings()
{
    // The fields are reset before the early return, so an empty app code leaves no previous run's
    // server names. FAdapterMAC is not reset here.
    FClearAppRegistries = false;
    FLastServerName.clear();
    FDefaultServer.clear();
    m_form.ComputerIP.clear();
    if (FAppCode.isEmpty())
        return;
    const TIniFile ini(DiscoverySettingsFile(FAppCode));
    const int localServer = ini.ReadInteger(kDatabase, QStringLiteral("LocalServer"), 0);
    int dataPort = 0;
    // FixedDataPort is only overridden by a valid ServerPort. Otherwise it keeps the value from
    // the platform's network settings.
    if (parsePort(ini.ReadString(kDatabase, QStringLiteral("ServerPort"), QString()), dataPort))
        m_network.FixedDataPort = quint16(dataPort);
    // In set-up mode the stored names, address and adapter are ignored, and this computer becomes
    // the default server that replies are matched against.
    if (FSetupMode) {
        FClearAppRegistries = false;
        FDefaultServer = GetThisComputerName();
    } else {
        FClearAppRegistries = ini.ReadBool(kDatabase, QStringLiteral("ClearAppRegistries"), true);
        FDefaultServer = ini.ReadString(kDatabase, QStringLiteral("ServerName"), QString());
        FLastServerName = ini.ReadString(kDatabase, QStringLiteral("LastServerName"), QString());
        m_form.ComputerIP = ini.ReadString(kDatabase, QStringLiteral("ServerIP"), QString());
        FAdapterMAC = ini.ReadString(kNetwork, QStringLiteral("Adapter"), QString());
    }
    m_form.DoNotClear = !FClearAppRegistries;
    // LocalServer=1 overrides any stored address with loopback. FindDataServer then skips the
    // dialog because ComputerIP is no longer empty.
    if (localServer == 1) {
        m_form.ComputerIP = QStringLiteral("127.0.0.1");
        FServerName = QStringLiteral("LocalHost");
    }
}

std::function<void()> TFindServerController::SettingsWriter() const
{
    // Copies the current state by value into the lambda, so later changes to the form do not
    // affect what is written.
    SettingsToWrite s;
    s.appCode = FAppCode;
    s.addressBoxUsed = m_typedAddressUsed;
    s.computerIP = m_form.ComputerIP.trimmed();
    s.serverName = FServerName;
    s.doNotClearVisible = m_form.DoNotClearVisible;
    s.doNotClear = m_form.DoNotClear;
    s.saveDefaultVisible = m_form.SaveDefaultVisible;
    s.saveDefault = m_form.SaveDefault;
    s.adapterMAC = FAdapterMAC;
    return [s] { writeSettings(s); };
}

void TFindServerController::WriteDiscoverySettings()
{
    if (!FSetupMode && !FDetectOnly)
        SettingsWriter()();
}

bool TFindServerController::ParseServerEntry(int index, TServerEntry &entry) const
{
    entry = TServerEntry();
    // An out-of-range index returns false with entry already reset to empty.
    if (index < 0 || index >= FServerList.size())
        return false;
    return ParseServerEntryText(FServerList[index], entry);
}

void TFindServerController::GetServerAddress(int index, QString &address)
{
    address.clear();
    // A non-negative index takes name, ports and version from the reply entry. A negative one,
    // including -2, falls back to the address box.
    if (index >= 0) {
        TServerEntry e;
        if (!ParseServerEntry(index, e))
            return;
        FServerName = e.Name;
        FMainPort = e.MainPort;
        FAdminPort = e.AdminPort;
        FServerVersion = e.Version;
        address = e.Address;
        m_typedAddressUsed = false;
        return;
    }
    address = m_form.ComputerIP.trimmed();
    if (address.isEmpty())
        return;
    // Our practice server takes every login on its one port.
    FServerName = address;
    FMainPort = m_network.FixedDataPort;
    FAdminPort = m_network.FixedDataPort;
    m_typedAddressUsed = true;
}

int TFindServerController::PickLocalServer() const
{
    if (FServerList.isEmpty())
        return -1;
    QString self;
    // If the name lookup throws, matching falls back to loopback addresses alone.
    try {
        self = GetThisComputerName();
    } catch (const std::exception &) {
        // Without a name only the loopback address tells.
    }
    // Returns the first entry whose address starts with "127" or whose name equals this
    // computer's. Without such an entry it returns 0, and it returns -1 when the list is empty.
    for (int i = 0; i < FServerList.size(); ++i) {
        TServerEntry e;
        ParseServerEntryText(FServerList[i], e);
        if (e.Address.startsWith(QLatin1String("127")) || (!self.isEmpty() && e.Name == self))
            return i;
    }
    return 0;
}

void TFindServerController::FillAdapterList(QStringList &lines)
{
    lines.clear();
    QVector<TNetworkAdapter> adapters;
    QString error;
    // When enumeration fails, the error text becomes the only line. Execute then treats it as a
    // single adapter and broadcasts.
    if (!m_adapters->Enumerate(adapters, error)) {
        lines << error;
        return;
    }
    for (const TNetworkAdapter &a : adapters)
        lines << AdapterLine(a);
}

// --- running -----------------------------------------------------------------

void TFindServerController::Execute()
{
    m_view = m_platform.CreateView(*this);
    Guarded([this] {
        // Window fully transparent until a page is shown.
        m_form.Transparent = true;
        if (m_form.Adapters.isEmpty())
            FillAdapterList(m_form.Adapters);
        // With fewer than two adapters, or with a remembered adapter, the broadcast starts at
        // once. Otherwise page 3 asks the user to pick an adapter first.
        if (m_form.Adapters.size() < 2) {
            SendDiscoveryBroadcast();
            m_form.Transparent = true;
        } else {
            m_form.SelectAdapterVisible = true;
            if (!FAdapterMAC.isEmpty()) {
                SendDiscoveryBroadcast();
                m_form.Transparent = true;
            } else {
                ShowPage(3);
            }
        }
        m_form.Animating = true;
        Changed();
    });
    // A failing reply socket during the opening ends the discovery.
    if (!m_failed && !m_closed)
        m_view->RunModal();
    m_timer->Stop();
    if (m_listen->IsListening())
        m_listen->Close();
    if (m_failed)
        throw Exception(m_failure);
}

void TFindServerController::SendDiscoveryBroadcast()
{
    // A rebroadcast starts from nothing: earlier replies, selections and the listening socket are
    // all discarded.
    m_timer->Stop();
    FResponseCount = 0;
    FServerList.clear();
    FServerIndex = -1;
    m_form.Servers.clear();
    m_form.SelectedServer = -1;
    m_shown.clear();
    if (m_listen->IsListening())
        m_listen->Close();

    const QString local = AdapterLocalAddress();
    try {
        // Binds to the chosen adapter's address, or to every address when none is chosen.
        m_listen->Listen(local.isEmpty() ? QStringLiteral("0.0.0.0") : local, m_network.ReplyPort);
    } catch (const std::exception &e) {
        // The socket's own text names neither the port nor what wanted it.
        throw Exception(QStringLiteral("The server discovery cannot receive the servers' replies on UDP port %1: %2")
                            .arg(m_network.ReplyPort)
                            .arg(errorText(e)));
    }

    // The destructor starts the first wait on every exit after Listen succeeds, including a failed
    // send or a prompt that throws. If Listen throws, the timer stays stopped.
    struct StartWait {
        TFindServerController *c;
        ~StartWait() { c->m_timer->Start(FirstWaitMs); }
    } startWait{this};

    QString request = QStringLiteral("Helloooo dbserver");
    if (!FAppCode.isEmpty())
        request += u':' + FAppCode;
    AddTrace(QStringLiteral("Send broadcast"));
    QString error;
    // A failed send is only reported outside detect-only mode. The wait still runs, and the timer
    // rebroadcasts later.
    if (!m_listen->Send(local, m_network.BroadcastAddress, m_network.RequestPort, request.toLatin1(), error)
        && !FDetectOnly)
        UserPrompt().Information(
            QStringLiteral("The server discovery message could not be sent. This computer must be connect to a "
                           "network to run it in network mode.\r(")
            + FServerName + u':' + m_form.ComputerIP + u')');
    AddTrace(QStringLiteral("Broadcast sent"));
    Changed();
}

QString TFindServerController::AdapterLocalAddress() const
{
    const QStringList &lines = m_form.Adapters;
    // With a single adapter, a remembered MAC is dropped so that it is not written back.
    if (lines.size() == 1) {
        const_cast<TFindServerController *>(this)->FAdapterMAC.clear();
        return QString();
    }
    QString result;
    if (lines.size() >= 2 && !FAdapterMAC.isEmpty())
        for (const QString &line : lines)
            if (line.contains(FAdapterMAC, Qt::CaseInsensitive))
                result = line.section(u'\t', 1, 1).section(u'/', 0, 0);
    return result;
}

QString TFindServerController::serverDisplayLine(int index) const
{
    TServerEntry e;
    ParseServerEntry(index, e);
    return ServerDisplayText(e);
}

bool TFindServerController::EvaluateResponses()
{
    AddTrace(QStringLiteral("No more responses"));
    AddTrace(QString());
    // The trace is saved at every evaluation and may throw. Inside Guarded, that ends the run.
    SaveTrace();

    if (FDetectOnly) {
        if (FServerList.isEmpty())
            return false;
        // Detect-only never shows a page: it picks the local server, or the first entry when none
        // is local.
        FServerIndex = qMax(0, PickLocalServer());
        return true;
    }
    if (FServerList.isEmpty()) {
        m_form.Message1 = QStringLiteral("A Database Server cannot be found on this network.");
        m_form.Message2 = QStringLiteral(
            "To correct this problem:\r\n1. Make sure this computer is connected to a network with a database "
            "server\r\n2. Make sure the database server computer is running\r\n3. Make sure this computer's "
            "firewall is not blocking communication with the database server computer (port 22009, UDP)");
        m_form.ServersVisible = false;
        m_form.CloseVisible = false;
        ShowPage(2);
        return false;
    }
    if (FServerList.size() >= 2) {
        m_form.ServerIPVisible = false;
        m_form.ServersVisible = true;
        m_form.CloseVisible = true;
        m_form.Caption = QStringLiteral("Select Data Server");
        m_form.Servers.clear();
        m_form.SelectedServer = -1;
        m_shown.clear();
        // Equal lines are shown once; each shown line keeps its own entry.
        for (int i = 0; i < FServerList.size(); ++i) {
            const QString line = serverDisplayLine(i);
            if (!m_form.Servers.contains(line)) {
                m_form.Servers << line;
                m_shown << i;
            }
        }
        // A reply that matched the default server already chose an index. The list is filled but
        // not shown, and the caller may close.
        if (FServerIndex >= 0) {
            Changed();
            return true;
        }
        if (FSetupMode) {
            m_form.Message1 = QStringLiteral("Multiple Database Servers Found.");
            m_form.Message2 = QStringLiteral(
                "There is more than one computer running the Database Server. Only one computer can be used as "
                "the Database Server for this program. Select the correct computer below that should be used as "
                "your database server.");
        } else {
            m_form.Message1 = QStringLiteral("Multiple databases for this program found.");
            m_form.Message2 = QStringLiteral(
                "There is more than one computer with data for this program. Select the correct computer below "
                "that is your database server. The servers not selected will have their data connection removed. "
                "(The data will not be deleted.)");
        }
        ShowPage(2);
        return false;
    }
    // A single reply is taken without asking.
    FServerIndex = 0;
    return true;
}

void TFindServerController::ShowPage(int page)
{
    m_form.ActivePage = page;
    // Pages 2 and 3 make FormCloseQuery require a selection instead of re-evaluating the replies.
    if (page == 2 || page == 3)
        FMessageVisible = true;
    m_form.Transparent = false;
    Changed();
}

// --- events --------------------------------------------------------------------------

void TFindServerController::TimerCloseTimer()
{
    Guarded([this] {
        m_timer->Stop();
        // Nothing heard, no typed address and no chosen entry. Starting from 0, each timeout adds
        // 10 and rebroadcasts, and the eleventh timeout, at 110, clamps to 100 and evaluates.
        if (FServerIndex == -1 && m_form.ComputerIP.isEmpty() && FServerList.isEmpty()) {
            if (m_listen->IsListening())
                m_listen->Close();
            if (FDetectOnly) {
                CloseDialog();
                return;
            }
            m_form.Meter += 10;
            if (m_form.Meter > 100) {
                m_form.Meter = 100;
                EvaluateResponses();
            } else {
                ShowPage(1);
                SendDiscoveryBroadcast();
            }
            return;
        }
        // Replies arrived, a default server matched, or the address box is filled. Close unless
        // EvaluateResponses put up the list page.
        if (FServerList.isEmpty() || FServerIndex >= 0 || EvaluateResponses())
            CloseDialog();
    });
}

void TFindServerController::DatagramReceived(const QByteArray &data, const QString &sender)
{
    Guarded([&] {
        // Reads at most MaxDiscoveryDatagram bytes and stops at the first zero byte, then decodes
        // as Latin-1.
        QByteArray bytes = data.left(MaxDiscoveryDatagram);
        const qsizetype zero = bytes.indexOf('\0');
        if (zero >= 0)
            bytes.truncate(zero);
        const QString text = QString::fromLatin1(bytes);
        ++FResponseCount;
        AddTrace(QStringLiteral("Response %1: ").arg(FResponseCount) + text + QStringLiteral("<>") + sender);
        // Anything else on the reply port leaves the wait running as it is.
        if (!text.startsWith(QLatin1String("dbsFound")))
            return;
        // Entries are keyed as "sender=reply", so the same reply from two addresses gives two
        // entries.
        const QString entry = sender + u'=' + text;
        TServerEntry parsed;
        if (!ParseServerEntryText(entry, parsed)) {
            AddTrace(QStringLiteral("Reply not understood: ") + text);
            return;
        }
        // Outside set-up mode, a reply with 'X' right after the eight-character "dbsFound" prefix
        // is ignored.
        if (!FSetupMode && text.size() >= 9 && text[8] == u'X')
            return;
        // Only a server not heard from before shortens or extends the wait,
        // so repeated replies cannot hold the dialog open.
        if (FServerList.contains(entry) || FServerList.size() >= MaxServers)
            return;
        FServerList << entry;
        // FServerIndex is set on the first reply containing the default name. A second such reply
        // turns it into -2, so the user must choose from the list.
        if (!FDefaultServer.isEmpty() && text.contains(FDefaultServer)) {
            if (FServerIndex == -1)
                FServerIndex = int(FServerList.size()) - 1;
            else
                FServerIndex = -2;
        }
        m_timer->Stop();
        m_timer->Start(ReplyWaitMs);
    });
}

bool TFindServerController::FormCloseQuery()
{
    m_form.Animating = false;
    if (m_listen->IsListening())
        m_listen->Close();
    // An abort always closes, with no checks.
    if (FAbort)
        return true;
    if (FMessageVisible) {
        if (!m_form.Servers.isEmpty() && FServerIndex < 0) {
            UserPrompt().Warning(kMustSelect);
            return false;
        }
        return true;
    }
    // Otherwise the replies decide. Detect-only closes even when EvaluateResponses found nothing.
    return EvaluateResponses() || FDetectOnly;
}

bool TFindServerController::CloseDialog()
{
    if (m_closed)
        return true;
    bool ok = false;
    Guarded([&] { ok = FormCloseQuery(); });
    // If FormCloseQuery threw, Guarded has already closed and ended the modal loop, so m_closed
    // reports true. A refusal returns false and leaves the dialog open.
    if (!ok || m_closed)
        return m_closed;
    m_closed = true;
    m_timer->Stop();
    if (m_view)
        m_view->EndModal();
    return true;
}

void TFindServerController::Abort()
{
    FAbort = true;
    CloseDialog();
}

void TFindServerController::FocusAddress()
{
    if (m_view)
        m_view->FocusAddress();
}

// ---------------------------------------------------------------------------
// The outer steps

TDiscoveryResult FindDataServer(const QString &appCode, bool setupMode, const QString &serverName, bool detectOnly)
{
    // The controller is local: only the values copied into the result, and the writer built by
    // SettingsWriter, outlive this call.
    TFindServerController dlg(DiscoveryPlatform());
    dlg.FAbort = false;
    dlg.FMessageVisible = false;
    dlg.FAppCode = appCode;
    dlg.FSetupMode = setupMode;
    dlg.FDetectOnly = detectOnly;
    dlg.FServerVersion.clear();
    dlg.ReadDiscoverySettings();
    dlg.FServerIndex = -1;
    // The server the user is asked to confirm leaving: the saved default server, else the last one
    // used.
    const QString remembered = dlg.FDefaultServer.isEmpty() ? dlg.FLastServerName : dlg.FDefaultServer;

    if (serverName == QLatin1String("LocalHost") || dlg.FServerName == QLatin1String("LocalHost")) {
        dlg.EditForm().ComputerIP = QStringLiteral("127.0.0.1");
        dlg.FServerName = QStringLiteral("LocalHost");
    }
    // A stored, loopback or typed address skips the dialog entirely. FServerIndex then stays -1,
    // so the address box supplies the server.
    if (dlg.Form().ComputerIP.isEmpty())
        dlg.Execute();

    TDiscoveryResult result;
    if (dlg.FAbort)
        return result;
    dlg.GetServerAddress(dlg.FServerIndex, result.ServerIP);
    result.ServerName = dlg.FServerName;
    result.ServerVersion = dlg.FServerVersion;
    result.MainPort = dlg.FMainPort;
    result.AdminPort = dlg.FAdminPort;
    // Set-up, detect-only and empty results get no switch question, no removals and no settings
    // writer.
    if (detectOnly || setupMode || result.ServerIP.isEmpty())
        return result;

    if (!remembered.isEmpty() && remembered != dlg.FServerName
        && !UserPrompt().Confirm(switchQuestion(remembered, dlg.FServerName))) {
        dlg.FAbort = true;
        result.ServerIP.clear();
        return result;
    }

    const int chosen = dlg.FServerIndex;
    // Removal only happens after the user picked from a list of two or more lines, and while
    // clearing is enabled. ShownEntries maps each visible line to one reply entry.
    if (dlg.FMessageVisible && dlg.Form().Servers.size() >= 2 && chosen >= 0 && dlg.FClearAppRegistries) {
        for (int row = 0; row < dlg.ShownEntries().size(); ++row) {
            const int index = dlg.ShownEntries()[row];
            if (index == chosen)
                continue;
            TServerEntry other;
            // Other entries that do not parse, or that share the chosen address, are skipped so
            // that the chosen server keeps its connection.
            if (!dlg.ParseServerEntry(index, other) || other.Address.isEmpty() || other.Address == result.ServerIP)
                continue;
            if (other.Name.toUpper() != ReservedComputerName)
                RemoveServerConnection(other.Address, other.MainPort, appCode);
        }
    }

    result.WriteSettings = dlg.SettingsWriter();
    return result;
}

bool ConnectToDataServer(const QString &appCode, bool setupMode, QString &serverName, TdcTevixDataServices &session,
                         bool &isLocal, QString &resultMessage, bool detectOnly)
{
    // Any open session is closed first, even when discovery then finds nothing.
    session.CloseDBSession();
    resultMessage.clear();
    try {
        const TDiscoveryResult found = FindDataServer(appCode, setupMode, serverName, detectOnly);
        if (found.ServerIP.isEmpty()) {
            resultMessage = kNoServerSelected;
            return false;
        }
        serverName = found.ServerName;
        // Local means loopback, the "LocalHost" name or this computer's own name.
        isLocal = serverName.startsWith(QLatin1String("127")) || serverName == QLatin1String("LocalHost")
            || serverName == GetThisComputerName();
        TPracticeSessionSettings s = session.SessionSettings();
        s.RemoteAddress = found.ServerIP;
        s.RemotePort = found.MainPort;
        s.AdminPort = found.AdminPort;
        s.RemoteEncryption = false;
        s.RemoteEncryptionPassword = QStringLiteral("mulgar7364");
        s.RemoteUser = setupMode ? QStringLiteral("SUser") : appCode + QStringLiteral(" User");
        s.RemotePassword = QStringLiteral("quabrit");
        session.SetSessionSettings(s);
        // The choice is remembered only after OpenSession returns. A failure to open throws to the
        // catch below, and the settings stay as they were.
        session.OpenSession();
        // Remembered only once the server took us.
        if (found.WriteSettings) {
            try {
                found.WriteSettings();
            } catch (...) {
                session.CloseDBSession();
                throw;
            }
        }
        resultMessage = QStringLiteral("Connected to ") + serverName;
        return true;
    } catch (const std::exception &e) {
        // Every failure, from discovery, the session or the settings file, becomes resultMessage
        // and a false result.
        resultMessage = errorText(e);
        return false;
    }
}

bool ConnectToDataServer(TdcTevixDataServices &session, QString &serverName, QString &resultMessage)
{
    bool isLocal = false;
    QString name;
    const bool ok = ConnectToDataServer(QStringLiteral("TVX"), false, name, session, isLocal, resultMessage, false);
    // On failure before a server was found, name is still empty, so the caller's serverName is
    // cleared.
    serverName = name;
    return ok;
}

void InstallServerDiscovery()
{
    TdcTevixDataServices::SetServerFinder([](TdcTevixDataServices &session, QString &name, QString &message) {
        return ConnectToDataServer(session, name, message);
    });
}

void RemoveServerConnection(const QString &address, int dataPort, const QString &appCode)
{
    try {
        TPracticeSessionSettings s;
        s.RemoteAddress = address;
        s.RemotePort = dataPort;
        s.RemoteUser = QStringLiteral("SUser");
        s.RemotePassword = QStringLiteral("quabrit");
        s.RemoteEncryption = false;
        TDatabase db(std::make_unique<TPostgresDialect>());
        // Connects to the system database on the given address and port as the set-up user, so
        // that the app code can be unregistered there.
        db.Open(s.ParamsFor(SystemDatabaseName));
        db.Run(QStringLiteral("SELECT \"UnRegApp\"(?)"), {appCode}).finish();
        db.Close();
    } catch (const std::exception &e) {
        // Failures only warn, so one unreachable server does not stop the removal loop in
        // FindDataServer.
        UserPrompt().Warning(errorText(e));
    }
}
