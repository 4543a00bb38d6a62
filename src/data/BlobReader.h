#pragma once
// A blob of the link database read in pieces, so a stored file of any size is
// never held whole: SQLite's incremental reading, on the connection of db.
// Each piece is read in a short read of its own, so no read stays open while
// the caller writes to the database in between; pieces read one after the
// other without a write between them share one read (TReadRun).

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

    // While one lives, the reads share one open read of the blob: SQLite
    // finds a piece from where the read stands, where a read of its own
    // follows the blob's pages from its start (reading a large file piece by
    // piece would take time in the square of its size). No write to the
    // database may come while it lives.
    class TReadRun {
    public:
        explicit TReadRun(TBlobReader &reader);
        ~TReadRun();
        TReadRun(const TReadRun &) = delete;
        TReadRun &operator=(const TReadRun &) = delete;

    private:
        TBlobReader &m_reader;
    };

private:
    sqlite3_blob *Open();

    TDatabase &m_db;
    QByteArray m_table, m_column;
    qint64 m_rowId = 0;
    qint64 m_size = 0;
    int m_runs = 0;                // runs alive (nested ones share the read)
    sqlite3_blob *m_run = nullptr; // their open read, from the first piece on
};

// The most bytes SQLite holds in one value or row on db's connection (its
// length limit); 0 when db is no SQLite connection.
qint64 SqliteLengthLimit(TDatabase &db);
// Lowers (or raises) that limit; tests use it to reach it with small files.
void SetSqliteLengthLimit(TDatabase &db, int bytes);
