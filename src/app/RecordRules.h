#pragma once
// What the record editors (users, partners) share without a window: a refused
// save, dropping an edit, and the delete with its result.

#include "data/TevixDb.h"

#include <QString>

// A refused save: the error text and the box to focus (the editor's own
// field enumeration, 0 for none). Empty text: saved.
struct TRefusal {
    QString Text;
    int Focus = 0;
    bool Refused() const { return !Text.isEmpty(); }
};

// A value longer than its text field would be cut when stored: the refusal's
// text, or empty when the value fits (or the field is not text).
QString FieldTooLong(TTable &table, const QString &field, const QString &value);

// Cancels an edit or insert; a new unposted row disappears.
void CancelEdits(TTable &table);
// Deletes the current row: "x:" + keyField of the row the table then stands
// on (the one before when the last was deleted), "x:" alone when none is left.
QString DeleteAndNeighbour(TTable &table, const QString &keyField);
