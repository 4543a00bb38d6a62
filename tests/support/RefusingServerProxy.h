#pragma once
// A practice server that cannot take one session setting, as a PostgreSQL
// server on a platform without it (a Windows server and
// client_connection_check_interval) or a managed server that fixes it: a
// proxy on 127.0.0.1 in front of the real test server that refuses a login
// whose startup options name the setting (FATAL) and answers an ERROR to any
// statement that sets it (SHOW is answered), in the server's own words. Everything else passes
// through unchanged. It runs on a thread of its own (the import it serves is
// synchronous) from construction to destruction.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

class RefusingServerProxy {
public:
    // Listens at once on a free loopback port and forwards to host:port.
    RefusingServerProxy(const QString &host, int port, const QString &setting);
    ~RefusingServerProxy();
    RefusingServerProxy(const RefusingServerProxy &) = delete;
    RefusingServerProxy &operator=(const RefusingServerProxy &) = delete;

    int Port() const { return m_port; }
    // Logins refused for naming the setting, and statements refused.
    int RefusedLogins() const { return m_refusedLogins.load(); }
    int RefusedStatements() const { return m_refusedStatements.load(); }
    // The server's words for the refused setting (message, then detail).
    QString Message() const;
    QString Detail() const;

private:
    struct Connection;
    void Run();
    bool Startup(Connection &c);
    bool FromClient(Connection &c);
    // The server's ErrorResponse refusing the setting.
    QByteArray Refusal(const QByteArray &severity) const;

    QString m_host;
    int m_upstreamPort = 0;
    QByteArray m_setting;
    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<int> m_refusedLogins{0};
    std::atomic<int> m_refusedStatements{0};
    std::thread m_thread;
};
