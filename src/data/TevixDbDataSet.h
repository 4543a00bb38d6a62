#pragma once
// Fields and the navigation shared by tables and queries.
//
// Values travel in our own representation: String/Memo -> QString,
// Integer/AutoInc/LargeInt -> qint64, Boolean -> bool, Date/DateTime/Time ->
// TDateTime (double), Float/Money -> double (Money exact to four decimals),
// Blob -> QByteArray. A row keeps the values as the driver gave them and
// converts each one when it is read, so a damaged value fails where it is
// read (naming table, field and row) and never the walk over its row.

#include "core/Currency.h"
#include "core/TevixDateTime.h"
#include "data/TevixDbCatalog.h"
#include "data/TevixDbError.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class TDatabase;
class TDataSet;

enum class TDataSetState { Inactive, Browse, Edit, Insert };

// One column of the current row. Reads of a null value give empty text, 0 or
// false. Setters need the dataset in Edit or Insert state; a text longer than a
// String field is cut to the field's width (never inside a character), and
// text holding NUL is refused.
class TField {
public:
    const QString &FieldName() const { return m_def.Name; }
    TFieldType DataType() const { return m_def.Type; }
    int Size() const { return m_def.Size; }
    bool IsCalculated() const { return m_calculated; }

    bool IsNull() const;
    QVariant Value() const; // our representation, null when null
    QString AsString() const;
    int AsInteger() const;
    qint64 AsLargeInt() const;
    bool AsBoolean() const;
    TDateTime AsDateTime() const;
    double AsFloat() const;
    Currency AsCurrency() const; // exact to four decimals
    QByteArray AsBytes() const;

    void SetValue(const QVariant &value); // converted to the field's type
    void SetAsString(const QString &value);
    void SetAsInteger(qint64 value);
    void SetAsBoolean(bool value);
    void SetAsDateTime(TDateTime value);
    void SetAsFloat(double value);
    void SetAsCurrency(Currency value);
    void SetAsCurrency(double value) { SetAsCurrency(Currency::fromDouble(value)); }
    void SetAsBytes(const QByteArray &value);
    void Clear(); // null

private:
    friend class TDataSet;
    TField(TDataSet *owner, int index, TFieldDef def, bool calculated)
        : m_owner(owner), m_index(index), m_def(std::move(def)), m_calculated(calculated) {}
    TDataSet *m_owner;
    int m_index;
    TFieldDef m_def;
    bool m_calculated;
};

// Navigation shared by tables and queries.
// Open stands on the first row. Bof is true after First (or Prior on the first
// row); Eof after Last or Next on the last row; both on an empty dataset.
class TDataSet {
public:
    explicit TDataSet(TDatabase &db);
    virtual ~TDataSet();
    TDataSet(const TDataSet &) = delete;
    TDataSet &operator=(const TDataSet &) = delete;

    TDatabase &Database() const { return *m_db; }

    virtual void Open() = 0;
    virtual void Close();
    bool Active() const { return m_state != TDataSetState::Inactive; }
    TDataSetState State() const { return m_state; }

    virtual void First() = 0;
    virtual void Last() = 0;
    virtual void Next() = 0;
    virtual void Prior() = 0;
    bool Eof() const { return m_eof; }
    bool Bof() const { return m_bof; }
    virtual int RecordCount() = 0;
    virtual bool IsEmpty() { return RecordCount() == 0; }
    // 1-based position of the current row, 0 when there is none.
    virtual int RecNo() = 0;

    int FieldCount() const { return static_cast<int>(m_fields.size()); }
    TField &Fields(int index);
    TField &FieldByName(const QString &name); // raises NotFound
    TField *FindField(const QString &name);   // null when missing
    QStringList FieldNames() const;

    // A calculated field, computed from the row when it is first read.
    // Must be added while the dataset is closed.
    void AddCalcField(const QString &name, TFieldType type, int size,
                      std::function<QVariant(TDataSet &)> calculate);

    // Runs after Append/Insert has set up the new row, and before each Post.
    void SetAfterInsert(std::function<void(TDataSet &)> handler) { m_afterInsert = std::move(handler); }
    void SetBeforePost(std::function<void(TDataSet &)> handler) { m_beforePost = std::move(handler); }

protected:
    friend class TField;
    friend class TDatabase;
    struct CalcField {
        TFieldDef def;
        std::function<QVariant(TDataSet &)> calculate;
    };

    // Builds the field list: stored fields then calculated fields.
    void SetupFields(const QVector<TFieldDef> &stored);
    void ClearFields();
    // Loads a row as the driver gave it (one value per stored field).
    void SetRow(const QVariantList &raw);
    void ClearRow();
    bool HasRow() const { return m_hasRow; }
    int StoredFieldCount() const { return m_storedCount; }
    // The row as the driver gave it, and our value of one stored field
    // (converted now if not yet).
    const QVariantList &RawValues() const { return m_raw; }
    QVariant StoredValue(int index) const;
    // Sets our value of a stored field without marking it modified.
    void SetStoredValue(int index, const QVariant &ours);
    const std::vector<bool> &Modified() const { return m_modified; }
    bool AnyModified() const;
    void ClearModified();
    virtual bool CanModify() const;
    void CheckActive() const;

    // A raw driver value -> ours, for stored field index (may raise).
    virtual QVariant ConvertRaw(int index, const QVariant &raw) const = 0;
    // "table 'X', row 12": where a value that cannot be read comes from.
    virtual QString RowDescription() const = 0;

    TDatabase *m_db;
    TDataSetState m_state = TDataSetState::Inactive;
    bool m_eof = true;
    bool m_bof = true;
    std::function<void(TDataSet &)> m_afterInsert;
    std::function<void(TDataSet &)> m_beforePost;

private:
    QVariant ValueAt(int index) const;

    std::vector<std::unique_ptr<TField>> m_fields;
    QHash<QString, int> m_fieldIndex; // lower-case name -> index
    std::vector<CalcField> m_calcFields;
    QVariantList m_raw;                  // stored fields as read
    mutable QVariantList m_values;       // ours, where m_have says so
    mutable std::vector<char> m_have;    // 1: m_values holds the value
    std::vector<bool> m_modified;
    int m_storedCount = 0;
    bool m_hasRow = false;
};
