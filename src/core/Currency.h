#pragma once
// Money held in fixed point: a 64-bit count of ten-thousandths.
// Sums of money are made in this type, never in binary floating point,
// so 0.1 + 0.2 is exactly 0.3 and totals match the practice system's.

#include <QString>
#include <QtGlobal>

#include <compare>

class Currency {
public:
    static constexpr qint64 Scale = 10000;

    constexpr Currency() = default;
    static constexpr Currency fromUnits(qint64 units) { return Currency(units); }

    // value * 10000 rounded to the nearest unit, ties to even.
    // Raises EConvertError for a value that is not finite or out of range.
    static Currency fromDouble(double value);

    // Plain decimal text: optional blanks, optional sign, digits with an
    // optional "." and fraction. Digits beyond the fourth decimal round to
    // the nearest unit, ties to even. Raises EConvertError on anything else.
    static Currency fromString(const QString &text);
    static bool tryFromString(const QString &text, Currency &out);

    constexpr qint64 units() const { return m_units; }
    double toDouble() const { return static_cast<double>(m_units) / Scale; }

    // Shortest text that reads back to the same amount: "216.5", "-2.35", "0".
    QString toString() const;
    // Fixed number of decimals (0 to 4), halves away from zero: toString(2) of 2.345 is "2.35".
    QString toString(int decimals) const;

    // Arithmetic raises an Exception on overflow instead of wrapping.
    Currency operator+(Currency other) const;
    Currency operator-(Currency other) const;
    Currency operator-() const;
    Currency &operator+=(Currency other) { return *this = *this + other; }
    Currency &operator-=(Currency other) { return *this = *this - other; }

    constexpr auto operator<=>(const Currency &) const = default;

private:
    constexpr explicit Currency(qint64 units) : m_units(units) {}
    qint64 m_units = 0;
};
