#include "data/PostgresDialect.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTime>

#include <cmath>

namespace {

const QString kSavepoint = QStringLiteral("tevix_edit");

bool isText(TFieldType t)
{
    return t == TFieldType::String || t == TFieldType::Memo;
}

QString pad(int value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

// One line of the server's message without its severity and position lines.
QString cleanServerText(const QString &raw)
{
    QStringList kept;
    const QStringList lines = raw.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("LINE ")) || line.startsWith(QLatin1Char('^'))
            || line.startsWith(QLatin1String("HINT:")) || line.startsWith(QLatin1String("DETAIL:")))
            continue;
        static const QRegularExpression sqlState(QStringLiteral("^\\([0-9A-Z]{5}\\)$"));
        if (sqlState.match(line).hasMatch())
            continue;
        for (const char *level : {"ERROR:", "FATAL:", "PANIC:"}) {
            line.replace(QLatin1String(level), QString());
        }
        kept << line.simplified();
    }
    return kept.join(QLatin1Char(' ')).simplified();
}

EDatabaseError::Kind kindOfState(const QString &state)
{
    if (state == QLatin1String("55P03"))
        return EDatabaseError::Kind::RecordLocked;
    if (state == QLatin1String("23505") || state == QLatin1String("23P01"))
        return EDatabaseError::Kind::KeyViolation;
    if (state == QLatin1String("40001"))
        return EDatabaseError::Kind::RecordChanged;
    if (state == QLatin1String("40P01"))
        return EDatabaseError::Kind::RecordLocked;
    if (state == QLatin1String("42P01") || state == QLatin1String("42703") || state == QLatin1String("3D000")
        || state == QLatin1String("42883"))
        return EDatabaseError::Kind::NotFound;
    if (state.startsWith(QLatin1String("08")) || state == QLatin1String("57P01"))
        return EDatabaseError::Kind::NotOpen;
    return EDatabaseError::Kind::General;
}

// Statements the driver cannot prepare (SET, SAVEPOINT ...) run as plain text.
void execText(const TPostgresDialect &dialect, TDatabase &db, const QString &sql)
{
    QSqlQuery q(db.Connection());
    if (!q.exec(sql))
        throw dialect.TranslateError(q.lastError());
}

} // namespace

QString TPostgresDialect::DriverName() const
{
    return QStringLiteral("QPSQL");
}

QString TPostgresDialect::ServerTableName(const QString &name)
{
    // PostgreSQL folds unquoted names to lower case (ASCII letters only).
    QString out = name;
    for (QChar &c : out)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return out;
}

QString TPostgresDialect::QuoteTableName(const QString &name) const
{
    return QuoteIdentifier(ServerTableName(name));
}

QString TPostgresDialect::SelectColumn(const TFieldDef &field) const
{
    const QString column = QuoteIdentifier(field.Name);
    if (field.Type == TFieldType::DateTime)
        return QStringLiteral("to_char(%1, 'YYYY-MM-DD HH24:MI:SS.MS') AS %1").arg(column);
    return column;
}

QString TPostgresDialect::RowIdColumn(const TTableDef &table) const
{
    return QuoteIdentifier(table.RowIdField.isEmpty() ? QStringLiteral("RecordID") : table.RowIdField);
}

QString TPostgresDialect::CaseFold(const QString &expr) const
{
    return QStringLiteral("lower(%1)").arg(expr);
}

QString TPostgresDialect::OrderAscending(const QString &expr) const
{
    return expr + QStringLiteral(" NULLS FIRST");
}

void TPostgresDialect::ConfigureConnection(QSqlDatabase &db, const TConnectionParams &params) const
{
    TSqlDialect::ConfigureConnection(db, params);
    // A server that does not answer must not hang the window.
    if (!params.ConnectOptions.contains(QLatin1String("connect_timeout"))) {
        QString options = params.ConnectOptions;
        if (!options.isEmpty())
            options += QLatin1Char(';');
        options += QStringLiteral("connect_timeout=%1").arg(DefaultConnectTimeoutSeconds);
        db.setConnectOptions(options);
    }
}

void TPostgresDialect::AfterOpen(TDatabase &db, const TConnectionParams &) const
{
    m_openEdits = 0;
    m_ownTransaction = false;
    execText(*this, db, QStringLiteral("SET DateStyle = 'ISO, YMD'"));
    execText(*this, db, QStringLiteral("SET client_min_messages = warning"));
    // A statement blocked by another session's lock fails instead of waiting for ever.
    execText(*this, db, QStringLiteral("SET lock_timeout = '%1s'").arg(LockTimeoutSeconds));
}

bool TPostgresDialect::TableExists(TDatabase &db, const QString &tableName) const
{
    QSqlQuery q = db.Run(QStringLiteral("SELECT 1 FROM pg_catalog.pg_class c "
                                        "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                        "WHERE c.relname = ? AND n.nspname = ANY (current_schemas(false)) "
                                        "AND c.relkind IN ('r', 'p', 'v', 'm', 'f')"),
                         {ServerTableName(tableName)});
    const bool found = q.next();
    q.finish();
    return found;
}

QString TPostgresDialect::ColumnType(const TFieldDef &field)
{
    switch (field.Type) {
    case TFieldType::String:
        return field.Size > 0 ? QStringLiteral("varchar(%1)").arg(field.Size) : QStringLiteral("text");
    case TFieldType::Memo:
        return QStringLiteral("text");
    case TFieldType::Blob:
        return QStringLiteral("bytea");
    case TFieldType::Integer:
        return QStringLiteral("integer");
    case TFieldType::LargeInt:
        return QStringLiteral("bigint");
    case TFieldType::AutoInc:
        return QStringLiteral("integer GENERATED BY DEFAULT AS IDENTITY");
    case TFieldType::Boolean:
        return QStringLiteral("boolean");
    case TFieldType::Date:
        return QStringLiteral("date");
    case TFieldType::Time:
        return QStringLiteral("time(3)");
    case TFieldType::DateTime:
        return QStringLiteral("timestamp(3) without time zone");
    case TFieldType::Float:
        return QStringLiteral("double precision");
    case TFieldType::Money:
        return QStringLiteral("numeric(19,4)");
    }
    return QStringLiteral("text");
}

QStringList TPostgresDialect::CreateTableStatements(const TTableDef &table) const
{
    const QString tableName = QuoteTableName(table.Name);
    QStringList columns;
    columns << QStringLiteral("  %1 bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY").arg(RowIdColumn(table));
    for (const TFieldDef &f : table.Fields)
        columns << QStringLiteral("  %1 %2").arg(QuoteIdentifier(f.Name), ColumnType(f));
    QStringList out;
    out << QStringLiteral("CREATE TABLE %1 (\n%2\n)").arg(tableName, columns.join(QStringLiteral(",\n")));
    for (const TIndexDef &index : table.Indexes) {
        QStringList keys;
        for (const QString &name : index.Fields) {
            const TFieldDef *f = table.FindField(name);
            QString key = QuoteIdentifier(f ? f->Name : name);
            if (index.CaseInsensitive && f && isText(f->Type))
                key = CaseFold(key);
            keys << OrderAscending(key);
        }
        // Index names are unique per schema on this server, so they carry the table's name.
        out << QStringLiteral("CREATE %1INDEX %2 ON %3 (%4)")
                   .arg(index.Unique ? QStringLiteral("UNIQUE ") : QString(),
                        QuoteIdentifier(table.Name + QLatin1Char(' ') + index.Name), tableName,
                        keys.join(QStringLiteral(", ")));
    }
    return out;
}

QString TPostgresDialect::CreateScript(const QVector<TTableDef> &tables) const
{
    QString script;
    for (const TTableDef &table : tables)
        for (const QString &statement : CreateTableStatements(table))
            script += statement + QStringLiteral(";\n");
    return script;
}

QString TPostgresDialect::DateText(TDateTime value)
{
    int y = 0, m = 0, d = 0;
    DecodeDate(value, y, m, d);
    return QStringLiteral("%1-%2-%3").arg(pad(y, 4), pad(m, 2), pad(d, 2));
}

QString TPostgresDialect::TimeText(TDateTime value)
{
    int h = 0, n = 0, s = 0, ms = 0;
    DecodeTime(value, h, n, s, ms);
    return QStringLiteral("%1:%2:%3.%4").arg(pad(h, 2), pad(n, 2), pad(s, 2), pad(ms, 3));
}

QString TPostgresDialect::DateTimeText(TDateTime value)
{
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    DecodeDateTime(value, y, m, d, h, n, s, ms);
    return QStringLiteral("%1-%2-%3 %4:%5:%6.%7")
        .arg(pad(y, 4), pad(m, 2), pad(d, 2), pad(h, 2), pad(n, 2), pad(s, 2), pad(ms, 3));
}

TDateTime TPostgresDialect::ParseDateTimeText(const QString &text)
{
    static const QRegularExpression full(QStringLiteral(
        "^\\s*(\\d{4,})-(\\d{1,2})-(\\d{1,2})(?:[ T](\\d{1,2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d+))?)?)?\\s*$"));
    static const QRegularExpression timeOnly(
        QStringLiteral("^\\s*(\\d{1,2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d+))?)?\\s*$"));
    auto fraction = [](const QString &digits) {
        return digits.isEmpty() ? 0.0 : std::round(QStringLiteral("0.%1").arg(digits).toDouble() * 1000.0);
    };
    auto dayPart = [](int h, int n, int s, double ms) {
        return ((h * 60 + n) * 60 + s) * 1000.0 + ms;
    };
    QRegularExpressionMatch m = full.match(text);
    if (m.hasMatch()) {
        const TDateTime date = EncodeDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        if (m.captured(4).isEmpty())
            return date;
        const int h = m.captured(4).toInt(), n = m.captured(5).toInt(), s = m.captured(6).toInt();
        if (h > 23 || n > 59 || s > 59)
            throw EConvertError::invalid(text, "date and time");
        const double ms = dayPart(h, n, s, fraction(m.captured(7)));
        // Whole days plus the time of day, counted away from the base date as the
        // day-count type does for dates before it.
        return date >= 0 ? date + ms / MSecsPerDay : date - ms / MSecsPerDay;
    }
    m = timeOnly.match(text);
    if (m.hasMatch()) {
        const int h = m.captured(1).toInt(), n = m.captured(2).toInt(), s = m.captured(3).toInt();
        if (h > 24 || n > 59 || s > 59)
            throw EConvertError::invalid(text, "time");
        return dayPart(h, n, s, fraction(m.captured(4))) / MSecsPerDay;
    }
    throw EConvertError::invalid(text, "date and time");
}

QVariant TPostgresDialect::ToDb(TFieldType type, const QVariant &value) const
{
    const QVariant ours = TSqlDialect::ToDb(type, value);
    if (ours.isNull())
        return ours;
    switch (type) {
    case TFieldType::Date:
        return DateText(ours.toDouble());
    case TFieldType::Time:
        return TimeText(ours.toDouble());
    case TFieldType::DateTime:
        return DateTimeText(ours.toDouble());
    case TFieldType::Money:
        // Exact decimal text: the column keeps four decimals.
        return QString::number(ours.toDouble(), 'f', 4);
    default:
        return ours;
    }
}

QVariant TPostgresDialect::FromDb(TFieldType type, const QVariant &raw) const
{
    if (!raw.isValid() || raw.isNull())
        return QVariant();
    if (type == TFieldType::Date || type == TFieldType::Time || type == TFieldType::DateTime) {
        switch (raw.typeId()) {
        case QMetaType::QString:
        case QMetaType::QByteArray:
            return ParseDateTimeText(raw.toString());
        case QMetaType::QDate:
            return DateFromQDate(raw.toDate());
        case QMetaType::QTime:
            return raw.toTime().msecsSinceStartOfDay() / double(MSecsPerDay);
        case QMetaType::QDateTime: {
            // Only reached by hand-written SELECTs; valid values carry the stored wall clock.
            const QDateTime dt = raw.toDateTime();
            return dt.isValid() ? QVariant(DateTimeFromQDateTime(dt)) : QVariant();
        }
        default:
            break;
        }
    }
    return TSqlDialect::FromDb(type, raw);
}

QString TPostgresDialect::InsertReturning(const TTableDef &table) const
{
    return QStringLiteral(" RETURNING %1").arg(RowIdColumn(table));
}

void TPostgresDialect::BeginEdit(TDatabase &db, const TTableDef &table, qint64 rowId) const
{
    const bool first = m_openEdits == 0;
    bool began = false;
    if (first && !db.InTransaction()) {
        db.StartTransaction();
        began = true;
    }
    // A refused lock aborts only what follows the savepoint, not the rest of
    // the transaction (rows posted meanwhile by other tables of this connection).
    execText(*this, db, QStringLiteral("SAVEPOINT %1").arg(kSavepoint));
    try {
        // Plain text (the id is a number): a prepared statement could not be
        // freed once the refused lock has aborted the transaction.
        QSqlQuery q(db.Connection());
        if (!q.exec(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = %3 FOR UPDATE NOWAIT")
                        .arg(QuoteTableName(table.Name), RowIdColumn(table))
                        .arg(rowId)))
            throw TranslateError(q.lastError());
        const bool found = q.next();
        q.finish();
        if (!found)
            throw EDatabaseError(QStringLiteral("Record has been changed or deleted by another user"),
                                 EDatabaseError::Kind::RecordChanged);
        execText(*this, db, QStringLiteral("RELEASE SAVEPOINT %1").arg(kSavepoint));
    } catch (...) {
        try {
            execText(*this, db, QStringLiteral("ROLLBACK TO SAVEPOINT %1").arg(kSavepoint));
            execText(*this, db, QStringLiteral("RELEASE SAVEPOINT %1").arg(kSavepoint));
            if (began)
                db.Rollback();
        } catch (const EDatabaseError &) {
            if (began)
                db.Rollback();
        }
        throw;
    }
    if (first)
        m_ownTransaction = began;
    ++m_openEdits;
}

void TPostgresDialect::EndEdit(TDatabase &db, bool commit) const
{
    if (m_openEdits == 0)
        return;
    if (--m_openEdits > 0 || !m_ownTransaction)
        return;
    m_ownTransaction = false;
    if (!db.InTransaction())
        return;
    if (commit) {
        db.Commit();
        return;
    }
    // A cancelled edit changed nothing itself; rows that other tables of this
    // connection posted while it was open stay posted. A transaction that a
    // failed statement has spoilt cannot commit and is rolled back.
    try {
        db.Commit();
    } catch (const EDatabaseError &) {
        db.Rollback();
    }
}

EDatabaseError TPostgresDialect::TranslateError(const QSqlError &error) const
{
    QString text = cleanServerText(error.databaseText());
    if (text.isEmpty())
        text = cleanServerText(error.driverText());
    if (text.isEmpty())
        text = QStringLiteral("Database error");
    return EDatabaseError(text, kindOfState(error.nativeErrorCode()));
}
