#pragma once
// A read-only grid model over one table of a database, in the order of a named
// index. It holds only the row ids; a row is read by its id when the view asks
// for it, through a cursor of its own (the shared cursors of the data modules
// are never moved). Sync() brings it up to date after rows were appended,
// trimmed from the front or cleared, without re-reading what it has.

#include "data/TevixDb.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

struct TGridColumn {
    QString Title;
    // The shown text of the current row of the model's cursor.
    std::function<QString(TDataSet &)> Text;
    bool Link = false; // shown as a link (LinkRole)

    // A stored field shown as text.
    static TGridColumn Field(const QString &fieldName, const QString &title);
};

class TTableGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int RowIdRole = Qt::UserRole + 1;
    static constexpr int LinkRole = Qt::UserRole + 2;

    TTableGridModel(TDatabase &db, const QString &tableName, const QString &indexName,
                    QVector<TGridColumn> columns, QObject *parent = nullptr);
    ~TTableGridModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    qint64 RowId(int row) const;      // 0 outside the rows
    int RowOfId(qint64 id) const;     // -1 when not shown
    const QVector<TGridColumn> &Columns() const { return m_columns; }

    // Shows only the rows matching an SQL condition on the table's columns
    // (positional "?" values), e.g. one partner's messages; empty shows all.
    // Reloads.
    void SetFilter(const QString &where, const QVariantList &binds = {});

    // Every row id again (a reset of the view).
    void Reload();
    // Appended rows are added at the end (a reload when they sort elsewhere),
    // rows gone from the front removed, an emptied table cleared. Other
    // changes (edits, rows deleted in the middle) need Reload(). Errors reach
    // the caller.
    void Sync();
    // Change notices: each brings the model up to date.
    void NotifyAppended() { Sync(); }
    void NotifyTrimmed() { Sync(); }
    void NotifyCleared() { Sync(); }

    // Statements run by Reload and Sync since construction (tests check that
    // an append does not reload).
    int FullReloads() const { return m_fullReloads; }

private:
    bool EnsureOpen() const;
    QString OrderBy() const;
    std::vector<qint64> SelectIds(const QString &where, const QVariantList &binds) const;
    std::vector<qint64> NewIdsInOrder() const;
    bool AppendsInOrder(qint64 lastOld, qint64 firstNew) const;
    void ResetTo(std::vector<qint64> ids);
    const QStringList *RowTexts(qint64 id) const;

    TDatabase &m_db;
    QString m_tableName;
    QString m_indexName;
    QVector<TGridColumn> m_columns;
    std::unique_ptr<TTable> m_cursor;
    std::vector<qint64> m_ids;
    qint64 m_maxSeen = 0;
    int m_fullReloads = 0;
    QString m_filter;
    QVariantList m_filterBinds;
    mutable QHash<qint64, QStringList> m_cache;
};
