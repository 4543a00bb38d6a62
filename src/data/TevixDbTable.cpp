/*
 * Reads a table a window of rows at a time in the order of the current index. It never uses
 * offsets: each new window is a keyset condition from TevixDbKeySql, built from the row the cursor
 * stands on (the anchor) or from the row just deleted. Open takes the table's columns as they
 * stand. ApplyIndex builds the key columns and the ascending and descending ORDER BY lists, ending
 * both with the row id. Range terms from SetRange go first into every read and count. An edit
 * reads the row through the dialect's ReadForEdit and releases it with EndRowEdit. The UPDATE or
 * DELETE carries the dialect's RowUnchanged condition, so touching no row means another session
 * changed it. Append saves the window so that Cancel can restore it.
 */
#include "data/TevixDbTable.h"

#include "data/TevixDbDatabase.h"
#include "data/TevixDbKeySql.h"
#include "data/TevixDbValues.h"

#include <QSqlQuery>
#include <QSqlField>
#include <QSqlRecord>

#include <algorithm>

using namespace TevixDbValues;
using namespace TevixDbKeySql;

namespace {
// Each Impl copies this value when it is created, so SetDefaultWindowSize affects only tables
// created afterwards.
int g_defaultWindow = 200;
// Caps how far runWindow grows, unless the table's own window size is larger.
constexpr int kMaxRunWindow = 4096;

const QString kChanged = QStringLiteral("Record has been changed or deleted by another user");

// Engines may report column names in another case than the catalogue, so names are matched without
// case.
bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

struct Row {
    qint64 id = 0;
    QVariantList raw;
};
} // namespace

struct TTable::Impl {
    TTableDef def;              // catalogue definition, fields limited to the columns present
    QVector<TFieldDef> columns; // stored fields in select order
    const TIndexDef *index = nullptr;
    QVector<KeyCol> keys;       // fields of the current index
    QString rowId;              // dialect's row-id expression
    QString selectList;         // rowid, "col", ...
    QString from;
    QString orderAsc, orderDesc;
    QVariantList rangeLow, rangeHigh; // our values, cut as stored

    std::vector<Row> window;    // rows in index order around the current one
    int pos = -1;               // current row in window, -1 when none
    // Row id of the row on view; 0 means no row everywhere in this file.
    qint64 currentId = 0;
    // The key the next window is read from: the current row, or the row
    // just deleted.
    qint64 anchorId = 0;
    QVariantList anchorRaw;
    bool hasAnchor = false;

    // An Append remembers where the cursor stood.
    std::vector<Row> savedWindow;
    int savedPos = -1;
    qint64 savedId = 0;
    bool savedEof = true, savedBof = true;

    TRowRead edit;              // what Edit read and guards
    bool editing = false;
    int windowSize = g_defaultWindow;
    // Rows of the next window while the walk stays inside one run of equal
    // keys (0: windowSize); see FetchWindow.
    int runWindow = 0;
};

TTable::TTable(TDatabase &db, const QString &tableName, const QString &indexName)
    : TDataSet(db), d(std::make_unique<Impl>()), m_tableName(tableName), m_indexName(indexName)
{
}

TTable::~TTable()
{
    // Close may run statements, such as ending an edit's guard, and those can throw.
    try {
        Close();
    } catch (...) {
        // Closing never leaves a database error behind a destructor.
    }
}

void TTable::SetWindowSize(int rows)
{
    // A window holds at least one row; 0 or a negative value becomes 1.
    d->windowSize = std::max(rows, 1);
}

int TTable::WindowSize() const
{
    return d->windowSize;
}

void TTable::SetDefaultWindowSize(int rows)
{
    g_defaultWindow = std::max(rows, 1);
}

int TTable::DefaultWindowSize()
{
    return g_defaultWindow;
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
    return m_db->TableExists(m_tableName);
}

QVariant TTable::ConvertRaw(int index, const QVariant &raw) const
{
    return m_db->Dialect().FromDb(d->columns[index].Type, raw);
}

QString TTable::RowDescription() const
{
    // An inserted row has no id until Post, so it is described as new.
    if (m_state == TDataSetState::Insert || !d->currentId)
        return QStringLiteral("table '%1', new row").arg(m_tableName);
    return QStringLiteral("table '%1', row %2").arg(m_tableName).arg(d->currentId);
}

void TTable::Open()
{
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
    d->from = dl.QuoteTableName(m_tableName);
    QSqlRecord rec;
    {
        // The always-false condition returns the column layout without reading any row.
        QSqlQuery q = m_db->RunText(QStringLiteral("SELECT * FROM %1 WHERE 1=0").arg(d->from));
        rec = q.record();
        q.finish();
    }
    const TTableDef *cat = m_db->Catalog().Find(m_tableName);
    TTableDef def;
    if (cat)
        def = *cat;
    else
        def.Name = m_tableName;
    QVector<TFieldDef> columns;
    for (int i = 0; i < rec.count(); ++i) {
        const QString name = rec.fieldName(i);
        // The catalogue's row-id column is left out of the fields, because the row id already
        // leads the select list. The exception is a dialect whose row-id expression is exactly
        // rowid.
        if (sameName(name, def.RowIdField) && dl.RowIdColumn(def) != QLatin1String("rowid"))
            continue;
        // With a catalogue entry, only columns it knows are used, with its types and sizes. With
        // no entry, every column is taken with the engine's type.
        if (const TFieldDef *f = def.FindField(name))
            columns.append(*f);
        else if (!cat)
            columns.append(TFieldDef{name, TypeOfMetaType(rec.field(i).metaType()), 0});
    }
    def.Fields = columns;
    d->def = def;
    d->columns = columns;
    d->rowId = dl.RowIdColumn(d->def);
    // The row id must come first: readRow takes value 0 as the id and values 1 to n as the
    // columns.
    QStringList sel{d->rowId};
    for (const TFieldDef &f : columns)
        sel << dl.SelectColumn(f);
    d->selectList = sel.join(QStringLiteral(", "));

    // Runs after the columns are set, because the key columns store their positions in d->columns.
    ApplyIndex(m_indexName);

    SetupFields(columns);
    m_state = TDataSetState::Browse;
    m_hasRange = false;
    d->rangeLow.clear();
    d->rangeHigh.clear();
    NoRow();
    First();
}

void TTable::Close()
{
    if (!Active())
        return;
    if (m_state == TDataSetState::Edit)
        EndEdit();
    TDataSet::Close();
    NoRow();
    d->window.shrink_to_fit();
    d->savedWindow.clear();
    m_hasRange = false;
}

void TTable::EndEdit()
{
    if (!d->editing)
        return;
    // The flag drops before the dialect call, so if EndRowEdit throws, a later call does not try
    // to release the row again.
    d->editing = false;
    m_db->Dialect().EndRowEdit(*m_db, d->edit);
}

void TTable::ApplyIndex(const QString &name)
{
    const TSqlDialect &dl = m_db->Dialect();
    const TIndexDef *index = nullptr;
    // Everything is checked before any member changes, so a bad name leaves the old index in
    // force. An empty name means no index: rows are ordered by row id alone.
    if (!name.isEmpty()) {
        index = d->def.FindIndex(name);
        if (!index)
            throw EDatabaseError(QStringLiteral("Index '%1' not found in table '%2'").arg(name, m_tableName),
                                 EDatabaseError::Kind::NotFound);
        for (const QString &f : index->Fields)
            if (!d->def.FindField(f))
                throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(f), EDatabaseError::Kind::NotFound);
    }
    QVector<KeyCol> keys;
    QStringList asc, desc;
    if (index)
        for (const QString &f : index->Fields) {
            const TFieldDef *fd = d->def.FindField(f);
            // def.Fields was set to the present columns in Open, so the loop below always finds
            // the key's place.
            KeyCol k{dl.QuoteIdentifier(fd->Name), QStringLiteral("?"), fd->Type, 0, *fd};
            for (int i = 0; i < d->columns.size(); ++i)
                if (sameName(d->columns[i].Name, fd->Name))
                    k.field = i;
            // The column and its placeholder are folded alike, so both sides compare without case.
            // On SQLite, for example, this gives "\"Name\" COLLATE NOCASE = ? COLLATE NOCASE".
            if (index->CaseInsensitive && IsText(fd->Type)) {
                k.column = dl.CaseFold(k.column);
                k.param = dl.CaseFold(k.param);
            }
            asc << dl.OrderAscending(k.column);
            desc << dl.OrderDescending(k.column);
            keys << k;
        }
    // The row id as the last term makes the order total. The keyset conditions rely on that to
    // break ties between equal keys.
    asc << d->rowId;
    desc << d->rowId + QStringLiteral(" DESC");
    d->index = index;
    d->keys = keys;
    d->orderAsc = asc.join(QStringLiteral(", "));
    d->orderDesc = desc.join(QStringLiteral(", "));
}

void TTable::SetIndexName(const QString &name)
{
    if (!Active()) {
        m_indexName = name;
        return;
    }
    // A repeat of the index in force is skipped: the same name with an index present, or an empty
    // name with none present.
    if (sameName(name, m_indexName) && !name.isEmpty() == (d->index != nullptr))
        return;
    // Posts or cancels a pending edit before the order changes.
    CheckBrowse();
    // Fields stay as they are (references to them remain good); the range goes.
    ApplyIndex(name);
    m_indexName = name;
    m_hasRange = false;
    d->rangeLow.clear();
    d->rangeHigh.clear();
    // The current row is kept; the next step reads from it in the new order.
    if (d->currentId)
        AnchorOnCurrent();
    else
        First();
}

// --- rows written and read -------------------------------------------------

namespace {
// An UPDATE or DELETE of one row by id; touching none means the row changed
// or went since it was read.
void writeRow(TDatabase &db, const QString &sql, const QVariantList &binds)
{
    // The dialect's RowUnchanged condition makes a row changed by another session count here as
    // zero rows affected.
    QSqlQuery &q = db.RunCached(sql, binds);
    const int n = q.numRowsAffected();
    q.finish();
    if (n == 0)
        throw EDatabaseError(kChanged, EDatabaseError::Kind::RecordChanged);
}

QVariantList readRow(QSqlQuery &q, int columns, qint64 &id)
{
    id = q.value(0).toLongLong();
    QVariantList raw;
    raw.reserve(columns);
    for (int i = 0; i < columns; ++i)
        raw << q.value(i + 1);
    return raw;
}
} // namespace

// --- cursor core -------------------------------------------------------------

QStringList TTable::RangeTerms(QVariantList &binds) const
{
    // The range is added to the binds first, so callers must put its term first in their WHERE
    // list; otherwise the bound values no longer line up with the placeholders.
    const QString range = rangeWhere(d->keys, m_hasRange, d->rangeLow, d->rangeHigh, binds, m_db->Dialect());
    return range.isEmpty() ? QStringList() : QStringList{range};
}

void TTable::CheckBrowse()
{
    CheckActive();
    // Changed fields are posted; an Edit or Insert with no changes is cancelled.
    if (CanModify()) {
        if (AnyModified())
            Post();
        else
            Cancel();
    }
}

void TTable::NoRow()
{
    ClearRow();
    d->window.clear();
    d->pos = -1;
    d->currentId = 0;
    d->hasAnchor = false;
    d->anchorId = 0;
    d->anchorRaw.clear();
}

void TTable::StandOn(int pos)
{
    d->pos = pos;
    const Row &r = d->window[pos];
    SetRow(r.raw);
    d->currentId = r.id;
    // Standing on a row makes it the anchor that the next window is read from.
    d->anchorId = r.id;
    d->anchorRaw = r.raw;
    d->hasAnchor = true;
}

void TTable::AnchorOnCurrent()
{
    // The window shrinks to the current row alone, so the next step beyond it reads a fresh window
    // keyed on this row.
    d->window.clear();
    if (!d->currentId) {
        d->pos = -1;
        return;
    }
    d->window.push_back(Row{d->currentId, RawValues()});
    d->pos = 0;
    d->anchorId = d->currentId;
    d->anchorRaw = RawValues();
    d->hasAnchor = true;
}

bool TTable::FetchWindow(bool forward, bool fromAnchor)
{
    const TSqlDialect &dl = m_db->Dialect();
    QVariantList binds;
    QStringList where = RangeTerms(binds);
    if (fromAnchor && d->hasAnchor)
        where << keysetWhere(d->keys, d->rowId, d->anchorRaw, d->anchorId, forward, binds);
    // The larger run window applies only to a read that continues from an anchor.
    const int limit = fromAnchor && d->runWindow ? d->runWindow : d->windowSize;
    QString order = forward ? d->orderAsc : d->orderDesc;
    // Without the row id in the engine's index, key and id order sorts the whole first run of equal keys
    // (patients without a partner's ID are most of a practice): the first key by index, then its run by id.
    if (!fromAnchor && forward && !dl.IndexesEndWithRowId() && d->index && !d->index->Unique) {
        // Removes ", " and the row id from the end; "a, b, rowid" becomes "a, b".
        const QString keyOrder = d->orderAsc.left(d->orderAsc.size() - d->rowId.size() - 2); // less ", <row id>"
        QSqlQuery &q = m_db->RunCached(QStringLiteral("SELECT %1 FROM %2%3 ORDER BY %4 LIMIT 1")
                                           .arg(d->selectList, d->from, whereClause(where), keyOrder), binds);
        qint64 id = 0;
        const QVariantList first = q.next() ? readRow(q, d->columns.size(), id) : QVariantList();
        q.finish();
        if (first.isEmpty())
            return false;
        for (const KeyCol &k : d->keys) {
            const QVariant &v = first.value(k.field);
            where << (v.isNull() ? k.column + QStringLiteral(" IS NULL") : QStringLiteral("%1 = %2").arg(k.column, k.param));
            if (!v.isNull())
                binds << v;
        }
        order = d->rowId;
    }
    const QString sql = QStringLiteral("SELECT %1 FROM %2%3 ORDER BY %4 LIMIT %5")
                            .arg(d->selectList, d->from, whereClause(where), order).arg(limit);
    std::vector<Row> rows;
    {
        QSqlQuery &q = m_db->RunCached(sql, binds);
        while (q.next()) {
            Row r;
            r.raw = readRow(q, d->columns.size(), r.id);
            rows.push_back(std::move(r));
        }
        q.finish();
    }
    // Where the engine's index does not carry the row id, each window inside
    // a run of equal keys costs the whole run: while a full window stays in
    // the anchor's run, the next one is larger (up to a bound).
    d->runWindow = 0;
    if (fromAnchor && d->hasAnchor && !dl.IndexesEndWithRowId() && !d->keys.isEmpty()
        && static_cast<int>(rows.size()) == limit) {
        bool inRun = true;
        for (const KeyCol &k : d->keys)
            inRun = inRun && rows.back().raw.value(k.field) == d->anchorRaw.value(k.field);
        if (inRun)
            d->runWindow = std::min(std::max(limit, d->windowSize) * 4, std::max(kMaxRunWindow, d->windowSize));
    }
    if (rows.empty())
        return false;
    // A backward read arrives in descending order. Reversing it keeps the window in index order,
    // with the cursor on its last row, the one nearest the anchor.
    if (!forward)
        std::reverse(rows.begin(), rows.end());
    d->window = std::move(rows);
    StandOn(forward ? 0 : static_cast<int>(d->window.size()) - 1);
    return true;
}

bool TTable::ReadById(qint64 id, QVariantList &raw)
{
    // The read is by id alone; range terms are not added.
    QSqlQuery &q = m_db->RunCached(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(d->selectList, d->from, d->rowId),
                                   {id});
    const bool found = q.next();
    if (found) {
        qint64 got = 0;
        raw = readRow(q, d->columns.size(), got);
    }
    q.finish();
    return found;
}

bool TTable::SeekOne(const QString &where, const QVariantList &binds)
{
    // The first match in index order becomes the whole window.
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(d->selectList, d->from);
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    sql += QStringLiteral(" ORDER BY ") + d->orderAsc + QStringLiteral(" LIMIT 1");
    Row r;
    {
        QSqlQuery &q = m_db->RunCached(sql, binds);
        if (!q.next()) {
            q.finish();
            return false;
        }
        r.raw = readRow(q, d->columns.size(), r.id);
        q.finish();
    }
    d->window.assign(1, std::move(r));
    StandOn(0);
    m_eof = m_bof = false;
    return true;
}

void TTable::Refresh()
{
    CheckBrowse();
    if (!d->currentId) {
        First();
        return;
    }
    QVariantList raw;
    // The re-read values replace the row, and the window shrinks to it.
    if (ReadById(d->currentId, raw)) {
        SetRow(raw);
        AnchorOnCurrent();
        return;
    }
    // The anchor still holds the vanished row's key, so the cursor moves to its neighbour.
    StandNearAnchor(); // gone
}

void TTable::StandNearAnchor()
{
    // What followed the anchor, or else what preceded it (then at the end).
    if (FetchWindow(true, true)) {
        m_eof = m_bof = false;
        return;
    }
    if (FetchWindow(false, true)) {
        // Only rows before the anchor are left, so the cursor stands on the last of them, at the
        // end.
        m_eof = true;
        m_bof = false;
        return;
    }
    NoRow();
    m_eof = m_bof = true;
}

// --- navigation --------------------------------------------------------------

void TTable::ToEnd(bool first)
{
    CheckBrowse();
    // A read from either end ignores the anchor.
    const bool found = FetchWindow(first, false);
    if (!found)
        NoRow();
    // First sets Bof, Last sets Eof; the other flag says whether it is empty.
    (first ? m_bof : m_eof) = true;
    (first ? m_eof : m_bof) = !found;
}

void TTable::Step(bool forward)
{
    CheckBrowse();
    if (!d->currentId) {
        ToEnd(forward);
        return;
    }
    // A step stays inside the window when it can. Otherwise it reads the next window from the
    // anchor. Past either end only the flag is set, and the current row stays.
    const int target = d->pos + (forward ? 1 : -1);
    if (d->pos >= 0 && target >= 0 && target < static_cast<int>(d->window.size())) {
        StandOn(target);
        m_eof = m_bof = false;
        return;
    }
    if (FetchWindow(forward, true)) {
        m_eof = m_bof = false;
        return;
    }
    (forward ? m_eof : m_bof) = true;
}

void TTable::First()
{
    ToEnd(true);
}

void TTable::Last()
{
    ToEnd(false);
}

void TTable::Next()
{
    Step(true);
}

void TTable::Prior()
{
    Step(false);
}

int TTable::RecordCount()
{
    CheckActive();
    QVariantList binds;
    // Counts only the rows inside the range.
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM %1").arg(d->from) + whereClause(RangeTerms(binds));
    QSqlQuery &q = m_db->RunCached(sql, binds);
    const int n = q.next() ? q.value(0).toInt() : 0;
    q.finish();
    return n;
}

bool TTable::IsEmpty()
{
    CheckActive();
    // A row on view while browsing proves the table is not empty without a query.
    if (HasRow() && m_state == TDataSetState::Browse)
        return false;
    QVariantList binds;
    const QString sql = QStringLiteral("SELECT 1 FROM %1").arg(d->from) + whereClause(RangeTerms(binds));
    QSqlQuery &q = m_db->RunCached(sql + QStringLiteral(" LIMIT 1"), binds);
    const bool any = q.next();
    q.finish();
    return !any;
}

int TTable::RecNo()
{
    CheckActive();
    if (m_state == TDataSetState::Insert || !d->currentId)
        return 0;
    QVariantList binds;
    QStringList where = RangeTerms(binds);
    where << keysetWhere(d->keys, d->rowId, RawValues(), d->currentId, false, binds);
    QSqlQuery &q = m_db->RunCached(
        QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(d->from, where.join(QStringLiteral(" AND "))), binds);
    const int n = q.next() ? q.value(0).toInt() : 0;
    q.finish();
    return n + 1;
}

qint64 TTable::RecordId() const
{
    return Active() && m_state != TDataSetState::Insert ? d->currentId : 0;
}

bool TTable::GotoRecordId(qint64 id)
{
    CheckBrowse();
    QVariantList raw;
    // Reads by id alone, so the row is found whether or not it lies in the range.
    if (!ReadById(id, raw))
        return false;
    d->window.assign(1, Row{id, raw});
    StandOn(0);
    m_eof = m_bof = false;
    return true;
}

// --- keys and ranges ---------------------------------------------------------

bool TTable::FindKey(const QVariantList &values)
{
    CheckBrowse();
    if (values.isEmpty())
        throw EDatabaseError(QStringLiteral("No key values given"));
    const TSqlDialect &dl = m_db->Dialect();
    // Throws when no index is selected, or when there are more values than key fields.
    const QVariantList key = storedKey(d->keys, d->index, values);
    // An empty key matches nothing: blank IDs never find a blank row.
    bool allEmpty = true;
    // A key of nulls and empty text finds nothing, even though eqTerm would match null or empty
    // rows.
    for (int i = 0; i < key.size(); ++i)
        allEmpty = allEmpty && isEmptyKey(d->keys[i], key[i]);
    if (allEmpty)
        return false;
    // No stored row holds more characters than its field.
    for (int i = 0; i < key.size(); ++i) {
        const TFieldDef &def = d->keys[i].def;
        // Only String fields with a size are checked, using TextWidth against Size.
        if (def.Type == TFieldType::String && def.Size > 0 && TevixDbValues::TextWidth(key[i].toString()) > def.Size)
            return false;
    }
    QVariantList binds;
    QStringList where = RangeTerms(binds);
    for (int i = 0; i < key.size(); ++i)
        where << eqTerm(d->keys[i], key[i], binds, dl);
    return SeekOne(where.join(QStringLiteral(" AND ")), binds);
}

void TTable::FindNearest(const QVariantList &values)
{
    CheckBrowse();
    if (values.isEmpty())
        throw EDatabaseError(QStringLiteral("No key values given"));
    const TSqlDialect &dl = m_db->Dialect();
    const QVariantList key = storedKey(d->keys, d->index, values);
    QVariantList binds;
    QStringList where = RangeTerms(binds);
    where << lexTerm(d->keys, key, true, binds, dl);
    if (!SeekOne(where.join(QStringLiteral(" AND ")), binds))
        Last();
}

void TTable::SetRange(const QVariantList &low, const QVariantList &high)
{
    CheckBrowse();
    // Checks the keys before anything changes.
    const QVariantList lowKey = storedKey(d->keys, d->index, low);
    const QVariantList highKey = storedKey(d->keys, d->index, high);
    d->rangeLow = lowKey;
    d->rangeHigh = highKey;
    m_hasRange = true;
    First();
}

void TTable::CancelRange()
{
    CheckBrowse();
    if (!m_hasRange)
        return;
    m_hasRange = false;
    d->rangeLow.clear();
    d->rangeHigh.clear();
    // The current row stays on view, even if it lies outside the range being dropped.
    AnchorOnCurrent();
}

// --- writing -----------------------------------------------------------------

void TTable::Append()
{
    CheckBrowse();
    // Saves the window, position, id and flags so that Cancel can return the cursor to where it
    // stood.
    d->savedWindow = d->window;
    d->savedPos = d->pos;
    d->savedId = d->currentId;
    d->savedEof = m_eof;
    d->savedBof = m_bof;
    ClearRow();
    m_state = TDataSetState::Insert;
    m_eof = m_bof = false;
    // Called once the row is blank and the state is Insert.
    if (m_afterInsert)
        m_afterInsert(*this);
}

void TTable::Edit()
{
    CheckActive();
    // Calling Edit while already editing or inserting does nothing.
    if (CanModify())
        return;
    if (!d->currentId) {
        Append();
        return;
    }
    const TSqlDialect &dl = m_db->Dialect();
    // Edit what is stored now, not what was read earlier.
    TRowRead read = dl.ReadForEdit(*m_db, d->def, d->selectList, d->currentId);
    if (!read.Found) {
        // The dialect's hold is released even for a row that is gone.
        dl.EndRowEdit(*m_db, read);
        throw EDatabaseError(kChanged, EDatabaseError::Kind::RecordChanged);
    }
    SetRow(read.Raw);
    // Updates the window's copy so that stepping away and back shows the values just read.
    if (d->pos >= 0 && d->pos < static_cast<int>(d->window.size()))
        d->window[d->pos].raw = read.Raw;
    d->edit = std::move(read);
    d->editing = true;
    m_state = TDataSetState::Edit;
}

void TTable::Post()
{
    PostRow(false);
}

bool TTable::PostUnlessDuplicate()
{
    if (m_state != TDataSetState::Insert)
        throw EDatabaseError(QStringLiteral("Table '%1' is not inserting a row").arg(m_tableName),
                             EDatabaseError::Kind::InvalidState);
    return PostRow(true);
}

bool TTable::PostRow(bool unlessDuplicate)
{
    CheckActive();
    if (!CanModify())
        return true;
    if (m_beforePost)
        m_beforePost(*this);
    const TSqlDialect &dl = m_db->Dialect();
    const std::vector<bool> &modified = Modified();
    QStringList cols;
    QVariantList binds;
    QVariantList raw = RawValues();
    // Only modified fields are written. Their slots in raw take the driver values as bound, so the
    // row shown after Post holds what was stored, and FromDb converts it back when the fields are
    // read.
    for (int i = 0; i < StoredFieldCount(); ++i) {
        if (!modified[i])
            continue;
        const TFieldDef &f = d->columns[i];
        cols << dl.QuoteIdentifier(f.Name);
        raw[i] = dl.ToDb(f.Type, StoredValue(i));
        binds << raw[i];
    }

    if (m_state == TDataSetState::Insert) {
        QString sql;
        if (cols.isEmpty()) {
            sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(d->from);
        } else {
            QStringList marks;
            for (int i = 0; i < cols.size(); ++i)
                marks << QStringLiteral("?");
            sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(d->from, cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
        }
        // Both engines take PostgreSQL's words for it.
        if (unlessDuplicate)
            sql += QStringLiteral(" ON CONFLICT DO NOTHING");
        // Empty on dialects where lastInsertId gives the id; then the else branches below apply.
        const QString returning = dl.InsertReturning(d->def, d->selectList);
        sql += returning;
        qint64 id = 0;
        {
            QSqlQuery &q = m_db->RunCached(sql, binds);
            if (!returning.isEmpty()) {
                // The row as stored, numbers the server assigned included.
                if (q.next())
                    raw = readRow(q, d->columns.size(), id);
                else if (unlessDuplicate) {
                    q.finish();
                    return false;
                }
            } else if (unlessDuplicate && q.numRowsAffected() == 0) {
                q.finish();
                return false;
            } else {
                id = q.lastInsertId().toLongLong();
                // In this branch only AutoInc fields learn the new number. Columns that were not
                // bound keep the values the blank row had.
                for (int i = 0; i < d->columns.size(); ++i)
                    if (d->columns[i].Type == TFieldType::AutoInc)
                        raw[i] = id;
            }
            q.finish();
        }
        // A row id of 0 means no row, so an insert that yields none is refused.
        if (!id)
            throw EDatabaseError(QStringLiteral("The new row of table '%1' has no number").arg(m_tableName));
        ++m_rowsWritten;
        m_state = TDataSetState::Browse;
        // The saved cursor is dropped; the new row becomes the anchor.
        d->savedWindow.clear();
        d->currentId = id;
        SetRow(raw);
        AnchorOnCurrent();
        m_eof = m_bof = false;
        return true;
    }

    // No field changed: the guard is released and no statement runs.
    if (cols.isEmpty()) {
        EndEdit();
        m_state = TDataSetState::Browse;
        SetRow(raw);
        return true;
    }
    // The guard goes first: on a server the lock lives on another session,
    // which the UPDATE would wait for. The version check keeps the write safe.
    EndEdit();
    QStringList sets;
    for (const QString &c : cols)
        sets << c + QStringLiteral(" = ?");
    // The id is bound after the SET values, and RowUnchanged appends its own values after it, in
    // placeholder order.
    binds << d->currentId;
    QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?").arg(d->from, sets.join(QStringLiteral(", ")), d->rowId);
    const QString unchanged = dl.RowUnchanged(d->columns, d->edit, binds);
    if (!unchanged.isEmpty())
        sql += QStringLiteral(" AND ") + unchanged;
    writeRow(*m_db, sql, binds);
    ++m_rowsWritten;
    m_state = TDataSetState::Browse;
    SetRow(raw);
    AnchorOnCurrent();
    return true;
}

void TTable::Cancel()
{
    CheckActive();
    // Restores the cursor saved by Append. If it stood on no row, or its position falls outside
    // the saved window, the table shows no row.
    if (m_state == TDataSetState::Insert) {
        m_state = TDataSetState::Browse;
        d->window = std::move(d->savedWindow);
        d->savedWindow.clear();
        const int pos = d->savedPos;
        if (d->savedId && pos >= 0 && pos < static_cast<int>(d->window.size())) {
            StandOn(pos);
            m_eof = d->savedEof;
            m_bof = d->savedBof;
        } else {
            NoRow();
            m_eof = m_bof = true;
        }
        return;
    }
    if (m_state == TDataSetState::Edit) {
        m_state = TDataSetState::Browse;
        EndEdit();
        SetRow(RawValues()); // the values as read
    }
}

void TTable::Delete()
{
    CheckActive();
    // Deleting a row still being inserted just drops it.
    if (m_state == TDataSetState::Insert) {
        Cancel();
        return;
    }
    if (!d->currentId)
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on an empty dataset"),
                             EDatabaseError::Kind::InvalidState);
    const TSqlDialect &dl = m_db->Dialect();
    const qint64 id = d->currentId;
    QVariantList binds{id};
    QString sql = QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(d->from, d->rowId);
    // The unchanged-row guard applies only to a row opened with Edit; from Browse the row is
    // deleted by id alone.
    if (m_state == TDataSetState::Edit) {
        EndEdit();
        const QString unchanged = dl.RowUnchanged(d->columns, d->edit, binds);
        if (!unchanged.isEmpty())
            sql += QStringLiteral(" AND ") + unchanged;
    }
    // The state returns to Browse before the write, so a failed DELETE does not leave the table in
    // Edit.
    m_state = TDataSetState::Browse;
    writeRow(*m_db, sql, binds);
    ++m_rowsWritten;

    // Stand on the row that followed the deleted one; the deleted row's key
    // stays the anchor until then.
    d->anchorId = id;
    d->anchorRaw = RawValues();
    d->hasAnchor = true;
    int pos = d->pos;
    // Removing the row from the window slides its follower into the same position. A window that
    // does not hold the row is emptied, and the next window is read from the anchor.
    if (pos >= 0 && pos < static_cast<int>(d->window.size()) && d->window[pos].id == id)
        d->window.erase(d->window.begin() + pos);
    else
        d->window.clear(), pos = 0;
    if (pos < static_cast<int>(d->window.size())) {
        StandOn(pos);
        m_eof = m_bof = false;
        return;
    }
    d->window.clear();
    ClearRow();
    d->currentId = 0;
    // The deleted row was the last in its window, so the next row is read from the anchor.
    StandNearAnchor();
}

void TTable::EmptyTable()
{
    // Works on a closed table too; every row is deleted, whatever range is set.
    if (Active())
        CheckBrowse();
    const QString from = m_db->Dialect().QuoteTableName(m_tableName);
    m_db->ExecText(QStringLiteral("DELETE FROM %1").arg(from));
    if (Active()) {
        NoRow();
        m_eof = m_bof = true;
    }
}
