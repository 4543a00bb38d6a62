/*
 * Reads and sets the link length limit through SqliteLengthLimit and SetSqliteLengthLimit on the
 * given database.
 */
#include "transfer/Transport.h"

#include "data/BlobReader.h"

qint64 LinkLengthLimit(TDatabase &db)
{
    return SqliteLengthLimit(db);
}

void SetLinkLengthLimit(TDatabase &db, int bytes)
{
    SetSqliteLengthLimit(db, bytes);
}
