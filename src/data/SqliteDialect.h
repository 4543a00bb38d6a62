#pragma once
// SQLite behind the cursor layer: rowid as the hidden row id, COLLATE NOCASE
// for case-insensitive indexes, dates stored as the day-count double (exact),
// Booleans as 0/1, WAL journal with synchronous=FULL and a busy timeout.

#include "data/TevixDb.h"

#include <memory>

class TSqliteDialect : public TSqlDialect {
public:
    // An SQLite file (created when missing) opened with this dialect.
    static std::unique_ptr<TDatabase> Open(const QString &fileName, int busyTimeoutMs = 30000);
    // The column type a field of that type is created with.
    static QString ColumnType(TFieldType type);

    QString DriverName() const override;
    QString RowIdColumn(const TTableDef &table) const override;
    QString CaseFold(const QString &expr) const override;
    void ConfigureConnection(QSqlDatabase &db, const TConnectionParams &params) const override;
    void AfterOpen(TDatabase &db, const TConnectionParams &params) const override;
    bool TableExists(TDatabase &db, const QString &tableName) const override;
    QStringList CreateTableStatements(const TTableDef &table) const override;
    QVariant ToDb(TFieldType type, const QVariant &value) const override;
    QString BeginTransactionSql() const override;
    bool IndexesEndWithRowId() const override { return true; }
    EDatabaseError TranslateError(const QSqlError &error) const override;

private:
    mutable int m_busyTimeoutMs = 30000; // named in "database is locked"
};
