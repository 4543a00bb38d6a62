#pragma once
// TTable: a cursor on a named index ("" = row-id order).
//
// Rows are read in windows along the index (the index fields plus the hidden
// row id as the last key), so memory stays bounded and opening costs the
// same on any size of table. Key search, edit, post, append and delete touch
// only the rows concerned. A window is read once: rows another connection
// changes inside the window in hand show when the next window is read or on
// Refresh. A row deleted under the cursor is followed by its successor.
// Where the engine's index does not end with the row id (PostgreSQL), a
// window inside a run of equal keys costs the run's length on the server, so
// windows grow (to at most 4096 rows) while a walk stays inside one run.
//
// Key rules: a key value is cut to its field's width as storing cuts it; text
// holding NUL is refused; a key whose values are all empty matches nothing.

#include "data/TevixDbDataSet.h"
#include "data/TevixDbDialect.h"

#include <QString>
#include <QVariant>

#include <memory>

class TTable : public TDataSet {
public:
    explicit TTable(TDatabase &db, const QString &tableName = QString(), const QString &indexName = QString());
    ~TTable() override;

    // Rows read per window: for this table, and for tables made from now on.
    void SetWindowSize(int rows);
    int WindowSize() const;
    static void SetDefaultWindowSize(int rows);
    static int DefaultWindowSize();

    void SetTableName(const QString &name); // only while closed
    const QString &TableName() const { return m_tableName; }
    // May change while open: stays on the current row, drops the range.
    void SetIndexName(const QString &name);
    const QString &IndexName() const { return m_indexName; }
    const TTableDef &TableDef() const; // raises NotOpen while closed
    bool Exists();

    void Open() override;
    void Close() override;
    void Refresh(); // re-reads the current row; the next move reads a new window

    void First() override;
    void Last() override;
    void Next() override;
    void Prior() override;
    int RecordCount() override; // counts on the server (within the range)
    bool IsEmpty() override;
    int RecNo() override;       // counts on the server

    // Exact search on the first values.size() fields of the current index
    // (within the range, if any). Found: stands on the first match, true.
    // Not found: the cursor stays where it was, false.
    bool FindKey(const QVariantList &values);
    // Stands on the first row whose key is >= values (or on the last row).
    void FindNearest(const QVariantList &values);
    // Rows whose key lies between low and high, both included, compared on the
    // first low.size() index fields. Stands on the first row of the range.
    void SetRange(const QVariantList &low, const QVariantList &high);
    void CancelRange();
    bool HasRange() const { return m_hasRange; }

    void Append();
    void Insert() { Append(); } // rows have no physical order here
    // Reads the row as stored now and guards it: on PostgreSQL a row lock
    // (RecordLocked when another session holds it); on SQLite Post checks
    // the row is still as read (RecordChanged otherwise).
    void Edit();
    void Post();
    // Posts a row being inserted unless a unique index already holds one of
    // its keys (another session's row still uncommitted is waited for):
    // false then, nothing is written and the row stays in insert state.
    // Nothing fails, so the caller's transaction needs no savepoint for it.
    bool PostUnlessDuplicate();
    void Cancel();
    void Delete(); // stands on the following row (Eof when it was the last)
    void EmptyTable();

    qint64 RecordId() const; // hidden row id of the current row, 0 when none
    bool GotoRecordId(qint64 id);
    // Rows this table has inserted, changed or deleted since it was made.
    qint64 RowsWritten() const { return m_rowsWritten; }

    struct Impl;

private:
    bool PostRow(bool unlessDuplicate);

protected:
    QVariant ConvertRaw(int index, const QVariant &raw) const override;
    QString RowDescription() const override;

private:
    void CheckBrowse(); // posts a modified row, cancels an untouched one
    void ApplyIndex(const QString &name);
    QStringList RangeTerms(QVariantList &binds) const; // the range as WHERE terms
    void NoRow();
    void StandOn(int pos);
    void AnchorOnCurrent();
    void StandNearAnchor();
    void ToEnd(bool first);
    void Step(bool forward);
    bool FetchWindow(bool forward, bool fromCurrent);
    bool SeekOne(const QString &where, const QVariantList &binds);
    bool ReadById(qint64 id, QVariantList &raw);
    void EndEdit();

    std::unique_ptr<Impl> d;
    QString m_tableName;
    QString m_indexName;
    bool m_hasRange = false;
    qint64 m_rowsWritten = 0;
};
