#pragma once
// The name searches compare names with the database's UPPER on both sides,
// while the practice tables' case-blind indexes are built on the database's
// lower(). The two disagree for a few letters (i and dotless ı both upper to
// I but lower apart; so do s and long ſ, σ and final ς), so an index
// condition on lower() alone would miss rows UPPER matches. The condition
// here lists every spelling of the name that such letters allow: the index
// finds the candidates, the UPPER comparison still decides.

#include <QString>
#include <QStringList>

class TSqlDialect;
struct TTableDef;

namespace NameSearch {

// More spellings than this for one name: no index condition for it.
constexpr int MaxSpellings = 256;
// Nor when the spellings of the names of one search multiply beyond this.
constexpr int MaxCombinations = 1024;

// Every spelling of text in which each letter whose upper case it shares
// with a letter of another lower case is replaced by those; the text itself
// (as lower case goes) among them. Empty when there would be more than max.
QStringList Spellings(const QString &text, int max = MaxSpellings);

// The fields of table that lead or belong to one of its case-blind indexes.
bool CaseBlindIndexed(const TTableDef &table, const QString &field);

// "<fold(column)> IN (<fold('a')>, ...)" (or "=" for one spelling), with the
// dialect's case folding, the literals quoted; empty for no spellings.
QString IndexCondition(const TSqlDialect &dialect, const QString &field, const QStringList &spellings);

} // namespace NameSearch
