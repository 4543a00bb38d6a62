#pragma once
// The one text form of dates and times used by the databases and the option
// stores: "yyyy-mm-dd hh:mm:ss.zzz" written, and read back from that form, a
// date alone, "MM/dd/yyyy" dates, a time alone, or (where a caller allows
// it) a day count. Plain arithmetic on wall-clock fields: no time zone, no
// daylight-saving gap.

#include "core/TevixDateTime.h"

#include <QString>

// The values a TDateTime may hold: 0001-01-01 to 9999-12-31 23:59:59.999.
// Anything else (NaN, infinities, 1e20) has no calendar date.
bool IsDateTimeInRange(double value);

// Texts as the databases write them.
QString DateText(TDateTime value);     // "2024-03-05"
QString TimeText(TDateTime value);     // "13:45:12.345"
QString DateTimeText(TDateTime value); // "2024-03-05 13:45:12.345"

// Reads a date, a date and time ('T' or blanks between; seconds and any
// number of fraction digits optional) or a time alone. False when the text
// is not a real date or time.
bool ParseDateTimeText(const QString &text, TDateTime &out);
// The same, raising EConvertError "'<text>' is not a valid date and time".
TDateTime DateTimeFromText(const QString &text);
// As DateTimeFromText, but a plain number is taken as a day count when it
// lies inside the calendar range ("45000.5").
TDateTime DateTimeFromTextOrDays(const QString &text);
