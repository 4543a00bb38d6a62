/*
 * Reads an SQLite blob in pieces through the raw sqlite3 handle behind the Qt connection. The
 * constructor opens the blob only to learn its size. Outside a TReadRun, each Read opens and
 * closes a handle of its own. While runs are alive, the first Read opens one shared handle, and
 * the outermost run's destructor closes it. The free functions read or set the connection's length
 * limit.
 */
#include "data/BlobReader.h"

#include <QSqlDriver>
#include <QVariant>

#include <sqlite3.h>

TBlobReader::TBlobReader(TDatabase &db, const QString &table, const QString &column, qint64 rowId)
    : m_db(db), m_table(table.toUtf8()), m_column(column.toUtf8()), m_rowId(rowId)
{
    // The size is fixed here, and Read clamps every request to it.
    sqlite3_blob *blob = Open();
    m_size = sqlite3_blob_bytes(blob);
    sqlite3_blob_close(blob);
}

sqlite3_blob *TBlobReader::Open()
{
    const QVariant handle = m_db.Connection().driver()->handle();
    // The driver's handle is a QVariant holding a pointer; only the type name "sqlite3*" proves it
    // is an SQLite connection that can be cast.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        throw EDatabaseError(QStringLiteral("%1 cannot be read in pieces on this connection").arg(QString::fromUtf8(m_table)));
    sqlite3 *connection = *static_cast<sqlite3 *const *>(handle.constData());
    sqlite3_blob *blob = nullptr;
    // Flag 0 opens the blob read-only.
    if (sqlite3_blob_open(connection, "main", m_table.constData(), m_column.constData(), m_rowId, 0, &blob) != SQLITE_OK) {
        const QString text = QString::fromUtf8(sqlite3_errmsg(connection));
        if (blob)
            sqlite3_blob_close(blob);
        throw EDatabaseError(QStringLiteral("%1 %2 cannot be read: %3").arg(QString::fromUtf8(m_table)).arg(m_rowId).arg(text),
                             EDatabaseError::Kind::NotFound);
    }
    return blob;
}

QByteArray TBlobReader::Read(qint64 offset, qint64 n)
{
    if (offset >= m_size || n <= 0)
        return QByteArray();
    // Example: size 100, offset 90, n 50 gives want = min(50, 10) = 10.
    const int want = int(std::min(n, m_size - offset));
    QByteArray out(want, Qt::Uninitialized);
    if (m_runs > 0 && !m_run)
        m_run = Open(); // kept until the run ends
    sqlite3_blob *blob = m_run ? m_run : Open();
    const int rc = sqlite3_blob_read(blob, out.data(), want, int(offset));
    // A handle of its own is closed at once, so no read stays open while the caller writes between
    // pieces.
    if (!m_run)
        sqlite3_blob_close(blob);
    if (rc != SQLITE_OK)
        throw EDatabaseError(QStringLiteral("%1 %2 could not be read").arg(QString::fromUtf8(m_table)).arg(m_rowId));
    return out;
}

TBlobReader::TReadRun::TReadRun(TBlobReader &reader) : m_reader(reader)
{
    ++m_reader.m_runs;
}

TBlobReader::TReadRun::~TReadRun()
{
    // Only the end of the outermost run closes the shared handle; a nested run just lowers the
    // count, and a run that never read has nothing to close.
    if (--m_reader.m_runs > 0 || !m_reader.m_run)
        return;
    sqlite3_blob_close(m_reader.m_run);
    m_reader.m_run = nullptr;
}

namespace {
sqlite3 *SqliteOf(const TDatabase &db)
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

qint64 SqliteLengthLimit(TDatabase &db)
{
    sqlite3 *connection = SqliteOf(db);
    // Passing -1 to sqlite3_limit reads the limit without changing it.
    return connection ? sqlite3_limit(connection, SQLITE_LIMIT_LENGTH, -1) : 0;
}

void SetSqliteLengthLimit(TDatabase &db, int bytes)
{
    if (sqlite3 *connection = SqliteOf(db))
        sqlite3_limit(connection, SQLITE_LIMIT_LENGTH, bytes);
}
