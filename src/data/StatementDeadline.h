#pragma once
// A limit this program sets on one exchange with the practice server. The
// server's statement timeout cannot fire while the server process is stopped,
// and the kernel still answers TCP keepalives for it: only this side can tell.
// When the deadline passes, the connection's socket is shut; the waiting call
// then returns with a lost connection and Expired() says why.

#include <QSqlDatabase>

#include <atomic>
#include <memory>

// What the watchdog and the deadline share: when it passes, and whether it did.
struct TDeadlineState {
    std::atomic<qint64> deadline{0}; // steady clock ticks
    std::atomic<bool> expired{false};
};

class TStatementDeadline {
public:
    // seconds <= 0, or a connection that is not a PostgreSQL one: no limit.
    TStatementDeadline(const QSqlDatabase &connection, int seconds);
    ~TStatementDeadline();
    TStatementDeadline(const TStatementDeadline &) = delete;
    TStatementDeadline &operator=(const TStatementDeadline &) = delete;

    bool Expired() const { return m_state && m_state->expired.load(); }
    int Seconds() const { return m_seconds; }
    // The limit counts from now again (cheap: for each piece of a long
    // stretch of work, so only a silent server runs it out).
    void Renew();

private:
    quint64 m_id = 0;
    int m_seconds = 0;
    std::shared_ptr<TDeadlineState> m_state;
};

// Seconds this program waits for an answer before it cuts the connection:
// later than the server's own statement timeout, so a server that can still
// act cancels the statement itself with its own clear error.
int ClientDeadlineSeconds(int statementTimeoutSeconds);

// True when a PostgreSQL connection has been lost (the server went away, the
// socket was cut); false for an open one and for other connections.
bool ConnectionLost(const QSqlDatabase &connection);
