/*
 * Presents one table as a grid model whose rows are row ids, kept in the order of a named index
 * with the row id as tie-breaker. Only the ids live in m_ids. Each row's cell texts are read on
 * demand through a lazily opened TTable cursor and cached. Reload, which SetFilter also calls
 * after storing a WHERE clause and binds for every later query, replaces all ids with one ordered
 * SELECT. Sync is cheaper: it appends rows whose ids exceed m_maxSeen and drops rows missing from
 * the front, falling back to Reload when new rows would not sort last or the last shown row is
 * gone.
 */
#include "app/TableGridModel.h"

#include <QSet>
#include <QSqlQuery>

#include <algorithm>

namespace {
// The cache is not evicted row by row: once it holds 512 rows it is emptied completely before the
// next insert.
constexpr int kCacheRows = 512;
// This caps the probe size in Sync, where the chunks grow 8, 64, 512, 512 and so on.
constexpr size_t kTrimChunk = 512;

bool isText(TFieldType t)
{
    return t == TFieldType::String || t == TFieldType::Memo;
}

// Order of two key values as the index orders them: null and empty text first.
int compareKey(const QVariant &a, const QVariant &b, TFieldType type, bool caseInsensitive)
{
    const bool an = a.isNull(), bn = b.isNull();
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    if (isText(type)) {
        QString x = a.toString(), y = b.toString();
        if (caseInsensitive) {
            x = x.toLower();
            y = y.toLower();
        }
        return x.compare(y);
    }
    // Non-text keys are compared as doubles, so numbers order by value and not by their text.
    const double x = a.toDouble(), y = b.toDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
}
} // namespace

TGridColumn TGridColumn::Field(const QString &fieldName, const QString &title)
{
    TGridColumn c;
    c.Title = title;
    // fieldName is captured by value, and the text is read from whatever record the cursor is on
    // when the column is drawn.
    c.Text = [fieldName](TDataSet &ds) { return ds.FieldByName(fieldName).AsString(); };
    return c;
}

TTableGridModel::TTableGridModel(TDatabase &db, const QString &tableName, const QString &indexName,
                                 QVector<TGridColumn> columns, QObject *parent)
    : QAbstractTableModel(parent), m_db(db), m_tableName(tableName), m_indexName(indexName),
      m_columns(std::move(columns))
{
}

TTableGridModel::~TTableGridModel() = default;

int TTableGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_ids.size());
}

int TTableGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_columns.size();
}

qint64 TTableGridModel::RowId(int row) const
{
    // A row outside 0..rowCount-1 gives 0 and not an error.
    return row >= 0 && row < static_cast<int>(m_ids.size()) ? m_ids[static_cast<size_t>(row)] : 0;
}

int TTableGridModel::RowOfId(qint64 id) const
{
    // This is a linear scan over all shown ids.
    const auto it = std::find(m_ids.begin(), m_ids.end(), id);
    return it == m_ids.end() ? -1 : static_cast<int>(it - m_ids.begin());
}

bool TTableGridModel::EnsureOpen() const
{
    if (!m_db.IsOpen())
        return false;
    // The cursor is created lazily from const callers such as data(), which is why const is cast
    // away.
    auto *self = const_cast<TTableGridModel *>(this);
    if (!m_cursor)
        self->m_cursor = std::make_unique<TTable>(m_db, m_tableName, m_indexName);
    if (!m_cursor->Active()) {
        // A table that does not exist leaves the model closed, so Reload shows no rows and Sync
        // clears them.
        if (!m_cursor->Exists())
            return false;
        m_cursor->Open();
    }
    return true;
}

const QStringList *TTableGridModel::RowTexts(qint64 id) const
{
    const auto found = m_cache.constFind(id);
    if (found != m_cache.constEnd())
        return &found.value();
    // An id whose record has disappeared gives nullptr, and data() then shows an empty cell.
    if (!EnsureOpen() || !m_cursor->GotoRecordId(id))
        return nullptr;
    QStringList texts;
    for (const TGridColumn &c : m_columns)
        texts << c.Text(*m_cursor);
    if (m_cache.size() >= kCacheRows)
        m_cache.clear();
    return &m_cache.insert(id, texts).value();
}

QVariant TTableGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_ids.size()) || index.column() >= m_columns.size())
        return {};
    const qint64 id = m_ids[static_cast<size_t>(index.row())];
    if (role == RowIdRole)
        return id;
    if (role == LinkRole)
        return m_columns[index.column()].Link;
    // Only display and tooltip roles read the record, so other roles never move the cursor.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    try {
        const QStringList *texts = RowTexts(id);
        return texts ? texts->at(index.column()) : QString();
    } catch (...) {
        // A row that cannot be read shows empty; painting never fails.
        return QString();
    }
}

QVariant TTableGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns.size())
        return m_columns[section].Title;
    return QAbstractTableModel::headerData(section, orientation, role);
}

QString TTableGridModel::OrderBy() const
{
    const TSqlDialect &dl = m_db.Dialect();
    const TTableDef *def = m_db.Catalog().Find(m_tableName);
    QStringList order;
    // Without an index name, or when the index is not found, the order is the row id alone.
    const TIndexDef *index = def && !m_indexName.isEmpty() ? def->FindIndex(m_indexName) : nullptr;
    if (index)
        for (const QString &f : index->Fields) {
            const TFieldDef *fd = def->FindField(f);
            QString e = dl.QuoteIdentifier(fd ? fd->Name : f);
            if (index->CaseInsensitive && fd && isText(fd->Type))
                e = dl.CaseFold(e);
            order << dl.OrderAscending(e);
        }
    // The row id is always last, which makes the order total and matches the id tie-break in
    // NewIdsInOrder and AppendsInOrder.
    order << dl.RowIdColumn(*def);
    return order.join(QStringLiteral(", "));
}

std::vector<qint64> TTableGridModel::SelectIds(const QString &where, const QVariantList &binds) const
{
    const TSqlDialect &dl = m_db.Dialect();
    const TTableDef *def = m_db.Catalog().Find(m_tableName);
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(dl.RowIdColumn(*def), dl.QuoteTableName(m_tableName));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    sql += QStringLiteral(" ORDER BY ") + OrderBy();
    // Only ids are fetched here, and the texts of visible rows come later through RowTexts.
    QSqlQuery q = m_db.Run(sql, binds);
    std::vector<qint64> ids;
    while (q.next())
        ids.push_back(q.value(0).toLongLong());
    q.finish();
    return ids;
}

void TTableGridModel::ResetTo(std::vector<qint64> ids)
{
    beginResetModel();
    m_ids = std::move(ids);
    m_cache.clear();
    // m_maxSeen is the largest id loaded, and it is the threshold Sync uses to find appended rows.
    m_maxSeen = m_ids.empty() ? 0 : *std::max_element(m_ids.begin(), m_ids.end());
    endResetModel();
}

void TTableGridModel::SetFilter(const QString &where, const QVariantList &binds)
{
    m_filter = where;
    m_filterBinds = binds;
    Reload();
}

void TTableGridModel::Reload()
{
    ++m_fullReloads;
    if (!EnsureOpen()) {
        ResetTo({});
        return;
    }
    ResetTo(SelectIds(m_filter, m_filterBinds));
}

std::vector<qint64> TTableGridModel::NewIdsInOrder() const
{
    // Read by row id (a range of the table's own key) and ordered here: an
    // ORDER BY on the index would walk the whole index for a few new rows.
    const TSqlDialect &dl = m_db.Dialect();
    const TTableDef *def = m_db.Catalog().Find(m_tableName);
    const TIndexDef *index = def && !m_indexName.isEmpty() ? def->FindIndex(m_indexName) : nullptr;
    // The row id is column 0, so key field i is read from value(i + 1) below.
    QStringList columns{dl.RowIdColumn(*def)};
    QVector<const TFieldDef *> keyDefs;
    if (index)
        for (const QString &f : index->Fields) {
            const TFieldDef *fd = def->FindField(f);
            keyDefs << fd;
            columns << dl.QuoteIdentifier(fd ? fd->Name : f);
        }
    QString where = dl.RowIdColumn(*def) + QStringLiteral(" > ?");
    // The bind order follows the placeholder order, with m_maxSeen for "> ?" first and then the
    // filter's binds.
    QVariantList binds{m_maxSeen};
    if (!m_filter.isEmpty()) {
        where += QStringLiteral(" AND (") + m_filter + QLatin1Char(')');
        binds += m_filterBinds;
    }
    QSqlQuery q = m_db.Run(QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                               .arg(columns.join(QStringLiteral(", ")), dl.QuoteTableName(m_tableName), where),
                           binds);
    struct Row {
        qint64 id;
        QVariantList key;
    };
    std::vector<Row> rows;
    while (q.next()) {
        Row r{q.value(0).toLongLong(), {}};
        for (int i = 0; i < keyDefs.size(); ++i) {
            const TFieldType type = keyDefs[i] ? keyDefs[i]->Type : TFieldType::String;
            r.key << dl.FromDb(type, q.value(i + 1));
        }
        rows.push_back(std::move(r));
    }
    q.finish();
    // keyDefs is empty when there is no index, so index is only dereferenced when it exists. Rows
    // then sort by key fields and finally by id, the same order OrderBy produces.
    std::stable_sort(rows.begin(), rows.end(), [&](const Row &a, const Row &b) {
        for (int i = 0; i < keyDefs.size(); ++i) {
            const int c = compareKey(a.key[i], b.key[i], keyDefs[i] ? keyDefs[i]->Type : TFieldType::String,
                                     index->CaseInsensitive);
            if (c != 0)
                return c < 0;
        }
        return a.id < b.id;
    });
    std::vector<qint64> ids;
    ids.reserve(rows.size());
    for (const Row &r : rows)
        ids.push_back(r.id);
    return ids;
}

// Reports whether the first new row sorts after the last shown row. For example, with an index on
// a name, a last shown "Miller" and a new "Adams" give c > 0 and false, so Sync reloads
// everything.
bool TTableGridModel::AppendsInOrder(qint64 lastOld, qint64 firstNew) const
{
    const TTableDef *def = m_db.Catalog().Find(m_tableName);
    const TIndexDef *index = def && !m_indexName.isEmpty() ? def->FindIndex(m_indexName) : nullptr;
    if (!index)
        return true; // row-id order: new ids come last
    QVariantList oldKey, newKey;
    // This moves the same cursor RowTexts uses. If either row is already gone, the false result
    // forces a full Reload.
    if (!m_cursor->GotoRecordId(lastOld))
        return false;
    for (const QString &f : index->Fields)
        oldKey << m_cursor->FieldByName(f).Value();
    if (!m_cursor->GotoRecordId(firstNew))
        return false;
    for (const QString &f : index->Fields)
        newKey << m_cursor->FieldByName(f).Value();
    for (int i = 0; i < index->Fields.size(); ++i) {
        const TFieldDef *fd = def->FindField(index->Fields[i]);
        const int c = compareKey(oldKey[i], newKey[i], fd ? fd->Type : TFieldType::String, index->CaseInsensitive);
        if (c != 0)
            return c < 0;
    }
    return true; // equal keys: the larger row id sorts last
}

void TTableGridModel::Sync()
{
    if (!EnsureOpen()) {
        if (!m_ids.empty())
            ResetTo({});
        return;
    }
    const TSqlDialect &dl = m_db.Dialect();
    const TTableDef *def = m_db.Catalog().Find(m_tableName);
    const QString rowId = dl.RowIdColumn(*def);
    const QString table = dl.QuoteTableName(m_tableName);
    // MAX of the row id is one index probe; a COUNT would read every row.
    QSqlQuery q = m_db.Run(QStringLiteral("SELECT MAX(%1) FROM %2").arg(rowId, table));
    // An empty table gives a NULL maximum, which is treated as having no rows.
    const bool any = q.next() && !q.value(0).isNull();
    const qint64 maxId = any ? q.value(0).toLongLong() : 0;
    q.finish();

    if (!any) {
        if (!m_ids.empty())
            ResetTo({});
        m_maxSeen = 0; // an emptied table may hand out its ids again
        return;
    }

    // Appended rows: ids above the highest seen, sorting after every row shown.
    if (maxId > m_maxSeen) {
        // fresh can be empty when every new row fails the filter.
        std::vector<qint64> fresh = NewIdsInOrder();
        if (!fresh.empty()) {
            // Both lists are already sorted, so comparing only the boundary pair is enough to show
            // the whole batch belongs at the end.
            if (!m_ids.empty() && !AppendsInOrder(m_ids.back(), fresh.front())) {
                Reload();
                return;
            }
            const int first = static_cast<int>(m_ids.size());
            beginInsertRows(QModelIndex(), first, first + static_cast<int>(fresh.size()) - 1);
            m_ids.insert(m_ids.end(), fresh.begin(), fresh.end());
            endInsertRows();
        }
        // m_maxSeen advances even when nothing was appended, so filtered-out new rows are not
        // queried again.
        m_maxSeen = maxId;
    }

    // Rows gone from the front (the log's trim of its oldest entries).
    const auto present = [&](size_t from, size_t count) {
        // Returns which of m_ids[from, from+count) still exist, using one IN query with a
        // placeholder per id.
        QStringList marks;
        QVariantList binds;
        for (size_t i = from; i < from + count; ++i) {
            marks << QStringLiteral("?");
            binds << m_ids[i];
        }
        QSqlQuery p = m_db.Run(QStringLiteral("SELECT %1 FROM %2 WHERE %1 IN (%3)")
                                   .arg(rowId, table, marks.join(QLatin1Char(','))),
                               binds);
        QSet<qint64> found;
        while (p.next())
            found.insert(p.value(0).toLongLong());
        p.finish();
        return found;
    };
    // The first shown row still exists, so nothing was trimmed. Rows deleted from the middle are
    // not detected here.
    if (m_ids.empty() || present(0, 1).size() == 1)
        return;
    if (present(m_ids.size() - 1, 1).isEmpty()) {
        Reload(); // more than a trim: the rows were cleared or replaced
        return;
    }
    // Usually one entry went (the log's cap): look at a few first, then more.
    size_t gone = 0;
    // Each chunk is checked with one query. For example, if 3 rows went, the first chunk of 8
    // finds m_ids[3] present, so gone becomes 3 and the loop stops.
    size_t step = 8;
    while (gone < m_ids.size()) {
        const size_t chunk = std::min<size_t>(step, m_ids.size() - gone);
        step = std::min(step * 8, kTrimChunk);
        const QSet<qint64> found = present(gone, chunk);
        size_t i = 0;
        // Counts the leading missing ids and stops at the first one still present. Any later
        // missing rows stay shown.
        while (i < chunk && !found.contains(m_ids[gone + i]))
            ++i;
        gone += i;
        // A fully missing chunk carries on with a chunk up to eight times larger.
        if (i < chunk)
            break;
    }
    // gone is at least 1 here, because the first row was missing and the last row is present.
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(gone) - 1);
    // Cache entries of removed rows are dropped so that a reused id cannot show stale text.
    for (size_t i = 0; i < gone; ++i)
        m_cache.remove(m_ids[i]);
    m_ids.erase(m_ids.begin(), m_ids.begin() + static_cast<std::ptrdiff_t>(gone));
    endRemoveRows();
}
