// Locale-free conversions shared by every layer.
#include "core/Convert.h"

#include "core/TevixException.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

bool IsNumeric(const QString &s, int n)
{
    if (s.isEmpty())
        return false;
    // n outside 1 to the length means the whole string is checked; otherwise only its first n
    // characters are.
    if (n < 1 || n > s.size())
        n = static_cast<int>(s.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = s.at(i);
        // Unicode digits pass, and so does any number of dots: "1.2.3" is numeric, while "12a" is
        // not.
        if (c != u'.' && !c.isDigit())
            return false;
    }
    return true;
}

QString UpperCaseAZ(const QString &s)
{
    const auto lower = [](QChar c) { return c.unicode() >= u'a' && c.unicode() <= u'z'; };
    // A string with no ASCII lower-case letter is returned as it is. Letters outside a to z, such
    // as "é", are never changed.
    if (std::none_of(s.begin(), s.end(), lower))
        return s;
    QString r = s;
    for (QChar &c : r) {
        const char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z')
            c = QChar(static_cast<char16_t>(u - 32));
    }
    return r;
}

// ---------------------------------------------------------------------------
// Conversions

bool TryStrToInt(const QString &s, qint32 &value)
{
    const qsizetype n = s.size();
    qsizetype i = 0;
    // Only blanks before the number are skipped; any other character, a trailing blank included,
    // fails.
    while (i < n && s.at(i) == u' ')
        ++i;
    bool negative = false;
    if (i < n && (s.at(i) == u'-' || s.at(i) == u'+')) {
        negative = s.at(i) == u'-';
        ++i;
    }
    bool hex = false;
    // Hex may be marked by "$", "x" or "0x", after an optional sign. "0" alone is decimal, because
    // "0x" needs a character after the zero.
    if (i < n && s.at(i) == u'$') {
        hex = true;
        ++i;
    } else if (i < n && (s.at(i) == u'x' || s.at(i) == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && s.at(i) == u'0' && (s.at(i + 1) == u'x' || s.at(i + 1) == u'X')) {
        hex = true;
        i += 2;
    }
    // A sign or prefix with no digits after it, as in "-" or "$", fails.
    if (i >= n)
        return false;
    quint64 acc = 0;
    for (; i < n; ++i) {
        const char16_t c = s.at(i).unicode();
        int d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            return false;
        acc = acc * (hex ? 16 : 10) + static_cast<quint64>(d);
        // Checked after each digit so the accumulator can never wrap its 64 bits; anything over 32
        // bits fails.
        if (acc > 0xFFFFFFFFull)
            return false;
    }
    if (hex) {
        // Hexadecimal text covers the full 32 bits, as the platform reads it.
        qint32 v = static_cast<qint32>(static_cast<quint32>(acc));
        // Hex reads as the raw 32-bit pattern, so "$FFFFFFFF" gives -1, and a minus sign takes the
        // two's complement of that pattern.
        value = negative ? static_cast<qint32>(0u - static_cast<quint32>(v)) : v;
        return true;
    }
    if (negative) {
        // The negative limit is one larger: "-2147483648" is read, while "2147483648" fails.
        if (acc > 2147483648ull)
            return false;
        value = static_cast<qint32>(-static_cast<qint64>(acc));
    } else {
        if (acc > 2147483647ull)
            return false;
        value = static_cast<qint32>(acc);
    }
    return true;
}

qint32 StrToInt(const QString &s)
{
    qint32 v = 0;
    if (!TryStrToInt(s, v))
        throw EConvertError::invalid(s, "integer value");
    return v;
}

bool TryStrToFloat(const QString &s, double &value)
{
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n && s.at(i) == u' ')
        ++i;
    QByteArray buf;
    buf.reserve(n + 1);
    // Only a minus sign is copied into the buffer; a plus sign is skipped.
    if (i < n && s.at(i) == u'-')
        buf.append('-');
    if (i < n && (s.at(i) == u'-' || s.at(i) == u'+'))
        ++i;
    int digits = 0;
    while (i < n && s.at(i) >= u'0' && s.at(i) <= u'9') {
        buf.append(static_cast<char>(s.at(i++).unicode()));
        ++digits;
    }
    if (i < n && s.at(i) == u'.') {
        buf.append('.');
        ++i;
        while (i < n && s.at(i) >= u'0' && s.at(i) <= u'9') {
            buf.append(static_cast<char>(s.at(i++).unicode()));
            ++digits;
        }
    }
    // At least one mantissa digit is needed, before or after the point: ".5" and "5." are read,
    // while "." and "e5" fail.
    if (digits == 0)
        return false;
    if (i < n && (s.at(i) == u'e' || s.at(i) == u'E')) {
        buf.append('e');
        ++i;
        if (i < n && s.at(i) == u'-')
            buf.append('-');
        if (i < n && (s.at(i) == u'-' || s.at(i) == u'+'))
            ++i;
        int expDigits = 0;
        while (i < n && s.at(i) >= u'0' && s.at(i) <= u'9') {
            buf.append(static_cast<char>(s.at(i++).unicode()));
            ++expDigits;
        }
        // An exponent marker needs digits after it, so "1e" and "1e+" fail.
        if (expDigits == 0)
            return false;
    }
    while (i < n && s.at(i) == u' ')
        ++i;
    // Trailing blanks are allowed, but nothing else may follow the number.
    if (i != n)
        return false;
    // from_chars ignores the C locale, so "." is the separator everywhere.
    double v = 0;
    const char *first = buf.constData();
    const char *last = first + buf.size();
    const auto res = std::from_chars(first, last, v, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is not a number of this type.
        bool nonZeroMantissa = false;
        for (const char *p = first; p < last && *p != 'e'; ++p)
            if (*p >= '1' && *p <= '9')
                nonZeroMantissa = true;
        const char *e = std::find(first, last, 'e');
        const bool negativeExp = e != last && e + 1 < last && e[1] == '-';
        // Example: "1e-400" is read as 0, while "1e400" fails because its exponent is not
        // negative.
        if (nonZeroMantissa && !negativeExp)
            return false;
        value = 0;
        return true;
    }
    // Inf and NaN words never reach the buffer, so every accepted value is finite.
    if (res.ec != std::errc() || res.ptr != last || std::isinf(v))
        return false;
    value = v;
    return true;
}

double StrToFloat(const QString &s)
{
    double v = 0;
    if (!TryStrToFloat(s, v))
        throw EConvertError::invalid(s, "floating point value");
    return v;
}

QString FloatToStr(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // Negative zero also compares equal to 0 and gives "0".
    if (value == 0)
        return QStringLiteral("0");
    // 15 significant digits: d.dddddddddddddde[+-]xx (to_chars ignores the C locale).
    char buf[64];
    // Fourteen decimals in scientific form give 15 significant digits; the last byte is kept for
    // the terminator.
    const auto res = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::scientific, 14);
    *res.ptr = '\0';
    const char *p = buf;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    QByteArray digits;
    digits.append(*p++);
    if (*p == '.')
        ++p;
    while (*p >= '0' && *p <= '9')
        digits.append(*p++);
    const int exp10 = (*p == 'e' || *p == 'E') ? std::atoi(p + 1) : 0;
    // Example: 123.45 gives "1.23450000000000e+02": the digits become "12345" after trailing zeros
    // are dropped, and the exponent is 2.
    while (digits.size() > 1 && digits.endsWith('0'))
        digits.chop(1);
    // Digits before the decimal point, as the platform counts them.
    const int pointPos = exp10 + 1;
    QByteArray out;
    if (negative)
        out.append('-');
    // More than 15 digits before the point, or a value below 0.0001, switches to exponent form:
    // 1e20 gives "1E20", 0.00001 gives "1E-5".
    if (pointPos > 15 || pointPos < -3) {
        out.append(digits.at(0));
        if (digits.size() > 1) {
            out.append('.');
            out.append(digits.mid(1));
        }
        out.append('E');
        out.append(QByteArray::number(exp10));
    } else if (pointPos <= 0) {
        out.append("0.");
        out.append(QByteArray(-pointPos, '0'));
        out.append(digits);
    } else if (digits.size() <= pointPos) {
        out.append(digits);
        out.append(QByteArray(pointPos - digits.size(), '0'));
    } else {
        out.append(digits.left(pointPos));
        out.append('.');
        out.append(digits.mid(pointPos));
    }
    return QString::fromLatin1(out);
}
