#pragma once
// Key searches of the import on practice tables.

#include "data/TevixDb.h"

// The value cut to the field's width, as storing it would cut it.
QString CutToField(TTable &table, const QString &fieldName, const QString &value);

// Exact search on a one-field index. An empty key finds nothing (it would
// match every row with an empty field), and so does a key longer than the
// field: no stored row holds it.
bool FindByKey(TTable &table, const QString &indexName, const QString &fieldName, const QString &value);

// Cancels a pending edit or insert without raising: after a refused statement
// the transaction may be unusable until the caller rolls it back, and the
// first error is the one to report.
void CancelQuietly(TTable &table);
