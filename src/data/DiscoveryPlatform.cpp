/*
 * Fills the discovery seams with Qt: a single-shot QTimer, a UDP socket that listens for replies
 * plus a fresh socket for each send, the broadcast-capable IPv4 adapters from QNetworkInterface,
 * and a view with no window. DiscoveryPlatform returns the installed platform or a static default.
 * The transport hands each received datagram and its sender's dotted address to the receiver
 * callback. The headless view runs an event loop until EndModal and aborts the controller whenever
 * a visible page 2 or 3 is shown.
 */
#include "data/FindServer.h"
#include "core/TevixException.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTimer>
#include <QUdpSocket>

namespace {

// The installed platform, not owned; null means the default is used.
IDiscoveryPlatform *g_platform = nullptr;

class QtDiscoveryTimer : public IDiscoveryTimer {
public:
    QtDiscoveryTimer()
    {
        m_timer.setSingleShot(true);
        // The timer is a member, so the connection ends with the object and the captured this
        // never outlives it.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // A timeout with no callback set does nothing.
            if (m_callback)
                m_callback();
        });
    }
    void SetCallback(std::function<void()> callback) override { m_callback = std::move(callback); }
    // QTimer::start restarts a running timer, so Start while active begins a full interval again.
    void Start(int intervalMs) override { m_timer.start(intervalMs); }
    void Stop() override { m_timer.stop(); }
    bool IsActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<void()> m_callback;
};

class QtDatagramTransport : public IDatagramTransport {
public:
    QtDatagramTransport()
    {
        QObject::connect(&m_listen, &QUdpSocket::readyRead, [this] { readPending(); });
    }
    void SetReceiver(std::function<void(const QByteArray &, const QString &)> receiver) override
    {
        m_receiver = std::move(receiver);
    }
    void Listen(const QString &localAddress, quint16 port) override
    {
        // An earlier binding is closed first, so Listen can be called again with another address
        // or port.
        m_listen.close();
        // An empty address binds to every local IPv4 address.
        const QHostAddress local(localAddress.isEmpty() ? QStringLiteral("0.0.0.0") : localAddress);
        if (local.protocol() != QAbstractSocket::IPv4Protocol)
            throw Exception(QStringLiteral("Not an IPv4 address: %1").arg(localAddress));
        // Not shared: a reply port held by another program is an error.
        if (!m_listen.bind(local, port, QUdpSocket::DontShareAddress))
            throw Exception(m_listen.errorString());
    }
    void Close() override { m_listen.close(); }
    bool IsListening() const override { return m_listen.state() == QAbstractSocket::BoundState; }
    bool Send(const QString &localAddress, const QString &target, quint16 port, const QByteArray &data,
              QString &error) override
    {
        // A socket for this send only, closed when it goes out of scope. Port 0 lets the system
        // pick a free port, and the local address picks the interface it leaves from.
        QUdpSocket socket;
        const QHostAddress local(localAddress.isEmpty() ? QStringLiteral("0.0.0.0") : localAddress);
        const QHostAddress to(target);
        if (to.protocol() != QAbstractSocket::IPv4Protocol) {
            error = QStringLiteral("Not an IPv4 address: %1").arg(target);
            return false;
        }
        if (!socket.bind(local, 0)) {
            error = socket.errorString();
            return false;
        }
        // A datagram written only in part counts as a failure.
        if (socket.writeDatagram(data, to, port) != data.size()) {
            error = socket.errorString();
            return false;
        }
        return true;
    }

private:
    void readPending()
    {
        // Drains every queued datagram. The state is checked each time, because the receiver may
        // close the socket during its callback.
        while (m_listen.state() == QAbstractSocket::BoundState && m_listen.hasPendingDatagrams()) {
            // A longer datagram is read into this buffer with its excess dropped.
            char buffer[MaxDiscoveryDatagram];
            QHostAddress sender;
            const qint64 n = m_listen.readDatagram(buffer, sizeof buffer, &sender, nullptr);
            if (n < 0)
                break;
            bool ok = false;
            const quint32 v4 = sender.toIPv4Address(&ok);
            const QString from = ok ? QHostAddress(v4).toString() : sender.toString();
            if (m_receiver)
                m_receiver(QByteArray(buffer, int(n)), from);
        }
    }

    QUdpSocket m_listen;
    std::function<void(const QByteArray &, const QString &)> m_receiver;
};

class QtAdapterSource : public IAdapterSource {
public:
    bool Enumerate(QVector<TNetworkAdapter> &adapters, QString &) override
    {
        adapters.clear();
        const auto interfaces = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface &iface : interfaces) {
            const auto flags = iface.flags();
            // Interfaces that are down, loopback or unable to broadcast are skipped.
            if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack)
                || !(flags & QNetworkInterface::CanBroadcast))
                continue;
            TNetworkAdapter a;
            for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
                if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                    continue;
                a.Addresses << entry.ip().toString();
                a.Masks << entry.netmask().toString();
            }
            // An interface with no IPv4 address is left out.
            if (a.Addresses.isEmpty())
                continue;
            a.Description = iface.name();
            // Example: "00:1a:2b:3c:4d:5e" becomes "00-1A-2B-3C-4D-5E".
            a.HardwareAddress = iface.hardwareAddress().toUpper().replace(u':', u'-');
            if (a.HardwareAddress.isEmpty())
                a.HardwareAddress = QStringLiteral("00-00-00-00-00-00");
            adapters << a;
        }
        // Always reports success; the error text is never set.
        return true;
    }
};

// No window: waits in an event loop and gives up where a user would answer.
class HeadlessView : public IFindServerView {
public:
    explicit HeadlessView(TFindServerController &controller) : m_controller(controller) {}
    void Changed() override
    {
        const TFindServerForm &f = m_controller.Form();
        if (!f.Transparent && (f.ActivePage == 2 || f.ActivePage == 3))
            QTimer::singleShot(0, &m_context, [this] { m_controller.Abort(); });
    }
    void RunModal() override
    {
        // A quit issued before exec would be lost, because exec starts a fresh loop; m_ended keeps
        // an EndModal that came first from leaving the loop running forever.
        if (m_ended)
            return;
        m_loop.exec();
    }
    void EndModal() override
    {
        m_ended = true;
        m_loop.quit();
    }

private:
    TFindServerController &m_controller;
    QObject m_context;
    QEventLoop m_loop;
    bool m_ended = false;
};

TQtDiscoveryPlatform &defaultPlatform()
{
    // Built on first use and kept for the life of the program.
    static TQtDiscoveryPlatform platform;
    return platform;
}

} // namespace

// ---------------------------------------------------------------------------

std::unique_ptr<IDiscoveryTimer> TQtDiscoveryPlatform::CreateTimer()
{
    return std::make_unique<QtDiscoveryTimer>();
}

std::unique_ptr<IDatagramTransport> TQtDiscoveryPlatform::CreateTransport()
{
    return std::make_unique<QtDatagramTransport>();
}

std::unique_ptr<IAdapterSource> TQtDiscoveryPlatform::CreateAdapterSource()
{
    return std::make_unique<QtAdapterSource>();
}

std::unique_ptr<IFindServerView> TQtDiscoveryPlatform::CreateView(TFindServerController &controller)
{
    return std::make_unique<HeadlessView>(controller);
}

IDiscoveryPlatform &DiscoveryPlatform()
{
    return g_platform ? *g_platform : defaultPlatform();
}

void SetDiscoveryPlatform(IDiscoveryPlatform *platform)
{
    // Not owned; passing null brings back the default platform.
    g_platform = platform;
}

