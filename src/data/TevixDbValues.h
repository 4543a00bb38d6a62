#pragma once
// Value rules shared inside the cursor layer (not part of its interface):
// our representation of each field type, text cut to a field's width, and
// the text conversions with their one error wording.

#include "data/TevixDbCatalog.h"

#include <QMetaType>
#include <QString>
#include <QVariant>

namespace TevixDbValues {

inline bool IsText(TFieldType t) { return t == TFieldType::String || t == TFieldType::Memo; }
inline bool IsInteger(TFieldType t)
{
    return t == TFieldType::Integer || t == TFieldType::LargeInt || t == TFieldType::AutoInc;
}
inline bool IsDate(TFieldType t)
{
    return t == TFieldType::Date || t == TFieldType::Time || t == TFieldType::DateTime;
}
inline bool IsFloat(TFieldType t) { return t == TFieldType::Float || t == TFieldType::Money; }

qint64 TextToInteger(const QString &text);
double TextToFloat(const QString &text);

// Any value -> our representation of a field type (no width cut, no checks
// of the field's rules). Raises EConvertError for text that is no such value.
QVariant ToOurs(TFieldType type, const QVariant &value);

// Characters as the practice database counts them: a surrogate pair is one.
qsizetype TextWidth(QStringView text);
// Text cut to at most width characters, never inside a surrogate pair.
QString CutToWidth(const QString &text, int width);

// Our value for a field: converted, text cut to the width (unless cutText is
// false: a search key is compared whole), NUL refused, numbers and dates
// checked against the type's range. Raises EDatabaseError naming the field
// (or EConvertError for text that is no such value).
QVariant FieldValue(const TFieldDef &def, const QVariant &value, bool cutText = true);

// Field type of a column the engine reports without a catalogue entry.
TFieldType TypeOfMetaType(const QMetaType &mt);

} // namespace TevixDbValues
