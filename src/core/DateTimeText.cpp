/*
 * Writes TDateTime values as "yyyy-mm-dd hh:mm:ss.zzz" text and reads them back. The writers check
 * the range first and decode through the calendar functions. The parser tries a date with an
 * optional time, then a time alone, and builds the value with TryEncodeDate and ComposeDateTime.
 * The throwing wrappers turn a failed parse into EConvertError.
 */
#include "core/DateTimeText.h"

#include "core/TevixException.h"

#include <QRegularExpression>

#include <cmath>

namespace {
// 0001-01-01 and the day after 9999-12-31, as day counts.
constexpr double FirstDay = -693593.0;
// Exclusive upper bound: the first day no TDateTime may reach.
constexpr double DayAfterLast = 2958466.0;

QString pad(int value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

void checkRange(TDateTime value)
{
    // Checking before decoding makes NaN or huge values raise here rather than decode into
    // meaningless fields.
    if (!IsDateTimeInRange(value))
        throw EConvertError(QStringLiteral("%1 is not a valid date and time value").arg(value, 0, 'g', 17));
}

double fractionMs(const QString &digits)
{
    if (digits.isEmpty())
        return 0.0;
    // Milliseconds from the first digits, rounded on the fourth.
    const QString d = (digits + QStringLiteral("000")).left(4);
    // Only the first four fraction digits count, padded with zeros. ".5" becomes 5000, giving 500
    // ms; ".1234" gives 123.4, rounded to 123; ".9996" gives 1000, which carries into the next
    // second.
    return std::floor(d.toInt() / 10.0 + 0.5);
}
} // namespace

bool IsDateTimeInRange(double value)
{
    // A negative value counts days before the base with the time subtracted,
    // so the first day reaches down to FirstDay - 1 (exclusive).
    return std::isfinite(value) && value > FirstDay - 1.0 && value < DayAfterLast;
}

QString DateText(TDateTime value)
{
    checkRange(value);
    int y = 0, m = 0, d = 0;
    DecodeDate(value, y, m, d);
    return QStringLiteral("%1-%2-%3").arg(pad(y, 4), pad(m, 2), pad(d, 2));
}

QString TimeText(TDateTime value)
{
    checkRange(value);
    int h = 0, n = 0, s = 0, ms = 0;
    DecodeTime(value, h, n, s, ms);
    return QStringLiteral("%1:%2:%3.%4").arg(pad(h, 2), pad(n, 2), pad(s, 2), pad(ms, 3));
}

QString DateTimeText(TDateTime value)
{
    return DateText(value) + QLatin1Char(' ') + TimeText(value);
}

bool ParseDateTimeText(const QString &text, TDateTime &out)
{
    // Captures 1-3 hold an ISO year, month and day. Captures 4-6 hold a month/day/year date.
    // Captures 7-10 hold the optional hour, minute, second and fraction.
    static const QRegularExpression full(QStringLiteral(
        "^\\s*(?:(\\d{4})-(\\d{1,2})-(\\d{1,2})|(\\d{1,2})/(\\d{1,2})/(\\d{4}))"
        "(?:(?:[ T]|\\s+)(\\d{1,2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d+))?)?)?\\s*$"));
    static const QRegularExpression timeOnly(
        QStringLiteral("^\\s*(\\d{1,2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d+))?)?\\s*$"));
    auto dayPart = [](int h, int n, int s, double ms) { return ((h * 60.0 + n) * 60.0 + s) * 1000.0 + ms; };

    QRegularExpressionMatch m = full.match(text);
    if (m.hasMatch()) {
        int y, mo, d;
        if (!m.captured(1).isEmpty()) {
            y = m.captured(1).toInt();
            mo = m.captured(2).toInt();
            d = m.captured(3).toInt();
        } else {
            mo = m.captured(4).toInt();
            d = m.captured(5).toInt();
            y = m.captured(6).toInt();
        }
        TDateTime date = 0;
        // TryEncodeDate rejects impossible dates such as 2023-02-29 and years outside 1 to 9999.
        if (!TryEncodeDate(y, mo, d, date))
            return false;
        if (m.captured(7).isEmpty()) {
            out = date;
            return true;
        }
        // A missing seconds group gives an empty capture, whose toInt is 0.
        const int h = m.captured(7).toInt(), n = m.captured(8).toInt(), s = m.captured(9).toInt();
        if (h > 23 || n > 59 || s > 59)
            return false;
        const double ms = dayPart(h, n, s, fractionMs(m.captured(10)));
        // For dates before 1899-12-30, ComposeDateTime subtracts the time, matching how negative
        // values are decoded.
        out = ComposeDateTime(date, ms / MSecsPerDay);
        return true;
    }
    m = timeOnly.match(text);
    if (m.hasMatch()) {
        const int h = m.captured(1).toInt(), n = m.captured(2).toInt(), s = m.captured(3).toInt();
        // "24:00:00" is the end of a day, as the server writes it.
        if (h > 24 || n > 59 || s > 59 || (h == 24 && (n || s)))
            return false;
        // A time alone is a fraction of a day with date 0, so "06:00" gives 0.25 and "24:00:00"
        // gives 1.0.
        out = dayPart(h, n, s, fractionMs(m.captured(4))) / MSecsPerDay;
        return true;
    }
    return false;
}

TDateTime DateTimeFromText(const QString &text)
{
    TDateTime out = 0;
    if (!ParseDateTimeText(text, out))
        throw EConvertError::invalid(text, "date and time");
    return out;
}

TDateTime DateTimeFromTextOrDays(const QString &text)
{
    TDateTime out = 0;
    // The text forms are tried first, so "12:30" is read as a time and never reaches the number
    // check.
    if (ParseDateTimeText(text, out))
        return out;
    // Only plain decimal digits: "nan", "inf" and exponents are no day count.
    static const QRegularExpression number(QStringLiteral("^\\s*[-+]?(\\d+(\\.\\d*)?|\\.\\d+)\\s*$"));
    if (number.match(text).hasMatch()) {
        const double v = text.trimmed().toDouble();
        // A number outside the calendar range, such as "3000000", falls through to the error.
        if (IsDateTimeInRange(v))
            return v;
    }
    throw EConvertError::invalid(text, "date and time");
}
