/*
 * Fixed-point money over a signed 64-bit count of ten-thousandths. Amounts come in from doubles,
 * rounded ties to even, or from decimal text, which is parsed digit by digit and never through a
 * double. They are combined by overflow-checked addition and subtraction. They go out through
 * formatUnits, which rounds halves away from zero.
 */
#include "core/Currency.h"

#include "core/TevixException.h"

#include <cmath>
#include <limits>

namespace {
// This is 2^63 and is exactly representable as a double, so the qint64 range is [-TwoTo63,
// TwoTo63).
constexpr double TwoTo63 = 9223372036854775808.0;

Exception overflow()
{
    return Exception(QStringLiteral("Money amount out of range"));
}

EConvertError notMoney(const QString &text)
{
    return EConvertError::invalid(text, "money amount");
}

// Magnitude of the amount without the sign; safe for the most negative amount.
quint64 magnitude(qint64 units)
{
    // Negating in unsigned arithmetic turns the most negative amount into 2^63 instead of
    // overflowing a signed negation.
    return units < 0 ? quint64(0) - quint64(units) : quint64(units);
}

QString formatUnits(qint64 units, int decimals)
{
    static const quint64 pow10[] = {1, 10, 100, 1000, 10000};
    // decimals must be 0 to 4. With 2 the divisor is 100, so 23450 units (2.345) leave remainder
    // 50; 50 * 2 >= 100 rounds up to 235, giving "2.35".
    const quint64 divisor = pow10[4 - decimals];
    quint64 a = magnitude(units);
    // Halves away from zero, without overflowing near the top of the range.
    quint64 scaled = a / divisor + ((a % divisor) * 2 >= divisor && divisor > 1 ? 1 : 0);
    const quint64 whole = scaled / pow10[decimals];
    const quint64 frac = scaled % pow10[decimals];
    QString s;
    // No sign is written when the rounded value is zero, so -0.004 at two decimals reads "0.00".
    if (units < 0 && scaled != 0)
        s += QLatin1Char('-');
    s += QString::number(whole);
    if (decimals > 0)
        s += QLatin1Char('.') + QString::number(frac).rightJustified(decimals, QLatin1Char('0'));
    return s;
}
} // namespace

Currency Currency::fromDouble(double value)
{
    if (!std::isfinite(value))
        throw EConvertError(QStringLiteral("Invalid money amount"));
    // nearbyint follows the default rounding mode: to nearest, ties to even.
    const double r = std::nearbyint(value * Scale);
    // The bounds are checked on the rounded double before the cast, because converting an
    // out-of-range double to qint64 is undefined.
    if (r < -TwoTo63 || r >= TwoTo63)
        throw overflow();
    return Currency(static_cast<qint64>(r));
}

bool Currency::tryFromString(const QString &text, Currency &out)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    // Accumulate the magnitude in units; the limit allows the most negative amount.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    quint64 whole = 0;
    int digits = 0;
    for (; i < t.size() && t[i].isDigit() && t[i].unicode() < 128; ++i, ++digits) {
        whole = whole * 10 + quint64(t[i].unicode() - '0');
        if (whole > limit / Scale)
            return false;
    }
    quint64 frac = 0;
    int fracDigits = 0;
    bool roundUpHalf = false; // first dropped digit is 5
    bool dropped = false;     // any dropped digit after it is non-zero, or first dropped digit > 5
    bool firstDropped = true;
    if (i < t.size() && t[i] == QLatin1Char('.')) {
        for (++i; i < t.size() && t[i].isDigit() && t[i].unicode() < 128; ++i, ++digits) {
            const int d = t[i].unicode() - '0';
            if (fracDigits < 4) {
                frac = frac * 10 + quint64(d);
                ++fracDigits;
            } else if (firstDropped) {
                firstDropped = false;
                roundUpHalf = d == 5;
                dropped = d > 5;
            } else if (d != 0 && roundUpHalf) {
                dropped = true;
            }
        }
    }
    // digits counts both whole and fraction digits, so ".5" and "5." parse while "", "-" and "."
    // fail. Any character left over also fails.
    if (digits == 0 || i != t.size())
        return false;
    while (fracDigits < 4) {
        frac *= 10;
        ++fracDigits;
    }
    quint64 units = whole * Scale + frac;
    // Ties go to even: "1.23445" keeps 12344 units, while "1.23455" gives 12345, which is odd and
    // becomes 12346. A non-zero digit after a dropped 5 always rounds up.
    if (dropped || (roundUpHalf && (units & 1)))
        ++units;
    if (units > limit)
        return false;
    out = Currency(negative ? qint64(quint64(0) - units) : qint64(units));
    return true;
}

Currency Currency::fromString(const QString &text)
{
    Currency c;
    if (!tryFromString(text, c))
        throw notMoney(text);
    return c;
}

QString Currency::toString() const
{
    // Four decimals need no rounding because the divisor is 1. Trailing zeros and a bare point are
    // then stripped: 2165000 units give "216.5000", then "216.5"; zero gives "0".
    QString s = formatUnits(m_units, 4);
    if (s.contains(QLatin1Char('.'))) {
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(QLatin1Char('.')))
            s.chop(1);
    }
    return s;
}

QString Currency::toString(int decimals) const
{
    // Decimals outside 0 to 4 are clamped, so toString(6) equals toString(4).
    return formatUnits(m_units, qBound(0, decimals, 4));
}

Currency Currency::operator+(Currency other) const
{
    qint64 r = 0;
    if (__builtin_add_overflow(m_units, other.m_units, &r))
        throw overflow();
    return Currency(r);
}

Currency Currency::operator-(Currency other) const
{
    qint64 r = 0;
    if (__builtin_sub_overflow(m_units, other.m_units, &r))
        throw overflow();
    return Currency(r);
}

Currency Currency::operator-() const
{
    // Subtracting from zero makes negating the most negative amount raise overflow like any other
    // arithmetic.
    return Currency() - *this;
}
