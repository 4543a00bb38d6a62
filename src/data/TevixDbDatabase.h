#pragma once
// One named QSqlDatabase connection with its dialect and catalogue.
// Nothing here is thread-safe: one TDatabase (and its datasets) per thread.

#include "data/TevixDbCatalog.h"
#include "data/TevixDbDialect.h"

#include <QHash>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

class TDataSet;

class TDatabase {
public:
    explicit TDatabase(std::unique_ptr<TSqlDialect> dialect, const QString &connectionName = QString());
    ~TDatabase(); // closes and removes the connection
    TDatabase(const TDatabase &) = delete;
    TDatabase &operator=(const TDatabase &) = delete;

    // SQLite file (created when missing) with the SQLite dialect.
    static std::unique_ptr<TDatabase> OpenSqlite(const QString &fileName, int busyTimeoutMs = 30000);

    void Open(const TConnectionParams &params);
    void Close();
    bool IsOpen() const;

    const QString &ConnectionName() const { return m_connectionName; }
    const TConnectionParams &Params() const { return m_params; }
    QSqlDatabase Connection() const; // raises NotOpen when closed
    const TSqlDialect &Dialect() const { return *m_dialect; }
    TCatalog &Catalog() { return m_catalog; }
    const TCatalog &Catalog() const { return m_catalog; }

    bool TableExists(const QString &tableName);
    void CreateTable(const TTableDef &table);

    // Runs a statement that returns no rows; returns the rows affected.
    int ExecSQL(const QString &sql, const QVariantList &positional = {});

    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const { return m_inTransaction; }

    // Units of work inside the caller's transaction (the import: a savepoint
    // per message). A name is a plain identifier chosen by the caller.
    void Savepoint(const QString &name);
    void RollbackToSavepoint(const QString &name);
    void ReleaseSavepoint(const QString &name);

    // Runs a statement as plain text, unprepared (SET, SAVEPOINT, DDL): one
    // round trip, and nothing left to free after an aborted transaction.
    void ExecText(const QString &sql);
    // The same, keeping the result to read (a SELECT without bound values).
    QSqlQuery RunText(const QString &sql);

    // Prepared and executed statement with positional ("?") values, which go
    // to the driver as given (use Dialect().ToDb for dates). Raises
    // EDatabaseError on failure; text holding NUL is refused before the
    // statement runs.
    QSqlQuery Run(const QString &sql, const QVariantList &positional = {});
    // Run, keeping the prepared statement for the next call with the same
    // text. The reference is good until the next RunCached or Close: read the
    // result and finish() it at once.
    QSqlQuery &RunCached(const QString &sql, const QVariantList &positional = {});

    // Statements sent to the engine since the connection was made (each one
    // a round trip to a server), including those a dialect runs on its own.
    qint64 StatementCount() const { return m_statementCount; }
    void CountStatement(int n = 1) { m_statementCount += n; }

private:
    static void CheckBinds(const QVariantList &positional);

    std::unique_ptr<TSqlDialect> m_dialect;
    QString m_connectionName;
    TConnectionParams m_params;
    TCatalog m_catalog;
    bool m_inTransaction = false;
    qint64 m_statementCount = 0;
    QHash<QString, QSqlQuery> m_statements;
    // Datasets bound to this database: closed with it, so none reads or
    // writes rows by id in whatever database is opened next.
    friend class TDataSet;
    std::vector<TDataSet *> m_dataSets;
};
