/*
 * Resolves table, field and index definitions by name, with names compared without case. Each
 * lookup scans its container in order and returns a pointer to the first match or null. Add
 * overwrites a same-named table instead of appending a duplicate.
 */
#include "data/TevixDbCatalog.h"

namespace {
bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
} // namespace

const TFieldDef *TTableDef::FindField(const QString &name) const
{
    for (const TFieldDef &f : Fields)
        if (sameName(f.Name, name))
            return &f;
    return nullptr;
}

const TIndexDef *TTableDef::FindIndex(const QString &name) const
{
    for (const TIndexDef &i : Indexes)
        if (sameName(i.Name, name))
            return &i;
    return nullptr;
}

const TFieldDef *TTableDef::AutoIncField() const
{
    for (const TFieldDef &f : Fields)
        if (f.Type == TFieldType::AutoInc)
            return &f;
    return nullptr;
}

void TCatalog::Add(const TTableDef &table)
{
    // Replacing in place keeps the table's original position, so TableNames keeps the order of
    // first adds.
    for (TTableDef &t : m_tables)
        if (sameName(t.Name, table.Name)) {
            t = table;
            return;
        }
    m_tables.push_back(table);
}

const TTableDef *TCatalog::Find(const QString &tableName) const
{
    for (const TTableDef &t : m_tables)
        if (sameName(t.Name, tableName))
            return &t;
    return nullptr;
}

const TFieldDef *TCatalog::FindFieldAnywhere(const QString &fieldName) const
{
    // Tables are searched in add order, so a field name shared by two tables resolves to the
    // earlier table.
    for (const TTableDef &t : m_tables)
        if (const TFieldDef *f = t.FindField(fieldName))
            return f;
    return nullptr;
}

QStringList TCatalog::TableNames() const
{
    QStringList names;
    for (const TTableDef &t : m_tables)
        names << t.Name;
    return names;
}
