#pragma once
// The one date-time type of the whole system: days since 30 December 1899,
// the fraction being the time of day. 0 means "no date".
// Conversions are plain arithmetic: no C library time zone or locale.

#include <QDateTime>

using TDateTime = double;

constexpr int MSecsPerDay = 86400000;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

bool TryEncodeDate(int year, int month, int day, TDateTime &out);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime &out);
// Raise EConvertError on invalid parts.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
// Date and time joined; for dates before 1899-12-30 the time is subtracted.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec);

// Values are rounded to the millisecond before they are split, so
// 23:59:59.9996 decodes as midnight of the next day.
void DecodeDate(TDateTime value, int &year, int &month, int &day);
void DecodeTime(TDateTime value, int &hour, int &minute, int &second, int &msec);
void DecodeDateTime(TDateTime value, int &year, int &month, int &day,
                    int &hour, int &minute, int &second, int &msec);

// Whole days of a value (its date with the time dropped) and its time alone.
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

// Local clock, read through the clock seam (core/Clock.h).
TDateTime Now();
TDateTime Today();

// Bridges to Qt, taking the wall-clock fields as they stand (no zone conversion).
TDateTime DateTimeFromQDateTime(const QDateTime &dt);
TDateTime DateFromQDate(const QDate &d);
QDateTime QDateTimeFromDateTime(TDateTime value);
QDate QDateFromDateTime(TDateTime value);
