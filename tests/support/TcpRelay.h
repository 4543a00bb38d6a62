#pragma once
// A loopback TCP relay in front of a server: the first `passed` connections
// go through to the server both ways; every later one is closed as soon as it
// comes, as by a server that went away between two connections of a client.
// Runs on threads of its own, so a client that blocks while it connects (libpq)
// is served. Stops and closes everything when destroyed.

#include "FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

class TcpRelay {
public:
    TcpRelay(int serverPort, int passed) : m_serverPort(serverPort), m_passed(passed)
    {
        m_listen = BoundLoopbackSocket(m_port);
        if (::listen(m_listen, 8) != 0 || ::pipe(m_stop) != 0)
            qFatal("the relay cannot listen on loopback");
        m_acceptor = std::thread([this] { Accept(); });
    }
    ~TcpRelay()
    {
        const char stop = 1;
        [[maybe_unused]] const auto written = ::write(m_stop[1], &stop, 1);
        m_acceptor.join(); // it starts no further thread
        for (std::thread &t : m_threads)
            t.join();
        ::close(m_listen);
        ::close(m_stop[0]);
        ::close(m_stop[1]);
    }
    TcpRelay(const TcpRelay &) = delete;
    TcpRelay &operator=(const TcpRelay &) = delete;

    int port() const { return m_port; }
    // Connections accepted so far.
    int accepted() const { return m_accepted; }

private:
    void Accept()
    {
        for (;;) {
            pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || fds[1].revents)
                return;
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            if (m_accepted++ >= m_passed) {
                ::close(client);
                continue;
            }
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(quint16(m_serverPort));
            if (server < 0 || ::connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
                ::close(client);
                if (server >= 0)
                    ::close(server);
                continue;
            }
            m_threads.emplace_back([this, client, server] { Pass(client, server); });
        }
    }

    void Pass(int client, int server)
    {
        char buffer[16384];
        for (bool open = true; open;) {
            pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0 || fds[2].revents)
                break;
            for (int i = 0; i < 2 && open; ++i) {
                if (!fds[i].revents)
                    continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                open = n > 0 && SendAll(fds[1 - i].fd, buffer, n);
            }
        }
        ::close(client);
        ::close(server);
    }

    int m_serverPort;
    int m_passed;
    int m_listen = -1;
    int m_stop[2] = {-1, -1};
    int m_port = 0;
    std::atomic<int> m_accepted{0};
    std::thread m_acceptor;
    std::vector<std::thread> m_threads; // one a relayed connection, added by the acceptor only
};
