// Creation of the link tables: layouts, index rules, numbering, an existing
// table left as it stands, and an import journal of an older version upgraded.

#include "data/CreateHL7Data.h"
#include "core/TevixPaths.h"

#include <QDir>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

namespace {
// The six link tables in the order CreateHL7Tables makes them in an empty folder.
// emptyFolderGetsAllTables compares the creation order against this list, so reordering it changes
// what that test expects.
const QStringList kTables{"Messages", "HL7Partner", "ProgramOptions", "Users", "ActivityLog", "ImportJournal"};

QStringList columnsOf(TDatabase &db, const QString &table)
{
    QStringList out;
    QSqlQuery q = db.Run(QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"), {table});
    while (q.next())
        out << q.value(0).toString();
    return out;
}

// Each schema object becomes one line of the form type|name|sql, sorted by type and then name. Two
// snapshots are therefore equal exactly when no table or index was added, dropped or redefined.
// Row contents are not part of the text.
QString schemaText(TDatabase &db)
{
    QStringList out;
    QSqlQuery q = db.Run(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY type, name"));
    while (q.next())
        out << q.value(0).toString() + u'|' + q.value(1).toString() + u'|' + q.value(2).toString();
    return out.join(u'\n');
}

// The table names in creation order (sqlite_master keeps insertion order).
QStringList tablesInOrder(TDatabase &db)
{
    QStringList out;
    // Names starting with sqlite_ are SQLite's own internal tables; they are left out so the list
    // holds only the tables the code made.
    QSqlQuery q = db.Run(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                        "AND name NOT LIKE 'sqlite_%' ORDER BY rowid"));
    while (q.next())
        out << q.value(0).toString();
    return out;
}
} // namespace

class TestLinkTables : public QObject {
    Q_OBJECT

private:
    QString m_folder;

    // Each call opens a new connection to the link database in the current test's folder and
    // registers the link tables on it. Several tests hold the result inside an inner block, so
    // that connection is gone before CreateHL7Tables runs on the file again.
    std::unique_ptr<TDatabase> open()
    {
        auto db = TDatabase::OpenSqlite(LinkDatabaseFile(m_folder));
        RegisterLinkTables(*db);
        return db;
    }

private slots:
    // Each test function gets its own folder, named after it and wiped first, so nothing from an
    // earlier run can leak in. Tables are not created here, because some tests must build an older
    // layout before CreateHL7Tables runs.
    void init()
    {
        m_folder = DataFolder() + u'/' + QString::fromLatin1(QTest::currentTestFunction());
        QDir(m_folder).removeRecursively();
        QVERIFY(ForceFolder(m_folder));
    }

    void baseFolderFollowsEnvironment()
    {
        // The base folder is compared after cleanPath, so a trailing slash or redundant segments
        // in TEVIX_LINK_HOME do not change the result. Data and Definitions sit directly under
        // that base folder.
        QCOMPARE(BaseFolder(), QDir::cleanPath(qEnvironmentVariable("TEVIX_LINK_HOME")));
        QCOMPARE(DataFolder(), BaseFolder() + QStringLiteral("/Data"));
        QCOMPARE(DefinitionsFolder(), BaseFolder() + QStringLiteral("/Definitions"));
    }

    void emptyFolderGetsAllTables()
    {
        CreateHL7Tables(m_folder);
        auto db = open();
        QCOMPARE(tablesInOrder(*db), kTables);
        // For every definition, the table's columns must match the definition's field names, in
        // the same order and with nothing extra.
        for (const TTableDef &def : LinkTableDefs()) {
            QStringList expected;
            for (const TFieldDef &f : def.Fields)
                expected << f.Name;
            QCOMPARE(columnsOf(*db, def.Name), expected);
        }
        // The fifth Messages column must be named exactly Date Transmited. It is checked apart
        // from the definition, so editing the definition alone cannot rename it.
        QCOMPARE(columnsOf(*db, QStringLiteral("Messages")).at(4), QStringLiteral("Date Transmited"));
    }

    void firstRowIsNumberOne_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("field");
        QTest::newRow("Messages") << "Messages" << "Partner Code";
        QTest::newRow("Users") << "Users" << "Login Name";
        QTest::newRow("ActivityLog") << "ActivityLog" << "Description";
    }

    void firstRowIsNumberOne()
    {
        QFETCH(QString, table);
        QFETCH(QString, field);
        CreateHL7Tables(m_folder);
        auto db = open();
        TTable t(*db, table);
        t.Open();
        // Number is read back after each Post, so it is the value the database assigned; three
        // posts must give 1, 2, 3. Deleting row 3 and appending must then give 4, not 3.
        for (int n = 1; n <= 3; ++n) {
            t.Append();
            t.FieldByName(field).SetAsString(QStringLiteral("row%1").arg(n));
            t.Post();
            QCOMPARE(t.FieldByName(QStringLiteral("Number")).AsInteger(), n);
        }
        // Numbers are never reused, even for the highest one after a delete.
        t.Last();
        t.Delete();
        t.Append();
        t.FieldByName(field).SetAsString(QStringLiteral("again"));
        t.Post();
        QCOMPARE(t.FieldByName(QStringLiteral("Number")).AsInteger(), 4);
    }

    // The first connection closes at the end of the block before the second run. Afterwards the
    // schema text must be identical and the LAB row still present, so a rerun neither recreates
    // nor empties an existing table.
    void secondRunChangesNothing()
    {
        CreateHL7Tables(m_folder);
        QString before;
        {
            auto db = open();
            TTable t(*db, QStringLiteral("HL7Partner"), QStringLiteral("By Code"));
            t.Open();
            t.Append();
            t.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("LAB"));
            t.Post();
            before = schemaText(*db);
        }
        CreateHL7Tables(m_folder);
        auto db = open();
        QCOMPARE(schemaText(*db), before);
        TTable t(*db, QStringLiteral("HL7Partner"), QStringLiteral("By Code"));
        t.Open();
        QCOMPARE(t.RecordCount(), 1);
    }

    // A two-column Users table made beforehand is kept as it stands. The other tables are still
    // created after it, which is why Users comes first in the creation order checked below.
    void existingTableKeepsItsLayout()
    {
        {
            auto db = open();
            db->ExecSQL(QStringLiteral("CREATE TABLE \"Users\" (\"Login Name\" TEXT, \"Full Name\" TEXT)"));
            db->ExecSQL(QStringLiteral("INSERT INTO \"Users\" VALUES ('old', 'Old User')"));
        }
        CreateHL7Tables(m_folder);
        auto db = open();
        QCOMPARE(columnsOf(*db, QStringLiteral("Users")), (QStringList{"Login Name", "Full Name"}));
        QCOMPARE(tablesInOrder(*db),
                 (QStringList{"Users", "Messages", "HL7Partner", "ProgramOptions", "ActivityLog", "ImportJournal"}));
        TTable users(*db, QStringLiteral("Users"));
        users.Open();
        QCOMPARE(users.FieldByName(QStringLiteral("Full Name")).AsString(), QStringLiteral("Old User"));
        // A field the old layout lacks fails where it is used.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, users.FieldByName(QStringLiteral("Password")));
        // So does an index over a field it lacks.
        TTable byNumber(*db, QStringLiteral("Users"), QStringLiteral("By Number"));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, byNumber.Open());
    }

    // The first run adds the missing columns to the old ImportJournal. The second run must find
    // them present, add nothing and not fail.
    void olderImportJournalGainsItsColumns()
    {
        // The layout the import made for itself before the table was a link table.
        {
            auto db = open();
            db->ExecSQL(QStringLiteral("CREATE TABLE ImportJournal (\"Message Number\" INTEGER PRIMARY KEY, "
                                       "\"Practice Transaction\" TEXT NOT NULL, \"Error\" INTEGER NOT NULL, \"Log\" TEXT, "
                                       "\"Has Ack\" INTEGER NOT NULL, \"Ack\" BLOB)"));
            db->ExecSQL(QStringLiteral("INSERT INTO ImportJournal VALUES (7, '1234', 0, 'line', 1, x'41')"));
        }
        CreateHL7Tables(m_folder);
        CreateHL7Tables(m_folder); // a second run finds nothing to add
        auto db = open();
        QStringList expected;
        for (const TFieldDef &f : LinkTableDef(QStringLiteral("ImportJournal")).Fields)
            expected << f.Name;
        QCOMPARE(columnsOf(*db, QStringLiteral("ImportJournal")), expected);
        // The waiting result is kept, as a finished file's result (no step noted).
        QSqlQuery q = db->Run(QStringLiteral("SELECT \"Practice Transaction\", \"Ack\", \"Next Message\" IS NULL, "
                                             "\"Committed Message\" IS NULL FROM ImportJournal"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("1234"));
        QCOMPARE(q.value(1).toByteArray(), QByteArray("A"));
        // IS NULL gives 1 when true, so the added Next Message and Committed Message columns must
        // hold NULL on the old row.
        QCOMPARE(q.value(2).toInt(), 1);
        QCOMPARE(q.value(3).toInt(), 1);
    }

    // After Messages is dropped, the next run makes it again, and ProgramOptions keeps the one row
    // posted before the drop.
    void removedTableIsMadeAnewOthersKeepRows()
    {
        CreateHL7Tables(m_folder);
        {
            auto db = open();
            TTable t(*db, QStringLiteral("ProgramOptions"));
            t.Open();
            t.Append();
            t.FieldByName(QStringLiteral("Property")).SetAsString(QStringLiteral("Auto Start"));
            t.Post();
            db->ExecSQL(QStringLiteral("DROP TABLE \"Messages\""));
        }
        CreateHL7Tables(m_folder);
        auto db = open();
        QVERIFY(db->TableExists(QStringLiteral("Messages")));
        TTable t(*db, QStringLiteral("ProgramOptions"));
        t.Open();
        QCOMPARE(t.RecordCount(), 1);
    }

    // Rows marked refused name fields under a unique rule, where two values that differ only in
    // letter case must clash. The other rows show that such values, or even identical ones, are
    // accepted in fields without that rule.
    void uniqueKeysIgnoreLetterCase_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("refused");
        QTest::newRow("property") << "ProgramOptions" << "Property" << "Auto Start" << "AUTO START" << true;
        QTest::newRow("partner code") << "HL7Partner" << "Code" << "lab" << "LAB" << true;
        QTest::newRow("login name") << "Users" << "Login Name" << "jsmith" << "JSmith" << true;
        QTest::newRow("partner name may repeat") << "HL7Partner" << "Name" << "Acme" << "ACME" << false;
        QTest::newRow("full name may repeat") << "Users" << "Full Name" << "Ann Lee" << "Ann Lee" << false;
        QTest::newRow("messages not unique by partner") << "Messages" << "Partner Code" << "A" << "A" << false;
    }

    void uniqueKeysIgnoreLetterCase()
    {
        QFETCH(QString, table);
        QFETCH(QString, field);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, refused);
        CreateHL7Tables(m_folder);
        auto db = open();
        TTable t(*db, table);
        t.Open();
        t.Append();
        t.FieldByName(field).SetAsString(first);
        t.Post();
        t.Append();
        t.FieldByName(field).SetAsString(second);
        bool failed = false;
        try {
            // A refused post must fail with a key violation. Cancel then drops the pending row, so
            // RecordCount counts only the first row.
            t.Post();
        } catch (const EDatabaseError &e) {
            failed = true;
            QVERIFY(e.isKeyViolation());
            t.Cancel();
        }
        QCOMPARE(failed, refused);
        QCOMPARE(t.RecordCount(), refused ? 1 : 2);
    }

    void missingFolderFailsAtOnce()
    {
        // When the folder does not exist, creation must throw, and no database file may be left at
        // that path.
        const QString missing = m_folder + QStringLiteral("/not/there");
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, CreateHL7Tables(missing));
        QVERIFY(!QFile::exists(LinkDatabaseFile(missing)));
    }

    void failureStopsTheRemainingTables()
    {
        // An index already holding the name of the third table's index makes
        // that table's creation fail.
        {
            auto db = open();
            db->ExecSQL(QStringLiteral("CREATE TABLE \"x\" (\"a\" INTEGER)"));
            // This index takes the name the ProgramOptions table's index would get, on an
            // unrelated table, so creating ProgramOptions collides with it.
            db->ExecSQL(QStringLiteral("CREATE INDEX \"ProgramOptions.By Property\" ON \"x\" (\"a\")"));
        }
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, CreateHL7Tables(m_folder));
        auto db = open();
        // The two tables made before the failure stay in place.
        QVERIFY(db->TableExists(QStringLiteral("Messages")));
        QVERIFY(db->TableExists(QStringLiteral("HL7Partner")));
        // The failed table is not left half made, and the later ones wait.
        QVERIFY(!db->TableExists(QStringLiteral("ProgramOptions")));
        QVERIFY(!db->TableExists(QStringLiteral("Users")));
        QVERIFY(!db->TableExists(QStringLiteral("ActivityLog")));
    }
};

QTEST_GUILESS_MAIN(TestLinkTables)
#include "tst_linktables.moc"
