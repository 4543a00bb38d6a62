/*
 * Formats dates, times and money for display in the program's own notation, and holds the
 * process-wide locale-dependent settings. FormatDateTime splits a TDateTime into parts and passes
 * them to appendFormatted. That routine walks the format token by token, reading day and month
 * names and AM/PM texts from a TFormatSettings. TFormatSettings::FromLocale fills those settings
 * from a QLocale, translating Qt time formats through TimeFormatFromQt, and ForSubLanguage then
 * overrides the phone layout and some formatting for four territory numbers. ProcessFormats holds
 * one static instance that SetInternationalFormats replaces, and the overloads without settings
 * read it.
 */
#include "processing/InternationalFormats.h"

#include "core/Currency.h"

#include <QtGlobal>

namespace {

// A pos at or past the end gives an empty view, so the result is false for any non-empty token.
bool startsWithNoCase(const QString &text, qsizetype pos, QLatin1StringView token)
{
    return QStringView(text).mid(pos).startsWith(token, Qt::CaseInsensitive);
}

// The format holds an am/pm token outside quotes: hours use the 12-hour clock.
bool usesTwelveHourClock(const QString &format)
{
    // Holds the open quote character while inside literal text, null outside, so "hh 'am/pm'"
    // stays on the 24-hour clock.
    QChar quote;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
        } else if (startsWithNoCase(format, i, QLatin1StringView("am/pm"))
                   || startsWithNoCase(format, i, QLatin1StringView("a/p"))
                   || startsWithNoCase(format, i, QLatin1StringView("ampm"))) {
            return true;
        }
    }
    return false;
}

QString twoDigits(int n)
{
    // Pads to at least two digits but never cuts: 5 gives "05", 123 stays "123".
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}

struct Parts {
    // dayOfWeek follows Qt's numbering (1 Monday to 7 Sunday), as QLocale::dayName expects.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0, dayOfWeek = 1;
};

// depth counts nested t/tt expansions; the top-level call passes 0.
void appendFormatted(QString &out, const QString &format, const Parts &p, const TFormatSettings &fs, int depth)
{
    // Decided once for the whole format, so an "hh" written before the am/pm token is already on
    // the 12-hour clock.
    const bool twelve = usesTwelveHourClock(format);
    // The last date or time letter emitted; literals, am/pm tokens and other characters leave it
    // unchanged, so in "h:mm" the colon does not stop "mm" from meaning minutes.
    QChar lastToken;
    qsizetype i = 0;
    const qsizetype n = format.size();
    // Counts the characters from i that equal c in any case: at the start of "dDd-" it gives 3.
    auto runOf = [&](QChar c) {
        qsizetype k = i;
        while (k < n && format[k].toLower() == c)
            ++k;
        return k - i;
    };
    while (i < n) {
        const QChar c = format[i];
        const QChar lc = c.toLower();
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // An unclosed quote makes the rest of the format literal text.
            qsizetype end = format.indexOf(c, i + 1);
            if (end < 0)
                end = n;
            out += QStringView(format).mid(i + 1, end - i - 1);
            // Skips the closing quote; when unclosed, i passes n and the loop ends.
            i = end + 1;
            continue;
        }
        if (lc == QLatin1Char('a')) {
            if (startsWithNoCase(format, i, QLatin1StringView("am/pm"))) {
                // Copies the letters as written: characters 0-1 or 3-4 of the token, so "AM/PM" at
                // hour 15 gives "PM".
                out += format.mid(p.hour >= 12 ? i + 3 : i, 2);
                i += 5;
            } else if (startsWithNoCase(format, i, QLatin1StringView("a/p"))) {
                // "a/p" copies its first or third character, so "A/P" at hour 9 gives "A".
                out += format[p.hour >= 12 ? i + 2 : i];
                i += 3;
            } else if (startsWithNoCase(format, i, QLatin1StringView("ampm"))) {
                out += p.hour >= 12 ? fs.TimePMString : fs.TimeAMString;
                i += 4;
            } else {
                out += c;
                ++i;
            }
            continue;
        }
        const qsizetype run = runOf(lc);
        qsizetype used = 1;
        if (lc == QLatin1Char('d')) {
            // Runs longer than four take four, and the rest start a new token: "ddddd" gives the
            // long day name, then the day number.
            used = qMin<qsizetype>(run, 4);
            if (used == 1)
                out += QString::number(p.day);
            else if (used == 2)
                out += twoDigits(p.day);
            else
                out += fs.Locale.dayName(p.dayOfWeek, used == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
        } else if (lc == QLatin1Char('m')) {
            used = qMin<qsizetype>(run, 4);
            if (lastToken == QLatin1Char('h')) {
                // After an hour, "m" means minutes and takes at most two letters.
                used = qMin<qsizetype>(run, 2);
                out += used == 1 ? QString::number(p.minute) : twoDigits(p.minute);
            } else if (used == 1) {
                out += QString::number(p.month);
            } else if (used == 2) {
                out += twoDigits(p.month);
            } else {
                out += fs.Locale.monthName(p.month, used == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
            }
        } else if (lc == QLatin1Char('y')) {
            // The whole run is used: one or two letters give year % 100 in two digits (2024 gives
            // "24"), three or more give four padded digits (year 5 gives "0005").
            used = run;
            out += used <= 2 ? twoDigits(p.year % 100) : QString::number(p.year).rightJustified(4, QLatin1Char('0'));
        } else if (lc == QLatin1Char('h')) {
            used = qMin<qsizetype>(run, 2);
            int h = p.hour;
            // On the 12-hour clock, 0 becomes 12 and 13 becomes 1, while 12 stays 12.
            if (twelve) {
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            out += used == 1 ? QString::number(h) : twoDigits(h);
        } else if (lc == QLatin1Char('n')) {
            used = qMin<qsizetype>(run, 2);
            out += used == 1 ? QString::number(p.minute) : twoDigits(p.minute);
        } else if (lc == QLatin1Char('s')) {
            used = qMin<qsizetype>(run, 2);
            out += used == 1 ? QString::number(p.second) : twoDigits(p.second);
        } else if (lc == QLatin1Char('z')) {
            // Three or more letters take three and pad to three digits (7 gives "007"); shorter
            // runs take one letter at a time.
            used = run >= 3 ? 3 : 1;
            out += used == 1 ? QString::number(p.msec) : QString::number(p.msec).rightJustified(3, QLatin1Char('0'));
        } else if (lc == QLatin1Char('t')) {
            // The expanded format's own am/pm token decides its clock, because the nested call
            // checks it anew; expansions nested deeper than two give nothing.
            used = qMin<qsizetype>(run, 2);
            // A time format naming itself must not recurse without end.
            if (depth < 2)
                appendFormatted(out, used == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, fs, depth + 1);
        } else {
            // Unlisted letters pass through as well and do not change lastToken.
            out += c;
            ++i;
            continue;
        }
        lastToken = lc;
        i += used;
    }
}

QLocale localeFromName(QString name)
{
    // "en_US.UTF-8@euro" -> "en_US"
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] == QLatin1Char('.') || name[i] == QLatin1Char('@')) {
            name.truncate(i);
            break;
        }
    }
    // A name that is empty once its suffix is gone, such as ".UTF-8", falls to the C locale like
    // "C" and "POSIX".
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return QLocale::c();
    return QLocale(name);
}

} // namespace

TFormatSettings TFormatSettings::FromLocale(const QLocale &locale)
{
    TFormatSettings fs;
    fs.Locale = locale;
    fs.TimeAMString = locale.amText();
    fs.TimePMString = locale.pmText();
    fs.ShortTimeFormat = TimeFormatFromQt(locale.timeFormat(QLocale::ShortFormat));
    fs.LongTimeFormat = TimeFormatFromQt(locale.timeFormat(QLocale::LongFormat));
    // false leaves negative amounts to the locale's toCurrencyString.
    fs.NegativeMoneyMinusFirst = false;
    return fs;
}

TInternationalFormats TInternationalFormats::ForSubLanguage(int subLanguage, const QLocale &locale)
{
    TInternationalFormats f;
    f.FormatSettings = TFormatSettings::FromLocale(locale);
    // Lower-case texts apply to every sub-language, including the default case.
    f.FormatSettings.TimeAMString = QStringLiteral("am");
    f.FormatSettings.TimePMString = QStringLiteral("pm");
    switch (subLanguage) {
    case 1: // United States
    case 4: // Canada
        f.PhoneFormat = pfNorthAmerican;
        f.PhoneMaxDigits = 10;
        break;
    case 2: // United Kingdom
        f.PhoneFormat = pfUnitedKingdom;
        f.PhoneMaxDigits = 11;
        break;
    case 3: // Australia
        f.PhoneFormat = pfAustralian;
        f.PhoneMaxDigits = 10;
        break;
    // Returns before the overrides below, so unknown numbers keep the locale's time format, layout
    // 0 and no digit limit.
    default:
        // North American layout, every character of the text cleaned.
        f.SubLanguage = 0;
        return f;
    }
    f.SubLanguage = subLanguage;
    // "am/pm" prints the letters written in the format, not TimeAMString, and it puts the hour on
    // the 12-hour clock.
    f.FormatSettings.ShortTimeFormat = QStringLiteral("h:mm am/pm");
    // Minus first for the United States, Australia and Canada; the United Kingdom keeps the
    // locale's form.
    f.FormatSettings.NegativeMoneyMinusFirst = subLanguage != 2;
    return f;
}

TInternationalFormats TInternationalFormats::ForLocale(const QLocale &locale)
{
    return ForSubLanguage(SubLanguageOfTerritory(locale.territory()), locale);
}

int SubLanguageOfTerritory(QLocale::Territory territory)
{
    switch (territory) {
    case QLocale::UnitedStates:
        return 1;
    case QLocale::UnitedKingdom:
        return 2;
    case QLocale::Australia:
        return 3;
    case QLocale::Canada:
        return 4;
    default:
        return 0;
    }
}

QLocale StartupLocale()
{
    // The first non-empty variable wins, even when it names a locale QLocale does not know.
    for (const char *var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(var);
        if (!value.isEmpty())
            return localeFromName(value);
    }
    return QLocale::system();
}

// Walks runs of equal characters: "h:mm AP" becomes "h:nn ampm", and "HH:mm:ss t" becomes
// "hh:nn:ss" once the trailing space is trimmed.
QString TimeFormatFromQt(const QString &qtFormat)
{
    QString out;
    const qsizetype n = qtFormat.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = qtFormat[i];
        qsizetype run = 1;
        // Case-sensitive, so in "Ap" the run is 1; the am/pm case below widens it.
        while (i + run < n && qtFormat[i + run] == c)
            ++run;
        if (c == QLatin1Char('\'')) {
            if (run >= 2) { // '' is a literal apostrophe
                out += QStringLiteral("\"'\"");
                i += 2;
                continue;
            }
            qsizetype end = qtFormat.indexOf(QLatin1Char('\''), i + 1);
            if (end < 0)
                end = n;
            out += QLatin1Char('"') + qtFormat.mid(i + 1, end - i - 1) + QLatin1Char('"');
            i = end + 1;
            continue;
        }
        switch (c.unicode()) {
        case 'h':
        case 'H':
            out += run >= 2 ? QStringLiteral("hh") : QStringLiteral("h");
            break;
        case 'm':
            // Qt's "m" is minutes; "n" keeps it from reading as a month in our notation.
            out += run >= 2 ? QStringLiteral("nn") : QStringLiteral("n");
            break;
        case 's':
            out += run >= 2 ? QStringLiteral("ss") : QStringLiteral("s");
            break;
        case 'z':
            // A run of two takes both letters but writes one "z".
            out += run >= 3 ? QStringLiteral("zzz") : QStringLiteral("z");
            break;
        case 'a':
        case 'A':
            // Qt's AP/ap becomes the settings' AM/PM texts, so FromLocale's amText/pmText are the
            // ones shown.
            out += QStringLiteral("ampm");
            // "AP" and "ap" are one token.
            if (i + 1 < n && qtFormat[i + 1].toLower() == QLatin1Char('p'))
                run = 2;
            else
                run = 1;
            break;
        case 't':
            // Dropping the zone can leave a trailing space, which trimmed() removes.
            break; // time zone: not shown
        default:
            // Letters that mean something in our notation are quoted.
            if (c.isLetter())
                out += QLatin1Char('"') + QString(run, c) + QLatin1Char('"');
            else
                out += QString(run, c);
            break;
        }
        i += run;
    }
    return out.trimmed();
}

TInternationalFormats &ProcessFormats()
{
    // Built on the first call only; SubLanguage, layout and area code keep their defaults.
    static TInternationalFormats formats = [] {
        TInternationalFormats f;
        f.FormatSettings = TFormatSettings::FromLocale(StartupLocale());
        return f;
    }();
    return formats;
}

void SetInternationalFormats()
{
    static bool done = false;
    // Only the first call reads the start-up locale.
    if (done)
        return;
    done = true;
    SetInternationalFormats(StartupLocale());
}

void SetInternationalFormats(const QLocale &locale)
{
    // Replaces every field, so a remembered DefaultAreaCode is emptied.
    ProcessFormats() = TInternationalFormats::ForLocale(locale);
}

QString FormatDateTime(const QString &format, TDateTime value, const TFormatSettings &settings)
{
    Parts p;
    DecodeDateTime(value, p.year, p.month, p.day, p.hour, p.minute, p.second, p.msec);
    // QDate numbers the week 1 Monday to 7 Sunday, the range dayName takes.
    p.dayOfWeek = QDate(p.year, p.month, p.day).dayOfWeek();
    QString out;
    appendFormatted(out, format, p, settings, 0);
    return out;
}

QString FormatDateTime(const QString &format, TDateTime value)
{
    return FormatDateTime(format, value, ProcessFormats().FormatSettings);
}

QString FormatMoney(Currency amount, const TFormatSettings &settings)
{
    const QLocale &l = settings.Locale;
    // Rounded to cents in fixed point, halves away from zero: the double
    // nearest 1.005 lies below the half and would show as 1.00.
    const qint64 units = amount.units();
    // Negated in unsigned arithmetic, so even the smallest qint64 has a magnitude.
    const quint64 magnitude = units < 0 ? quint64(0) - quint64(units) : quint64(units);
    // For example, units -12350 give magnitude 12350 and 124 cents, shown as the negative of 1.24.
    const quint64 cents = magnitude / 100 + (magnitude % 100 >= 50 ? 1 : 0);
    const double value = double(cents) / 100;
    // An amount that rounds to zero cents shows without a minus.
    const bool negative = units < 0 && cents != 0;
    if (negative && settings.NegativeMoneyMinusFirst)
        return QLatin1Char('-') + l.currencySymbol() + l.toString(value, 'f', 2);
    return l.toCurrencyString(negative ? -value : value, l.currencySymbol(), 2);
}

QString FormatMoney(Currency amount)
{
    return FormatMoney(amount, ProcessFormats().FormatSettings);
}
