#pragma once
// A loopback TCP port that was free when asked for. A server a test starts on
// it must cope with a neighbour taking it first: it is started again on
// another one.

#include <QHostAddress>
#include <QTcpServer>

inline int FreeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A TCP socket bound to a loopback port that was free (its number in port).
inline int BoundLoopbackSocket(int &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("no free loopback port");
    port = ntohs(address.sin_port);
    return fd;
}

// Writes all of data to a connected socket; false once the peer is gone.
inline bool SendAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// A loopback TCP port that stays closed while the object lives: a socket holds
// it bound and never listens, so a connection there is refused, and no
// neighbour can start listening on it in the meantime.
class ClosedLoopbackPort {
public:
    ClosedLoopbackPort() { m_fd = BoundLoopbackSocket(m_port); }
    ~ClosedLoopbackPort() { ::close(m_fd); }
    ClosedLoopbackPort(const ClosedLoopbackPort &) = delete;
    ClosedLoopbackPort &operator=(const ClosedLoopbackPort &) = delete;

    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};
