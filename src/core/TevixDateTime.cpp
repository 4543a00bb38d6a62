/*
 * Calendar arithmetic for TDateTime, a double counting days from 1899-12-30 with the time of day
 * as its fraction. Encoding counts Gregorian days from 0001-01-01 and shifts them by DateDelta.
 * Decoding first rounds to whole milliseconds in splitValue, then splits the days on 400-, 100-,
 * 4- and 1-year cycles. Before the base, only the whole days carry the sign, a rule
 * ComposeDateTime and splitValue share.
 */
#include "core/TevixDateTime.h"

#include "core/Clock.h"
#include "core/TevixException.h"

#include <cmath>

namespace {
// Days from 0001-01-01 (day 1) to 1899-12-30.
constexpr qint64 DateDelta = 693594;

qint64 daysBeforeYear(int year)
{
    const qint64 y = year - 1;
    // Applies the Gregorian leap rule. For 1900 this is 1899*365 + 474 - 18 + 4 = 693595.
    return y * 365 + y / 4 - y / 100 + y / 400;
}

// Milliseconds since 1899-12-30 00:00, rounded, with the sign handling of
// negative values (whole days carry the sign, the time of day does not).
void splitValue(TDateTime value, qint64 &days, qint64 &msecOfDay)
{
    // For example, -1.25 gives total -108000000, days -1 after truncation and msecOfDay 21600000,
    // which is 1899-12-29 06:00.
    const qint64 total = std::llround(value * MSecsPerDay);
    days = total / MSecsPerDay; // truncates toward zero
    msecOfDay = std::llabs(total) % MSecsPerDay;
}
} // namespace

bool IsLeapYear(int year)
{
    return (year % 4 == 0) && ((year % 100 != 0) || (year % 400 == 0));
}

int DaysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return (month == 2 && IsLeapYear(year)) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime &out)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    qint64 n = daysBeforeYear(year);
    for (int m = 1; m < month; ++m)
        n += DaysInMonth(year, m);
    n += day; // day number counting 0001-01-01 as 1
    // 1899-12-30 is day 693594 and encodes to 0, while 1900-01-01 is day 693596 and encodes to 2.
    out = static_cast<double>(n - DateDelta);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime &out)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
        return false;
    out = (static_cast<double>(hour) * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / MSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime r = 0;
    if (!TryEncodeDate(year, month, day, r))
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return r;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec)
{
    TDateTime r = 0;
    if (!TryEncodeTime(hour, minute, second, msec, r))
        throw EConvertError(QStringLiteral("Invalid argument to time encode"));
    return r;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time)
{
    // A negative date counts back from the base while its time still runs forward, so the time is
    // subtracted: ComposeDateTime(-1, 0.25) is -1.25.
    return date < 0 ? date - time : date + time;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec)
{
    return ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour, minute, second, msec));
}

void DecodeDate(TDateTime value, int &year, int &month, int &day)
{
    qint64 days = 0, ms = 0;
    splitValue(value, days, ms);
    qint64 n = days + DateDelta; // 1-based day number since 0001-01-01
    // Values before 0001-01-01 decode as year, month and day all 0.
    if (n <= 0) {
        year = month = day = 0;
        return;
    }
    // Civil-from-days on a 400-year cycle.
    qint64 d = n - 1;
    const qint64 y400 = d / 146097;
    d %= 146097;
    // A 400-year cycle has 146097 days, a century 36524 and a four-year block 1461. The clamps to
    // 3 catch the final day of a cycle, which is a leap day. For n = 1461, d is 1460 and y1 is 4,
    // clamped to 3, leaving d 365: day 366 of year 4.
    qint64 y100 = d / 36524;
    if (y100 == 4)
        y100 = 3;
    d -= y100 * 36524;
    const qint64 y4 = d / 1461;
    d %= 1461;
    qint64 y1 = d / 365;
    if (y1 == 4)
        y1 = 3;
    d -= y1 * 365;
    year = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
    month = 1;
    while (d >= DaysInMonth(year, month)) {
        d -= DaysInMonth(year, month);
        ++month;
    }
    day = static_cast<int>(d + 1);
}

void DecodeTime(TDateTime value, int &hour, int &minute, int &second, int &msec)
{
    qint64 days = 0, ms = 0;
    splitValue(value, days, ms);
    // ms is always below MSecsPerDay, so hour stays within 0 to 23.
    hour = static_cast<int>(ms / 3600000);
    minute = static_cast<int>(ms / 60000 % 60);
    second = static_cast<int>(ms / 1000 % 60);
    msec = static_cast<int>(ms % 1000);
}

void DecodeDateTime(TDateTime value, int &year, int &month, int &day,
                    int &hour, int &minute, int &second, int &msec)
{
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, msec);
}

TDateTime DateOf(TDateTime value)
{
    qint64 days = 0, ms = 0;
    splitValue(value, days, ms);
    // Truncates toward zero and keeps the sign: DateOf(-1.25) is -1, and TimeOf(-1.25) is 0.25.
    return static_cast<double>(days);
}

TDateTime TimeOf(TDateTime value)
{
    qint64 days = 0, ms = 0;
    splitValue(value, days, ms);
    return static_cast<double>(ms) / MSecsPerDay;
}

TDateTime DateFromQDate(const QDate &d)
{
    // EncodeDate raises for an invalid QDate or one outside the years 1 to 9999.
    return EncodeDate(d.year(), d.month(), d.day());
}

TDateTime DateTimeFromQDateTime(const QDateTime &dt)
{
    const QTime t = dt.time();
    return ComposeDateTime(DateFromQDate(dt.date()), EncodeTime(t.hour(), t.minute(), t.second(), t.msec()));
}

QDate QDateFromDateTime(TDateTime value)
{
    int y = 0, m = 0, d = 0;
    DecodeDate(value, y, m, d);
    // For a value before year 1, the zero fields give an invalid QDate.
    return QDate(y, m, d);
}

QDateTime QDateTimeFromDateTime(TDateTime value)
{
    int h = 0, n = 0, s = 0, ms = 0;
    DecodeTime(value, h, n, s, ms);
    return QDateTime(QDateFromDateTime(value), QTime(h, n, s, ms));
}

TDateTime Now()
{
    return Clock().Now();
}

TDateTime Today()
{
    // The date part of Now, with the time dropped.
    return DateOf(Clock().Now());
}
