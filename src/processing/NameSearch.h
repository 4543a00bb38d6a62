#pragma once
// The name searches compare names with the database's UPPER on both sides,
// while the practice tables' case-blind indexes are built on the database's
// lower(). Beside the UPPER comparison, which decides, a search names every
// lower() a stored name could have whose UPPER equals the searched one, so
// the index finds the candidates. Those spellings come from the server's own
// case mapping (TCaseMapping): in the C locale lower() folds ASCII letters
// only, a C library locale one character at a time (i and dotless ı both
// upper to I but lower apart), ICU whole strings (ß uppers to SS, as do ss,
// sſ and ſs). Where the spellings cannot be promised, the search goes
// without them: slower, never wrong.

#include <QString>
#include <QStringList>

class TCaseMapping;
class TSqlDialect;
struct TTableDef;

namespace NameSearch {

// More spellings than this for one name: no index condition for it.
constexpr int MaxSpellings = 256;
// Nor when the spellings of the names of one search multiply beyond this.
constexpr int MaxCombinations = 1024;

// Every lower() (as the server gives it) of a text whose upper() equals the
// server's upper() of literal. Empty when the mapping cannot tell them, or
// when there would be more than max.
QStringList Spellings(const TCaseMapping &mapping, const QString &literal, int max = MaxSpellings);

// The fields of table that lead or belong to one of its case-blind indexes.
bool CaseBlindIndexed(const TTableDef &table, const QString &field);

// "<fold(column)> IN ('a', ...)" (or "=" for one spelling) with the
// dialect's case folding of the column and the spellings as they stand (they
// are lower() already); empty for no spellings.
QString IndexCondition(const TSqlDialect &dialect, const QString &field, const QStringList &spellings);

} // namespace NameSearch
