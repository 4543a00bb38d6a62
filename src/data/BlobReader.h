#pragma once
// A blob of the link database read in pieces, so a stored file of any size is
// never held whole: SQLite's incremental reading, on the connection of db.
// Each piece is read in a short read of its own, so no read stays open while
// the caller writes to the database in between.

#include "data/TevixDb.h"

#include <QByteArray>
#include <QString>

struct sqlite3;
struct sqlite3_blob;

class TBlobReader {
public:
    // The column of the row with that rowid; EDatabaseError when it cannot be
    // opened (no such row, no blob, not an SQLite connection).
    TBlobReader(TDatabase &db, const QString &table, const QString &column, qint64 rowId);

    qint64 Size() const { return m_size; }
    // Up to n bytes from offset (fewer at the end).
    QByteArray Read(qint64 offset, qint64 n);

private:
    sqlite3_blob *Open();

    TDatabase &m_db;
    QByteArray m_table, m_column;
    qint64 m_rowId = 0;
    qint64 m_size = 0;
};

// The most bytes SQLite holds in one value or row on db's connection (its
// length limit); 0 when db is no SQLite connection.
qint64 SqliteLengthLimit(TDatabase &db);
// Lowers (or raises) that limit; tests use it to reach it with small files.
void SetSqliteLengthLimit(TDatabase &db, int bytes);
