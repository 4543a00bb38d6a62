/*
 * Manages one named Qt SQL connection together with the dialect that supplies its driver name,
 * connection setup, SQL text and error translation. Open adds and opens the connection, then runs
 * the dialect's AfterOpen hook. Close first closes every registered dataset, runs BeforeClose,
 * drops cached statements, rolls back and removes the connection. Statements run through Run
 * (prepared), RunCached (prepared once per text, cache capped at 128) or RunText (plain text).
 * Each path adds to the round-trip count, and the transaction flag kept here gates Commit and the
 * savepoint calls.
 */
#include "data/TevixDbDatabase.h"

#include "data/SqliteDialect.h"
#include "data/TevixDbDataSet.h"

#include <QAtomicInteger>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <limits>
#include <mutex>

namespace {
// Shared by every TDatabase in the process, so unnamed connections get distinct names: the first
// is "tevix-db-1".
QAtomicInteger<int> connectionCounter;

// On a connection that is gone, the PostgreSQL driver warns once for every
// prepared statement it cannot free: dozens of identical lines for one lost
// connection. The first is shown; repeats within a minute are not.
QtMessageHandler previousHandler = nullptr;

// Installed process-wide. Every message other than the free-statement warning passes straight to
// the previous handler.
void quietRepeatedFreeWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg && text.contains(QLatin1String("Unable to free statement"))) {
        // The minimum value means no warning has been shown yet.
        static std::atomic<qint64> lastShown{std::numeric_limits<qint64>::min()};
        // The clock starts with the first matching warning and is shared by all threads.
        static const QElapsedTimer clock = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        const qint64 now = clock.elapsed();
        qint64 last = lastShown.load();
        // A warning within 60000 ms of the last one shown is dropped.
        if (last != std::numeric_limits<qint64>::min() && now - last < 60000)
            return;
        // If another thread updated the timestamp since the load, only that thread's warning is
        // shown.
        if (!lastShown.compare_exchange_strong(last, now))
            return;
    }
    previousHandler(type, context, text);
}
} // namespace

TDatabase::TDatabase(std::unique_ptr<TSqlDialect> dialect, const QString &connectionName)
    : m_dialect(std::move(dialect)),
      m_connectionName(connectionName.isEmpty()
                           ? QStringLiteral("tevix-db-%1").arg(connectionCounter.fetchAndAddRelaxed(1) + 1)
                           : connectionName)
{
    static std::once_flag quiet;
    // call_once installs the handler once per process, however many databases are built.
    std::call_once(quiet, [] { previousHandler = qInstallMessageHandler(quietRepeatedFreeWarnings); });
}

TDatabase::~TDatabase()
{
    // Datasets are closed while still linked, then unlinked so their destructors skip removing
    // themselves from this list.
    Close();
    for (TDataSet *ds : m_dataSets)
        ds->m_db = nullptr;
}

std::unique_ptr<TDatabase> TDatabase::OpenSqlite(const QString &fileName, int busyTimeoutMs)
{
    return TSqliteDialect::Open(fileName, busyTimeoutMs);
}

void TDatabase::Open(const TConnectionParams &params)
{
    // Opening again first closes any current connection.
    Close();
    if (!QSqlDatabase::isDriverAvailable(m_dialect->DriverName()))
        throw EDatabaseError(QStringLiteral("Database driver %1 is not available").arg(m_dialect->DriverName()),
                             EDatabaseError::Kind::NotOpen);
    m_params = params;
    bool ok = false;
    QSqlError err;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(m_dialect->DriverName(), m_connectionName);
        m_dialect->ConfigureConnection(db, params);
        ok = db.open();
        if (!ok)
            err = db.lastError();
    }
    // The connect attempt is counted whether or not it succeeded.
    CountStatement();
    if (!ok) {
        // The error is translated before Close removes the connection, then re-raised as NotOpen
        // with the same message.
        EDatabaseError e = m_dialect->TranslateError(err);
        Close();
        throw EDatabaseError(e.message(), EDatabaseError::Kind::NotOpen);
    }
    try {
        m_dialect->AfterOpen(*this, params);
    } catch (...) {
        Close();
        throw;
    }
}

void TDatabase::Close()
{
    if (IsOpen()) {
        // Iterates over a copy so a dataset's Close cannot disturb the list being walked.
        const std::vector<TDataSet *> dataSets = m_dataSets;
        for (TDataSet *ds : dataSets) {
            try {
                ds->Close();
            } catch (...) {
                // The connection goes whatever a dataset had pending.
            }
        }
        try {
            // Errors from the dialect hook are swallowed so the connection still closes.
            m_dialect->BeforeClose(*this);
        } catch (...) {
        }
    }
    m_statements.clear();
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isOpen()) {
            // A transaction still open is rolled back before the connection closes.
            if (m_inTransaction)
                db.rollback();
            db.close();
        }
    }
    m_inTransaction = false;
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool TDatabase::IsOpen() const
{
    // Checks contains first; database() with open=false does not try to reopen the connection.
    return QSqlDatabase::contains(m_connectionName) && QSqlDatabase::database(m_connectionName, false).isOpen();
}

QSqlDatabase TDatabase::Connection() const
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (!db.isOpen())
        throw EDatabaseError(QStringLiteral("Database is not open"), EDatabaseError::Kind::NotOpen);
    return db;
}

bool TDatabase::TableExists(const QString &tableName)
{
    return m_dialect->TableExists(*this, tableName);
}

void TDatabase::CreateTable(const TTableDef &table)
{
    const QStringList statements = m_dialect->CreateTableStatements(table);
    // Runs in its own transaction only when none is active. Inside the caller's transaction a
    // failure propagates without a rollback here.
    const bool own = !m_inTransaction;
    if (own)
        StartTransaction();
    try {
        for (const QString &sql : statements)
            ExecSQL(sql);
        if (own)
            Commit();
    } catch (...) {
        if (own)
            Rollback();
        throw;
    }
}

void TDatabase::CheckBinds(const QVariantList &positional)
{
    // The server refuses NUL in text, and a driver that inlines values
    // would cut the statement at it.
    for (int i = 0; i < positional.size(); ++i) {
        const QVariant &v = positional.at(i);
        // Only QString values are checked; byte arrays and other types pass as given.
        if (v.typeId() == QMetaType::QString && v.toString().contains(QChar(0)))
            throw EDatabaseError(QStringLiteral("Value %1 of the statement holds a NUL character").arg(i + 1),
                                 EDatabaseError::Kind::DataException);
    }
}

QSqlQuery TDatabase::Run(const QString &sql, const QVariantList &positional)
{
    // Without bound values there is no prepare: the statement runs as plain text.
    if (positional.isEmpty())
        return RunText(sql);
    CheckBinds(positional);
    QSqlQuery q(Connection());
    q.setForwardOnly(true);
    // A server-side prepare is one more round trip, and so is freeing it.
    CountStatement(m_dialect->PreparesOnServer() ? 3 : 1);
    if (!q.prepare(sql))
        throw m_dialect->TranslateError(q.lastError());
    for (const QVariant &v : positional)
        q.addBindValue(v);
    if (!q.exec())
        throw m_dialect->TranslateError(q.lastError());
    return q;
}

QSqlQuery &TDatabase::RunCached(const QString &sql, const QVariantList &positional)
{
    CheckBinds(positional);
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        // At 128 statements the whole cache is dropped, not only the oldest entry.
        if (m_statements.size() >= 128)
            m_statements.clear();
        it = m_statements.emplace(sql, Connection());
        it->setForwardOnly(true);
        if (m_dialect->PreparesOnServer())
            CountStatement();
        if (!it->prepare(sql)) {
            const QSqlError err = it->lastError();
            // A statement that failed to prepare is removed, so the next call with the same text
            // prepares it again.
            m_statements.erase(it);
            throw m_dialect->TranslateError(err);
        }
    }
    QSqlQuery &q = *it;
    for (int i = 0; i < positional.size(); ++i)
        q.bindValue(i, positional.at(i));
    CountStatement();
    if (!q.exec()) {
        const QSqlError err = q.lastError();
        // A failed execution drops the cached statement as well, so the next call prepares it
        // anew.
        m_statements.erase(it);
        throw m_dialect->TranslateError(err);
    }
    return q;
}

int TDatabase::ExecSQL(const QString &sql, const QVariantList &positional)
{
    QSqlQuery q = Run(sql, positional);
    // Rows affected must be read before finish releases the result.
    const int n = q.numRowsAffected();
    q.finish();
    return n;
}

void TDatabase::StartTransaction()
{
    if (m_inTransaction)
        throw EDatabaseError(QStringLiteral("A transaction is already active"), EDatabaseError::Kind::InvalidState);
    const QString begin = m_dialect->BeginTransactionSql();
    // An empty BEGIN text from the dialect means the driver's own transaction() call is used.
    if (begin.isEmpty()) {
        QSqlDatabase db = Connection();
        CountStatement();
        if (!db.transaction())
            throw m_dialect->TranslateError(db.lastError());
    } else {
        ExecText(begin);
    }
    // The flag is set only after the begin succeeded.
    m_inTransaction = true;
}

void TDatabase::Commit()
{
    if (!m_inTransaction)
        throw EDatabaseError(QStringLiteral("No transaction is active"), EDatabaseError::Kind::InvalidState);
    QSqlDatabase db = Connection();
    CountStatement();
    if (!db.commit()) {
        const QSqlError err = db.lastError();
        // After a failed commit a rollback is tried and the flag cleared, so a new transaction can
        // start.
        db.rollback();
        m_inTransaction = false;
        throw m_dialect->TranslateError(err);
    }
    m_inTransaction = false;
}

void TDatabase::Rollback()
{
    if (!m_inTransaction)
        return;
    // The flag is cleared before the rollback runs, so it stays clear even if the rollback raises.
    // Unlike Commit, a rollback with no transaction returns quietly.
    m_inTransaction = false;
    QSqlDatabase db = Connection();
    CountStatement();
    if (!db.rollback())
        throw m_dialect->TranslateError(db.lastError());
}

void TDatabase::ExecText(const QString &sql)
{
    QSqlQuery q = RunText(sql);
    q.finish();
}

QSqlQuery TDatabase::RunText(const QString &sql)
{
    QSqlQuery q(Connection());
    q.setForwardOnly(true);
    CountStatement();
    if (!q.exec(sql))
        throw m_dialect->TranslateError(q.lastError());
    return q;
}

void TDatabase::Savepoint(const QString &name)
{
    if (!m_inTransaction)
        throw EDatabaseError(QStringLiteral("No transaction is active"), EDatabaseError::Kind::InvalidState);
    // The name goes through the dialect's identifier quoting.
    ExecText(QStringLiteral("SAVEPOINT %1").arg(m_dialect->QuoteIdentifier(name)));
}

void TDatabase::RollbackToSavepoint(const QString &name)
{
    if (!m_inTransaction)
        throw EDatabaseError(QStringLiteral("No transaction is active"), EDatabaseError::Kind::InvalidState);
    ExecText(QStringLiteral("ROLLBACK TO SAVEPOINT %1").arg(m_dialect->QuoteIdentifier(name)));
}

void TDatabase::ReleaseSavepoint(const QString &name)
{
    if (!m_inTransaction)
        throw EDatabaseError(QStringLiteral("No transaction is active"), EDatabaseError::Kind::InvalidState);
    ExecText(QStringLiteral("RELEASE SAVEPOINT %1").arg(m_dialect->QuoteIdentifier(name)));
}
