/*
 * Enforces client-side deadlines on PostgreSQL connections. Each TStatementDeadline takes the
 * libpq socket of its connection and stores an end time in a state it shares with one process-wide
 * watchdog thread, with which it registers. The thread shuts the socket of any entry whose time
 * has passed and marks its state expired. The destructor unregisters the entry, and Renew moves
 * the end time later without waking the thread.
 */
#include "data/StatementDeadline.h"

#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {
using SteadyClock = std::chrono::steady_clock;

// One thread watches every armed deadline; it only ever shuts a socket down,
// which the waiting thread then sees as a closed connection.
class Watchdog {
public:
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    // The thread starts on the first arming. Each entry gets a new id, and the wake lets Run
    // recompute its next wake time with the new entry included.
    quint64 Arm(int fd, std::shared_ptr<TDeadlineState> state)
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
        const quint64 id = ++m_nextId;
        m_entries.emplace(id, Entry{fd, std::move(state)});
        m_wake.notify_all();
        return id;
    }

    void Disarm(quint64 id)
    {
        std::lock_guard lock(m_mutex);
        m_entries.erase(id);
    }

private:
    struct Entry {
        int fd;
        std::shared_ptr<TDeadlineState> state;
    };

    void Run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            auto next = SteadyClock::time_point::max();
            const auto now = SteadyClock::now();
            for (auto it = m_entries.begin(); it != m_entries.end();) {
                // A renewed deadline only moves later: waking before it is
                // harmless, the wait goes on to the new time.
                const SteadyClock::time_point deadline(SteadyClock::duration(it->second.state->deadline.load()));
                if (deadline <= now) {
                    // Expired is set before the shutdown, so the thread blocked on that socket
                    // finds it set once its call fails. The entry is dropped so the socket is shut
                    // only once.
                    it->second.state->expired.store(true);
                    ::shutdown(it->second.fd, SHUT_RDWR);
                    it = m_entries.erase(it);
                } else {
                    next = std::min(next, deadline);
                    ++it;
                }
            }
            // With no entries the thread sleeps until the next Arm or the destructor wakes it.
            if (next == SteadyClock::time_point::max())
                m_wake.wait(lock);
            else
                m_wake.wait_until(lock, next);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<quint64, Entry> m_entries;
    quint64 m_nextId = 0;
    bool m_stop = false;
    std::thread m_thread;
};

Watchdog &watchdog()
{
    static Watchdog instance;
    return instance;
}

PGconn *pgConnection(const QSqlDatabase &connection)
{
    if (!connection.isOpen() || !connection.driver())
        return nullptr;
    const QVariant handle = connection.driver()->handle();
    // The driver names the handle by libpq's struct tag.
    if (!handle.isValid()
        || (qstrcmp(handle.typeName(), "pg_conn*") != 0 && qstrcmp(handle.typeName(), "PGconn*") != 0))
        return nullptr;
    // The variant holds a PGconn pointer; its value is the libpq connection.
    return *static_cast<PGconn *const *>(handle.constData());
}

int socketOf(const QSqlDatabase &connection)
{
    PGconn *conn = pgConnection(connection);
    return conn ? PQsocket(conn) : -1;
}
} // namespace

int ClientDeadlineSeconds(int statementTimeoutSeconds)
{
    if (statementTimeoutSeconds <= 0)
        return 0;
    // The margin is a quarter of the server timeout, and at least one second: 30 s gives 37, and 2
    // s gives 3.
    return statementTimeoutSeconds + std::max(1, statementTimeoutSeconds / 4);
}

TStatementDeadline::TStatementDeadline(const QSqlDatabase &connection, int seconds) : m_seconds(seconds)
{
    if (seconds <= 0)
        return;
    const int fd = socketOf(connection);
    // A connection with no libpq socket gets no deadline: nothing is armed and Expired stays
    // false.
    if (fd < 0)
        return;
    m_state = std::make_shared<TDeadlineState>();
    m_state->deadline.store((SteadyClock::now() + std::chrono::seconds(seconds)).time_since_epoch().count());
    m_id = watchdog().Arm(fd, m_state);
}

void TStatementDeadline::Renew()
{
    // An expired deadline is not renewed, because its socket is already shut.
    if (m_state && !m_state->expired.load())
        m_state->deadline.store((SteadyClock::now() + std::chrono::seconds(m_seconds)).time_since_epoch().count());
}

TStatementDeadline::~TStatementDeadline()
{
    if (m_id)
        watchdog().Disarm(m_id);
}

bool ConnectionLost(const QSqlDatabase &connection)
{
    PGconn *conn = pgConnection(connection);
    return conn && PQstatus(conn) == CONNECTION_BAD;
}
