/*
 * Holds record-editor helpers over a TTable: dropping a pending edit or insert, deleting the
 * current row and naming the row it leaves the table on, and checking a text value against its
 * field's size.
 */
#include "app/RecordRules.h"

#include "data/TevixDbValues.h"

void CancelEdits(TTable &table)
{
    if (table.State() == TDataSetState::Edit || table.State() == TDataSetState::Insert)
        table.Cancel();
}

QString DeleteAndNeighbour(TTable &table, const QString &keyField)
{
    CancelEdits(table);
    table.Delete();
    // Past the last row: its neighbour is the one before.
    if (table.Eof() && table.RecordCount() > 0)
        table.Last();
    // Example: deleting the last of three rows leaves the table past its end, so Last moves to the
    // new last row, whose key follows "x:"; deleting the only row returns "x:" alone.
    return QStringLiteral("x:") + (table.RecordCount() > 0 ? table.FieldByName(keyField).AsString() : QString());
}

QString FieldTooLong(TTable &table, const QString &field, const QString &value)
{
    const TField &f = table.FieldByName(field);
    // Only String fields with a positive size are checked, and the value is measured by
    // TevixDbValues::TextWidth.
    if (f.DataType() != TFieldType::String || f.Size() <= 0 || TevixDbValues::TextWidth(value) <= f.Size())
        return QString();
    return QStringLiteral("The \"%1\" field cannot be longer than %2 characters.").arg(field).arg(f.Size());
}
