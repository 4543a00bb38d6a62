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
// - Date-times are timestamps without time zone, read as text and converted
//   by arithmetic: the driver's own conversion goes through the local time
//   zone and loses wall-clock times that fall into a daylight-saving gap.
// - Money is NUMERIC(19,4).
// - Edit takes a row lock with SELECT ... FOR UPDATE NOWAIT inside a
//   transaction that lasts until Post or Cancel; a row another session holds
//   raises EDatabaseError of kind RecordLocked.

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
    QString InsertReturning(const TTableDef &table) const override;
    void BeginEdit(TDatabase &db, const TTableDef &table, qint64 rowId) const override;
    void EndEdit(TDatabase &db, bool commit) const override;
    EDatabaseError TranslateError(const QSqlError &error) const override;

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
    // Row locks taken by Edit: they share one transaction on the connection.
    mutable int m_openEdits = 0;
    mutable bool m_ownTransaction = false;
};
