#pragma once
// Key searches of the import on practice tables.

#include "data/TevixDb.h"

// The value cut to the field's width, as storing it would cut it.
QString CutToField(TTable &table, const QString &fieldName, const QString &value);

// Exact search on a one-field index. An empty key finds nothing (it would
// match every row with an empty field), and so does a key longer than the
// field: no stored row holds it.
bool FindByKey(TTable &table, const QString &indexName, const QString &fieldName, const QString &value);

// The condition FindByKey searches by, with value written out as a literal,
// for a statement of the caller's; empty when FindByKey finds nothing for it.
QString KeyCondition(TTable &table, const QString &indexName, const QString &fieldName, const QString &value);

// Whether a row of table holds any of these keys as FindByKey would find it
// (index, field, value): one statement, which leaves the table where it is.
struct TKeySearch {
    QString Index;
    QString Field;
    QString Value;
};
bool AnyKeyExists(TTable &table, const QList<TKeySearch> &keys);

// Cancels a pending edit or insert without raising: after a refused statement
// the transaction may be unusable until the caller rolls it back, and the
// first error is the one to report.
void CancelQuietly(TTable &table);
