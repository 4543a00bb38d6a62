/*
 * Base TSqlDialect behaviour, used by TDatabase and the datasets. It quotes identifiers in double
 * quotes and copies connection parameters onto the QSqlDatabase. Values are converted through
 * TevixDbValues::ToOurs. A row is read for editing by id through RunCached, and a condition is
 * built that matches the row only if every stored value still equals what was read. Hooks such as
 * AfterOpen, BeforeClose and LockNames do nothing here, and optional SQL such as BEGIN or
 * RETURNING text is empty.
 */
#include "data/TevixDbDialect.h"

#include "data/TevixDbDatabase.h"
#include "data/TevixDbValues.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

QString TSqlDialect::QuoteIdentifier(const QString &name) const
{
    QString s = name;
    // Embedded quotes are doubled: a"b becomes "a""b".
    s.replace(u'"', QStringLiteral("\"\""));
    return u'"' + s + u'"';
}

QString TSqlDialect::QuoteTableName(const QString &name) const
{
    return QuoteIdentifier(name);
}

QString TSqlDialect::SelectColumn(const TFieldDef &field) const
{
    return QuoteIdentifier(field.Name);
}

QString TSqlDialect::OrderAscending(const QString &expr) const
{
    return expr;
}

QString TSqlDialect::OrderDescending(const QString &expr) const
{
    // Descending appends DESC; ascending leaves the expression as it is.
    return expr + QStringLiteral(" DESC");
}

void TSqlDialect::ConfigureConnection(QSqlDatabase &db, const TConnectionParams &params) const
{
    db.setDatabaseName(params.DatabaseName);
    // Only non-empty text and a positive port are set; anything else keeps the driver's default.
    if (!params.HostName.isEmpty())
        db.setHostName(params.HostName);
    if (params.Port > 0)
        db.setPort(params.Port);
    if (!params.UserName.isEmpty())
        db.setUserName(params.UserName);
    if (!params.Password.isEmpty())
        db.setPassword(params.Password);
    if (!params.ConnectOptions.isEmpty())
        db.setConnectOptions(params.ConnectOptions);
}

void TSqlDialect::AfterOpen(TDatabase &, const TConnectionParams &) const {}

void TSqlDialect::BeforeClose(TDatabase &) const {}

QVariant TSqlDialect::ToDb(TFieldType type, const QVariant &value) const
{
    // Both an invalid value and a typed null go to the driver as an invalid QVariant.
    if (!value.isValid() || value.isNull())
        return QVariant();
    return TevixDbValues::ToOurs(type, value);
}

QVariant TSqlDialect::FromDb(TFieldType type, const QVariant &raw) const
{
    return TevixDbValues::ToOurs(type, raw);
}

QString TSqlDialect::InsertReturning(const TTableDef &, const QString &) const
{
    // Empty text means no RETURNING clause is offered.
    return QString();
}

QString TSqlDialect::BeginTransactionSql() const
{
    // Empty text makes StartTransaction call the driver's transaction() instead.
    return QString();
}

void TSqlDialect::LockNames(TDatabase &, const QStringList &, const QStringList &) const {}

TCaseFolding TSqlDialect::CaseFolding(TDatabase &, const QStringList &) const
{
    return {};
}

std::optional<QList<TLockHolder>> TSqlDialect::LockHolders(TDatabase &, const EDatabaseError &) const
{
    return std::nullopt;
}

TRowRead TSqlDialect::ReadForEdit(TDatabase &db, const TTableDef &table, const QString &selectList,
                                  qint64 rowId) const
{
    TRowRead read;
    // RunCached keys on the statement text, so each table and select list keeps one prepared
    // statement.
    QSqlQuery &q = db.RunCached(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                    .arg(selectList, QuoteTableName(table.Name), RowIdColumn(table)),
                                {rowId});
    if (q.next()) {
        read.Found = true;
        const int n = q.record().count();
        // Skips the first selected column; Raw holds the remaining columns in order.
        for (int i = 1; i < n; ++i)
            read.Raw << q.value(i);
    }
    // Finished at once, as a RunCached result requires.
    q.finish();
    return read;
}

void TSqlDialect::EndRowEdit(TDatabase &, const TRowRead &) const {}

QString TSqlDialect::RowUnchanged(const QVector<TFieldDef> &columns, const TRowRead &read, QVariantList &binds) const
{
    // Every stored value as read, compared as bytes: the driver may hand back an
    // empty text as a blob or a null as an empty value, and neither is a change.
    QStringList terms;
    // Pairs stop at the shorter of the column list and the values read.
    for (int i = 0; i < columns.size() && i < read.Raw.size(); ++i) {
        // Null and empty text both become x'' through IFNULL and CAST, so a value read as null
        // still matches an empty text now stored.
        terms << QStringLiteral("IFNULL(CAST(%1 AS BLOB), x'') = IFNULL(CAST(? AS BLOB), x'')")
                     .arg(QuoteIdentifier(columns[i].Name));
        binds << read.Raw[i];
    }
    // With no columns the condition is an empty string.
    return terms.join(QStringLiteral(" AND "));
}

EDatabaseError TSqlDialect::TranslateError(const QSqlError &error) const
{
    // The database's own text comes first, then the general error text, then a generic message.
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.text().trimmed();
    if (text.isEmpty())
        text = QStringLiteral("Database error");
    return EDatabaseError(text);
}
