/*
 * Implements a small database layer over Qt SQL. It has a catalogue of table definitions, dialect
 * defaults for quoting, value conversion and error text, and a TDatabase that owns one named
 * QSqlDatabase connection with transactions, savepoints and a cache of prepared statements. TField
 * objects read and write the row buffer of their TDataSet. TTable walks a table through a list of
 * row ids fetched in index order, loads each row by id and writes back with INSERT, UPDATE or
 * DELETE. TQuery runs arbitrary SQL and keeps every result row in memory. Each dataset registers
 * with its database, which closes it before the connection goes and clears its back pointer on
 * destruction.
 */
#include "data/TevixDb.h"
#include "data/SqliteDialect.h"

#include <QAtomicInteger>
#include <QDate>
#include <QDateTime>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------
// Catalogue

namespace {
// Case-insensitive comparison used for every table, field and index lookup, so "Name" and "NAME"
// refer to the same thing.
bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Only String and Memo count as text; Blob is handled separately wherever text rules would
// otherwise apply.
bool isText(TFieldType t)
{
    return t == TFieldType::String || t == TFieldType::Memo;
}

bool isInteger(TFieldType t)
{
    return t == TFieldType::Integer || t == TFieldType::LargeInt || t == TFieldType::AutoInc;
}

bool isDate(TFieldType t)
{
    return t == TFieldType::Date || t == TFieldType::Time || t == TFieldType::DateTime;
}

bool isFloat(TFieldType t)
{
    return t == TFieldType::Float || t == TFieldType::Money;
}

// Marked noreturn so callers need no return after it; the exception carries the offending text and
// a description of what was expected.
[[noreturn]] void convertError(const QString &text, const char *what)
{
    throw EConvertError::invalid(text, what);
}

// Surrounding blanks are trimmed and the rest must be a whole base-10 number: " 42 " gives 42,
// while "4.2" or an empty string throws EConvertError.
qint64 textToInteger(const QString &text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok)
        convertError(text, "integer value");
    return v;
}

double textToFloat(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok)
        convertError(text, "floating point value");
    return v;
}

// Gives the time part of a TDateTime: milliseconds since midnight divided by MSecsPerDay.
TDateTime timeToDays(const QTime &t)
{
    return t.msecsSinceStartOfDay() / double(MSecsPerDay);
}

// "yyyy-MM-dd[ T]hh:mm[:ss[.zzz]]", a date alone, or "MM/dd/yyyy ..." read as
// wall-clock fields, so no time zone or daylight-saving gap shifts them.
bool parseDateTimeText(const QString &s, TDateTime &out)
{
    // The date part is everything before the first space or 'T'; with neither present the whole
    // text is a date and the time part stays zero.
    const int sep = s.indexOf(QRegularExpression(QStringLiteral("[ T]")));
    const QString datePart = sep < 0 ? s : s.left(sep);
    const QString timePart = sep < 0 ? QString() : s.mid(sep + 1).trimmed();
    // ISO form is tried first, then month/day/year; if both fail the function returns false and
    // leaves out untouched.
    QDate d = QDate::fromString(datePart, Qt::ISODate);
    if (!d.isValid())
        d = QDate::fromString(datePart, QStringLiteral("MM/dd/yyyy"));
    if (!d.isValid())
        return false;
    TDateTime t = 0;
    if (!timePart.isEmpty()) {
        QTime tm;
        // Formats are tried from most to least precise, so text with seconds but no milliseconds
        // fails the first and matches the second.
        for (const char *fmt : {"hh:mm:ss.zzz", "hh:mm:ss", "hh:mm"}) {
            tm = QTime::fromString(timePart, QLatin1String(fmt));
            if (tm.isValid())
                break;
        }
        // A time part that matches no format rejects the whole text instead of keeping just the
        // date.
        if (!tm.isValid())
            return false;
        t = timeToDays(tm);
    }
    out = ComposeDateTime(DateFromQDate(d), t);
    return true;
}

// Text that is a plain number, such as "45000.5", is taken as the day serial itself; anything else
// must parse as a date. Blank text fails both and throws, so callers that want blank to mean zero
// check first.
TDateTime textToDateTime(const QString &text)
{
    const QString s = text.trimmed();
    bool ok = false;
    const double v = s.toDouble(&ok);
    if (ok)
        return v;
    TDateTime out = 0;
    if (parseDateTimeText(s, out))
        return out;
    convertError(text, "date and time");
}

// Generic value -> our representation of a field type (no width cut).
QVariant toOurs(TFieldType type, const QVariant &v)
{
    // Null or invalid input gives an invalid QVariant for every field type; TField treats that as
    // null.
    if (!v.isValid() || v.isNull())
        return QVariant();
    const int id = v.typeId();
    switch (type) {
    case TFieldType::String:
    case TFieldType::Memo:
        // Byte arrays reaching a text field are decoded as UTF-8.
        if (id == QMetaType::QByteArray)
            return QString::fromUtf8(v.toByteArray());
        return v.toString();
    case TFieldType::Blob:
        // Blob text is stored one byte per character, the inverse of the Latin-1 decoding in
        // AsString and SetAsString.
        if (id == QMetaType::QString)
            return v.toString().toLatin1(); // 8-bit text, one byte per character
        return v.toByteArray();
    case TFieldType::Integer:
    case TFieldType::LargeInt:
    case TFieldType::AutoInc:
        // Text is parsed strictly; floating values are rounded half away from zero by llround, so
        // 2.5 becomes 3 and -2.5 becomes -3.
        if (id == QMetaType::QString)
            return textToInteger(v.toString());
        if (id == QMetaType::Double || id == QMetaType::Float)
            return qint64(std::llround(v.toDouble()));
        return v.toLongLong();
    case TFieldType::Boolean:
        // Text is judged by its first character only, case-insensitively: "Yes", "true" and "1"
        // give true, "No", "false" and "0" give false. "10" is also true, blank text is null and
        // anything else throws.
        if (id == QMetaType::QString) {
            const QString s = v.toString().trimmed();
            if (s.isEmpty())
                return QVariant();
            const QChar c = s.at(0).toUpper();
            if (c == u'T' || c == u'Y' || c == u'1')
                return true;
            if (c == u'F' || c == u'N' || c == u'0')
                return false;
            convertError(s, "boolean value");
        }
        return v.toBool();
    case TFieldType::Date:
    case TFieldType::Time:
    case TFieldType::DateTime:
        // Qt date and time types become day serials, a QTime giving only the day fraction; text is
        // parsed, and any other value such as an integer is read as a number of days.
        if (id == QMetaType::QDateTime)
            return DateTimeFromQDateTime(v.toDateTime());
        if (id == QMetaType::QDate)
            return DateFromQDate(v.toDate());
        if (id == QMetaType::QTime)
            return timeToDays(v.toTime());
        if (id == QMetaType::QString)
            return textToDateTime(v.toString());
        return v.toDouble();
    case TFieldType::Float:
    case TFieldType::Money:
        if (id == QMetaType::QString)
            return textToFloat(v.toString());
        return v.toDouble();
    }
    // A type value the switch does not handle gets the value back unchanged.
    return v;
}

// Used when no catalogue definition covers a column. 32-bit and smaller integers become Integer
// and 64-bit ones LargeInt; QString and every unlisted type fall to Memo, so such text columns get
// no width limit.
TFieldType typeOfVariant(const QMetaType &mt)
{
    switch (mt.id()) {
    case QMetaType::Bool:
        return TFieldType::Boolean;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
        return TFieldType::Integer;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return TFieldType::LargeInt;
    case QMetaType::Double:
    case QMetaType::Float:
        return TFieldType::Float;
    case QMetaType::QByteArray:
        return TFieldType::Blob;
    case QMetaType::QDate:
        return TFieldType::Date;
    case QMetaType::QTime:
        return TFieldType::Time;
    case QMetaType::QDateTime:
        return TFieldType::DateTime;
    default:
        return TFieldType::Memo;
    }
}

// Messages shared by SetValue, Edit, Post and Delete, so the same condition always reports the
// same text.
const QString kNotEditing = QStringLiteral("Dataset not in edit or insert mode");
const QString kChanged = QStringLiteral("Record has been changed or deleted by another user");
} // namespace

// Linear, case-insensitive search; the first match wins and the result points into Fields, so it
// is only good while Fields is unchanged.
const TFieldDef *TTableDef::FindField(const QString &name) const
{
    for (const TFieldDef &f : Fields)
        if (sameName(f.Name, name))
            return &f;
    return nullptr;
}

const TIndexDef *TTableDef::FindIndex(const QString &name) const
{
    for (const TIndexDef &i : Indexes)
        if (sameName(i.Name, name))
            return &i;
    return nullptr;
}

// The first AutoInc field in definition order, or null when the table has none.
const TFieldDef *TTableDef::AutoIncField() const
{
    for (const TFieldDef &f : Fields)
        if (f.Type == TFieldType::AutoInc)
            return &f;
    return nullptr;
}

// A table with the same name, compared case-insensitively, is replaced in place and keeps its
// position; otherwise the definition is appended.
void TCatalog::Add(const TTableDef &table)
{
    for (TTableDef &t : m_tables)
        if (sameName(t.Name, table.Name)) {
            t = table;
            return;
        }
    m_tables.push_back(table);
}

const TTableDef *TCatalog::Find(const QString &tableName) const
{
    for (const TTableDef &t : m_tables)
        if (sameName(t.Name, tableName))
            return &t;
    return nullptr;
}

// Searches tables in the order they were added and returns the first field of that name; TQuery
// uses it when a column's own table cannot be resolved.
const TFieldDef *TCatalog::FindFieldAnywhere(const QString &fieldName) const
{
    for (const TTableDef &t : m_tables)
        if (const TFieldDef *f = t.FindField(fieldName))
            return f;
    return nullptr;
}

QStringList TCatalog::TableNames() const
{
    QStringList names;
    for (const TTableDef &t : m_tables)
        names << t.Name;
    return names;
}

// Public form of the parser: trims first and reports failure by returning false instead of
// throwing.
bool ParseDateTimeText(const QString &text, TDateTime &out)
{
    return parseDateTimeText(text.trimmed(), out);
}

// ---------------------------------------------------------------------------
// Dialect defaults

QString TSqlDialect::QuoteIdentifier(const QString &name) const
{
    // Embedded double quotes are doubled, so my"col becomes "my""col", and the result is always
    // wrapped in double quotes.
    QString s = name;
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

// By default the expression is returned unchanged, leaving ORDER BY to the engine's ascending
// default.
QString TSqlDialect::OrderAscending(const QString &expr) const
{
    return expr;
}

void TSqlDialect::ConfigureConnection(QSqlDatabase &db, const TConnectionParams &params) const
{
    // Only non-empty or positive parameters are applied, so anything left unset keeps the driver's
    // default.
    db.setDatabaseName(params.DatabaseName);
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

// Values going to the driver use the same conversion as values read back, so a field's stored
// representation is bound as it is held in the row buffer.
QVariant TSqlDialect::ToDb(TFieldType type, const QVariant &value) const
{
    if (!value.isValid() || value.isNull())
        return QVariant();
    return toOurs(type, value);
}

QVariant TSqlDialect::FromDb(TFieldType type, const QVariant &raw) const
{
    return toOurs(type, raw);
}

// An empty clause makes Post fall back to QSqlQuery::lastInsertId for the new row's id.
QString TSqlDialect::InsertReturning(const TTableDef &) const
{
    return QString();
}

// An empty statement makes StartTransaction use QSqlDatabase::transaction instead.
QString TSqlDialect::BeginTransactionSql() const
{
    return QString();
}

// TTable calls this before editing or deleting a row, and EndEdit afterwards with true after a
// successful write or false otherwise; both do nothing by default.
void TSqlDialect::BeginEdit(TDatabase &, const TTableDef &, qint64) const {}

void TSqlDialect::EndEdit(TDatabase &, bool) const {}

// Prefers the engine's own message over Qt's combined text and falls back to a fixed message, so
// the error text is never empty.
EDatabaseError TSqlDialect::TranslateError(const QSqlError &error) const
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.text().trimmed();
    if (text.isEmpty())
        text = QStringLiteral("Database error");
    return EDatabaseError(text);
}

// ---------------------------------------------------------------------------
// Database

namespace {
// Process-wide counter that gives each unnamed TDatabase its own connection name, since Qt keys
// connections by name; atomic so databases made on different threads still get distinct numbers.
QAtomicInteger<int> connectionCounter;
}

// fetchAndAddRelaxed returns the value before the increment, so the first unnamed database gets
// "tevix-db-1".
TDatabase::TDatabase(std::unique_ptr<TSqlDialect> dialect, const QString &connectionName)
    : m_dialect(std::move(dialect)),
      m_connectionName(connectionName.isEmpty()
                           ? QStringLiteral("tevix-db-%1").arg(connectionCounter.fetchAndAddRelaxed(1) + 1)
                           : connectionName)
{
}

// Close shuts every registered dataset; clearing their back pointers afterwards keeps a dataset
// that outlives the database from deregistering through a dangling pointer in its own destructor.
TDatabase::~TDatabase()
{
    Close();
    for (TDataSet *ds : m_dataSets)
        ds->m_db = nullptr;
}

// Open throws on failure, so the unique_ptr is destroyed on the way out and no half-open database
// is ever returned.
std::unique_ptr<TDatabase> TDatabase::OpenSqlite(const QString &fileName, int busyTimeoutMs)
{
    auto db = std::make_unique<TDatabase>(std::make_unique<TSqliteDialect>());
    TConnectionParams p;
    p.DatabaseName = fileName;
    p.BusyTimeoutMs = busyTimeoutMs;
    db->Open(p);
    return db;
}

void TDatabase::Open(const TConnectionParams &params)
{
    // Any earlier connection is closed first, so Open may be called again with different
    // parameters.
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
    if (!ok) {
        // The dialect's text is taken before Close removes the connection, then rethrown as
        // NotOpen.
        EDatabaseError e = m_dialect->TranslateError(err);
        Close();
        throw EDatabaseError(e.message(), EDatabaseError::Kind::NotOpen);
    }
    // A failing AfterOpen closes the connection again, so the database is either fully open or
    // closed.
    try {
        m_dialect->AfterOpen(*this, params);
    } catch (...) {
        Close();
        throw;
    }
}

// Datasets are closed through a copy of the registration list, and their errors are swallowed so
// the connection is always released.
void TDatabase::Close()
{
    if (IsOpen()) {
        const std::vector<TDataSet *> dataSets = m_dataSets;
        for (TDataSet *ds : dataSets) {
            try {
                ds->Close();
            } catch (...) {
                // The connection goes whatever a dataset had pending.
            }
        }
    }
    // Cached statements are bound to this connection and are dropped before it closes.
    m_statements.clear();
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isOpen()) {
            // An open transaction is rolled back, never committed, when the connection closes.
            if (m_inTransaction)
                db.rollback();
            db.close();
        }
    }
    m_inTransaction = false;
    QSqlDatabase::removeDatabase(m_connectionName);
}

// QSqlDatabase::database with open set to false only looks up the connection, so this check never
// opens it.
bool TDatabase::IsOpen() const
{
    return QSqlDatabase::contains(m_connectionName) && QSqlDatabase::database(m_connectionName, false).isOpen();
}

// Throws NotOpen instead of handing out a closed handle; every statement path goes through here.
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

// Opens its own transaction only when none is active; inside a caller's transaction the statements
// join it and a failure is left for the caller to roll back.
void TDatabase::CreateTable(const TTableDef &table)
{
    const QStringList statements = m_dialect->CreateTableStatements(table);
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

// Each call prepares a fresh forward-only query and binds the values in placeholder order; the
// returned query still holds its result set, and the caller finishes it.
QSqlQuery TDatabase::Run(const QString &sql, const QVariantList &positional)
{
    QSqlQuery q(Connection());
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        throw m_dialect->TranslateError(q.lastError());
    for (const QVariant &v : positional)
        q.addBindValue(v);
    if (!q.exec())
        throw m_dialect->TranslateError(q.lastError());
    return q;
}

// Prepared statements are cached by their exact SQL text, so each distinct string is prepared
// once. When 128 are held the whole cache is dropped. A failed prepare or exec removes the entry
// so the next call prepares anew. The returned reference lives in the cache; callers read and
// finish it before the next cached call.
QSqlQuery &TDatabase::RunCached(const QString &sql, const QVariantList &positional)
{
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        if (m_statements.size() >= 128)
            m_statements.clear();
        it = m_statements.emplace(sql, Connection());
        it->setForwardOnly(true);
        if (!it->prepare(sql)) {
            const QSqlError err = it->lastError();
            m_statements.erase(it);
            throw m_dialect->TranslateError(err);
        }
    }
    QSqlQuery &q = *it;
    // Values are bound by position 0, 1, ..., matching the ? placeholders in order and replacing
    // whatever the previous run bound.
    for (int i = 0; i < positional.size(); ++i)
        q.bindValue(i, positional.at(i));
    if (!q.exec()) {
        const QSqlError err = q.lastError();
        m_statements.erase(it);
        throw m_dialect->TranslateError(err);
    }
    return q;
}

// Returns the affected row count, which Qt reports as -1 when the driver cannot tell; finish
// releases the statement at once.
int TDatabase::ExecSQL(const QString &sql, const QVariantList &positional)
{
    QSqlQuery q = Run(sql, positional);
    const int n = q.numRowsAffected();
    q.finish();
    return n;
}

// Nesting is refused; savepoints serve that purpose. The flag is set only after the begin
// succeeded.
void TDatabase::StartTransaction()
{
    if (m_inTransaction)
        throw EDatabaseError(QStringLiteral("A transaction is already active"), EDatabaseError::Kind::InvalidState);
    const QString begin = m_dialect->BeginTransactionSql();
    if (begin.isEmpty()) {
        QSqlDatabase db = Connection();
        if (!db.transaction())
            throw m_dialect->TranslateError(db.lastError());
    } else {
        ExecSQL(begin);
    }
    m_inTransaction = true;
}

// A failed commit is followed by a rollback and the flag is cleared, so the transaction has ended
// whichever way this returns.
void TDatabase::Commit()
{
    if (!m_inTransaction)
        throw EDatabaseError(QStringLiteral("No transaction is active"), EDatabaseError::Kind::InvalidState);
    QSqlDatabase db = Connection();
    if (!db.commit()) {
        const QSqlError err = db.lastError();
        db.rollback();
        m_inTransaction = false;
        throw m_dialect->TranslateError(err);
    }
    m_inTransaction = false;
}

// Without an active transaction this does nothing; the flag is cleared before the rollback, so
// even a failing rollback leaves the database outside a transaction.
void TDatabase::Rollback()
{
    if (!m_inTransaction)
        return;
    m_inTransaction = false;
    QSqlDatabase db = Connection();
    if (!db.rollback())
        throw m_dialect->TranslateError(db.lastError());
}

// Runs the text directly without prepare or binding; the savepoint statements below splice their
// quoted names into it.
void TDatabase::ExecText(const QString &sql)
{
    QSqlQuery q(Connection());
    if (!q.exec(sql))
        throw m_dialect->TranslateError(q.lastError());
}

// Savepoints require a transaction begun through StartTransaction; only that flag is checked.
void TDatabase::Savepoint(const QString &name)
{
    if (!m_inTransaction)
        throw EDatabaseError(QStringLiteral("No transaction is active"), EDatabaseError::Kind::InvalidState);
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

// ---------------------------------------------------------------------------
// Fields

bool TField::IsNull() const
{
    // Null means an invalid QVariant; Value turns SQL nulls into that form.
    return !Value().isValid();
}

QVariant TField::Value() const
{
    // An index beyond the row buffer, for example on a closed dataset, reads as null instead of
    // failing.
    if (m_index >= m_owner->m_values.size())
        return QVariant();
    const QVariant &v = m_owner->m_values.at(m_index);
    return v.isNull() ? QVariant() : v;
}

QString TField::AsString() const
{
    // Booleans read "True" or "False", dates use month/day/year, and floats keep 15 significant
    // digits: 0.1 gives "0.1" and 1e20 gives "1e+20". Integer types take the default branch.
    const QVariant v = Value();
    if (!v.isValid())
        return QString();
    switch (m_def.Type) {
    case TFieldType::String:
    case TFieldType::Memo:
        return v.toString();
    case TFieldType::Blob:
        return QString::fromLatin1(v.toByteArray());
    case TFieldType::Boolean:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case TFieldType::Date:
        return QDateFromDateTime(v.toDouble()).toString(QStringLiteral("MM/dd/yyyy"));
    case TFieldType::Time:
        return QDateTimeFromDateTime(v.toDouble()).time().toString(QStringLiteral("hh:mm:ss"));
    case TFieldType::DateTime:
        return QDateTimeFromDateTime(v.toDouble()).toString(QStringLiteral("MM/dd/yyyy hh:mm:ss"));
    case TFieldType::Float:
    case TFieldType::Money:
        return QString::number(v.toDouble(), 'g', 15);
    default:
        return QString::number(v.toLongLong());
    }
}

int TField::AsInteger() const
{
    // Narrows the 64-bit value with static_cast, so a value outside the int range does not
    // survive: 4294967301 becomes 5.
    return static_cast<int>(AsLargeInt());
}

qint64 TField::AsLargeInt() const
{
    // Null reads as 0; text and Blob are parsed strictly and throw on bad input, while floats and
    // dates are rounded, so 2.5 gives 3.
    const QVariant v = Value();
    if (!v.isValid())
        return 0;
    if (isText(m_def.Type))
        return textToInteger(v.toString());
    if (m_def.Type == TFieldType::Blob)
        return textToInteger(QString::fromLatin1(v.toByteArray()));
    if (isFloat(m_def.Type) || isDate(m_def.Type))
        return std::llround(v.toDouble());
    if (m_def.Type == TFieldType::Boolean)
        return v.toBool() ? 1 : 0;
    return v.toLongLong();
}

bool TField::AsBoolean() const
{
    // Null and blank text read as false; text follows the first-character rule of toOurs, where
    // unreadable text throws EConvertError; Blob and other types throw EDatabaseError.
    const QVariant v = Value();
    if (!v.isValid())
        return false;
    if (isText(m_def.Type)) {
        const QVariant b = toOurs(TFieldType::Boolean, v.toString());
        return b.isValid() && b.toBool();
    }
    if (m_def.Type == TFieldType::Boolean)
        return v.toBool();
    if (isFloat(m_def.Type) || isDate(m_def.Type))
        return v.toDouble() != 0.0;
    if (isInteger(m_def.Type))
        return v.toLongLong() != 0;
    throw EDatabaseError(QStringLiteral("Field '%1' cannot be read as a Boolean").arg(m_def.Name));
}

TDateTime TField::AsDateTime() const
{
    // Null and blank text read as 0; any non-text value is taken as a number of days.
    const QVariant v = Value();
    if (!v.isValid())
        return 0;
    if (isText(m_def.Type)) {
        const QString s = v.toString();
        return s.trimmed().isEmpty() ? 0.0 : textToDateTime(s);
    }
    return v.toDouble();
}

double TField::AsFloat() const
{
    // Null and blank text read as 0 and Boolean reads as 1 or 0; other text is parsed strictly.
    const QVariant v = Value();
    if (!v.isValid())
        return 0;
    if (isText(m_def.Type)) {
        const QString s = v.toString();
        return s.trimmed().isEmpty() ? 0.0 : textToFloat(s);
    }
    if (m_def.Type == TFieldType::Boolean)
        return v.toBool() ? 1 : 0;
    return v.toDouble();
}

QByteArray TField::AsBytes() const
{
    // Only Blob returns its raw bytes; every other type returns its AsString form encoded as
    // UTF-8.
    const QVariant v = Value();
    if (!v.isValid())
        return QByteArray();
    if (m_def.Type == TFieldType::Blob)
        return v.toByteArray();
    return AsString().toUtf8();
}

void TField::SetValue(const QVariant &value)
{
    // Calculated fields and datasets outside Edit or Insert refuse writes. The value is converted
    // before the modified flag is set, so a throwing conversion leaves both value and flag as they
    // were; the flag is what makes Post write the column.
    if (m_calculated)
        throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(m_def.Name),
                             EDatabaseError::Kind::InvalidState);
    if (!m_owner->CanModify())
        throw EDatabaseError(kNotEditing, EDatabaseError::Kind::InvalidState);
    m_owner->m_values[m_index] = m_owner->ConvertIn(m_def, value);
    m_owner->m_modified[m_index] = true;
}

void TField::SetAsString(const QString &value)
{
    if (isText(m_def.Type)) {
        // Empty text is stored as empty text (not null), however it was made.
        SetValue(value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value));
        return;
    }
    // For non-text types other than Blob, blank or whitespace-only text clears the field instead
    // of failing conversion; Blob keeps even empty text as empty bytes.
    if (m_def.Type != TFieldType::Blob && value.trimmed().isEmpty()) {
        Clear();
        return;
    }
    if (m_def.Type == TFieldType::Blob) {
        SetValue(value.toLatin1()); // 8-bit text, one byte per character
        return;
    }
    SetValue(value);
}

void TField::SetAsInteger(qint64 value)
{
    // Stored as a 64-bit value; an Integer field still rejects anything outside the 32-bit range
    // in ConvertIn.
    SetValue(QVariant::fromValue(value));
}

void TField::SetAsBoolean(bool value)
{
    // A text field receives "True" or "False", which AsString produces and the first-character
    // rule reads back.
    if (isText(m_def.Type))
        SetValue(value ? QStringLiteral("True") : QStringLiteral("False"));
    else
        SetValue(value);
}

void TField::SetAsDateTime(TDateTime value)
{
    // A text field receives month/day/year text with seconds, which parseDateTimeText reads back;
    // milliseconds are lost.
    if (isText(m_def.Type))
        SetValue(QDateTimeFromDateTime(value).toString(QStringLiteral("MM/dd/yyyy hh:mm:ss")));
    else
        SetValue(value);
}

void TField::SetAsFloat(double value)
{
    SetValue(value);
}

void TField::SetAsBytes(const QByteArray &value)
{
    if (isText(m_def.Type))
        SetValue(QString::fromUtf8(value));
    else
        SetValue(value);
}

void TField::Clear()
{
    // Goes through SetValue, so the same edit-mode and calculated-field checks apply to clearing.
    SetValue(QVariant());
}

// ---------------------------------------------------------------------------
// Dataset

TDataSet::TDataSet(TDatabase &db) : m_db(&db)
{
    // Registration lets the database close this dataset before its connection goes and clear the
    // back pointer when it is destroyed.
    m_db->m_dataSets.push_back(this);
}

TDataSet::~TDataSet()
{
    // m_db is null when the database was destroyed first, in which case there is no list to leave.
    if (m_db) {
        auto &list = m_db->m_dataSets;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

void TDataSet::Close()
{
    // Both BOF and EOF are set and the field objects are destroyed, so TField references taken
    // before Close must not be used afterwards.
    m_state = TDataSetState::Inactive;
    m_eof = m_bof = true;
    ClearRow();
    ClearFields();
}

TField &TDataSet::Fields(int index)
{
    // Valid indexes run from 0 to FieldCount() - 1; anything else throws NotFound.
    if (index < 0 || index >= FieldCount())
        throw EDatabaseError(QStringLiteral("Field index out of range"), EDatabaseError::Kind::NotFound);
    return *m_fields[index];
}

TField &TDataSet::FieldByName(const QString &name)
{
    if (TField *f = FindField(name))
        return *f;
    throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(name), EDatabaseError::Kind::NotFound);
}

TField *TDataSet::FindField(const QString &name)
{
    // Lookup is case-insensitive through the lowercased name map built in SetupFields.
    const auto it = m_fieldIndex.constFind(name.toLower());
    return it == m_fieldIndex.constEnd() ? nullptr : m_fields[*it].get();
}

QStringList TDataSet::FieldNames() const
{
    QStringList names;
    for (const auto &f : m_fields)
        names << f->FieldName();
    return names;
}

void TDataSet::AddCalcField(const QString &name, TFieldType type, int size,
                            std::function<QVariant(TDataSet &)> calculate)
{
    // Only allowed while closed; the field object itself is made by SetupFields at the next Open,
    // after all stored fields.
    if (Active())
        throw EDatabaseError(QStringLiteral("Cannot add a field to an open dataset"),
                             EDatabaseError::Kind::InvalidState);
    m_calcFields.push_back({TFieldDef{name, type, size}, std::move(calculate)});
}

void TDataSet::SetupFields(const QVector<TFieldDef> &stored)
{
    // Stored fields take indexes 0 to n-1 and calculated fields follow. The name map is filled
    // from last to first, so with a stored "Total" and a calculated "total", FindField returns the
    // stored one.
    ClearFields();
    m_storedCount = stored.size();
    int i = 0;
    for (const TFieldDef &def : stored)
        m_fields.push_back(std::unique_ptr<TField>(new TField(this, i++, def, false)));
    for (const CalcField &c : m_calcFields)
        m_fields.push_back(std::unique_ptr<TField>(new TField(this, i++, c.def, true)));
    for (int k = static_cast<int>(m_fields.size()) - 1; k >= 0; --k)
        m_fieldIndex.insert(m_fields[k]->FieldName().toLower(), k); // first of a name wins
    ClearRow();
}

void TDataSet::ClearFields()
{
    m_fields.clear();
    m_fieldIndex.clear();
    m_storedCount = 0;
    m_values.clear();
    m_modified.clear();
}

void TDataSet::SetRow(const QVariantList &values)
{
    // A short row is padded with nulls up to the field count; modified flags are reset and
    // calculated fields recomputed from the new stored values.
    m_values = values;
    while (m_values.size() < static_cast<qsizetype>(m_fields.size()))
        m_values.append(QVariant());
    m_modified.assign(m_fields.size(), false);
    m_hasRow = true;
    Calculate();
}

void TDataSet::ClearRow()
{
    // The buffer keeps one null per field so Value and SetValue stay in range; with no row,
    // Calculate yields nulls.
    m_values.clear();
    for (size_t i = 0; i < m_fields.size(); ++i)
        m_values.append(QVariant());
    m_modified.assign(m_fields.size(), false);
    m_hasRow = false;
}

void TDataSet::Calculate()
{
    // Calculated fields occupy the slots after the stored ones. Each slot is reset to null before
    // its callback runs, so a throwing callback leaves it null, and callbacks run in AddCalcField
    // order, so a later one can read earlier results.
    for (size_t k = 0; k < m_calcFields.size(); ++k) {
        const int idx = m_storedCount + static_cast<int>(k);
        m_values[idx] = QVariant();
        if (m_hasRow && m_calcFields[k].calculate)
            m_values[idx] = ConvertIn(m_calcFields[k].def, m_calcFields[k].calculate(*this));
    }
}

bool TDataSet::AnyModified() const
{
    // Only SetValue sets these flags and it rejects calculated fields, so this reflects stored
    // columns only.
    return std::find(m_modified.begin(), m_modified.end(), true) != m_modified.end();
}

void TDataSet::ClearModified()
{
    m_modified.assign(m_fields.size(), false);
}

bool TDataSet::CanModify() const
{
    // Only Edit and Insert allow field writes; Browse and Inactive do not.
    return m_state == TDataSetState::Edit || m_state == TDataSetState::Insert;
}

void TDataSet::CheckActive() const
{
    if (!Active())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"),
                             EDatabaseError::Kind::NotOpen);
}

QVariant TDataSet::ConvertIn(const TFieldDef &def, const QVariant &value) const
{
    // A sized String is cut to its width, so Size 5 turns "abcdefg" into "abcde"; Memo is never
    // cut. Integer values outside the 32-bit range, such as 3000000000, throw, while LargeInt has
    // no such check.
    QVariant v = toOurs(def.Type, value);
    if (def.Type == TFieldType::String && def.Size > 0 && v.isValid()) {
        const QString s = v.toString();
        if (s.size() > def.Size)
            v = s.left(def.Size);
    }
    if (def.Type == TFieldType::Integer && v.isValid()) {
        const qint64 n = v.toLongLong();
        if (n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())
            throw EDatabaseError(QStringLiteral("%1 is not a valid value for field '%2'").arg(n).arg(def.Name));
    }
    return v;
}

// ---------------------------------------------------------------------------
// Table

struct TTable::Impl {
    TTableDef def;               // catalogue definition, fields limited to the columns present
    QVector<TFieldDef> columns;  // stored fields in select order
    // Points into def.Indexes and is null when rows are in row-id order.
    const TIndexDef *index = nullptr;
    QString rowId;               // dialect's row-id expression
    QString selectList;          // rowid, "col", ...
    QString orderBy;
    // Key prefixes given to SetRange, both inclusive; an empty side is unbounded.
    QVariantList rangeLow, rangeHigh;

    // Row ids of the rows in range, in ORDER BY order; this is the cursor's navigation list,
    // rebuilt on demand whenever keysValid is false.
    std::vector<qint64> keys;
    bool keysValid = false;
    int pos = -1;           // last known position in keys (may be stale)
    bool posKnown = false;  // pos is the position of currentId in keys
    bool between = false;   // current row vanished; pos names its successor
    // Zero means no current row; every navigation path tests it that way.
    qint64 currentId = 0;
    qint64 savedId = 0;     // row to return to when an insert is cancelled
    bool editHook = false;  // dialect BeginEdit ran
};

// The table is not touched until Open; only names are stored.
TTable::TTable(TDatabase &db, const QString &tableName, const QString &indexName)
    : TDataSet(db), d(std::make_unique<Impl>()), m_tableName(tableName), m_indexName(indexName)
{
}

TTable::~TTable()
{
    try {
        // Close may run dialect statements, and their errors are swallowed here.
        Close();
    } catch (...) {
        // Closing never leaves a database error behind a destructor.
    }
}

void TTable::SetTableName(const QString &name)
{
    if (Active())
        throw EDatabaseError(QStringLiteral("Cannot change the table of an open dataset"),
                             EDatabaseError::Kind::InvalidState);
    m_tableName = name;
}

const TTableDef &TTable::TableDef() const
{
    CheckActive();
    return d->def;
}

bool TTable::Exists()
{
    // Asks the dialect through the database, which needs an open connection.
    return m_db->TableExists(m_tableName);
}

namespace {
QString quoted(const TSqlDialect &dl, const QString &name)
{
    return dl.QuoteIdentifier(name);
}
} // namespace

void TTable::Open()
{
    // Opening an already active table does nothing, so the current position is kept.
    if (Active())
        return;
    const TSqlDialect &dl = m_db->Dialect();
    if (m_tableName.isEmpty())
        throw EDatabaseError(QStringLiteral("No table name given"), EDatabaseError::Kind::NotFound);
    if (!m_db->TableExists(m_tableName))
        throw EDatabaseError(QStringLiteral("Table '%1' does not exist").arg(m_tableName),
                             EDatabaseError::Kind::NotFound);

    // Columns as the table has them now: a table made with another layout is
    // used as it stands, and a missing field fails only where it is named.
    QSqlRecord rec;
    {
        // WHERE 1=0 returns the column layout without reading any rows.
        QSqlQuery q = m_db->Run(QStringLiteral("SELECT * FROM %1 WHERE 1=0").arg(dl.QuoteTableName(m_tableName)));
        rec = q.record();
        q.finish();
    }
    // The catalogue definition supplies types, sizes and indexes; without it each column's type
    // comes from the engine's metadata.
    const TTableDef *cat = m_db->Catalog().Find(m_tableName);
    TTableDef def;
    if (cat)
        def = *cat;
    else
        def.Name = m_tableName;
    QVector<TFieldDef> columns;
    for (int i = 0; i < rec.count(); ++i) {
        const QString name = rec.fieldName(i);
        // A column named like the definition's RowIdField is skipped as a field unless the
        // dialect's row-id expression is the literal rowid.
        if (sameName(name, def.RowIdField) && dl.RowIdColumn(def) != QLatin1String("rowid"))
            continue;
        // With a catalogue entry, columns it does not define are left out; without one, every
        // column is taken.
        if (const TFieldDef *f = def.FindField(name))
            columns.append(*f);
        else if (!cat)
            columns.append(TFieldDef{name, typeOfVariant(rec.field(i).metaType()), 0});
    }
    def.Fields = columns;
    d->def = def;
    d->columns = columns;
    d->rowId = dl.RowIdColumn(d->def);
    // The row id comes first in the select list, so LoadRow and SeekOne read it at column 0 and
    // field i at column i + 1.
    QStringList sel{d->rowId};
    for (const TFieldDef &f : columns)
        sel << dl.SelectColumn(f);
    d->selectList = sel.join(QStringLiteral(", "));

    // A bad index name throws here, before the state leaves Inactive, so the table stays closed.
    ApplyIndex(m_indexName);

    SetupFields(columns);
    m_state = TDataSetState::Browse;
    m_hasRange = false;
    d->rangeLow.clear();
    d->rangeHigh.clear();
    d->keys.clear();
    d->keysValid = false;
    d->currentId = 0;
    d->pos = -1;
    d->posKnown = false;
    d->between = false;
    // The state must be Browse before First, because First starts with CheckBrowse.
    First();
}

void TTable::Close()
{
    if (!Active())
        return;
    // Unposted changes in Edit or Insert are discarded, not posted; an edit hook still open is
    // ended with false.
    if (m_state == TDataSetState::Edit && d->editHook) {
        d->editHook = false;
        m_db->Dialect().EndEdit(*m_db, false);
    }
    TDataSet::Close();
    d->keys.clear();
    d->keysValid = false;
    d->currentId = 0;
    d->pos = -1;
    d->posKnown = false;
    m_hasRange = false;
}

void TTable::ApplyIndex(const QString &name)
{
    // Every index field is checked before d->index or orderBy change. The order always ends with
    // the row id as tiebreaker, so rows with equal keys keep a fixed order; a case-insensitive
    // index on (Last, First) yields the folded Last, the folded First, then the row id.
    const TSqlDialect &dl = m_db->Dialect();
    const TIndexDef *index = nullptr;
    if (!name.isEmpty()) {
        index = d->def.FindIndex(name);
        if (!index)
            throw EDatabaseError(QStringLiteral("Index '%1' not found in table '%2'").arg(name, m_tableName),
                                 EDatabaseError::Kind::NotFound);
        for (const QString &f : index->Fields)
            if (!d->def.FindField(f))
                throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(f), EDatabaseError::Kind::NotFound);
    }
    QStringList order;
    if (index)
        for (const QString &f : index->Fields) {
            const TFieldDef *fd = d->def.FindField(f);
            QString e = quoted(dl, fd->Name);
            if (index->CaseInsensitive && isText(fd->Type))
                e = dl.CaseFold(e);
            order << dl.OrderAscending(e);
        }
    order << d->rowId;
    d->index = index;
    d->orderBy = order.join(QStringLiteral(", "));
}

void TTable::SetIndexName(const QString &name)
{
    if (!Active()) {
        m_indexName = name;
        return;
    }
    // The same name with a matching presence of an index leaves everything as it is.
    if (sameName(name, m_indexName) && !name.isEmpty() == (d->index != nullptr))
        return;
    // Pending changes are posted or cancelled before the order changes; the current row stays and
    // its position in the new order is found on demand.
    CheckBrowse();
    // Fields stay as they are (references to them remain good); the range goes.
    ApplyIndex(name);
    m_indexName = name;
    m_hasRange = false;
    d->rangeLow.clear();
    d->rangeHigh.clear();
    d->keysValid = false;
    d->posKnown = false;
    if (!d->currentId)
        First();
}

// --- SQL pieces --------------------------------------------------------------

namespace {
struct KeyExpr {
    // Column and placeholder are folded together so both sides of each comparison are compared the
    // same way.
    QString column; // expression compared (case-folded when the index says so)
    QString param;  // placeholder, folded the same way
    TFieldType type;
};

bool isEmptyKey(const KeyExpr &k, const QVariant &v)
{
    // Null and empty text count as the same empty key throughout the key terms.
    return !v.isValid() || v.isNull() || (isText(k.type) && v.toString().isEmpty());
}

// col = v, with an empty text matching null as well.
QString eqTerm(const KeyExpr &k, const QVariant &v, QVariantList &binds, const TSqlDialect &dl)
{
    // Values are appended to binds only where a placeholder is emitted, so the bind order always
    // matches the placeholder order in the text.
    if (isEmptyKey(k, v))
        return isText(k.type) ? QStringLiteral("(%1 IS NULL OR %1 = '')").arg(k.column)
                              : QStringLiteral("%1 IS NULL").arg(k.column);
    binds << dl.ToDb(k.type, v);
    return QStringLiteral("%1 = %2").arg(k.column, k.param);
}

QString gtTerm(const KeyExpr &k, const QVariant &v, QVariantList &binds, const TSqlDialect &dl)
{
    // Greater than an empty key means any non-empty text, or for other types any non-null value;
    // nulls sort lowest in these terms.
    if (isEmptyKey(k, v))
        return isText(k.type) ? QStringLiteral("%1 > ''").arg(k.column)
                              : QStringLiteral("%1 IS NOT NULL").arg(k.column);
    binds << dl.ToDb(k.type, v);
    return QStringLiteral("%1 > %2").arg(k.column, k.param);
}

QString ltTerm(const KeyExpr &k, const QVariant &v, QVariantList &binds, const TSqlDialect &dl)
{
    // Nothing lies below an empty key; nulls count as below every real value.
    if (isEmptyKey(k, v))
        return QStringLiteral("1=0");
    binds << dl.ToDb(k.type, v);
    return QStringLiteral("(%1 IS NULL OR %1 < %2)").arg(k.column, k.param);
}

// Lexicographic comparison of the key against values: ">=" or "<=".
QString lexTerm(const QVector<KeyExpr> &keys, const QVariantList &values, bool greater,
                QVariantList &binds, const TSqlDialect &dl)
{
    // For keys (A, B), values (x, y) and greater: (A > x) OR (A = x AND B > y) OR (A = x AND B =
    // y). Binds are appended in text order, giving x, x, y, x, y; the final equality term makes
    // the bound inclusive.
    QStringList alternatives;
    for (int i = 0; i < values.size(); ++i) {
        QStringList parts;
        for (int j = 0; j < i; ++j)
            parts << eqTerm(keys[j], values[j], binds, dl);
        parts << (greater ? gtTerm(keys[i], values[i], binds, dl) : ltTerm(keys[i], values[i], binds, dl));
        alternatives << u'(' + parts.join(QStringLiteral(" AND ")) + u')';
    }
    QStringList all;
    for (int j = 0; j < values.size(); ++j)
        all << eqTerm(keys[j], values[j], binds, dl);
    alternatives << u'(' + all.join(QStringLiteral(" AND ")) + u')';
    return u'(' + alternatives.join(QStringLiteral(" OR ")) + u')';
}
} // namespace

// Key expressions of the current index for its first n fields.
static QVector<KeyExpr> keyExprs(const TTableDef &def, const TIndexDef *index, int n, const TSqlDialect &dl)
{
    QVector<KeyExpr> out;
    // Requires a selected index; fewer values than index fields compare a prefix, more values
    // throw.
    if (!index)
        throw EDatabaseError(QStringLiteral("No index is selected"), EDatabaseError::Kind::InvalidState);
    if (n > index->Fields.size())
        throw EDatabaseError(QStringLiteral("More key values than fields in index '%1'").arg(index->Name));
    for (int i = 0; i < n; ++i) {
        // FindField cannot return null here, because ApplyIndex already checked that every index
        // field exists.
        const TFieldDef *fd = def.FindField(index->Fields[i]);
        KeyExpr k{dl.QuoteIdentifier(fd->Name), QStringLiteral("?"), fd->Type};
        if (index->CaseInsensitive && isText(fd->Type)) {
            k.column = dl.CaseFold(k.column);
            k.param = dl.CaseFold(k.param);
        }
        out << k;
    }
    return out;
}

// --- rows --------------------------------------------------------------------

namespace {
QString rangeWhere(const TTableDef &def, const TIndexDef *index, bool hasRange, const QVariantList &low,
                   const QVariantList &high, QVariantList &binds, const TSqlDialect &dl)
{
    // Returns an empty string when no range is set, so callers only add a WHERE when there is
    // text.
    if (!hasRange)
        return QString();
    QStringList parts;
    if (!low.isEmpty())
        parts << lexTerm(keyExprs(def, index, low.size(), dl), low, true, binds, dl);
    if (!high.isEmpty())
        parts << lexTerm(keyExprs(def, index, high.size(), dl), high, false, binds, dl);
    return parts.join(QStringLiteral(" AND "));
}
} // namespace


// --- cursor core -------------------------------------------------------------

void TTable::CheckBrowse()
{
    // Pending changes are posted when any field was modified and cancelled otherwise, so moving
    // never silently drops edits.
    CheckActive();
    if (CanModify()) {
        if (AnyModified())
            Post();
        else
            Cancel();
    }
}

bool TTable::LoadRow(qint64 id)
{
    const TSqlDialect &dl = m_db->Dialect();
    // Reads one row by id through the statement cache; false means the row is gone. It sets
    // currentId but not the position.
    QSqlQuery &q = m_db->RunCached(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                .arg(d->selectList, dl.QuoteTableName(m_tableName), d->rowId),
                            {id});
    if (!q.next()) {
        q.finish();
        return false;
    }
    QVariantList values;
    for (int i = 0; i < d->columns.size(); ++i)
        values << dl.FromDb(d->columns[i].Type, q.value(i + 1));
    q.finish();
    SetRow(values);
    d->currentId = id;
    return true;
}

void TTable::NoRow()
{
    // Leaves no current row and no known position; callers set BOF and EOF themselves.
    ClearRow();
    d->currentId = 0;
    d->pos = -1;
    d->posKnown = false;
    d->between = false;
}

void TTable::EnsureKeys()
{
    // The whole id list of the range is read in one query, so the cost grows with the number of
    // rows in range; any old position becomes unknown.
    if (d->keysValid)
        return;
    const TSqlDialect &dl = m_db->Dialect();
    QVariantList binds;
    const QString where = rangeWhere(d->def, d->index, m_hasRange, d->rangeLow, d->rangeHigh, binds, dl);
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(d->rowId, dl.QuoteTableName(m_tableName));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    sql += QStringLiteral(" ORDER BY ") + d->orderBy;
    QSqlQuery q = m_db->Run(sql, binds);
    d->keys.clear();
    while (q.next())
        d->keys.push_back(q.value(0).toLongLong());
    q.finish();
    d->keysValid = true;
    d->posKnown = false;
}

void TTable::EnsurePos()
{
    // Finds the current id by a linear search of the list.
    EnsureKeys();
    if (d->posKnown)
        return;
    d->between = false;
    if (d->currentId) {
        const auto it = std::find(d->keys.begin(), d->keys.end(), d->currentId);
        if (it != d->keys.end()) {
            d->pos = static_cast<int>(it - d->keys.begin());
        } else {
            // The row left the list (deleted, or moved out of the range):
            // what now stands at its old place is its successor.
            d->pos = std::clamp(d->pos, 0, static_cast<int>(d->keys.size()));
            d->between = true;
        }
    } else {
        d->pos = -1;
    }
    d->posKnown = true;
}

bool TTable::StandAt(int pos)
{
    // Ids whose rows have vanished are dropped from the list and the same position is tried again;
    // past the end it falls back to the last id. An emptied list leaves no row and returns false.
    while (pos >= 0 && pos < static_cast<int>(d->keys.size())) {
        if (LoadRow(d->keys[pos])) {
            d->pos = pos;
            d->posKnown = true;
            d->between = false;
            return true;
        }
        // Deleted by another connection since the list was read.
        d->keys.erase(d->keys.begin() + pos);
        if (pos >= static_cast<int>(d->keys.size()))
            pos = static_cast<int>(d->keys.size()) - 1;
    }
    NoRow();
    return false;
}

bool TTable::SeekOne(const QString &where, const QVariantList &binds)
{
    const TSqlDialect &dl = m_db->Dialect();
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(d->selectList, dl.QuoteTableName(m_tableName));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    sql += QStringLiteral(" ORDER BY ") + d->orderBy + QStringLiteral(" LIMIT 1");
    QSqlQuery &q = m_db->RunCached(sql, binds);
    if (!q.next()) {
        q.finish();
        return false;
    }
    const qint64 id = q.value(0).toLongLong();
    QVariantList values;
    for (int i = 0; i < d->columns.size(); ++i)
        values << dl.FromDb(d->columns[i].Type, q.value(i + 1));
    q.finish();
    SetRow(values);
    d->currentId = id;
    d->posKnown = false;
    d->between = false;
    m_eof = m_bof = false;
    return true;
}

void TTable::Refresh()
{
    // Rereads the current row; if it has gone, the rebuilt list is searched and the cursor moves
    // to its successor or, past the end, to the last row.
    CheckBrowse();
    d->keysValid = false;
    d->posKnown = false;
    if (d->currentId && LoadRow(d->currentId))
        return;
    EnsurePos();
    if (d->keys.empty()) {
        NoRow();
        m_eof = m_bof = true;
    } else if (!StandAt(std::min(std::max(d->pos, 0), static_cast<int>(d->keys.size()) - 1))) {
        m_eof = m_bof = true;
    }
}

// --- navigation --------------------------------------------------------------

void TTable::First()
{
    // BOF is set even when a row was found; EOF only when the list is empty.
    CheckBrowse();
    EnsureKeys();
    const bool found = !d->keys.empty() && StandAt(0);
    if (!found)
        NoRow();
    m_bof = true;
    m_eof = !found;
}

void TTable::Last()
{
    CheckBrowse();
    EnsureKeys();
    const bool found = !d->keys.empty() && StandAt(static_cast<int>(d->keys.size()) - 1);
    if (!found)
        NoRow();
    m_eof = true;
    m_bof = !found;
}

void TTable::Next()
{
    // With no current row this acts as First. When the current row vanished, pos already names its
    // successor, so that is the target; past the end the cursor stays, or moves to the last row,
    // with EOF set.
    CheckBrowse();
    EnsurePos();
    const int size = static_cast<int>(d->keys.size());
    if (!d->currentId) {
        if (size == 0) {
            m_eof = m_bof = true;
            return;
        }
        First();
        return;
    }
    const int target = d->between ? d->pos : d->pos + 1;
    if (target < size && StandAt(target)) {
        m_eof = m_bof = false;
        return;
    }
    if (d->between && size > 0)
        StandAt(size - 1);
    m_eof = true;
}

void TTable::Prior()
{
    // When the current row vanished, pos names its successor, so pos - 1 is still its predecessor.
    CheckBrowse();
    EnsurePos();
    const int size = static_cast<int>(d->keys.size());
    if (!d->currentId) {
        if (size == 0) {
            m_eof = m_bof = true;
            return;
        }
        Last();
        return;
    }
    const int target = d->pos - 1;
    if (target >= 0 && target < size && StandAt(target)) {
        m_eof = m_bof = false;
        return;
    }
    if (d->between && size > 0)
        StandAt(0);
    m_bof = true;
}

int TTable::RecordCount()
{
    // Counts the rows inside any range and builds the id list when needed.
    CheckActive();
    EnsureKeys();
    return static_cast<int>(d->keys.size());
}

int TTable::RecNo()
{
    // One-based; 0 while inserting, with no current row, or when the current row has left the
    // list.
    CheckActive();
    if (m_state == TDataSetState::Insert || !d->currentId)
        return 0;
    EnsurePos();
    return d->between ? 0 : d->pos + 1;
}

qint64 TTable::RecordId() const
{
    // Zero while inserting, closed, or with no current row.
    return Active() && m_state != TDataSetState::Insert ? d->currentId : 0;
}

bool TTable::GotoRecordId(qint64 id)
{
    // Loads any row of the table by id without checking the range. The old position is kept as a
    // hint for EnsurePos when the id is not in the list.
    CheckBrowse();
    const int oldPos = d->pos;
    if (!LoadRow(id))
        return false;
    d->pos = oldPos;
    d->posKnown = false;
    m_eof = m_bof = false;
    return true;
}

// --- keys and ranges ---------------------------------------------------------

bool TTable::FindKey(const QVariantList &values)
{
    // Exact match on the first n index fields within any range, folded as the index says; empty
    // text also matches null. The first match in index order wins, and on no match the cursor does
    // not move.
    CheckBrowse();
    if (values.isEmpty())
        throw EDatabaseError(QStringLiteral("No key values given"));
    const TSqlDialect &dl = m_db->Dialect();
    QVariantList binds;
    QStringList where;
    const QString range = rangeWhere(d->def, d->index, m_hasRange, d->rangeLow, d->rangeHigh, binds, dl);
    if (!range.isEmpty())
        where << range;
    const QVector<KeyExpr> keys = keyExprs(d->def, d->index, values.size(), dl);
    for (int i = 0; i < values.size(); ++i)
        where << eqTerm(keys[i], values[i], binds, dl);
    return SeekOne(where.join(QStringLiteral(" AND ")), binds);
}

void TTable::FindNearest(const QVariantList &values)
{
    // Moves to the first row whose key is greater than or equal to the values; when none is, it
    // moves to the last row.
    CheckBrowse();
    if (values.isEmpty())
        throw EDatabaseError(QStringLiteral("No key values given"));
    const TSqlDialect &dl = m_db->Dialect();
    QVariantList binds;
    QStringList where;
    const QString range = rangeWhere(d->def, d->index, m_hasRange, d->rangeLow, d->rangeHigh, binds, dl);
    if (!range.isEmpty())
        where << range;
    where << lexTerm(keyExprs(d->def, d->index, values.size(), dl), values, true, binds, dl);
    if (!SeekOne(where.join(QStringLiteral(" AND ")), binds))
        Last();
}

void TTable::SetRange(const QVariantList &low, const QVariantList &high)
{
    CheckBrowse();
    // Checks the key sizes before anything changes.
    keyExprs(d->def, d->index, std::max(low.size(), high.size()), m_db->Dialect());
    // Both bounds are inclusive on the key prefix: on a name index, low {"M"} and high {"N"} take
    // names beginning with M and exactly "N", but not "Nancy".
    d->rangeLow = low;
    d->rangeHigh = high;
    m_hasRange = true;
    d->keysValid = false;
    First();
}

void TTable::CancelRange()
{
    // Without a range this does nothing; the current row stays and the list is rebuilt on demand.
    CheckBrowse();
    if (!m_hasRange)
        return;
    m_hasRange = false;
    d->rangeLow.clear();
    d->rangeHigh.clear();
    d->keysValid = false;
    d->posKnown = false;
}

// --- writing -----------------------------------------------------------------

void TTable::Append()
{
    // The current id and position are kept so Cancel can return to them. The buffer is all nulls,
    // and m_afterInsert runs in Insert state, so it can set fields.
    CheckBrowse();
    d->savedId = d->currentId;
    const int keepPos = d->pos;
    const bool keepKnown = d->posKnown;
    ClearRow();
    d->pos = keepPos;
    d->posKnown = keepKnown;
    m_state = TDataSetState::Insert;
    m_eof = m_bof = false;
    if (m_afterInsert)
        m_afterInsert(*this);
}

void TTable::Edit()
{
    // Already editing does nothing, and with no current row Edit starts an insert. BeginEdit runs
    // before the reload; a failing reload or a vanished row ends the hook with false, and a
    // vanished row then throws RecordChanged.
    CheckActive();
    if (CanModify())
        return;
    if (!d->currentId) {
        Append();
        return;
    }
    const TSqlDialect &dl = m_db->Dialect();
    const qint64 id = d->currentId;
    dl.BeginEdit(*m_db, d->def, id);
    d->editHook = true;
    bool present = false;
    try {
        present = LoadRow(id); // edit what is stored now, not what was read earlier
    } catch (...) {
        d->editHook = false;
        dl.EndEdit(*m_db, false);
        throw;
    }
    if (!present) {
        d->editHook = false;
        dl.EndEdit(*m_db, false);
        d->posKnown = false;
        throw EDatabaseError(kChanged, EDatabaseError::Kind::RecordChanged);
    }
    m_state = TDataSetState::Edit;
}

namespace {
void endEditQuietly(TDatabase &db, bool &hook)
{
    // The flag is cleared first so EndEdit never runs twice for one edit.
    if (!hook)
        return;
    hook = false;
    try {
        db.Dialect().EndEdit(db, false);
    } catch (...) {
        // The statement's own error is the one to report.
    }
}
} // namespace

namespace {
int execCached(TDatabase &db, const QString &sql, const QVariantList &binds)
{
    // Like ExecSQL but through the statement cache; the count is read before finish releases the
    // result.
    QSqlQuery &q = db.RunCached(sql, binds);
    const int n = q.numRowsAffected();
    q.finish();
    return n;
}
} // namespace

void TTable::Post()
{
    // m_beforePost may throw to abort, leaving the state as it was. Only modified stored columns
    // are written; calculated fields never are, and changing any index field marks the key as
    // changed.
    CheckActive();
    if (!CanModify())
        return;
    if (m_beforePost)
        m_beforePost(*this);
    const TSqlDialect &dl = m_db->Dialect();
    const QVariantList &values = RowValues();
    const std::vector<bool> &modified = Modified();
    QStringList cols;
    QVariantList binds;
    bool keyChanged = false;
    for (int i = 0; i < StoredFieldCount(); ++i) {
        if (!modified[i])
            continue;
        const TFieldDef &f = d->columns[i];
        cols << quoted(dl, f.Name);
        binds << dl.ToDb(f.Type, values[i]);
        if (d->index && d->index->Fields.contains(f.Name, Qt::CaseInsensitive))
            keyChanged = true;
    }

    if (m_state == TDataSetState::Insert) {
        QString sql;
        // With nothing set the row is inserted with the table's default values.
        if (cols.isEmpty()) {
            sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(dl.QuoteTableName(m_tableName));
        } else {
            QStringList marks;
            for (int i = 0; i < cols.size(); ++i)
                marks << QStringLiteral("?");
            sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(dl.QuoteTableName(m_tableName), cols.join(QStringLiteral(", ")),
                           marks.join(QStringLiteral(", ")));
        }
        // A dialect clause, when given, returns the new id as a result row; otherwise the driver's
        // last insert id is used.
        const QString returning = dl.InsertReturning(d->def);
        sql += returning;
        qint64 id = 0;
        {
            QSqlQuery &q = m_db->RunCached(sql, binds);
            if (!returning.isEmpty()) {
                if (q.next())
                    id = q.value(0).toLongLong();
            } else {
                id = q.lastInsertId().toLongLong();
            }
            q.finish();
        }
        m_state = TDataSetState::Browse;
        d->keysValid = false;
        d->posKnown = false;
        // Read back what the database assigned (AutoInc numbers).
        if (!id || !LoadRow(id)) {
            // A row that cannot be read back leaves no current row and throws, even though the
            // insert itself went through.
            NoRow();
            throw EDatabaseError(QStringLiteral("The new row of table '%1' cannot be read back").arg(m_tableName));
        }
        m_eof = m_bof = false;
        return;
    }

    // Updates by row id; zero affected rows means the row was deleted elsewhere and throws
    // RecordChanged. With no modified column no statement runs.
    const qint64 id = d->currentId;
    try {
        if (!cols.isEmpty()) {
            QStringList sets;
            for (const QString &c : cols)
                sets << c + QStringLiteral(" = ?");
            binds << id;
            const int n = execCached(*m_db, QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                                            .arg(dl.QuoteTableName(m_tableName), sets.join(QStringLiteral(", ")), d->rowId),
                                        binds);
            if (n == 0)
                throw EDatabaseError(kChanged, EDatabaseError::Kind::RecordChanged);
        }
    } catch (...) {
        endEditQuietly(*m_db, d->editHook);
        throw;
    }
    if (d->editHook) {
        d->editHook = false;
        dl.EndEdit(*m_db, true);
    }
    m_state = TDataSetState::Browse;
    // The list is rebuilt only when order or membership may have changed: a key field was written
    // or a range is set.
    if (keyChanged || m_hasRange) {
        d->keysValid = false;
        d->posKnown = false;
    }
    // The row is reloaded so the buffer shows what was stored; if it has vanished, its position is
    // looked up again on the next move.
    if (!LoadRow(id))
        d->posKnown = false;
}

void TTable::Cancel()
{
    // A cancelled insert returns to the saved row and position, or leaves an empty cursor; a
    // cancelled edit reloads the stored values. In Browse this does nothing.
    CheckActive();
    if (m_state == TDataSetState::Insert) {
        m_state = TDataSetState::Browse;
        const qint64 back = d->savedId;
        const int keepPos = d->pos;
        const bool keepKnown = d->posKnown;
        if (back && LoadRow(back)) {
            d->pos = keepPos;
            d->posKnown = keepKnown;
        } else {
            NoRow();
            m_eof = m_bof = true;
        }
        return;
    }
    if (m_state == TDataSetState::Edit) {
        m_state = TDataSetState::Browse;
        if (d->editHook) {
            d->editHook = false;
            m_db->Dialect().EndEdit(*m_db, false);
        }
        if (!LoadRow(d->currentId))
            d->posKnown = false;
    }
}

void TTable::Delete()
{
    CheckActive();
    // Deleting the row being inserted just cancels the insert; unposted edits of an existing row
    // are discarded by the delete.
    if (m_state == TDataSetState::Insert) {
        Cancel();
        return;
    }
    if (!d->currentId)
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on an empty dataset"),
                             EDatabaseError::Kind::InvalidState);
    const TSqlDialect &dl = m_db->Dialect();
    const qint64 id = d->currentId;
    // The row's place in the list, known before it goes: a row found by key
    // after the list was dropped would otherwise leave no successor to stand on.
    EnsurePos();
    // In Edit the hook already ran when editing began, so it is started here only from Browse.
    if (m_state == TDataSetState::Browse) {
        dl.BeginEdit(*m_db, d->def, id);
        d->editHook = true;
    }
    try {
        const int n = execCached(*m_db, 
            QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(dl.QuoteTableName(m_tableName), d->rowId), {id});
        if (n == 0)
            throw EDatabaseError(kChanged, EDatabaseError::Kind::RecordChanged);
    } catch (...) {
        endEditQuietly(*m_db, d->editHook);
        m_state = TDataSetState::Browse;
        throw;
    }
    if (d->editHook) {
        d->editHook = false;
        dl.EndEdit(*m_db, true);
    }
    m_state = TDataSetState::Browse;

    // Stand on the row that followed the deleted one.
    EnsurePos();
    const int pos = d->pos;
    // The id is erased only if it still stands at pos; when the list was rebuilt without it, pos
    // already names the successor. Deleting 20 from [10, 20, 30] lands on 30; deleting 30 leaves
    // [10, 20] and lands on 20 with EOF set.
    if (!d->between && pos >= 0 && pos < static_cast<int>(d->keys.size()) && d->keys[pos] == id)
        d->keys.erase(d->keys.begin() + pos);
    d->currentId = 0;
    const int size = static_cast<int>(d->keys.size());
    if (size == 0) {
        NoRow();
        m_eof = m_bof = true;
    } else if (pos >= size) {
        StandAt(size - 1);
        m_eof = true;
        m_bof = false;
    } else {
        StandAt(std::max(pos, 0));
        m_eof = m_bof = false;
    }
}

void TTable::EmptyTable()
{
    // Works whether or not the table is open; the list is marked valid and empty, so no query is
    // needed to learn there are no rows.
    if (Active())
        CheckBrowse();
    execCached(*m_db, QStringLiteral("DELETE FROM %1").arg(m_db->Dialect().QuoteTableName(m_tableName)), {});
    if (Active()) {
        d->keys.clear();
        d->keysValid = true;
        NoRow();
        m_eof = m_bof = true;
    }
}

// ---------------------------------------------------------------------------
// Query

TQuery::TQuery(TDatabase &db, const QString &sql) : TDataSet(db), m_sql(sql) {}

// Members clean up themselves; the base destructor deregisters from the database.
TQuery::~TQuery() = default;

void TQuery::SetSQL(const QString &sql)
{
    // Closes the result and clears all bindings; AddSQL closes too but keeps the bindings.
    Close();
    m_sql = sql;
    m_bound.clear();
}

void TQuery::AddSQL(const QString &line)
{
    Close();
    if (m_sql.isEmpty())
        m_sql = line;
    else
        m_sql += u'\n' + line;
}

void TQuery::ClearSQL()
{
    SetSQL(QString());
}

namespace {
QString paramKey(const QString &name)
{
    // "id" and ":id" name the same parameter.
    return name.startsWith(u':') ? name : u':' + name;
}
} // namespace

void TQuery::AddBindValue(const QVariant &value)
{
    // Positional values bind in the order they were added.
    m_bound.push_back({QString(), value, false});
}

void TQuery::BindValue(const QString &name, const QVariant &value)
{
    // A parameter already bound by name has its value replaced, so each name is bound once.
    const QString key = paramKey(name);
    for (Bound &b : m_bound)
        if (b.name == key) {
            b.value = value;
            b.dateTime = false;
            return;
        }
    m_bound.push_back({key, value, false});
}

void TQuery::AddBindDateTime(TDateTime value)
{
    m_bound.push_back({QString(), value, true});
}

void TQuery::BindDateTime(const QString &name, TDateTime value)
{
    // The flag makes Prepare convert the value through the dialect's DateTime rule.
    BindValue(name, value);
    const QString key = paramKey(name);
    for (Bound &b : m_bound)
        if (b.name == key)
            b.dateTime = true;
}

void TQuery::ClearBindings()
{
    m_bound.clear();
}

QSqlQuery TQuery::Prepare()
{
    // Builds a fresh, uncached query each time; named bindings go by name, positional ones in the
    // order added.
    const TSqlDialect &dl = m_db->Dialect();
    QSqlQuery q(m_db->Connection());
    q.setForwardOnly(true);
    if (!q.prepare(m_sql))
        throw dl.TranslateError(q.lastError());
    for (const Bound &b : m_bound) {
        const QVariant v = b.dateTime ? dl.ToDb(TFieldType::DateTime, b.value) : b.value;
        if (b.name.isEmpty())
            q.addBindValue(v);
        else
            q.bindValue(b.name, v);
    }
    return q;
}

void TQuery::Open()
{
    // Only statements that return rows may be opened, and every row is read into memory at once.
    if (Active())
        return;
    const TSqlDialect &dl = m_db->Dialect();
    QSqlQuery q = Prepare();
    if (!q.exec())
        throw dl.TranslateError(q.lastError());
    if (!q.isSelect()) {
        q.finish();
        throw EDatabaseError(QStringLiteral("The SQL statement returns no rows"));
    }
    // Columns named like a catalogue field take its type (dates stored as
    // numbers read as dates); others keep what the engine reports.
    const QSqlRecord rec = q.record();
    QVector<TFieldDef> defs;
    std::vector<bool> typed;
    const TCatalog &cat = m_db->Catalog();
    for (int i = 0; i < rec.count(); ++i) {
        const QSqlField f = rec.field(i);
        const TFieldDef *known = nullptr;
        // The catalogue entry is looked up by the table the driver reports, then by field name in
        // any table; its Size brings the same width limit on SetValue.
        if (const TTableDef *t = cat.Find(f.tableName()))
            known = t->FindField(f.name());
        if (!known)
            known = cat.FindFieldAnywhere(f.name());
        if (known)
            defs << TFieldDef{f.name(), known->Type, known->Size};
        else
            defs << TFieldDef{f.name(), typeOfVariant(f.metaType()), 0};
        typed.push_back(known != nullptr);
    }
    m_rows.clear();
    while (q.next()) {
        QVariantList values;
        values.reserve(defs.size());
        for (int i = 0; i < defs.size(); ++i) {
            const QVariant raw = q.value(i);
            // An untyped Memo column holding a non-string value keeps the raw value instead of
            // being turned into text.
            if (!typed[i] && defs[i].Type == TFieldType::Memo && raw.isValid() && !raw.isNull()
                && raw.typeId() != QMetaType::QString)
                values << raw; // a computed column without a declared type
            else
                values << dl.FromDb(defs[i].Type, raw);
        }
        m_rows.push_back(values);
    }
    q.finish();
    // Fields are set up after all rows are read; First then loads row 0 and computes calculated
    // fields.
    SetupFields(defs);
    m_state = TDataSetState::Browse;
    First();
}

void TQuery::Close()
{
    // Cached rows are dropped and the position reset before the base clears fields.
    m_rows.clear();
    m_pos = -1;
    TDataSet::Close();
}

int TQuery::ExecSQL()
{
    // Any open result is closed; the affected row count is returned and the last insert id kept
    // for later reading.
    Close();
    const TSqlDialect &dl = m_db->Dialect();
    QSqlQuery q = Prepare();
    if (!q.exec())
        throw dl.TranslateError(q.lastError());
    const int n = q.numRowsAffected();
    m_lastInsertId = q.lastInsertId();
    q.finish();
    return n;
}

void TQuery::Goto(int pos)
{
    // An out-of-range position keeps the value in m_pos but empties the row buffer.
    m_pos = pos;
    if (pos >= 0 && pos < static_cast<int>(m_rows.size()))
        SetRow(m_rows[pos]);
    else
        ClearRow();
}

void TQuery::First()
{
    // With no rows, both BOF and EOF are set and the position becomes -1.
    CheckActive();
    m_bof = true;
    m_eof = m_rows.empty();
    Goto(m_rows.empty() ? -1 : 0);
}

void TQuery::Last()
{
    // With no rows, the position becomes -1 and both flags are set.
    CheckActive();
    m_eof = true;
    m_bof = m_rows.empty();
    Goto(static_cast<int>(m_rows.size()) - 1);
}

void TQuery::Next()
{
    // At the last row the cursor stays put and only EOF is set.
    CheckActive();
    if (m_pos + 1 < static_cast<int>(m_rows.size())) {
        Goto(m_pos + 1);
        m_bof = m_eof = false;
    } else {
        m_eof = true;
    }
}

void TQuery::Prior()
{
    // At the first row the cursor stays put and only BOF is set.
    CheckActive();
    if (m_pos > 0) {
        Goto(m_pos - 1);
        m_bof = m_eof = false;
    } else {
        m_bof = true;
    }
}

int TQuery::RecordCount()
{
    CheckActive();
    return static_cast<int>(m_rows.size());
}

int TQuery::RecNo()
{
    CheckActive();
    // One-based; 0 when there are no rows, since the position is then -1.
    return m_pos + 1;
}
