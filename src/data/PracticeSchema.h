#pragma once
// The tables of the practice database that this program reads and writes:
// every field and index the import, the billing-message builder and the
// practice data module use. This catalogue is the one description of them:
// the cursor layer types its fields from it, and the practice server stand-in
// creates its tables from the SQL made here (tools/practice-server/practice-schema.sql
// is written by the practice-schema tool and checked against it by the tests).
//
// Record conventions the writers follow:
// - "Code" is a record's key; pointers between records hold codes.
// - "By Code" and "By HL7 ID" compare ASCII letters without case.
// - Rows the import inserts get "Date Created" and "User Code" = ImportUserCode
//   (phone rows no "User Code"); "Date Modified" each time fields are written;
//   stamps come from the practice server's clock.
// - Encounter, EncounterItems, Flag and Audit get their "Number" from the
//   server on insert; it can be read right after Post.

#include "data/PracticeFields.h"
#include "data/TevixDb.h"

namespace PracticeSchema {

// User code of every practice row the import inserts.
inline const QString ImportUserCode = QStringLiteral("HL7IMPORT");

// Description of a practice database on the server (its database comment).
inline const QString PracticeDescription = QStringLiteral("TVX: Tevix Data");

// The table definitions, in creation order.
const QVector<TTableDef> &Tables();
QStringList TableNames();
const TTableDef *Find(const QString &tableName);

// Adds every practice table to a catalogue (the practice connection's).
void AddTo(TCatalog &catalog);

// "Last Name" -> LastName: the identifier of a table or field constant.
QString ConstantName(const QString &text);
// The header of table and field name constants (data/PracticeFields.h).
QString FieldConstantsHeader();

// SQL that creates the practice tables and their indexes in an empty
// PostgreSQL database.
QString CreateSql();

} // namespace PracticeSchema
