#pragma once
// The WHERE pieces of a table cursor (TTable): key search, ranges and the
// keyset that reads the next window of rows in index order.

#include "data/TevixDbDialect.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

namespace TevixDbKeySql {

// One key column of the current index: the expression compared (case-folded
// when the index says so), its placeholder folded the same way, and the
// column's place in the select list.
struct KeyCol {
    QString column;
    QString param;
    TFieldType type;
    int field;
    TFieldDef def;
};

bool isEmptyKey(const KeyCol &k, const QVariant &v);
// col = v, with an empty text matching null as well (ranges and key search).
QString eqTerm(const KeyCol &k, const QVariant &v, QVariantList &binds, const TSqlDialect &dl);
// Lexicographic comparison of the key against values: ">=" or "<=".
QString lexTerm(const QVector<KeyCol> &keys, const QVariantList &values, bool greater, QVariantList &binds,
                const TSqlDialect &dl);
// Rows strictly after (or before) a row in index order, from the values the
// row was read with.
QString keysetWhere(const QVector<KeyCol> &keys, const QString &rowId, const QVariantList &raw, qint64 id,
                    bool forward, QVariantList &binds);
// The key values in the fields' types, NUL refused, text never cut.
QVariantList storedKey(const QVector<KeyCol> &keys, const TIndexDef *index, const QVariantList &values);
// " WHERE a AND b", or nothing.
QString whereClause(const QStringList &terms);
QString rangeWhere(const QVector<KeyCol> &keys, bool hasRange, const QVariantList &low, const QVariantList &high,
                   QVariantList &binds, const TSqlDialect &dl);

} // namespace TevixDbKeySql
