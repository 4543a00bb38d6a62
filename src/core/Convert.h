#pragma once
// Conversions with the platform's rules, the same in every layer and locale.

#include <QString>
#include <QtGlobal>

// True when the first n characters of s (all of s when n < 1 or n > length)
// are decimal digits or full stops; false for an empty s.
bool IsNumeric(const QString &s, int n);

// Upper-cases the letters a-z only (IDs, codes, segment and type names);
// other letters stay as they are, whatever the locale.
QString UpperCaseAZ(const QString &s);

// Conversions with the platform's rules, "." as decimal separator whatever the locale.
// StrToInt: leading spaces, optional sign, decimal digits or $/0x hexadecimal;
// anything else (also trailing blanks) raises "'s' is not a valid integer value".
qint32 StrToInt(const QString &s);
bool TryStrToInt(const QString &s, qint32 &value);
// StrToFloat: blanks around, sign, digits with an optional "." and exponent;
// else "'s' is not a valid floating point value".
double StrToFloat(const QString &s);
bool TryStrToFloat(const QString &s, double &value);
// General format, up to 15 significant digits: 12.5, 100, 0.0001, 1E-5, 1E20.
QString FloatToStr(double value);
