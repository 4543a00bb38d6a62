#pragma once
// The link tables: their layouts and the routine that creates the missing
// ones. An existing table is used as it stands, whatever its layout, except
// that an import journal made by an older version gains its newer columns.

#include "data/TevixDb.h"

// File of the link database inside the data folder.
QString LinkDatabaseFile(const QString &folder);

// Layouts of Messages, HL7Partner, ProgramOptions, Users, ActivityLog and ImportJournal, in that order.
const QVector<TTableDef> &LinkTableDefs();
const TTableDef &LinkTableDef(const QString &tableName); // raises NotFound
// Registers every link table with the database's catalogue.
void RegisterLinkTables(TDatabase &db);

// Creates, in the order above, each table missing from the link database in
// folder. An engine error ends it at once (the tables before it stay).
void CreateHL7Tables(const QString &folder);

// One creator per table: creates that table in folder when it is missing.
void CreateMessagesTable(const QString &folder);
void CreatePartnerTable(const QString &folder);
void CreateProgramOptionsTable(const QString &folder);
void CreateUsersTable(const QString &folder);
void CreateActivityLogTable(const QString &folder);
void CreateImportJournalTable(const QString &folder);
