/*
 * Text helpers used by the import. Money is rounded to cents using integer ten-thousandths. Phone
 * numbers are stripped to digits and laid out by a format. Lower-case names get capitals, and code
 * keys keep only ASCII letters and digits. Name casing and letter tests walk the text by code
 * point through forEachCodePoint, so a surrogate pair is judged as one character. FormatPhone may
 * write DefaultAreaCode back into the formats it is given; with the one-argument form, that value
 * stays for later calls.
 */
#include "processing/CommonFunctions.h"

#include "core/TevixException.h"

#include <QStringView>

#include <limits>

namespace {

bool isAsciiLower(char32_t c)
{
    return c >= U'a' && c <= U'z';
}

// Calls f(codePoint, text of that code point) for each code point, so a
// letter outside the basic plane is judged as one character.
template <typename F>
void forEachCodePoint(const QString &text, F f)
{
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        // A high surrogate with no low surrogate after it, or a lone low surrogate, is passed on
        // as its own single unit.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            f(QChar::surrogateToUcs4(c, text[i + 1]), QStringView(text).mid(i, 2));
            i += 2;
        } else {
            f(char32_t(c.unicode()), QStringView(text).mid(i, 1));
            ++i;
        }
    }
}

} // namespace

Currency RoundToCents(double value)
{
    const Currency amount = Currency::fromDouble(value);
    // In ten-thousandths, amount * 100 + 0.5 cents is (units + 50) / 100 whole cents;
    // the sign is put back after rounding, so halves go away from zero.
    const qint64 units = amount.units();
    // The magnitude is taken in unsigned arithmetic, so even the most negative units value negates
    // without overflow. For -2.345, units is -23450, the magnitude is 23450, and (23450 + 50) /
    // 100 gives 235 cents. The result is -23500 units, which is -2.35.
    const quint64 magnitude = units < 0 ? quint64(0) - quint64(units) : quint64(units);
    const quint64 cents = (magnitude + 50) / 100;
    // This check ensures cents * 100 still fits a signed 64-bit value before it is converted back.
    if (cents > quint64(std::numeric_limits<qint64>::max()) / 100)
        throw Exception(QStringLiteral("Money amount out of range"));
    const qint64 result = qint64(cents * 100);
    return Currency::fromUnits(units < 0 ? -result : result);
}

QString PhoneDigits(const QString &text, int n)
{
    const qsizetype len = text.size();
    // For example, PhoneDigits("(555) 123-4567 x12", 14) strips the first 14 characters to
    // "5551234567" and keeps " x12" as it is.
    const qsizetype count = (n < 1 || n > len) ? len : n;
    QString out;
    out.reserve(len);
    for (qsizetype i = 0; i < count; ++i) {
        const QChar c = text[i];
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out += c;
    }
    out += QStringView(text).mid(count);
    return out;
}

QString FormatPhone(const QString &text, TInternationalFormats &formats)
{
    if (text.isEmpty())
        return text;
    bool hasLetter = false;
    forEachCodePoint(text, [&](char32_t c, QStringView) { hasLetter = hasLetter || QChar::isLetter(c); });
    if (hasLetter)
        return text;

    qsizetype n = text.size();
    // Only the first PhoneMaxDigits characters are stripped, so anything after them is carried
    // along in d and counted in L.
    if (formats.PhoneMaxDigits < n)
        n = formats.PhoneMaxDigits;
    const QString d = PhoneDigits(text, int(n));
    const qsizetype L = d.size();
    auto part = [&d](qsizetype from, qsizetype count = -1) { return d.mid(from, count); };

    switch (formats.PhoneFormat) {
    case pfUnitedKingdom:
        // First five digits, a space, then the rest.
        return part(0, 5) + QLatin1Char(' ') + part(5);
    case pfAustralian:
        // Only a number of exactly PhoneMaxDigits digits gets the bracketed two-digit area code;
        // any other length is split after four digits.
        if (L == formats.PhoneMaxDigits)
            return QLatin1Char('(') + part(0, 2) + QLatin1Char(')') + part(2, 4) + QLatin1Char('-') + part(6);
        return part(0, 4) + QLatin1Char('-') + part(4);
    default:
        if (L <= 3)
            return d;
        // A local number of four to seven digits borrows the default area code, which may be
        // empty, giving "() 555-1234".
        if (L <= 7)
            return QLatin1Char('(') + formats.DefaultAreaCode + QStringLiteral(") ") + part(0, 3)
                + QLatin1Char('-') + part(3, 4);
        // The first number of eight or more digits fixes the default area code for every later
        // short number using these formats.
        if (formats.DefaultAreaCode.isEmpty())
            formats.DefaultAreaCode = part(0, 3);
        QString out = QLatin1Char('(') + part(0, 3) + QStringLiteral(") ") + part(3, 3) + QLatin1Char('-')
            + part(6, 4);
        // Digits beyond ten follow after a space: "555123456789" gives "(555) 123-4567 89".
        if (L > 10)
            out += QLatin1Char(' ') + part(10);
        return out;
    }
}

QString FormatPhone(const QString &text)
{
    return FormatPhone(text, ProcessFormats());
}

QString NameCase(const QString &text)
{
    if (text.isEmpty())
        return text;
    bool hasUpper = false;
    forEachCodePoint(text, [&](char32_t c, QStringView) {
        hasUpper = hasUpper || QChar::category(c) == QChar::Letter_Uppercase;
    });
    if (hasUpper)
        return text;

    QString out;
    out.reserve(text.size());
    bool wordStart = true;
    forEachCodePoint(text, [&](char32_t c, QStringView piece) {
        if (QChar::isLetter(c) || QChar::isDigit(c)) {
            // Only a-z are capitalised at a word start; other letters and digits are copied as
            // they are but still end the word start.
            if (wordStart && isAsciiLower(c))
                out += QChar(char16_t(c - U'a' + U'A'));
            else
                out += piece;
            wordStart = false;
        } else {
            out += piece;
            // An apostrophe does not start a new word, so "o'brien" gives "O'brien", not
            // "O'Brien".
            if (c != U'\'')
                wordStart = true;
        }
    });
    return out;
}

QString CodeKey(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // This walks UTF-16 units, so every non-ASCII character, including accented letters, is
    // dropped.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 'a' && u <= 'z')
            out += QChar(u - 'a' + 'A');
        else if ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
            out += c;
    }
    return out;
}

QString EscapeSQLQuotes(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\''), QStringLiteral("''"));
    return out;
}
