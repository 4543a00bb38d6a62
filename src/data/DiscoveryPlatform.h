#pragma once
// The seams of the server discovery: its timer, its datagram sockets, the
// network adapters and its window, and the Qt platform that fills them with
// QTimer, QUdpSocket and QNetworkInterface (its view has no window).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

inline constexpr quint16 DefaultDataPort = 22007;
// The longest reply read; a longer datagram is cut to it.
inline constexpr int MaxDiscoveryDatagram = 1024;

// Addresses and ports of the discovery.
struct TDiscoveryNetwork {
    QString BroadcastAddress = QStringLiteral("255.255.255.255");
    quint16 RequestPort = 22009; // servers listen here
    quint16 ReplyPort = 22010;   // replies come back here
    quint16 FixedDataPort = DefaultDataPort; // a stored, typed or local address (ServerPort overrides it)
};

// --- the seams of the dialog ------------------------------------------------

// A one-shot timer: Start (re)starts it, the callback runs once when it ends.
class IDiscoveryTimer {
public:
    virtual ~IDiscoveryTimer() = default;
    virtual void SetCallback(std::function<void()> callback) = 0;
    virtual void Start(int intervalMs) = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
};

// The datagram sockets: one that listens for replies, and sends of requests.
class IDatagramTransport {
public:
    virtual ~IDatagramTransport() = default;
    // sender: dotted IPv4 text; data at most 1024 bytes.
    virtual void SetReceiver(std::function<void(const QByteArray &data, const QString &sender)> receiver) = 0;
    // Listens on localAddress ("0.0.0.0": every address) and port; raises
    // Exception with the socket's error text when it cannot.
    virtual void Listen(const QString &localAddress, quint16 port) = 0;
    virtual void Close() = 0;
    virtual bool IsListening() const = 0;
    // Sends one datagram from localAddress (empty: any); false with the
    // error text when it could not be sent.
    virtual bool Send(const QString &localAddress, const QString &target, quint16 port, const QByteArray &data,
                      QString &error) = 0;
};

// The network adapters that can broadcast over IPv4.
struct TNetworkAdapter {
    QString Description;
    QStringList Addresses; // dotted IPv4
    QStringList Masks;     // one per address
    QString HardwareAddress; // "00-1A-2B-3C-4D-5E"
};

class IAdapterSource {
public:
    virtual ~IAdapterSource() = default;
    // False with the system's error text when the enumeration failed.
    virtual bool Enumerate(QVector<TNetworkAdapter> &adapters, QString &error) = 0;
};

class TFindServerController;

// The dialog's window. It shows the controller's Form() whenever Changed()
// is called and passes the user's gestures on to the rules of the dialog.
class IFindServerView {
public:
    virtual ~IFindServerView() = default;
    virtual void Changed() = 0;
    // Runs until EndModal; the window appears only once a page is shown
    // (Form().Transparent is false).
    virtual void RunModal() = 0;
    virtual void EndModal() = 0;
    // Puts the focus on the address box (after an input error there).
    virtual void FocusAddress() {}
};

class IDiscoveryPlatform {
public:
    virtual ~IDiscoveryPlatform() = default;
    virtual TDiscoveryNetwork Network() const = 0;
    virtual std::unique_ptr<IDiscoveryTimer> CreateTimer() = 0;
    virtual std::unique_ptr<IDatagramTransport> CreateTransport() = 0;
    virtual std::unique_ptr<IAdapterSource> CreateAdapterSource() = 0;
    virtual std::unique_ptr<IFindServerView> CreateView(TFindServerController &controller) = 0;
};

// Qt timer, QUdpSocket and QNetworkInterface. Its view has no window: it runs
// an event loop and gives up (aborts) when the user would have to answer.
class TQtDiscoveryPlatform : public IDiscoveryPlatform {
public:
    TDiscoveryNetwork Settings;

    TDiscoveryNetwork Network() const override { return Settings; }
    std::unique_ptr<IDiscoveryTimer> CreateTimer() override;
    std::unique_ptr<IDatagramTransport> CreateTransport() override;
    std::unique_ptr<IAdapterSource> CreateAdapterSource() override;
    std::unique_ptr<IFindServerView> CreateView(TFindServerController &controller) override;
};

// The installed platform, or a TQtDiscoveryPlatform with the default ports.
IDiscoveryPlatform &DiscoveryPlatform();
void SetDiscoveryPlatform(IDiscoveryPlatform *platform);
