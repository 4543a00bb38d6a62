/*
 * Converts values between the QVariant forms the database driver hands over and the forms this
 * layer's field types hold, and checks them against a field definition. ToOurs maps a raw value
 * onto a field type (text, bytes, 64-bit integer, bool, day-count date and time, double) and
 * raises EConvertError on text or numbers it cannot take. FieldValue builds on it to refuse NUL in
 * text, cut String values to width, bound Integer to 32 bits and round Money. TextWidth and
 * CutToWidth count a surrogate pair as one character. TypeOfMetaType picks a field type for a Qt
 * meta type.
 */
#include "data/TevixDbValues.h"

#include "core/Currency.h"
#include "core/DateTimeText.h"
#include "core/TevixDateTime.h"
#include "data/TevixDbError.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cmath>
#include <limits>

namespace TevixDbValues {

// Whitespace around the number is trimmed first; empty or non-numeric text raises rather than
// giving 0.
qint64 TextToInteger(const QString &text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok)
        throw EConvertError::invalid(text, "integer value");
    return v;
}

// Infinity and NaN written as text are refused too, so callers only ever get finite values.
double TextToFloat(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        throw EConvertError::invalid(text, "floating point value");
    return v;
}

namespace {
// A time alone becomes a day count with no date part: milliseconds since midnight divided by
// MSecsPerDay.
TDateTime timeToDays(const QTime &t)
{
    return t.msecsSinceStartOfDay() / double(MSecsPerDay);
}

TDateTime checkedDate(const QDate &d, const QVariant &raw)
{
    if (!d.isValid())
        throw EConvertError::invalid(raw.toString(), "date and time");
    return DateFromQDate(d);
}
} // namespace

// Null or invalid input gives an invalid QVariant whatever the type; a type not listed in the
// switch returns the value unchanged.
QVariant ToOurs(TFieldType type, const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QVariant();
    const int id = v.typeId();
    switch (type) {
    case TFieldType::String:
    case TFieldType::Memo:
        if (id == QMetaType::QByteArray)
            return QString::fromUtf8(v.toByteArray());
        return v.toString();
    case TFieldType::Blob:
        if (id == QMetaType::QString)
            return v.toString().toLatin1(); // 8-bit text, one byte per character
        return v.toByteArray();
    case TFieldType::Integer:
    case TFieldType::LargeInt:
    case TFieldType::AutoInc:
        if (id == QMetaType::QString)
            return TextToInteger(v.toString());
        // Doubles are rounded to the nearest integer, halves away from zero, so 2.5 gives 3 and
        // -2.5 gives -3. Magnitudes of 9.2e18 or more are refused because they sit at the edge of
        // qint64.
        if (id == QMetaType::Double || id == QMetaType::Float) {
            const double d = v.toDouble();
            if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
                throw EConvertError::invalid(v.toString(), "integer value");
            return qint64(std::llround(d));
        }
        return v.toLongLong();
    case TFieldType::Boolean:
        // Only the first non-blank character counts, in either case: "yes", "True" and "1" give
        // true, "no" and "0" give false. Blank text is null, and anything else raises.
        if (id == QMetaType::QString) {
            const QString s = v.toString().trimmed();
            if (s.isEmpty())
                return QVariant();
            const QChar c = s.at(0).toUpper();
            if (c == u'T' || c == u'Y' || c == u'1')
                return true;
            if (c == u'F' || c == u'N' || c == u'0')
                return false;
            throw EConvertError::invalid(s, "boolean value");
        }
        return v.toBool();
    case TFieldType::Date:
    case TFieldType::Time:
    case TFieldType::DateTime: {
        if (id == QMetaType::QDateTime) {
            const QDateTime dt = v.toDateTime();
            if (!dt.isValid())
                throw EConvertError::invalid(v.toString(), "date and time");
            return DateTimeFromQDateTime(dt);
        }
        if (id == QMetaType::QDate)
            return checkedDate(v.toDate(), v);
        if (id == QMetaType::QTime)
            return timeToDays(v.toTime());
        if (id == QMetaType::QString || id == QMetaType::QByteArray)
            return DateTimeFromTextOrDays(v.toString());
        // Any other type is read as a day count and must pass IsDateTimeInRange.
        const double d = v.toDouble();
        if (!IsDateTimeInRange(d))
            throw EConvertError::invalid(QString::number(d, 'g', 17), "date and time");
        return d;
    }
    case TFieldType::Float:
    case TFieldType::Money: {
        const double d = id == QMetaType::QString ? TextToFloat(v.toString()) : v.toDouble();
        if (!std::isfinite(d))
            throw EConvertError::invalid(v.toString(), "floating point value");
        return d;
    }
    }
    return v;
}

// A valid high-low surrogate pair counts as one character, so "a😀" is 3 UTF-16 units but width 2.
// A lone surrogate counts as one.
qsizetype TextWidth(QStringView text)
{
    qsizetype n = text.size();
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
        if (text[i].isHighSurrogate() && text[i + 1].isLowSurrogate()) {
            --n;
            ++i;
        }
    return n;
}

QString CutToWidth(const QString &text, int width)
{
    // Text with no more UTF-16 units than width cannot have more characters than width, so it
    // needs no scan.
    if (width <= 0 || text.size() <= width)
        return text; // no more characters than units
    qsizetype i = 0;
    // Takes width characters and both units of any pair, so a pair is never split: width 2 on
    // "a😀b" keeps 3 units, "a😀".
    for (int chars = 0; chars < width && i < text.size(); ++chars)
        i += (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
    return text.left(i);
}

// Null passes through unchecked. cutText only shortens String fields with a positive Size; Memo is
// checked for NUL but never cut.
QVariant FieldValue(const TFieldDef &def, const QVariant &value, bool cutText)
{
    QVariant v = ToOurs(def.Type, value);
    if (!v.isValid())
        return v;
    switch (def.Type) {
    case TFieldType::String:
    case TFieldType::Memo: {
        QString s = v.toString();
        if (s.contains(QChar(0)))
            throw EDatabaseError(QStringLiteral("Field '%1' cannot hold a NUL character").arg(def.Name),
                                 EDatabaseError::Kind::DataException);
        if (cutText && def.Type == TFieldType::String && def.Size > 0 && s.size() > def.Size)
            v = CutToWidth(s, def.Size);
        break;
    }
    case TFieldType::Integer: {
        // ToOurs yields qint64, so values outside 32 bits are refused here rather than wrapped.
        const qint64 n = v.toLongLong();
        if (n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())
            throw EDatabaseError(QStringLiteral("%1 is not a valid value for field '%2'").arg(n).arg(def.Name));
        break;
    }
    case TFieldType::Money:
        // Kept exact to four decimals, as the column stores it.
        v = Currency::fromDouble(v.toDouble()).toDouble();
        break;
    default:
        break;
    }
    return v;
}

// Unlisted types, QString among them, fall back to Memo.
TFieldType TypeOfMetaType(const QMetaType &mt)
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

} // namespace TevixDbValues
