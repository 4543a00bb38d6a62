#pragma once
// Table definitions: fields, named indexes, and the catalogue of one database.

#include <QString>
#include <QStringList>
#include <QVector>

#include <vector>

enum class TFieldType {
    String,   // text of at most Size characters
    Memo,     // text of any length
    Blob,     // bytes
    Integer,  // 32-bit signed
    LargeInt, // 64-bit signed
    AutoInc,  // integer the database assigns on insert (1, 2, 3 ...), never reused
    Boolean,
    Date,     // TDateTime, whole days
    Time,     // TDateTime, fraction only
    DateTime, // TDateTime
    Float,    // double
    Money     // exact to four decimals (Currency)
};

struct TFieldDef {
    QString Name;
    TFieldType Type = TFieldType::String;
    int Size = 0; // characters, String only
};

struct TIndexDef {
    QString Name;
    QStringList Fields;
    bool Unique = false;
    bool CaseInsensitive = false; // ASCII letters compare without case, in lookups and order
};

struct TTableDef {
    QString Name;
    QVector<TFieldDef> Fields;
    QVector<TIndexDef> Indexes; // named indexes, in creation order
    // Hidden row-id column for engines that need an explicit one (PostgreSQL:
    // a bigserial). SQLite uses its own rowid and ignores this.
    QString RowIdField = QStringLiteral("RecordID");

    const TFieldDef *FindField(const QString &name) const;  // case-insensitive
    const TIndexDef *FindIndex(const QString &name) const;  // case-insensitive
    const TFieldDef *AutoIncField() const;                  // first AutoInc field or null
};

// Table definitions known to one database, looked up by name without case.
class TCatalog {
public:
    void Add(const TTableDef &table); // replaces a definition of the same name
    const TTableDef *Find(const QString &tableName) const;
    // First field of that name in any table (used to type query columns).
    const TFieldDef *FindFieldAnywhere(const QString &fieldName) const;
    QStringList TableNames() const;

private:
    std::vector<TTableDef> m_tables;
};
