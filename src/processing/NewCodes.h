#pragma once
// New practice codes: a letter key, or the key followed by the next number
// after those in use, always fitting the "Code" column, chosen through the
// table's "By Code" index.

#include "data/TevixDb.h"

#include <QString>

#include <functional>

// Times a new record's insert chooses its code again when another session
// stored the chosen code meanwhile.
constexpr int NewCodeAttempts = 5;

// The statement that reads which of codes (A-Z and 0-9 only) rows of
// tableName hold, letter case aside, through the table's "By Code" index.
QString NewCodeStatement(const TSqlDialect &dialect, const QString &tableName, const QStringList &codes);

// The code for a new row of tableName: the key when no row holds it,
// otherwise the key followed by the number after those in use from 1 up (a
// few statements of index look-ups, however many codes the key has; a gap
// below the last number in use may stay unused). When that number does not
// fit in width characters (0: no limit), the key is shortened, to one
// character at least, and numbered the same way. key: A-Z and 0-9 only.
// Raises EMessageRefused, naming the key and the reason, when no code fits.
QString ChooseNewCode(TDatabase &db, const QString &tableName, const QString &key, int width);

// Whether a row of tableName holds code, letter case aside (as the unique
// index compares).
bool CodeExists(TDatabase &db, const QString &tableName, const QString &code);

// The name under which a record about to be made in tableName is locked
// (LockNames) while it is looked for again and made: by what ("id", "name",
// "code") and its value, letter case aside.
QString NewRecordLockName(const QString &tableName, const QString &what, const QString &value);

// Runs insert, which stores a new row of t under code (with the rows that go
// with it), under a savepoint of the caller's transaction. False when the
// row was refused because another session stored code meanwhile: what
// insert stored is undone, t is left as insert left it. A wait for another
// session's uncommitted row that runs out (or deadlocks) raises LockTimeout;
// any other failure is raised as it is. The import hook's point "code
// chosen" comes first.
bool InsertUnlessCodeTaken(TTable &t, const QString &code, const std::function<void()> &insert);
