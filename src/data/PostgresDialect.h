#pragma once
// PostgreSQL (QPSQL) behind the cursor layer: the practice database server.
//
// - Table names are folded to lower case, as PostgreSQL folds the unquoted
//   table names of hand-written SQL (SELECT "Code" FROM Patient); field names
//   keep their case and are always quoted.
// - Every table has a hidden bigint identity "RecordID" as its row id; an
//   AutoInc field is an integer identity the server assigns on insert.
// - Case-insensitive indexes are expression indexes on lower(), which folds
//   ASCII letters only in a cluster made with the C locale.
// - Dates, times and date-times are read as text and converted by
//   arithmetic: the driver's own conversion goes through the local time zone
//   and loses wall-clock times that fall into a daylight-saving gap, and a
//   value such as 'infinity' must fail where it is read, naming it.
// - Money is NUMERIC(19,4), read as text (exact).
// - Edit reads the row with SELECT ... FOR UPDATE SKIP LOCKED (RecordLocked
//   when another session holds it, without an error that would abort a
//   transaction) and its version (xmin); Post writes only while
//   the version is the same (RecordChanged otherwise). Inside a transaction
//   the caller opened, the lock is the caller's until it commits. Outside
//   one, the lock lives on a second session of this database until Post or
//   Cancel, so the working session never holds an implicit transaction that
//   a refused statement could abort, undoing rows whose Post returned.

#include "data/TevixDb.h"

class TPostgresDialect : public TSqlDialect {
public:
    // Seconds libpq waits for the server before giving up (connect_timeout).
    static constexpr int DefaultConnectTimeoutSeconds = 5;
    // Seconds a statement waits for a lock held by another session.
    static constexpr int LockTimeoutSeconds = 10;

    QString DriverName() const override;
    QString QuoteTableName(const QString &name) const override;
    QString SelectColumn(const TFieldDef &field) const override;
    QString RowIdColumn(const TTableDef &table) const override;
    QString CaseFold(const QString &expr) const override;
    QString OrderAscending(const QString &expr) const override;
    void ConfigureConnection(QSqlDatabase &db, const TConnectionParams &params) const override;
    void AfterOpen(TDatabase &db, const TConnectionParams &params) const override;
    bool TableExists(TDatabase &db, const QString &tableName) const override;
    QStringList CreateTableStatements(const TTableDef &table) const override;
    QVariant ToDb(TFieldType type, const QVariant &value) const override;
    QVariant FromDb(TFieldType type, const QVariant &raw) const override;
    using TSqlDialect::InsertReturning;
    QString InsertReturning(const TTableDef &table, const QString &selectList) const override;
    bool PreparesOnServer() const override { return true; }
    void BeforeClose(TDatabase &db) const override;
    QString OrderDescending(const QString &expr) const override;
    TRowRead ReadForEdit(TDatabase &db, const TTableDef &table, const QString &selectList,
                         qint64 rowId) const override;
    void EndRowEdit(TDatabase &db, const TRowRead &read) const override;
    QString RowUnchanged(const QVector<TFieldDef> &columns, const TRowRead &read, QVariantList &binds) const override;
    EDatabaseError TranslateError(const QSqlError &error) const override;
    // Advisory locks of the transaction, one per name (a hash of it; of the
    // server's upper() of a folded name). A wait that runs out is a
    // LockTimeout, a deadlock a SerializationFailure.
    void LockNames(TDatabase &db, const QStringList &names, const QStringList &foldedNames = {}) const override;
    // Learned from the server: its upper() and lower() of every character of
    // the Basic Multilingual Plane (one statement, once per server and
    // locale for the life of the process), and the collations of the
    // tables' columns (one statement each call).
    TCaseFolding CaseFolding(TDatabase &db, const QStringList &tableNames) const override;
    std::optional<QList<TLockHolder>> LockHolders(TDatabase &db, const EDatabaseError &e) const override;

    // The name a table has on the server.
    static QString ServerTableName(const QString &name);
    // Column type of a field in CREATE TABLE.
    static QString ColumnType(const TFieldDef &field);
    // The whole script that creates the tables (statements ended by ";\n").
    QString CreateScript(const QVector<TTableDef> &tables) const;

    // Texts of timestamps, dates and times as the server writes and reads them.
    static QString DateTimeText(TDateTime value);
    static QString DateText(TDateTime value);
    static QString TimeText(TDateTime value);
    // Server text (or driver value) of a date, time or timestamp -> TDateTime.
    static TDateTime ParseDateTimeText(const QString &text);

private:
    QString LockConnectionName(TDatabase &db) const;
    QSqlDatabase LockConnection(TDatabase &db) const;
    void ExecOnLocks(TDatabase &db, const QString &sql) const;
    // The optional settings of the login (TConnectionParams), made on a
    // connection just opened; a refused one is told and left out.
    void ApplyOptionalSettings(TDatabase &db, const QSqlDatabase &connection, const TConnectionParams &params) const;

    // Row locks held for edits outside a caller's transaction: they share
    // one transaction on the lock session, ended when the last edit ends.
    mutable int m_heldLocks = 0;
};
