#pragma once
// Phone layout and process-wide display formatting, chosen once at start
// from the locale. Everything the formatting routines need lives in plain
// objects of ours, so tests build them fresh and nothing depends on the OS
// locale after start-up.

#include "core/TevixDateTime.h"

#include <QLocale>
#include <QString>

class Currency;

// Phone layouts (TInternationalFormats::PhoneFormat).
constexpr int pfNorthAmerican = 0;
constexpr int pfUnitedKingdom = 1;
constexpr int pfAustralian = 2;

// Display formatting of times and money. Time formats use the notation of
// FormatDateTime below ("h:mm am/pm", "mm/dd/yyyy   h:nn am/pm").
struct TFormatSettings {
    QLocale Locale = QLocale::c();
    QString TimeAMString = QStringLiteral("AM");
    QString TimePMString = QStringLiteral("PM");
    QString ShortTimeFormat = QStringLiteral("hh:nn");
    QString LongTimeFormat = QStringLiteral("hh:nn:ss");
    // true: a negative amount shows as minus, currency symbol, amount ("-$1.50");
    // false: as the locale shows it.
    bool NegativeMoneyMinusFirst = false;

    // Everything as the locale gives it.
    static TFormatSettings FromLocale(const QLocale &locale);
};

// The locale-dependent values the import reads: the phone layout, the area
// code remembered for short numbers, and the display formatting.
struct TInternationalFormats {
    // Windows-style sub-language number the values were chosen from:
    // 1 United States, 2 United Kingdom, 3 Australia, 4 Canada, 0 any other.
    int SubLanguage = 0;
    int PhoneFormat = pfNorthAmerican;
    // How many leading characters of a phone text are cleaned to digits
    // (0: the whole text); also the full length of an Australian number.
    int PhoneMaxDigits = 0;
    // Area code of numbers given without one; taken from the first North
    // American number of eight or more digits that FormatPhone lays out.
    QString DefaultAreaCode;
    TFormatSettings FormatSettings;

    // The values for a sub-language number, formatting based on the locale.
    static TInternationalFormats ForSubLanguage(int subLanguage, const QLocale &locale = QLocale::c());
    // The values for a locale, by its territory.
    static TInternationalFormats ForLocale(const QLocale &locale);
};

// United States 1, United Kingdom 2, Australia 3, Canada 4, any other 0.
int SubLanguageOfTerritory(QLocale::Territory territory);

// The locale the program starts in: the first of LC_ALL, LC_MESSAGES and
// LANG that is set, else Qt's system locale. "C" and "POSIX" have no territory.
QLocale StartupLocale();

// Translates a Qt time format ("h:mm AP", "HH:mm:ss t") into FormatDateTime notation.
QString TimeFormatFromQt(const QString &qtFormat);

// The process-wide values. Until SetInternationalFormats runs: layout 0,
// no digit limit, formatting as the start-up locale gives it.
TInternationalFormats &ProcessFormats();

// Once at program start, before any window: fills ProcessFormats() from
// StartupLocale(). Later calls change nothing.
void SetInternationalFormats();
// Sets the process-wide values from a given locale (start-up and tests).
void SetInternationalFormats(const QLocale &locale);

// Date and time text in the system's format notation (letters in any case):
//   d dd ddd dddd   day, day with zero, short and long day name
//   m mm mmm mmmm   month, month with zero, short and long month name
//                   (m right after an hour means minutes)
//   yy yyyy         year in two or four digits
//   h hh            hour (12-hour clock when the format holds am/pm, a/p or ampm)
//   n nn s ss z zzz minutes, seconds, milliseconds
//   t tt            the short and the long time format
//   am/pm a/p       "am"/"pm" or "a"/"p" in the letter case written
//   ampm            the settings' AM and PM texts
//   '...' "..."     literal text; any other character stands for itself
QString FormatDateTime(const QString &format, TDateTime value, const TFormatSettings &settings);
QString FormatDateTime(const QString &format, TDateTime value);

// Money with the currency symbol and two decimals, negative amounts as the settings say.
QString FormatMoney(Currency amount, const TFormatSettings &settings);
QString FormatMoney(Currency amount);
