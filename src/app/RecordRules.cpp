#include "app/RecordRules.h"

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
    return QStringLiteral("x:") + (table.RecordCount() > 0 ? table.FieldByName(keyField).AsString() : QString());
}
