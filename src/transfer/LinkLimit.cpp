#include "transfer/Transport.h"

#include "data/TevixDb.h"

#include <QSqlDriver>

#include <sqlite3.h>

namespace {
sqlite3 *sqliteOf(const TDatabase &db)
{
    const QSqlDatabase c = db.Connection();
    if (!c.isOpen() || !c.driver())
        return nullptr;
    const QVariant handle = c.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}
} // namespace

qint64 LinkLengthLimit(TDatabase &db)
{
    sqlite3 *c = sqliteOf(db);
    return c ? sqlite3_limit(c, SQLITE_LIMIT_LENGTH, -1) : 0;
}

void SetLinkLengthLimit(TDatabase &db, int bytes)
{
    if (sqlite3 *c = sqliteOf(db))
        sqlite3_limit(c, SQLITE_LIMIT_LENGTH, bytes);
}
