#include "data/SqliteDialect.h"

#include <QSqlError>
#include <QSqlQuery>

std::unique_ptr<TDatabase> TSqliteDialect::Open(const QString &fileName, int busyTimeoutMs)
{
    auto db = std::make_unique<TDatabase>(std::make_unique<TSqliteDialect>());
    TConnectionParams p;
    p.DatabaseName = fileName;
    p.BusyTimeoutMs = busyTimeoutMs;
    db->Open(p);
    return db;
}

QString TSqliteDialect::DriverName() const
{
    return QStringLiteral("QSQLITE");
}

QString TSqliteDialect::RowIdColumn(const TTableDef &) const
{
    // Aliases the AutoInc column where the table has one.
    return QStringLiteral("rowid");
}

QString TSqliteDialect::CaseFold(const QString &expr) const
{
    // NOCASE folds ASCII letters only, which is the rule we want.
    return expr + QStringLiteral(" COLLATE NOCASE");
}

void TSqliteDialect::ConfigureConnection(QSqlDatabase &db, const TConnectionParams &params) const
{
    db.setDatabaseName(params.DatabaseName);
    // Kept for the lock message TranslateError builds; the member is mutable because this override
    // is const.
    m_busyTimeoutMs = params.BusyTimeoutMs;
    // Example: 30000 gives QSQLITE_BUSY_TIMEOUT=30000, with any caller options after a semicolon.
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(params.BusyTimeoutMs);
    if (!params.ConnectOptions.isEmpty())
        options += u';' + params.ConnectOptions;
    db.setConnectOptions(options);
}

void TSqliteDialect::AfterOpen(TDatabase &db, const TConnectionParams &params) const
{
    // Wait for another process's lock instead of failing at once; a posted row
    // is on disk when the statement returns.
    db.ExecText(QStringLiteral("PRAGMA busy_timeout = %1").arg(params.BusyTimeoutMs));
    db.RunText(QStringLiteral("PRAGMA journal_mode = WAL")).finish();
    db.ExecText(QStringLiteral("PRAGMA synchronous = FULL"));
    // Key searches in large tables stay in memory (at most 16 MiB a connection).
    db.ExecText(QStringLiteral("PRAGMA cache_size = -16384"));
}

bool TSqliteDialect::TableExists(TDatabase &db, const QString &tableName) const
{
    // The name matches without ASCII letter case; finish releases the cached query's result.
    QSqlQuery &q = db.RunCached(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE"),
                         {tableName});
    const bool found = q.next();
    q.finish();
    return found;
}

namespace {
// Whole numbers, Booleans and AutoInc are stored as INTEGER. Dates, times, floats and money are
// stored as REAL, so a day-count double keeps its fraction. A type outside the switch falls back
// to TEXT.
QString columnType(TFieldType t)
{
    switch (t) {
    case TFieldType::String:
    case TFieldType::Memo:
        return QStringLiteral("TEXT");
    case TFieldType::Blob:
        return QStringLiteral("BLOB");
    case TFieldType::Integer:
    case TFieldType::LargeInt:
    case TFieldType::AutoInc:
    case TFieldType::Boolean:
        return QStringLiteral("INTEGER");
    case TFieldType::Date:
    case TFieldType::Time:
    case TFieldType::DateTime:
    case TFieldType::Float:
    case TFieldType::Money:
        return QStringLiteral("REAL");
    }
    return QStringLiteral("TEXT");
}
} // namespace

QString TSqliteDialect::ColumnType(TFieldType type)
{
    return columnType(type);
}

QStringList TSqliteDialect::CreateTableStatements(const TTableDef &table) const
{
    QStringList cols;
    const TFieldDef *autoInc = table.AutoIncField();
    // Only the AutoInc field becomes the INTEGER PRIMARY KEY, which SQLite makes an alias of
    // rowid; every other field gets its plain column type.
    for (const TFieldDef &f : table.Fields) {
        if (&f == autoInc) // numbers from 1, never reused
            cols << QuoteIdentifier(f.Name) + QStringLiteral(" INTEGER PRIMARY KEY AUTOINCREMENT");
        else
            cols << QuoteIdentifier(f.Name) + u' ' + columnType(f.Type);
    }
    QStringList out;
    out << QStringLiteral("CREATE TABLE %1 (%2)").arg(QuoteIdentifier(table.Name), cols.join(QStringLiteral(", ")));
    // Each index gets its own statement after the table's. For table Patient and index By Code,
    // the created index is named "Patient.By Code".
    for (const TIndexDef &idx : table.Indexes) {
        QStringList parts;
        for (const QString &name : idx.Fields) {
            // A listed name that is not in the table is quoted as given and never case-folded.
            const TFieldDef *f = table.FindField(name);
            QString e = QuoteIdentifier(f ? f->Name : name);
            if (idx.CaseInsensitive && f && (f->Type == TFieldType::String || f->Type == TFieldType::Memo))
                e = CaseFold(e);
            parts << e;
        }
        // Index names are global in SQLite: prefix the table's.
        out << QStringLiteral("CREATE %1INDEX %2 ON %3 (%4)")
                   .arg(idx.Unique ? QStringLiteral("UNIQUE ") : QString(),
                        QuoteIdentifier(table.Name + u'.' + idx.Name), QuoteIdentifier(table.Name),
                        parts.join(QStringLiteral(", ")));
    }
    return out;
}

QVariant TSqliteDialect::ToDb(TFieldType type, const QVariant &value) const
{
    // The base conversion runs first; only a valid Boolean becomes 1 or 0, so a null Boolean stays
    // null.
    const QVariant v = TSqlDialect::ToDb(type, value);
    if (type == TFieldType::Boolean && v.isValid())
        return v.toBool() ? 1 : 0;
    return v;
}

QString TSqliteDialect::BeginTransactionSql() const
{
    // IMMEDIATE takes the write lock at BEGIN. A database another program holds is therefore
    // waited for there, within the busy timeout, not at a later write.
    return QStringLiteral("BEGIN IMMEDIATE");
}

EDatabaseError TSqliteDialect::TranslateError(const QSqlError &error) const
{
    // The base translation gives the message; the native code or that text then picks a more
    // specific kind.
    EDatabaseError base = TSqlDialect::TranslateError(error);
    const QString code = error.nativeErrorCode();
    const QString text = base.message();
    // Primary and extended result codes: constraint (19, 1555, 2067), busy/locked (5, 6).
    if (code == QLatin1String("19") || code == QLatin1String("1555") || code == QLatin1String("2067")
        || text.contains(QLatin1String("UNIQUE constraint failed")))
        return EDatabaseError(text, EDatabaseError::Kind::KeyViolation);
    if (code == QLatin1String("5") || code == QLatin1String("6") || code == QLatin1String("517")
        || text.contains(QLatin1String("database is locked"))) {
        // Say how long we waited, so a reader knows another program held it.
        const QString wait = m_busyTimeoutMs % 1000 == 0 ? QStringLiteral("%1 s").arg(m_busyTimeoutMs / 1000)
                                                         : QStringLiteral("%1 ms").arg(m_busyTimeoutMs);
        return EDatabaseError(QStringLiteral("%1 (another program held it longer than the %2 wait)").arg(text, wait),
                              EDatabaseError::Kind::RecordLocked);
    }
    // Datatype mismatch (20), string or blob too big (18).
    if (code == QLatin1String("20") || code == QLatin1String("18"))
        return EDatabaseError(text, EDatabaseError::Kind::DataException);
    return base;
}
