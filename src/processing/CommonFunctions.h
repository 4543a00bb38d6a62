#pragma once
// Text routines of the import: money rounding, phone numbers, name case,
// code keys and SQL quoting. None of them touches a database.

#include "core/Currency.h"
#include "processing/InternationalFormats.h"

#include <QString>

// The value taken to four decimals (ties to even), then rounded to whole
// cents with halves away from zero: 2.345 -> 2.35, -2.345 -> -2.35, 1.005 -> 1.01.
Currency RoundToCents(double value);

// The first n characters of the text lose everything but the digits 0-9;
// the rest stays as it is. n below 1 or beyond the text means the whole text.
QString PhoneDigits(const QString &text, int n);

// A phone number laid out by formats.PhoneFormat. A text holding any letter
// comes back unchanged. May set formats.DefaultAreaCode (first North American
// number of eight or more digits).
QString FormatPhone(const QString &text, TInternationalFormats &formats);
// The same with the process-wide values (ProcessFormats()).
QString FormatPhone(const QString &text);

// Lower-case names get a capital at each word start: "mary-jane o'brien" ->
// "Mary-Jane O'brien". A text with any upper-case letter comes back as it is.
QString NameCase(const QString &text);

// Upper case, then only 0-9 and A-Z kept: "O'Brien-Smith 2" -> "OBRIENSMITH2".
QString CodeKey(const QString &text);

// Every apostrophe doubled, for a text literal inside SQL.
QString EscapeSQLQuotes(const QString &text);
