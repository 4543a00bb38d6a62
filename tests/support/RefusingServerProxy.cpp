/*
 * Relays PostgreSQL wire traffic between test clients and a real server on one poll-loop thread,
 * and steps in only where the configured setting is named. Run accepts clients and reads both
 * sides of every Connection. Client bytes go to Startup until the login has been forwarded, and to
 * FromClient after that. Server bytes are passed back one whole message at a time, and the latest
 * ReadyForQuery status is kept. Refusal builds the ErrorResponse used by both kinds of refusal
 * from Message and Detail, and Run bumps the atomic counters while the test thread reads them.
 */
#include "RefusingServerProxy.h"
#include "FreePort.h"

#include <QList>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <list>
#include <vector>

namespace {

// These codes are sent where a protocol version would stand in the first 8-byte packet, and
// Startup tells them apart from a real startup by these values.
constexpr quint32 kSslRequest = 80877103;
constexpr quint32 kGssRequest = 80877104;
constexpr quint32 kCancelRequest = 80877102;

// The memcpy avoids an unaligned read from the byte array, and ntohl turns network order into host
// order.
quint32 ReadInt(const QByteArray &b, qsizetype at)
{
    quint32 v = 0;
    std::memcpy(&v, b.constData() + at, 4);
    return ntohl(v);
}

// Appends v as 4 bytes in network order, which is the form every protocol length takes.
void AppendInt(QByteArray &b, quint32 v)
{
    v = htonl(v);
    b.append(reinterpret_cast<const char *>(&v), 4);
}

// Sends the whole array through the file-scope SendAll that takes a pointer and a size.
bool SendAll(int fd, const QByteArray &b)
{
    return ::SendAll(fd, b.constData(), b.size());
}

// A complete message of the stream at its start (type byte, length), or 0.
qsizetype TypedMessageLength(const QByteArray &b)
{
    // A message spans 1 + length bytes, because the length field counts itself but not the type
    // byte. For ReadyForQuery ("Z", 0,0,0,5, status) that is 1 + 5 = 6. With fewer than 5 bytes
    // the length cannot be read yet.
    if (b.size() < 5)
        return 0;
    const qsizetype length = 1 + qsizetype(ReadInt(b, 1));
    return b.size() >= length ? length : 0;
}

} // namespace

// Per-client state: the two sockets, the bytes read but not yet handled in each direction, and
// started, which is set once the login has been forwarded.
struct RefusingServerProxy::Connection {
    int client = -1;
    int server = -1;
    QByteArray fromClient;
    QByteArray fromServer;
    bool started = false;
    bool swallowing = false; // an extended-protocol statement naming the setting: until its Sync
    char status = 'I';       // of the server's latest ReadyForQuery
    // Set instead of closing at once, so the descriptors stay valid in this round's poll set. Run
    // closes them and erases the Connection at the end of the round.
    bool closed = false;
};

RefusingServerProxy::RefusingServerProxy(const QString &host, int port, const QString &setting)
    : m_host(host), m_upstreamPort(port), m_setting(setting.toUtf8())
{
    // The wake pipe lets the destructor interrupt the poll that Run blocks in. qFatal ends the
    // test run if listening or making the pipe fails.
    m_listen = BoundLoopbackSocket(m_port);
    if (::listen(m_listen, 16) != 0 || ::pipe(m_wake) != 0)
        qFatal("the refusing proxy cannot listen");
    m_thread = std::thread([this] { Run(); });
}

RefusingServerProxy::~RefusingServerProxy()
{
    // Any byte on the wake pipe makes Run leave its loop. The thread is joined before the
    // descriptors it polls are closed.
    const char stop = 's';
    (void)!::write(m_wake[1], &stop, 1);
    m_thread.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

QString RefusingServerProxy::Message() const
{
    return QStringLiteral("invalid value for parameter \"%1\"").arg(QString::fromUtf8(m_setting));
}

QByteArray RefusingServerProxy::Refusal(const QByteArray &severity) const
{
    QByteArray fields;
    // Each field is a tag byte, its text and a NUL, and one more NUL ends the list. The severity
    // goes into both S and V.
    for (const auto &[tag, text] : {std::pair<char, QByteArray>{'S', severity}, {'V', severity}, {'C', "22023"},
                                    {'M', Message().toUtf8()}, {'D', Detail().toUtf8()}}) {
        fields.append(tag);
        fields.append(text);
        fields.append('\0');
    }
    fields.append('\0');
    QByteArray response("E");
    // The length counts the fields plus its own 4 bytes but not the "E" type byte. For example,
    // 100 bytes of fields give a length of 104 and a 105-byte message.
    AppendInt(response, quint32(fields.size() + 4));
    return response + fields;
}

QString RefusingServerProxy::Detail() const
{
    return QStringLiteral("\"%1\" must be set to 0 on this platform.").arg(QString::fromUtf8(m_setting));
}

void RefusingServerProxy::Run()
{
    // A std::list keeps each Connection at a fixed address while new ones are appended, so the
    // pointers in owners stay valid for the whole round.
    std::list<Connection> connections;
    for (;;) {
        // The set is rebuilt every round. Entries from index 2 on line up with owners at index -
        // 2, with each client socket before its server socket.
        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
        std::vector<std::pair<Connection *, bool>> owners; // connection, is the client side
        for (Connection &c : connections) {
            fds.push_back({c.client, POLLIN, 0});
            owners.emplace_back(&c, true);
            if (c.server >= 0) {
                fds.push_back({c.server, POLLIN, 0});
                owners.emplace_back(&c, false);
            }
        }
        // A failed poll, such as an interrupted call, just starts the next round.
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        // Any event on the wake pipe, not only readable data, stops the loop.
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            // An accepted client joins the poll set from the next round on.
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                connections.emplace_back();
                connections.back().client = fd;
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            Connection &c = *owners[i - 2].first;
            if (c.closed)
                continue;
            char buffer[65536];
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            // End of stream or a read error on either side ends the whole connection.
            if (n <= 0) {
                c.closed = true;
                continue;
            }
            if (owners[i - 2].second) {
                c.fromClient.append(buffer, n);
                // Before the login is forwarded the bytes go to Startup, and afterwards to
                // FromClient. A false result from either one closes the connection.
                c.closed = !(c.started ? FromClient(c) : Startup(c));
            } else {
                // Passed on whole messages at a time, noting the transaction state.
                c.fromServer.append(buffer, n);
                while (const qsizetype length = TypedMessageLength(c.fromServer)) {
                    // ReadyForQuery carries its transaction status at byte 5, right after the type
                    // and length. FromClient uses it to answer in step with the session's state.
                    if (c.fromServer.at(0) == 'Z' && length >= 6)
                        c.status = c.fromServer.at(5);
                    if (!SendAll(c.client, c.fromServer.constData(), length))
                        c.closed = true;
                    c.fromServer.remove(0, length);
                }
            }
        }
        // Closed connections are removed only here, after the pass over fds, so no owners pointer
        // is left dangling during the round.
        for (auto it = connections.begin(); it != connections.end();) {
            if (!it->closed) {
                ++it;
                continue;
            }
            ::close(it->client);
            if (it->server >= 0)
                ::close(it->server);
            it = connections.erase(it);
        }
    }
    // Connections still open when the loop stops are closed here, since the destructor only closes
    // the listening socket and the pipe.
    for (Connection &c : connections) {
        ::close(c.client);
        if (c.server >= 0)
            ::close(c.server);
    }
}

// The login: encryption requests declined, a startup naming the setting
// refused as the server refuses it, any other one passed to the server.
bool RefusingServerProxy::Startup(Connection &c)
{
    for (;;) {
        // Startup packets have no type byte, just a 4-byte length that counts itself and a 4-byte
        // code. The loop waits for 8 bytes and then for the whole packet.
        if (c.fromClient.size() < 8)
            return true;
        const quint32 length = ReadInt(c.fromClient, 0);
        if (quint32(c.fromClient.size()) < length)
            return true;
        const QByteArray packet = c.fromClient.left(length);
        c.fromClient.remove(0, length);
        const quint32 code = ReadInt(packet, 4);
        // Encryption is declined with a single "N" and the loop goes on, because the client then
        // sends its real startup packet on the same socket.
        if (code == kSslRequest || code == kGssRequest) {
            if (!SendAll(c.client, QByteArray("N")))
                return false;
            continue;
        }
        c.server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(m_upstreamPort));
        ::inet_pton(AF_INET, m_host.toLatin1().constData(), &address.sin_addr);
        // A cancel request goes to the server over its own connection, and then the client
        // connection ends, since no reply is sent back.
        if (code == kCancelRequest) {
            if (::connect(c.server, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
                SendAll(c.server, packet);
            return false;
        }
        // key\0value\0 ... \0 after the protocol version.
        const QList<QByteArray> words = packet.mid(8).split('\0');
        // Words are read in key/value pairs, and i + 1 < size skips the empty trailing words left
        // by the final NULs. The setting may appear anywhere inside the options value.
        for (qsizetype i = 0; i + 1 < words.size(); i += 2) {
            if (words[i] == "options" && words[i + 1].contains(m_setting)) {
                ++m_refusedLogins;
                // The login is refused with FATAL and the connection closes, and the server socket
                // is never connected.
                SendAll(c.client, Refusal("FATAL"));
                return false;
            }
        }
        if (::connect(c.server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || !SendAll(c.server, packet))
            return false;
        c.started = true;
        // Bytes that came in after the startup packet are already in fromClient, so FromClient
        // handles them at once.
        return FromClient(c);
    }
}

// Statements: one that names the setting is answered with the server's
// refusal and never reaches it; everything else goes on as sent.
bool RefusingServerProxy::FromClient(Connection &c)
{
    // Only whole typed messages are taken, and a partial one stays in fromClient until the next
    // read.
    while (const qsizetype length = TypedMessageLength(c.fromClient)) {
        const QByteArray message = c.fromClient.left(length);
        c.fromClient.remove(0, length);
        const char type = message.at(0);
        // Setting it is refused; asking what it is (SHOW) is answered.
        const bool names = (type == 'Q' || type == 'P') && message.contains(m_setting)
                        && !message.toUpper().contains("SHOW " + m_setting.toUpper());
        // A Parse starts a swallowed run: it and every later message up to Sync are dropped, and
        // one ERROR is answered at that Sync.
        if (names && type == 'P')
            c.swallowing = true;
        // A simple Query that names the setting is counted and answered at once. Any other
        // swallowed message is dropped without a reply.
        if (names || (c.swallowing && type != 'S')) {
            if (type == 'Q')
                ++m_refusedStatements;
            else
                continue;
        } else if (c.swallowing && type == 'S') {
            // The Sync ends the swallowed run and counts as one refused statement, however many
            // messages were dropped before it.
            c.swallowing = false;
            ++m_refusedStatements;
        } else {
            if (!SendAll(c.server, message))
                return false;
            continue;
        }
        QByteArray reply = Refusal("ERROR");
        // A refused statement inside a transaction block fails it.
        reply += QByteArray("Z\0\0\0\5", 5);
        // An idle session stays idle. Inside a block, whether its status is T or already E, the
        // answer is E, the failed-transaction status.
        reply += c.status == 'I' ? 'I' : 'E';
        if (!SendAll(c.client, reply))
            return false;
    }
    return true;
}
