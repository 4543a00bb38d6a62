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

// The statement that finds the next number of a key in tableName's codes,
// letter case aside, through the table's "By Code" index; its two values are
// the key (A-Z and 0-9 only) and the largest number that fits. One row:
// whether the key itself is taken, and the number after those in use from 1
// up (the largest plus one when every number that fits is taken).
QString NewCodeStatement(const TSqlDialect &dialect, const QString &tableName);

// The code for a new row of tableName: the key when no row holds it,
// otherwise the key followed by the number after those in use from 1 up (one
// statement of index look-ups, however many codes the key has; a gap below
// the last number in use may stay unused). When that number does not
// fit in width characters (0: no limit), the key is shortened, to one
// character at least, and numbered the same way. key: A-Z and 0-9 only.
// Raises EMessageRefused, naming the key and the reason, when no code fits.
QString ChooseNewCode(TDatabase &db, const QString &tableName, const QString &key, int width);

// Whether a row of tableName holds code, letter case aside (as the unique
// index compares).
bool CodeExists(TDatabase &db, const QString &tableName, const QString &code);

// The name under which a record about to be made in tableName is locked
// (LockNames) while it is looked for again and made: by what ("id", "code")
// and its value, letter case aside.
QString NewRecordLockName(const QString &tableName, const QString &what, const QString &value);
// The same for a record searched by name (a folded name of LockNames): the
// name as the search compares it, before the database's UPPER.
QString NewRecordNameLock(const QString &tableName, const QString &searched);

// Posts t's new row, whose "Code" is code, unless another session stored
// code meanwhile: false then, nothing is written and t stays in insert state.
// A wait for another session's uncommitted row with this code that runs out
// (or deadlocks) raises LockTimeout; another unique index's refusal is raised
// as the database gives it. Nothing else fails, so no savepoint is needed.
// The import hook's point "code chosen" comes first.
bool PostUnlessCodeTaken(TTable &t, const QString &code);
