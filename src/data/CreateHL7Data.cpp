/*
 * Describes the link tables as field and index layouts built once, and creates the missing ones in
 * the link database file. Each creator opens a connection of its own and creates its table from
 * LinkTableDef when the table is absent. Only the import journal, when it already exists, is
 * compared column by column and gains the fields it lacks. RegisterLinkTables hands the same
 * layouts to a database's catalogue.
 */
#include "data/CreateHL7Data.h"
#include "core/TevixPaths.h"
#include "data/SqliteDialect.h"

#include <QSqlQuery>

namespace {
// A string field of that size; the name must be Latin-1.
TFieldDef str(const char *name, int size)
{
    return {QString::fromLatin1(name), TFieldType::String, size};
}

// A field of a type with no size (size 0).
TFieldDef fld(const char *name, TFieldType type)
{
    return {QString::fromLatin1(name), type, 0};
}

// A single-field index; caseInsensitive makes comparisons on it ignore letter case.
TIndexDef idx(const char *name, const char *field, bool unique, bool caseInsensitive)
{
    return {QString::fromLatin1(name), {QString::fromLatin1(field)}, unique, caseInsensitive};
}

// The order of appends is the order LinkTableDefs returns and the order CreateHL7Tables follows.
QVector<TTableDef> buildDefs()
{
    using T = TFieldType;
    QVector<TTableDef> defs;

    TTableDef messages;
    messages.Name = QStringLiteral("Messages");
    messages.Fields = {fld("Number", T::AutoInc),       str("Partner Code", 10),
                       str("Direction", 8),             fld("Date Created", T::DateTime),
                       fld("Date Transmited", T::DateTime), str("Status", 13),
                       str("Message Type", 7),          str("Patient Name", 50),
                       fld("Date of Service", T::Date), fld("Error", T::Boolean),
                       str("File Name", 100),           fld("Message", T::Blob),
                       fld("Log", T::Memo)};
    messages.Indexes = {idx("By Number", "Number", true, false),
                        idx("By Date Created", "Date Created", false, false),
                        idx("By Partner Code", "Partner Code", false, false),
                        idx("By Status", "Status", false, false),
                        idx("By Direction", "Direction", false, false),
                        idx("By Error", "Error", false, false)};
    defs << messages;

    TTableDef partner;
    partner.Name = QStringLiteral("HL7Partner");
    partner.Fields = {str("Code", 10),
                      str("Name", 30),
                      fld("Active", T::Boolean),
                      str("Transport Mode", 6),
                      str("FTP URL", 250),
                      str("FTP Login Name", 30),
                      str("FTP Password", 30),
                      str("Use TLS", 10),
                      fld("Passive Mode", T::Boolean),
                      str("FTP Inbound Folder", 200),
                      str("FTP Outbound Folder", 200),
                      str("FTP Port", 10),
                      str("TCP URL", 250),
                      str("TCP Login Name", 30),
                      str("TCP Password", 30),
                      str("TCP Port", 20),
                      str("Message Folder", 200),
                      str("Data Name", 100),
                      str("Definition File Name", 100),
                      fld("Message Definition", T::Blob),
                      str("User Code", 10),
                      fld("Date Created", T::DateTime),
                      fld("Date Modified", T::DateTime)};
    // Partner code and name are matched regardless of case, so two codes that differ only in case
    // cannot both exist.
    partner.Indexes = {idx("By Code", "Code", true, true), idx("By Name", "Name", false, true)};
    defs << partner;

    TTableDef options;
    options.Name = QStringLiteral("ProgramOptions");
    options.Fields = {str("Property", 30), str("Value", 40)};
    // Property names are unique regardless of case.
    options.Indexes = {idx("By Property", "Property", true, true)};
    defs << options;

    TTableDef users;
    users.Name = QStringLiteral("Users");
    users.Fields = {fld("Number", T::AutoInc),       str("Full Name", 30),
                    str("Login Name", 10),           str("Password", 40),
                    str("User Code", 20),            fld("Date Created", T::DateTime),
                    fld("Date Modified", T::DateTime)};
    users.Indexes = {idx("By Number", "Number", true, false),
                     idx("By Full Name", "Full Name", false, true),
                     idx("By Login Name", "Login Name", true, true)};
    defs << users;

    TTableDef log;
    log.Name = QStringLiteral("ActivityLog");
    log.Fields = {fld("Number", T::AutoInc), fld("Date Created", T::DateTime), str("Description", 200),
                  fld("Transmit Log", T::Memo), fld("Message Number", T::Integer)};
    log.Indexes = {idx("By Date Created", "Date Created", false, false)};
    defs << log;

    // A file's import result while its practice transaction commits, or the
    // last step of a file of many messages that committed (see the import).
    // "Import ID" names the import's marks in the practice database, from
    // message "Marked From" on; an entry written by an earlier version has
    // none, only "Practice Transaction". "Imported" and "Committed Imported"
    // name the file's messages that were imported; an earlier version kept
    // only the control ID to echo, in "Message ID" and "Committed Message ID".
    TTableDef journal;
    journal.Name = QStringLiteral("ImportJournal");
    journal.Fields = {fld("Message Number", T::LargeInt), fld("Practice Transaction", T::Memo),
                      fld("Error", T::Integer),           fld("Log", T::Memo),
                      fld("Has Ack", T::Integer),         fld("Ack", T::Blob),
                      fld("Next Message", T::Integer),    fld("Message ID", T::Memo),
                      fld("Committed Message", T::Integer), fld("Committed Log", T::Memo),
                      fld("Committed Message ID", T::Memo), fld("Import ID", T::Memo),
                      fld("Marked From", T::Integer),    fld("Imported", T::Memo),
                      fld("Committed Imported", T::Memo)};
    // At most one journal entry per message number.
    journal.Indexes = {idx("By Message Number", "Message Number", true, false)};
    defs << journal;

    return defs;
}

// addColumns: a table made by an older version gains the columns added since
// (empty in its existing rows); otherwise an existing table is used as it stands.
void createIfMissing(const QString &folder, const QString &tableName, bool addColumns = false)
{
    // A connection of its own, closed in every case, on a file only the
    // owner can read (it holds partner passwords and password hashes).
    CreatePrivateFile(LinkDatabaseFile(folder));
    // The unique_ptr closes the connection on every path out, including a thrown error.
    std::unique_ptr<TDatabase> db = TDatabase::OpenSqlite(LinkDatabaseFile(folder));
    // Throws NotFound for a name that has no layout.
    const TTableDef &def = LinkTableDef(tableName);
    if (!db->TableExists(tableName)) {
        db->CreateTable(def);
        return;
    }
    if (!addColumns)
        return;
    QStringList have;
    QSqlQuery info = db->RunText(QStringLiteral("PRAGMA table_info(\"%1\")").arg(def.Name));
    while (info.next())
        have << info.value(1).toString();
    // Ends the reading statement before the same connection alters the table.
    info.finish();
    // Names are compared regardless of case, as SQLite treats column names. Each missing field is
    // appended with the column type the dialect maps from its field type, and existing rows read
    // it as empty.
    for (const TFieldDef &f : def.Fields)
        if (!have.contains(f.Name, Qt::CaseInsensitive))
            db->ExecText(QStringLiteral("ALTER TABLE \"%1\" ADD COLUMN \"%2\" %3").arg(def.Name, f.Name, TSqliteDialect::ColumnType(f.Type)));
}
} // namespace

// The file name is fixed, so every caller with the same folder reaches the same database.
QString LinkDatabaseFile(const QString &folder)
{
    return folder + QStringLiteral("/TevixLink.db");
}

const QVector<TTableDef> &LinkTableDefs()
{
    // A function-local static, built on the first call; later calls return the same vector, so the
    // reference stays valid.
    static const QVector<TTableDef> defs = buildDefs();
    return defs;
}

const TTableDef &LinkTableDef(const QString &tableName)
{
    // Matched regardless of case, so "messages" finds Messages, and the table returned carries its
    // own spelling.
    for (const TTableDef &t : LinkTableDefs())
        if (t.Name.compare(tableName, Qt::CaseInsensitive) == 0)
            return t;
    throw EDatabaseError(QStringLiteral("Table '%1' does not exist").arg(tableName), EDatabaseError::Kind::NotFound);
}

void RegisterLinkTables(TDatabase &db)
{
    for (const TTableDef &t : LinkTableDefs())
        db.Catalog().Add(t);
}

void CreateMessagesTable(const QString &folder)
{
    createIfMissing(folder, QStringLiteral("Messages"));
}

void CreatePartnerTable(const QString &folder)
{
    createIfMissing(folder, QStringLiteral("HL7Partner"));
}

void CreateProgramOptionsTable(const QString &folder)
{
    createIfMissing(folder, QStringLiteral("ProgramOptions"));
}

void CreateUsersTable(const QString &folder)
{
    createIfMissing(folder, QStringLiteral("Users"));
}

void CreateActivityLogTable(const QString &folder)
{
    createIfMissing(folder, QStringLiteral("ActivityLog"));
}

// Only the journal passes addColumns, so it is the one existing table that gains columns.
void CreateImportJournalTable(const QString &folder)
{
    createIfMissing(folder, QStringLiteral("ImportJournal"), true);
}

// An exception from any creator stops the rest; the tables created before it remain.
void CreateHL7Tables(const QString &folder)
{
    CreateMessagesTable(folder);
    CreatePartnerTable(folder);
    CreateProgramOptionsTable(folder);
    CreateUsersTable(folder);
    CreateActivityLogTable(folder);
    CreateImportJournalTable(folder);
}
