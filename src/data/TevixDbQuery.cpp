/*
 * Keeps an SQL text and a list of bound values, runs the text through Execute, and for Open copies
 * every result row into memory and finishes the statement at once. Column types come from the
 * catalogue where a column's name matches a field, and from the engine otherwise; ConvertRaw turns
 * each stored value into ours only when a field reads it. Navigation only moves an index over the
 * copied rows. ExecSQL runs statements that return no rows and keeps the rows affected and the
 * last insert id. Every change to the text closes the query first.
 */
#include "data/TevixDbQuery.h"

#include "data/TevixDbDatabase.h"
#include "data/TevixDbValues.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

TQuery::TQuery(TDatabase &db, const QString &sql) : TDataSet(db), m_sql(sql) {}

TQuery::~TQuery() = default;

void TQuery::SetSQL(const QString &sql)
{
    // Closing first means rows read with the old text never stay on view under the new one.
    Close();
    m_sql = sql;
    m_bound.clear();
}

void TQuery::AddSQL(const QString &line)
{
    // Unlike SetSQL, the bound values are kept, so a statement can be built line by line after its
    // values are bound.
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
    // Names are stored with their colon, so "id" and ":id" bind the same placeholder.
    return name.startsWith(u':') ? name : u':' + name;
}

void refuseNul(const QVariant &value, const QString &what)
{
    // Only text values are checked; other types pass as given.
    if (value.typeId() == QMetaType::QString && value.toString().contains(QChar(0)))
        throw EDatabaseError(QStringLiteral("Parameter %1 cannot hold a NUL character").arg(what),
                             EDatabaseError::Kind::DataException);
}
} // namespace

void TQuery::AddBindValue(const QVariant &value)
{
    // The position in the message is one-based: the third positional value is reported as 3.
    refuseNul(value, QString::number(m_bound.size() + 1));
    m_bound.push_back({QString(), value, false});
}

void TQuery::BindValue(const QString &name, const QVariant &value)
{
    const QString key = paramKey(name);
    refuseNul(value, key);
    // Binding a name again replaces its value in place and clears its date flag, so the value
    // keeps its first place in the list.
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
    // Kept as given; Execute converts it with the dialect's DateTime conversion when the statement
    // runs.
    m_bound.push_back({QString(), value, true});
}

void TQuery::BindDateTime(const QString &name, TDateTime value)
{
    // BindValue resets the date flag, so the flag is set only after it has added or replaced the
    // entry.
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

QSqlQuery TQuery::Execute()
{
    if (m_bound.empty())
        return m_db->RunText(m_sql); // one round trip, no placeholder parsing
    const TSqlDialect &dl = m_db->Dialect();
    QSqlQuery q(m_db->Connection());
    // The result is read once, front to back.
    q.setForwardOnly(true);
    // A prepared statement counts three when the dialect prepares on the server, and one
    // otherwise.
    m_db->CountStatement(dl.PreparesOnServer() ? 3 : 1);
    if (!q.prepare(m_sql))
        throw dl.TranslateError(q.lastError());
    for (const Bound &b : m_bound) {
        // Values flagged as dates go through the dialect's DateTime conversion; all others are
        // bound unchanged.
        const QVariant v = b.dateTime ? dl.ToDb(TFieldType::DateTime, b.value) : b.value;
        if (b.name.isEmpty())
            q.addBindValue(v);
        else
            q.bindValue(b.name, v);
    }
    if (!q.exec())
        throw dl.TranslateError(q.lastError());
    return q;
}

void TQuery::Open()
{
    if (Active())
        return;
    QSqlQuery q = Execute();
    // By this point the statement has already run.
    if (!q.isSelect()) {
        q.finish();
        throw EDatabaseError(QStringLiteral("The SQL statement returns no rows"));
    }
    // Columns named like a catalogue field take its type (dates stored as
    // numbers read as dates); others keep what the engine reports.
    const QSqlRecord rec = q.record();
    m_defs.clear();
    m_typed.clear();
    m_tables.clear();
    const TCatalog &cat = m_db->Catalog();
    // The field is looked up first in the table the driver names as the column's source, then in
    // any catalogue table with a field of that name. Columns matching neither take the engine's
    // reported type with size 0.
    for (int i = 0; i < rec.count(); ++i) {
        const QSqlField f = rec.field(i);
        const TFieldDef *known = nullptr;
        if (const TTableDef *t = cat.Find(f.tableName()))
            known = t->FindField(f.name());
        if (!known)
            known = cat.FindFieldAnywhere(f.name());
        if (known)
            m_defs << TFieldDef{f.name(), known->Type, known->Size};
        else
            m_defs << TFieldDef{f.name(), TevixDbValues::TypeOfMetaType(f.metaType()), 0};
        // Records whether the type came from the catalogue; ConvertRaw reads this flag.
        m_typed.push_back(known != nullptr);
        if (!f.tableName().isEmpty() && !m_tables.contains(f.tableName()))
            m_tables << f.tableName();
    }
    m_rows.clear();
    const int n = rec.count();
    // Values are kept as the driver gave them; conversion happens later, field by field, in
    // ConvertRaw.
    while (q.next()) {
        QVariantList values;
        values.reserve(n);
        for (int i = 0; i < n; ++i)
            values << q.value(i);
        m_rows.push_back(std::move(values));
    }
    q.finish();
    SetupFields(m_defs);
    m_state = TDataSetState::Browse;
    First();
}

QVariant TQuery::ConvertRaw(int index, const QVariant &raw) const
{
    const TFieldDef &def = m_defs[index];
    if (!m_typed[index] && def.Type == TFieldType::Memo && raw.isValid() && !raw.isNull()
        && raw.typeId() != QMetaType::QString)
        return raw; // a computed column without a declared type
    // Everything else goes through FromDb with the field's type, so a catalogue date stored as a
    // number reads as a date.
    return m_db->Dialect().FromDb(def.Type, raw);
}

QString TQuery::RowDescription() const
{
    // With tables a and b and m_pos 2, this gives "table 'a', 'b', row 3 of the result".
    const QString source = m_tables.isEmpty() ? QStringLiteral("the query")
                                              : QStringLiteral("table '%1'").arg(m_tables.join(QStringLiteral("', '")));
    return QStringLiteral("%1, row %2 of the result").arg(source).arg(m_pos + 1);
}

void TQuery::Close()
{
    m_rows.clear();
    m_pos = -1;
    TDataSet::Close();
}

int TQuery::ExecSQL()
{
    Close();
    QSqlQuery q = Execute();
    const int n = q.numRowsAffected();
    // The id is kept after finish; LastInsertId returns it until the next ExecSQL.
    m_lastInsertId = q.lastInsertId();
    q.finish();
    return n;
}

void TQuery::Goto(int pos)
{
    m_pos = pos;
    // An out-of-range position, such as -1 on an empty result, clears the fields but is still
    // stored in m_pos.
    if (pos >= 0 && pos < static_cast<int>(m_rows.size()))
        SetRow(m_rows[pos]);
    else
        ClearRow();
}

void TQuery::First()
{
    CheckActive();
    m_bof = true;
    // Bof is always set here; Eof is set only when there are no rows.
    m_eof = m_rows.empty();
    Goto(m_rows.empty() ? -1 : 0);
}

void TQuery::Last()
{
    CheckActive();
    m_eof = true;
    m_bof = m_rows.empty();
    Goto(static_cast<int>(m_rows.size()) - 1);
}

void TQuery::Next()
{
    CheckActive();
    // At the last row the position stays and only Eof is set; Prior mirrors this with Bof.
    if (m_pos + 1 < static_cast<int>(m_rows.size())) {
        Goto(m_pos + 1);
        m_bof = m_eof = false;
    } else {
        m_eof = true;
    }
}

void TQuery::Prior()
{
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
    // One-based, and 0 when no row is current.
    return m_pos + 1;
}
