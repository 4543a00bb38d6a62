#pragma once
// New practice codes: a letter key, or the key followed by the next number
// after those in use, always fitting the "Code" column, chosen through the
// table's "By Code" index.

#include "data/TevixDb.h"

#include <QString>

// Times a new record's insert chooses its code again when another session
// stored the chosen code meanwhile.
constexpr int NewCodeAttempts = 5;

// The statement that reads, for one key, the row holding the key itself
// (column 0 is 0; only withBare) and, for every count of digits that fits in
// width, the key+digits code with the largest number (column 0 is 1); column
// 1 is the "Code". Each part reads the index range of its digits backwards
// and stops at the first code that is the key and digits alone. key holds
// A-Z and 0-9 only.
QString NewCodeStatement(const TSqlDialect &dialect, const QString &tableName, const QString &key, int width,
                         bool withBare);

// The code for a new row of tableName: the key when no row holds it,
// otherwise the key followed by one more than the largest number after it.
// When that number does not fit in width characters (0: no limit), the key
// is shortened, to one character at least, and numbered the same way. key:
// A-Z and 0-9 only, at most width characters are used of it. Raises
// EMessageRefused, naming the key and the reason, when no code fits.
QString ChooseNewCode(TDatabase &db, const QString &tableName, const QString &key, int width);

// Whether a row of tableName holds code, letter case aside (as the unique
// index compares).
bool CodeExists(TDatabase &db, const QString &tableName, const QString &code);
