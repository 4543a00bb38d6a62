#include "data/PostgresDialect.h"

#include "core/DateTimeText.h"
#include "core/ReadableText.h"
#include <QSqlRecord>

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTime>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace {

bool isText(TFieldType t)
{
    return t == TFieldType::String || t == TFieldType::Memo;
}


// The server's message as one paragraph, without its severity and position lines.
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
        kept << line;
    }
    return ReadableText(kept.join(QLatin1Char('\n')));
}

// A refusal in the server's words: its message and, where it gives one, the
// detail that says why ("... must be set to 0 on this platform").
QString refusalText(const QSqlError &error)
{
    QString detail;
    for (const QString &line : error.databaseText().split(QLatin1Char('\n')))
        if (line.trimmed().startsWith(QLatin1String("DETAIL:")))
            detail = line.trimmed().mid(7).trimmed();
    QString text = cleanServerText(error.databaseText());
    if (text.isEmpty())
        text = cleanServerText(error.driverText());
    return detail.isEmpty() ? text : text + QStringLiteral(" (") + detail + QLatin1Char(')');
}

QString sqlText(const QString &value)
{
    QString quoted = value;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

EDatabaseError::Kind kindOfState(const QString &state)
{
    // A lock wait that ran out (lock_timeout): another session holds the row
    // or key. An edit never waits (SKIP LOCKED gives RecordLocked itself).
    if (state == QLatin1String("55P03"))
        return EDatabaseError::Kind::LockTimeout;
    if (state == QLatin1String("23505") || state == QLatin1String("23P01"))
        return EDatabaseError::Kind::KeyViolation;
    // The server gave up the transaction: a serialization failure or a deadlock.
    if (state == QLatin1String("40001") || state == QLatin1String("40P01"))
        return EDatabaseError::Kind::SerializationFailure;
    if (state == QLatin1String("42P01") || state == QLatin1String("42703") || state == QLatin1String("3D000")
        || state == QLatin1String("42883"))
        return EDatabaseError::Kind::NotFound;
    if (state.startsWith(QLatin1String("08")) || state == QLatin1String("57P01") || state == QLatin1String("57P02")
        || state == QLatin1String("57P03"))
        return EDatabaseError::Kind::ConnectionLost;
    // A value the server refuses: bad data, or one that breaks a rule of the
    // database (a check, a required value, a reference).
    if (state.startsWith(QLatin1String("22")) || state.startsWith(QLatin1String("23")))
        return EDatabaseError::Kind::DataException;
    return EDatabaseError::Kind::General;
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
    switch (field.Type) {
    case TFieldType::Date:
    case TFieldType::Time:
    case TFieldType::DateTime:
    case TFieldType::Money:
        // Server text, exact and converted when read ('infinity' included).
        return QStringLiteral("%1::text AS %1").arg(column);
    default:
        return column;
    }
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
    QString options = params.ConnectOptions;
    // A server that does not answer must not hang the window.
    if (!options.contains(QLatin1String("connect_timeout"))) {
        if (!options.isEmpty())
            options += QLatin1Char(';');
        options += QStringLiteral("connect_timeout=%1").arg(DefaultConnectTimeoutSeconds);
    }
    // Session settings travel with the connection request (no round trip),
    // and the driver sees standard strings from the start, as it quotes
    // values by them. A statement blocked by another session's lock fails
    // instead of waiting for ever. A commit waits for the server's log
    // whatever the server's own setting says: an acknowledgement promises
    // the rows are stored.
    const QString settings = QStringLiteral("-c standard_conforming_strings=on -c DateStyle=ISO,YMD "
                                            "-c client_min_messages=warning -c lock_timeout=%1s "
                                            "-c synchronous_commit=on")
                                 .arg(LockTimeoutSeconds);
    const int at = options.indexOf(QLatin1String("options='"));
    if (at >= 0) {
        options.insert(at + 9, settings + QLatin1Char(' '));
    } else {
        if (!options.isEmpty())
            options += QLatin1Char(';');
        options += QStringLiteral("options='%1'").arg(settings);
    }
    db.setConnectOptions(options);
}

void TPostgresDialect::AfterOpen(TDatabase &db, const TConnectionParams &params) const
{
    m_heldLocks = 0;
    ApplyOptionalSettings(db, db.Connection(), params);
}

void TPostgresDialect::ApplyOptionalSettings(TDatabase &db, const QSqlDatabase &connection,
                                             const TConnectionParams &params) const
{
    if (params.OptionalSettings.isEmpty())
        return;
    auto call = [](const std::pair<QString, QString> &setting) {
        return QStringLiteral("set_config(%1, %2, false)").arg(sqlText(setting.first), sqlText(setting.second));
    };
    QStringList calls;
    for (const auto &setting : params.OptionalSettings)
        calls << call(setting);
    // All in one round trip; a refusal undoes the statement, so each is then
    // made alone and a refused one is left out.
    QSqlQuery q(connection);
    db.CountStatement();
    if (q.exec(QStringLiteral("SELECT ") + calls.join(QStringLiteral(", "))))
        return;
    for (const auto &setting : params.OptionalSettings) {
        db.CountStatement();
        if (q.exec(QStringLiteral("SELECT ") + call(setting)))
            continue;
        const QSqlError error = q.lastError();
        // A server that answers refused it; a connection that broke is no refusal.
        const EDatabaseError e = TranslateError(error);
        if (error.nativeErrorCode().isEmpty() || e.isConnectionLost())
            throw e;
        if (params.SettingRefused)
            params.SettingRefused(setting.first, refusalText(error));
    }
}

bool TPostgresDialect::TableExists(TDatabase &db, const QString &tableName) const
{
    QSqlQuery &q = db.RunCached(QStringLiteral("SELECT 1 FROM pg_catalog.pg_class c "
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
    return ::DateText(value);
}

QString TPostgresDialect::TimeText(TDateTime value)
{
    return ::TimeText(value);
}

QString TPostgresDialect::DateTimeText(TDateTime value)
{
    return ::DateTimeText(value);
}

TDateTime TPostgresDialect::ParseDateTimeText(const QString &text)
{
    return DateTimeFromText(text);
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
        default:
            // Hand-written SELECTs: valid values carry the stored wall
            // clock; one the driver could not read ('infinity') raises.
            break;
        }
    }
    return TSqlDialect::FromDb(type, raw);
}

QString TPostgresDialect::InsertReturning(const TTableDef &, const QString &selectList) const
{
    return QStringLiteral(" RETURNING %1").arg(selectList);
}

QString TPostgresDialect::LockConnectionName(TDatabase &db) const
{
    return db.ConnectionName() + QStringLiteral("-edit-locks");
}

QSqlDatabase TPostgresDialect::LockConnection(TDatabase &db) const
{
    const QString name = LockConnectionName(db);
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase locks = QSqlDatabase::database(name, false);
        if (locks.isOpen())
            return locks;
        locks = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    m_heldLocks = 0;
    QSqlDatabase locks = QSqlDatabase::cloneDatabase(db.Connection(), name);
    db.CountStatement();
    if (!locks.open()) {
        const QSqlError err = locks.lastError();
        locks = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw TranslateError(err);
    }
    try {
        ApplyOptionalSettings(db, locks, db.Params());
    } catch (const EDatabaseError &) {
        locks.close();
        locks = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw;
    }
    return locks;
}

void TPostgresDialect::ExecOnLocks(TDatabase &db, const QString &sql) const
{
    QSqlQuery q(LockConnection(db));
    db.CountStatement();
    if (!q.exec(sql))
        throw TranslateError(q.lastError());
}

void TPostgresDialect::BeforeClose(TDatabase &db) const
{
    const QString name = LockConnectionName(db);
    if (!QSqlDatabase::contains(name))
        return;
    {
        QSqlDatabase locks = QSqlDatabase::database(name, false);
        if (locks.isOpen())
            locks.close();
    }
    QSqlDatabase::removeDatabase(name);
    m_heldLocks = 0;
}

QString TPostgresDialect::OrderDescending(const QString &expr) const
{
    return expr + QStringLiteral(" DESC NULLS LAST");
}

TRowRead TPostgresDialect::ReadForEdit(TDatabase &db, const TTableDef &table, const QString &selectList,
                                       qint64 rowId) const
{
    // SKIP LOCKED, not NOWAIT: a row held by another session gives no row
    // instead of an error, so the caller's transaction is never aborted by
    // a refused lock. Plain text: the id is a number.
    const QString from = QStringLiteral("FROM %1 WHERE %2 = %3").arg(QuoteTableName(table.Name), RowIdColumn(table)).arg(rowId);
    const QString select = QStringLiteral("SELECT %1, xmin::text %2 FOR UPDATE SKIP LOCKED").arg(selectList, from);
    TRowRead read;
    auto take = [&](QSqlQuery &q) {
        if (q.next()) {
            read.Found = true;
            const int n = q.record().count();
            for (int i = 1; i < n - 1; ++i)
                read.Raw << q.value(i);
            read.Version = q.value(n - 1);
        }
        q.finish();
    };
    // No row: held by another session, or gone.
    auto refuse = [&]() {
        QSqlQuery exists = db.RunText(QStringLiteral("SELECT 1 ") + from);
        const bool held = exists.next();
        exists.finish();
        if (held)
            throw EDatabaseError(QStringLiteral("could not obtain lock on row in relation \"%1\"").arg(ServerTableName(table.Name)),
                                 EDatabaseError::Kind::RecordLocked);
    };
    if (db.InTransaction()) {
        // The caller's unit holds the lock until it commits.
        QSqlQuery q = db.RunText(select);
        take(q);
        if (!read.Found)
            refuse();
        return read;
    }
    // Outside a unit the lock lives on the lock session, in one transaction
    // shared by the edits open at the same time.
    const bool first = m_heldLocks == 0;
    if (first)
        ExecOnLocks(db, QStringLiteral("BEGIN"));
    try {
        QSqlQuery q(LockConnection(db));
        q.setForwardOnly(true);
        db.CountStatement();
        if (!q.exec(select))
            throw TranslateError(q.lastError());
        take(q);
    } catch (const EDatabaseError &) {
        // The lock session is reopened on the next edit.
        BeforeClose(db);
        throw;
    }
    if (!read.Found) {
        if (first)
            ExecOnLocks(db, QStringLiteral("ROLLBACK"));
        refuse();
        return read;
    }
    read.LockHeld = true;
    ++m_heldLocks;
    return read;
}

void TPostgresDialect::EndRowEdit(TDatabase &db, const TRowRead &read) const
{
    if (!read.LockHeld || m_heldLocks == 0)
        return;
    if (--m_heldLocks > 0)
        return;
    // Nothing was written on the lock session: ending its transaction only
    // lets the locks go.
    try {
        ExecOnLocks(db, QStringLiteral("ROLLBACK"));
    } catch (const EDatabaseError &) {
        BeforeClose(db);
    }
}

QString TPostgresDialect::RowUnchanged(const QVector<TFieldDef> &, const TRowRead &read, QVariantList &binds) const
{
    if (!read.Version.isValid())
        return QString();
    binds << read.Version.toString();
    return QStringLiteral("xmin::text = ?");
}

EDatabaseError TPostgresDialect::TranslateError(const QSqlError &error) const
{
    QString text = cleanServerText(error.databaseText());
    if (text.isEmpty())
        text = cleanServerText(error.driverText());
    if (text.isEmpty())
        text = QStringLiteral("Database error");
    EDatabaseError::Kind kind = kindOfState(error.nativeErrorCode());
    // A broken session has no SQLSTATE: libpq says so in its own words.
    if (kind == EDatabaseError::Kind::General && error.nativeErrorCode().isEmpty()) {
        static const char *const lost[] = {"server closed the connection", "no connection to the server",
                                           "terminating connection", "connection to server", "could not receive data",
                                           "could not send data", "SSL SYSCALL error"};
        for (const char *phrase : lost)
            if (text.contains(QLatin1String(phrase), Qt::CaseInsensitive))
                kind = EDatabaseError::Kind::ConnectionLost;
    }
    return EDatabaseError(text, kind);
}

namespace {

// A stable 64-bit key per lock name: every session must compute the same one.
qint64 advisoryKey(const QString &name)
{
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayLiteral("tevix link: ") + name.toUtf8(), QCryptographicHash::Sha1);
    quint64 key = 0;
    for (int i = 0; i < 8; ++i)
        key = (key << 8) | quint8(digest[i]);
    return qint64(key);
}

// The keys of the names as SQL values, sorted and once each for the plain
// names; a folded name's key is the server's hash of the server's upper()
// of it, so every text the server folds alike gets the same key.
QStringList advisoryKeyValues(const QStringList &names, const QStringList &foldedNames)
{
    std::vector<qint64> keys;
    for (const QString &name : names)
        keys.push_back(advisoryKey(name));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    QStringList values;
    for (qint64 key : keys)
        values << QStringLiteral("'%1'::bigint").arg(key);
    for (QString name : foldedNames) {
        name.replace(QLatin1Char('\''), QStringLiteral("''"));
        values << QStringLiteral("hashtextextended(upper('%1'), 0)").arg(name);
    }
    return values;
}

} // namespace

void TPostgresDialect::LockNames(TDatabase &db, const QStringList &names, const QStringList &foldedNames) const
{
    const QStringList values = advisoryKeyValues(names, foldedNames);
    if (values.isEmpty())
        return;
    // Taken in ascending order, so that two sessions locking the same names
    // cannot wait on each other.
    QString statement;
    if (foldedNames.isEmpty()) {
        QStringList calls;
        for (const QString &value : values)
            calls << QStringLiteral("pg_advisory_xact_lock(%1)").arg(value);
        statement = QStringLiteral("SELECT ") + calls.join(QStringLiteral(", "));
    } else {
        statement = QStringLiteral("SELECT count(pg_advisory_xact_lock(k)) FROM (SELECT DISTINCT k FROM "
                                   "unnest(ARRAY[%1]) AS u(k) ORDER BY k) AS s")
                        .arg(values.join(QStringLiteral(", ")));
    }
    try {
        db.ExecText(statement);
    } catch (EDatabaseError &e) {
        // Who holds them is asked once the caller's transaction is rolled back.
        if (e.kind() == EDatabaseError::Kind::LockTimeout)
            e.SetLockNames(names, foldedNames);
        throw;
    }
}

std::optional<QList<TLockHolder>> TPostgresDialect::LockHolders(TDatabase &db, const EDatabaseError &e) const
{
    QString held;
    QVariantList binds;
    if (!e.LockNames().isEmpty() || !e.FoldedLockNames().isEmpty()) {
        // Exactly the sessions that hold one of the names: a bigint advisory
        // lock keeps the key's high half in classid, its low half in objid.
        held = QStringLiteral("l.locktype = 'advisory' AND l.objsubid = 1 "
                              "AND ((l.classid::bigint << 32) | l.objid::bigint) = ANY (ARRAY[%1])")
                   .arg(advisoryKeyValues(e.LockNames(), e.FoldedLockNames()).join(QStringLiteral(", ")));
    } else {
        // A row or index entry of the relation the server names: the sessions
        // that hold its table for writing in a transaction begun before the
        // wait (the wait lasted lock_timeout), which the holder's did.
        static const QRegularExpression named(QStringLiteral("relation \"([^\"]+)\""));
        const QRegularExpressionMatch m = named.match(e.message());
        if (!m.hasMatch())
            return std::nullopt;
        held = QStringLiteral(
            "l.locktype = 'relation' AND l.relation = (SELECT coalesce(i.indrelid, r.oid) FROM "
            "(SELECT to_regclass(quote_ident(?)) AS oid) r LEFT JOIN pg_index i ON i.indexrelid = r.oid) "
            "AND l.mode NOT IN ('AccessShareLock', 'ShareUpdateExclusiveLock') "
            "AND (a.xact_start IS NULL OR a.xact_start <= clock_timestamp() - current_setting('lock_timeout')::interval)");
        binds << m.captured(1);
    }
    QSqlQuery q = db.Run(
        QStringLiteral("SELECT DISTINCT a.pid, a.application_name, host(a.client_addr), "
                       "extract(epoch FROM a.xact_start)::float8, a.query = '<insufficient privilege>' "
                       "FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
                       "WHERE l.granted AND l.pid <> pg_backend_pid() "
                       "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) AND ")
            + held + QStringLiteral(" ORDER BY 4 NULLS LAST, 1"),
        binds);
    QList<TLockHolder> holders;
    while (q.next()) {
        TLockHolder h;
        h.Pid = q.value(0).toLongLong();
        h.Application = q.value(1).toString();
        h.ClientAddress = q.value(2).toString();
        if (!q.value(3).isNull())
            h.Since = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(q.value(3).toDouble() * 1000)), QTimeZone::utc())
                          .toLocalTime();
        h.Hidden = q.value(4).toBool();
        holders << h;
    }
    q.finish();
    return holders;
}
