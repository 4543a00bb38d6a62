/*
 * Gives the dataset's column values typed access and keeps a dataset's rows and fields ready to
 * read and edit. A TField reads through its owner's ValueAt and turns the result into the
 * requested type. It writes through SetValue, which checks the dataset state, stores the converted
 * value with SetStoredValue and marks the field modified. A TDataSet lays out stored fields first
 * and calculated fields after them. It keeps each row as raw driver values and converts one only
 * when it is first read, caching the result in m_values and flagging it in m_have. Any stored
 * write drops the cached calculated values.
 */
#include "data/TevixDbDataSet.h"

#include "core/DateTimeText.h"
#include "data/TevixDbDatabase.h"
#include "data/TevixDbValues.h"

#include <algorithm>
#include <cmath>

using namespace TevixDbValues;

namespace {
// Message for a write attempted outside Edit or Insert state, raised by SetValue.
const QString kNotEditing = QStringLiteral("Dataset not in edit or insert mode");
}

// ---------------------------------------------------------------------------
// Fields

bool TField::IsNull() const
{
    // Goes through Value, so a raw value that fails to convert raises here rather than reading as
    // null.
    return !Value().isValid();
}

QVariant TField::Value() const
{
    const QVariant v = m_owner->ValueAt(m_index);
    // Folds a typed null (valid but isNull) into an invalid QVariant, so every reader below tests
    // only isValid.
    return v.isNull() ? QVariant() : v;
}

QString TField::AsString() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return QString();
    // Each type gets its own text form. The default branch covers the integer types, printed as
    // decimal.
    switch (m_def.Type) {
    case TFieldType::String:
    case TFieldType::Memo:
        return v.toString();
    case TFieldType::Blob:
        return QString::fromLatin1(v.toByteArray());
    case TFieldType::Boolean:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case TFieldType::Date:
        // Date kinds hold TDateTime doubles, formatted month first; Time keeps only the clock
        // part.
        return QDateFromDateTime(v.toDouble()).toString(QStringLiteral("MM/dd/yyyy"));
    case TFieldType::Time:
        return QDateTimeFromDateTime(v.toDouble()).time().toString(QStringLiteral("hh:mm:ss"));
    case TFieldType::DateTime:
        return QDateTimeFromDateTime(v.toDouble()).toString(QStringLiteral("MM/dd/yyyy hh:mm:ss"));
    case TFieldType::Float:
        // Fifteen significant digits prints 0.1 as "0.1" instead of the 17-digit binary expansion.
        return QString::number(v.toDouble(), 'g', 15);
    case TFieldType::Money:
        return Currency::fromDouble(v.toDouble()).toString();
    default:
        return QString::number(v.toLongLong());
    }
}

int TField::AsInteger() const
{
    // Narrows the 64-bit result of AsLargeInt to int.
    return static_cast<int>(AsLargeInt());
}

qint64 TField::AsLargeInt() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return 0;
    if (IsText(m_def.Type))
        return TextToInteger(v.toString());
    if (m_def.Type == TFieldType::Blob)
        return TextToInteger(QString::fromLatin1(v.toByteArray()));
    if (IsFloat(m_def.Type) || IsDate(m_def.Type))
        return std::llround(v.toDouble());
    if (m_def.Type == TFieldType::Boolean)
        return v.toBool() ? 1 : 0;
    return v.toLongLong();
}

bool TField::AsBoolean() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return false;
    if (IsText(m_def.Type)) {
        // Text such as "True" is parsed by ToOurs; a result that is not a valid value reads as
        // false.
        const QVariant b = ToOurs(TFieldType::Boolean, v.toString());
        return b.isValid() && b.toBool();
    }
    if (m_def.Type == TFieldType::Boolean)
        return v.toBool();
    if (IsFloat(m_def.Type) || IsDate(m_def.Type))
        return v.toDouble() != 0.0;
    if (IsInteger(m_def.Type))
        return v.toLongLong() != 0;
    // Blob and any other type not handled above land here.
    throw EDatabaseError(QStringLiteral("Field '%1' cannot be read as a Boolean").arg(m_def.Name));
}

TDateTime TField::AsDateTime() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return 0;
    if (IsText(m_def.Type)) {
        const QString s = v.toString();
        // Blank or whitespace-only text reads as 0 instead of being parsed.
        return s.trimmed().isEmpty() ? 0.0 : DateTimeFromTextOrDays(s);
    }
    return v.toDouble();
}

double TField::AsFloat() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return 0;
    if (IsText(m_def.Type)) {
        const QString s = v.toString();
        return s.trimmed().isEmpty() ? 0.0 : TextToFloat(s);
    }
    if (m_def.Type == TFieldType::Boolean)
        return v.toBool() ? 1 : 0;
    return v.toDouble();
}

Currency TField::AsCurrency() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return Currency();
    if (IsText(m_def.Type)) {
        const QString s = v.toString();
        return s.trimmed().isEmpty() ? Currency() : Currency::fromString(s);
    }
    // Non-text types go through AsFloat, so a Boolean true becomes Currency 1.
    return Currency::fromDouble(AsFloat());
}

QByteArray TField::AsBytes() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return QByteArray();
    if (m_def.Type == TFieldType::Blob)
        return v.toByteArray();
    // Any type other than Blob gives the UTF-8 bytes of its AsString form, e.g. a Boolean gives
    // "True".
    return AsString().toUtf8();
}

void TField::SetValue(const QVariant &value)
{
    // The calculated check comes before the state check, so a calculated field refuses writes even
    // in Edit state.
    if (m_calculated)
        throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(m_def.Name),
                             EDatabaseError::Kind::InvalidState);
    if (!m_owner->CanModify())
        throw EDatabaseError(kNotEditing, EDatabaseError::Kind::InvalidState);
    // FieldValue converts to the field's type. SetStoredValue also drops cached calculated values,
    // and the modified flag is set only after both succeed.
    m_owner->SetStoredValue(m_index, FieldValue(m_def, value));
    m_owner->m_modified[m_index] = true;
}

void TField::SetAsString(const QString &value)
{
    if (IsText(m_def.Type)) {
        // Empty text is stored as empty text (not null), however it was made.
        SetValue(value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value));
        return;
    }
    // For a non-text, non-Blob field, blank input means null: "  " written to an Integer field
    // clears it.
    if (m_def.Type != TFieldType::Blob && value.trimmed().isEmpty()) {
        Clear();
        return;
    }
    if (m_def.Type == TFieldType::Blob) {
        // toLatin1 maps characters outside Latin-1 to '?'.
        SetValue(value.toLatin1()); // 8-bit text, one byte per character
        return;
    }
    // Other types pass the text to SetValue, where FieldValue parses it.
    SetValue(value);
}

void TField::SetAsInteger(qint64 value)
{
    SetValue(QVariant::fromValue(value));
}

void TField::SetAsBoolean(bool value)
{
    if (IsText(m_def.Type))
        SetValue(value ? QStringLiteral("True") : QStringLiteral("False"));
    else
        SetValue(value);
}

void TField::SetAsDateTime(TDateTime value)
{
    // Range is checked before any store, so an out-of-range value never reaches the row.
    if (!IsDateTimeInRange(value))
        throw EConvertError::invalid(QString::number(value, 'g', 17), "date and time");
    if (IsText(m_def.Type))
        SetValue(QDateTimeFromDateTime(value).toString(QStringLiteral("MM/dd/yyyy hh:mm:ss")));
    else
        SetValue(value);
}

void TField::SetAsFloat(double value)
{
    SetValue(value);
}

void TField::SetAsCurrency(Currency value)
{
    // A Currency goes to text through its own toString, and to anything else as a double.
    if (IsText(m_def.Type))
        SetValue(value.toString());
    else
        SetValue(value.toDouble());
}

void TField::SetAsBytes(const QByteArray &value)
{
    if (IsText(m_def.Type))
        SetValue(QString::fromUtf8(value));
    else
        SetValue(value);
}

void TField::Clear()
{
    // Same state and calculated checks as any write.
    SetValue(QVariant());
}

// ---------------------------------------------------------------------------
// Dataset

TDataSet::TDataSet(TDatabase &db) : m_db(&db)
{
    // Registration lets TDatabase close this dataset with the connection, and lets its destructor
    // set m_db to null.
    m_db->m_dataSets.push_back(this);
}

TDataSet::~TDataSet()
{
    // m_db is null when the database was destroyed first, so there is no list to leave.
    if (m_db) {
        auto &list = m_db->m_dataSets;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

void TDataSet::Close()
{
    // The row buffers are emptied first by ClearRow, then ClearFields drops the fields and every
    // buffer.
    m_state = TDataSetState::Inactive;
    m_eof = m_bof = true;
    ClearRow();
    ClearFields();
}

TField &TDataSet::Fields(int index)
{
    // Rejects negative or too-large indexes with NotFound instead of indexing past the vector.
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
    // Lookup uses the lower-case name, so "Name" and "NAME" find the same field.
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
    // Calculated fields are only laid out by SetupFields at open, so one added later would have no
    // TField.
    if (Active())
        throw EDatabaseError(QStringLiteral("Cannot add a field to an open dataset"),
                             EDatabaseError::Kind::InvalidState);
    m_calcFields.push_back({TFieldDef{name, type, size}, std::move(calculate)});
}

void TDataSet::SetupFields(const QVector<TFieldDef> &stored)
{
    ClearFields();
    // Stored fields take indexes 0 to m_storedCount-1 and calculated fields follow. With 3 stored
    // fields and 1 calculated, the calculated field has index 3 and maps to m_calcFields[0].
    m_storedCount = stored.size();
    int i = 0;
    for (const TFieldDef &def : stored)
        m_fields.push_back(std::unique_ptr<TField>(new TField(this, i++, def, false)));
    for (const CalcField &c : m_calcFields)
        m_fields.push_back(std::unique_ptr<TField>(new TField(this, i++, c.def, true)));
    // Walking backwards, each insert overwrites the later duplicate, so the lowest index keeps the
    // name.
    for (int k = static_cast<int>(m_fields.size()) - 1; k >= 0; --k)
        m_fieldIndex.insert(m_fields[k]->FieldName().toLower(), k); // first of a name wins
    // Sizes the row buffers for the new field count.
    ClearRow();
}

void TDataSet::ClearFields()
{
    m_fields.clear();
    m_fieldIndex.clear();
    m_storedCount = 0;
    m_raw.clear();
    m_values.clear();
    m_have.clear();
    m_modified.clear();
}

void TDataSet::SetRow(const QVariantList &raw)
{
    m_raw = raw;
    // A short row is padded with nulls up to the stored field count; a longer one is kept as
    // given.
    while (m_raw.size() < m_storedCount)
        m_raw.append(QVariant());
    m_values.clear();
    m_values.resize(m_fields.size());
    // All flags start at 0, so every field, stored or calculated, is converted or computed on its
    // first read.
    m_have.assign(m_fields.size(), 0);
    m_modified.assign(m_fields.size(), false);
    m_hasRow = true;
}

void TDataSet::ClearRow()
{
    m_raw.clear();
    for (int i = 0; i < m_storedCount; ++i)
        m_raw.append(QVariant());
    m_values.clear();
    m_values.resize(m_fields.size());
    // A new row starts null: nothing to convert.
    m_have.assign(m_fields.size(), 1);
    for (int k = m_storedCount; k < static_cast<int>(m_have.size()); ++k)
        m_have[k] = 0;
    m_modified.assign(m_fields.size(), false);
    m_hasRow = false;
}

QVariant TDataSet::ValueAt(int index) const
{
    // An index outside the buffers reads as null instead of raising.
    if (index < 0 || index >= static_cast<int>(m_have.size()))
        return QVariant();
    if (!m_have[index]) {
        if (index < m_storedCount) {
            try {
                // A conversion failure is re-raised with the field name and the row's description
                // added.
                m_values[index] = ConvertRaw(index, m_raw.at(index));
            } catch (const Exception &e) {
                throw EConvertError(QStringLiteral("%1 (field '%2' of %3)")
                                        .arg(e.message(), m_fields[index]->FieldName(), RowDescription()));
            }
        } else {
            const CalcField &c = m_calcFields[index - m_storedCount];
            QVariant v;
            // The callback gets the dataset and may read other fields through ValueAt. Its result
            // is converted to the field's type, and without a row or callback the value is null.
            if (m_hasRow && c.calculate)
                v = FieldValue(c.def, c.calculate(*const_cast<TDataSet *>(this)));
            m_values[index] = v;
        }
        // Cached, so a calculated field is computed once per row until a stored write clears its
        // flag.
        m_have[index] = 1;
    }
    return m_values.at(index);
}

QVariant TDataSet::StoredValue(int index) const
{
    // The same lazy conversion path as field reads.
    return ValueAt(index);
}

void TDataSet::SetStoredValue(int index, const QVariant &ours)
{
    // No bounds check: the index must be a valid stored field.
    m_values[index] = ours;
    m_have[index] = 1;
    // Calculated fields follow the new value when next read.
    for (int k = m_storedCount; k < static_cast<int>(m_have.size()); ++k)
        m_have[k] = 0;
}

bool TDataSet::AnyModified() const
{
    return std::find(m_modified.begin(), m_modified.end(), true) != m_modified.end();
}

void TDataSet::ClearModified()
{
    m_modified.assign(m_fields.size(), false);
}

bool TDataSet::CanModify() const
{
    // Only Edit and Insert allow writes; derived datasets may override.
    return m_state == TDataSetState::Edit || m_state == TDataSetState::Insert;
}

void TDataSet::CheckActive() const
{
    // Raises NotOpen for any operation while Inactive.
    if (!Active())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"),
                             EDatabaseError::Kind::NotOpen);
}
