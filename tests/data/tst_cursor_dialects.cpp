// The cursor on both engines (SQLite and the PostgreSQL practice server), with
// windows of two rows so every walk crosses window edges: order, ranges, rows
// deleted or inserted by another connection, two connections editing one row,
// keys cut as stored, refused text and dates, and damaged values read lazily.

#include "data/CreateHL7Data.h"
#include "data/PostgresDialect.h"
#include "data/dmHL7Server.h"
#include "data/SqliteDialect.h"
#include "data/TevixDb.h"
#include "data/TevixDbValues.h"
#include "PracticeTestServer.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {
// Runs the cursor's behaviour against both engines through Qt Test. Each data-driven case calls
// backend(), which reads the "postgres" column that addDialects() sets up and opens two
// connections to a fresh database holding the Things table. cleanup() releases them after every
// case. The namespace helpers build that table, fill it with add(), read it back with walk() and
// turn a thrown database error into a value with raised(). The cases without a data column use one
// engine only: SQLite files from thingsFile(), or the practice server directly.
const QString kThings = QStringLiteral("Things");

// Every case registers and creates this one definition. Each call returns a new copy, so a case
// that renames it (refusedStatementKeepsPostedRows) leaves the others untouched. "HL7 ID" is 60
// characters wide, which keysAsStored relies on. "Number" counts up with each insert and gives the
// row order used when no index is set.
TTableDef thingsDef()
{
    TTableDef t;
    t.Name = kThings;
    t.Fields = {{QStringLiteral("Number"), TFieldType::AutoInc, 0},
                {QStringLiteral("Code"), TFieldType::String, 6},
                {QStringLiteral("Name"), TFieldType::String, 20},
                {QStringLiteral("HL7 ID"), TFieldType::String, 60},
                {QStringLiteral("Amount"), TFieldType::Money, 0},
                {QStringLiteral("Day"), TFieldType::Date, 0},
                {QStringLiteral("Count"), TFieldType::Integer, 0}};
    // The cases treat "By Code" as unique regardless of letter case: a1 clashes with A1. "By Name
    // Day" sorts equal names by Day.
    t.Indexes = {{QStringLiteral("By Code"), {QStringLiteral("Code")}, true, true},
                 {QStringLiteral("By Name"), {QStringLiteral("Name")}, false, true},
                 {QStringLiteral("By HL7 ID"), {QStringLiteral("HL7 ID")}, false, true},
                 {QStringLiteral("By Name Day"), {QStringLiteral("Name"), QStringLiteral("Day")}, false, true}};
    return t;
}

// Two connections to one fresh database of either engine.
struct Backend {
    // a is the connection each case works through. b plays another program: it changes rows under
    // a's cursors and checks what a committed.
    std::unique_ptr<TDatabase> a, b;
    // Lets a case take a different path where the engines differ, as secondEditOfOneRow does.
    bool postgres = false;
    // Set only for a server database. cleanup() drops the database when this is non-empty.
    QString alias;
};

// Every row's field from first to last, or from last to first.
QStringList walk(TTable &t, const QString &field = QStringLiteral("Code"), bool back = false)
{
    QStringList out;
    // Starting from First or Last keeps any range set on the table as the walk's bounds. The walk
    // leaves the cursor at Eof (or Bof), on no row.
    back ? t.Last() : t.First();
    while (!(back ? t.Bof() : t.Eof())) {
        out << t.FieldByName(field).AsString();
        back ? t.Prior() : t.Next();
    }
    return out;
}

QStringList walkBack(TTable &t)
{
    return walk(t, QStringLiteral("Code"), true);
}

// The database error an action raises; a message-less General one when it
// raises none.
template <typename Action>
EDatabaseError raised(Action &&action)
{
    // Only EDatabaseError is caught. Any other exception, such as EConvertError, still reaches the
    // test.
    try {
        action();
    } catch (const EDatabaseError &e) {
        return e;
    }
    return EDatabaseError(QString());
}

// Takes the list by value, so the caller's copy keeps its order.
QStringList reversed(QStringList l)
{
    std::reverse(l.begin(), l.end());
    return l;
}

// Opens its own table for every row, so each call posts one row through db without moving any
// cursor a case holds.
void add(TDatabase &db, const QString &code, const QVariant &name, TDateTime day = 0)
{
    TTable t(db, kThings);
    t.Open();
    t.Append();
    t.FieldByName(QStringLiteral("Code")).SetAsString(code);
    // An invalid QVariant leaves Name unset (null). A null QString is stored as an empty name. The
    // two sort apart: nameless rows come before empty ones.
    if (name.isValid())
        t.FieldByName(QStringLiteral("Name")).SetAsString(name.toString());
    // A day of 0 means no day, so the day value 0 itself cannot be stored through this helper.
    if (day)
        t.FieldByName(QStringLiteral("Day")).SetAsDateTime(day);
    t.Post();
}
} // namespace

class TestCursorDialects : public QObject {
    Q_OBJECT

private:
    // Holds every case's SQLite files; initTestCase() checks it is usable.
    QTemporaryDir m_dir;
    PracticeTestServer *m_server = nullptr;
    // The running case's connections. backend() and the single-engine cases overwrite it, and
    // cleanup() releases it after each case.
    Backend m_be;

    // The column name must match the QFETCH in backend().
    void addDialects()
    {
        QTest::addColumn<bool>("postgres");
        QTest::newRow("sqlite") << false;
        QTest::newRow("postgres") << true;
    }

    // Callable only from a case whose _data function ran addDialects(), since QFETCH reads the
    // postgres column. Assigning a fresh Backend first releases any leftover connections.
    Backend &backend()
    {
        QFETCH(bool, postgres);
        m_be = Backend();
        m_be.postgres = postgres;
        if (postgres) {
            m_be.alias = m_server->CreatePracticeDatabase();
            m_be.a = m_server->Connect(m_be.alias, true);
            m_be.b = m_server->Connect(m_be.alias, true);
        } else {
            // Naming the file after the test function and removing it first means no data row
            // finds rows left by another.
            const QString file = m_dir.filePath(QStringLiteral("%1.db").arg(QTest::currentTestFunction()));
            QFile::remove(file);
            m_be.a = TDatabase::OpenSqlite(file);
            m_be.b = TDatabase::OpenSqlite(file);
        }
        // Both connections learn the definition, but the table is created once, through a, since
        // both reach the same database.
        m_be.a->Catalog().Add(thingsDef());
        m_be.b->Catalog().Add(thingsDef());
        m_be.a->CreateTable(thingsDef());
        return m_be;
    }

    // A fresh SQLite file holding an empty Things table.
    std::unique_ptr<TDatabase> thingsFile(const QString &name)
    {
        // Removing the file first gives each data row of a case a new, empty table.
        const QString file = m_dir.filePath(name);
        QFile::remove(file);
        auto db = TDatabase::OpenSqlite(file);
        db->Catalog().Add(thingsDef());
        db->CreateTable(thingsDef());
        return db;
    }

    // A statement straight to the engine, as another program would write it.
    void raw(const QString &sql)
    {
        // Runs on b's connection, outside the field setters, so it can store values they would
        // refuse. A failing statement fails the case and shows the SQL.
        QSqlQuery q(m_be.b->Connection());
        QVERIFY2(q.exec(sql), qPrintable(sql));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Must come before any TTable is built; navigationAndRanges checks that its table picked
        // up 2.
        TTable::SetDefaultWindowSize(2);
        try {
            // If the server cannot be started, the whole run stops with its message.
            m_server = &PracticeTestServer::Instance();
        } catch (const Exception &e) {
            QFAIL(qPrintable(e.message()));
        }
    }

    void cleanup()
    {
        // Connections close before the drop, because PostgreSQL will not drop a database that open
        // sessions are using.
        m_be.a.reset();
        m_be.b.reset();
        if (!m_be.alias.isEmpty())
            m_server->DropDatabase(m_be.alias);
        m_be.alias.clear();
    }

    void navigationAndRanges_data() { addDialects(); }
    void navigationAndRanges()
    {
        Backend &be = backend();
        // Null and empty names, names equal but for case, out of order.
        add(*be.a, QStringLiteral("c1"), QStringLiteral("smith"), EncodeDate(2024, 3, 1));
        add(*be.a, QStringLiteral("c2"), QStringLiteral("Jones"));
        add(*be.a, QStringLiteral("c3"), QVariant());
        add(*be.a, QStringLiteral("c4"), QStringLiteral("SMITH"), EncodeDate(2024, 1, 1));
        add(*be.a, QStringLiteral("c5"), QString());
        add(*be.a, QStringLiteral("c6"), QStringLiteral("brown"));
        add(*be.a, QStringLiteral("c7"), QStringLiteral("Smith"), EncodeDate(2024, 2, 1));
        add(*be.a, QStringLiteral("C8"), QVariant());

        // Eight rows at two per window make four windows per full walk.
        TTable t(*be.a, kThings, QStringLiteral("By Name"));
        t.Open();
        QCOMPARE(t.WindowSize(), 2);
        // First come the nameless rows (c3, C8, in row order). Then come the empty name c5, brown
        // and Jones. Last are the three smiths, which compare equal whatever their case and so
        // keep row order: c1, c4, c7.
        const QStringList byName{"c3", "C8", "c5", "c6", "c2", "c1", "c4", "c7"};
        QCOMPARE(walk(t), byName);
        QCOMPARE(walkBack(t), reversed(byName));
        QCOMPARE(t.RecordCount(), 8);
        // JONES finds Jones, the fifth entry of byName, so RecNo is 5.
        QVERIFY(t.FindKey({QStringLiteral("JONES")}));
        QCOMPARE(t.RecNo(), 5);
        // Three steps forward from c2 pass c1, c4 and c7. The four steps back then pass c4, c1, c2
        // and c6, crossing window edges both ways.
        t.Next();
        t.Next();
        t.Next();
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("c7"));
        t.Prior();
        t.Prior();
        t.Prior();
        t.Prior();
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("c6"));
        QVERIFY(!t.Bof());

        t.SetIndexName(QStringLiteral("By Name Day"));
        // The second key field orders the smiths by day: c4 (January), c7 (February), c1 (March).
        QCOMPARE(walk(t), (QStringList{"c3", "C8", "c5", "c6", "c2", "c4", "c7", "c1"}));
        // A range on the first field alone covers every smith whatever its day, and bounds that
        // differ only in case still match all three.
        t.SetRange({QStringLiteral("Smith")}, {QStringLiteral("sMITH")});
        QCOMPARE(walk(t), (QStringList{"c4", "c7", "c1"}));
        QCOMPARE(walkBack(t), (QStringList{"c1", "c7", "c4"}));
        QCOMPARE(t.RecordCount(), 3);
        // RecNo counts within the range, so the last of three rows is 3.
        t.Last();
        QCOMPARE(t.RecNo(), 3);
        // With both fields given, only c7's February 1 lies between January 15 and February 15.
        t.SetRange({QStringLiteral("smith"), EncodeDate(2024, 1, 15)}, {QStringLiteral("smith"), EncodeDate(2024, 2, 15)});
        QCOMPARE(walk(t), QStringList{"c7"});
        // Cancelling the range keeps the cursor on c7. The next row of the full index is c1, the
        // last smith by day.
        t.CancelRange();
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("c7"));
        t.Next();
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("c1"));

        t.SetIndexName(QString()); // row order
        // With no index, rows come in Number order, the order they were added, so C8 is last.
        QCOMPARE(walk(t), (QStringList{"c1", "c2", "c3", "c4", "c5", "c6", "c7", "C8"}));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, t.FindKey({QStringLiteral("c1")})); // no index
    }

    // A run of one key many windows long: windows grow inside it and the
    // walk still meets every row once, in row order, both ways.
    void longRunOfOneKey_data() { addDialects(); }
    void longRunOfOneKey()
    {
        Backend &be = backend();
        add(*be.a, QStringLiteral("a"), QStringLiteral("alpha"));
        QStringList run;
        // 23 rows of one name span more than eleven windows of two rows.
        for (int i = 0; i < 23; ++i) {
            run << QStringLiteral("r%1").arg(i);
            add(*be.a, run.last(), QStringLiteral("same"));
        }
        add(*be.a, QStringLiteral("z"), QStringLiteral("zulu"));
        TTable t(*be.a, kThings, QStringLiteral("By Name"));
        t.Open();
        const QStringList all = QStringList{"a"} + run + QStringList{"z"};
        QCOMPARE(walk(t), all);
        QCOMPARE(walkBack(t), reversed(all));
        // A row of the run deleted by another connection ahead of the cursor.
        QVERIFY(t.FindKey({QStringLiteral("SAME")}));
        TTable theirs(*be.b, kThings, QStringLiteral("By Code"));
        theirs.Open();
        // b finds r20 through the code index and deletes it while a's cursor is still near the
        // start of the run.
        QVERIFY(theirs.FindKey({QStringLiteral("r20")}));
        theirs.Delete();
        QStringList seen;
        for (; !t.Eof(); t.Next())
            seen << t.FieldByName(QStringLiteral("Code")).AsString();
        QStringList expected = run + QStringList{"z"};
        expected.removeOne(QStringLiteral("r20"));
        QCOMPARE(seen, expected);
    }

    // The first window inside a leading run (rows without a name, then
    // empty names): read by the run's key and row order, the walk is the same.
    void longLeadingRun_data() { addDialects(); }
    void longLeadingRun()
    {
        Backend &be = backend();
        QStringList expected;
        // Rows are added out of index order. The expected list is the By Name order: seven
        // nameless rows, five empty names, then a (Alpha) before b (beta).
        for (int i = 0; i < 7; ++i)
            add(*be.a, QStringLiteral("n%1").arg(i), QVariant());
        add(*be.a, QStringLiteral("b"), QStringLiteral("beta"));
        for (int i = 0; i < 5; ++i)
            add(*be.a, QStringLiteral("e%1").arg(i), QString());
        add(*be.a, QStringLiteral("a"), QStringLiteral("Alpha"));
        for (int i = 0; i < 7; ++i)
            expected << QStringLiteral("n%1").arg(i);
        for (int i = 0; i < 5; ++i)
            expected << QStringLiteral("e%1").arg(i);
        expected << QStringLiteral("a") << QStringLiteral("b");
        TTable t(*be.a, kThings, QStringLiteral("By Name"));
        t.Open();
        // Opening puts the cursor on the first row of the index, the first nameless one.
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("n0"));
        QCOMPARE(walk(t), expected);
        QCOMPARE(walkBack(t), reversed(expected));
        // A range that starts past the nulls: its first run is the empty names.
        t.SetRange({QString()}, {QStringLiteral("ALPHA")});
        // mid(0, 13) is the seven n rows, the five e rows and a. b is left out because beta lies
        // above ALPHA.
        QCOMPARE(walk(t), expected.mid(0, 13));
        // The lower bound alpha matches Alpha whatever its case, and zz lies above beta.
        t.SetRange({QStringLiteral("alpha")}, {QStringLiteral("zz")});
        QCOMPARE(walk(t), (QStringList{"a", "b"}));
    }

    void postUnlessDuplicate_data() { addDialects(); }

    // A row whose key a unique index already holds (letter case aside) is
    // not written and stays being inserted, and the transaction goes on as
    // if nothing had been tried: its other rows are stored.
    void postUnlessDuplicate()
    {
        Backend &be = backend();
        add(*be.a, QStringLiteral("A1"), QStringLiteral("first"));
        be.a->StartTransaction();
        TTable t(*be.a, kThings, QStringLiteral("By Code"));
        t.Open();
        t.Append();
        t.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("a1"));
        t.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("second"));
        // a1 clashes with A1 in By Code. The row is not posted and the Append stays open for
        // another try.
        QVERIFY(!t.PostUnlessDuplicate());
        QCOMPARE(t.State(), TDataSetState::Insert);
        // Changing the key lets the same Append post. Only then does the AutoInc Number get a
        // value.
        t.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("B2"));
        QVERIFY(t.PostUnlessDuplicate());
        QCOMPARE(t.State(), TDataSetState::Browse);
        QVERIFY(t.FieldByName(QStringLiteral("Number")).AsInteger() > 0);
        be.a->Commit();
        TTable check(*be.b, kThings, QStringLiteral("By Code"));
        check.Open();
        // b sees both rows after Commit: the refused attempt did not undo the transaction.
        QCOMPARE(walk(check), (QStringList{"A1", "B2"}));
        QCOMPARE(walk(check, QStringLiteral("Name")), (QStringList{"first", "second"}));
    }

    void rowsChangedUnderTheCursor_data() { addDialects(); }
    void rowsChangedUnderTheCursor()
    {
        Backend &be = backend();
        for (const char *code : {"a", "b", "c", "d", "e", "g"})
            add(*be.a, QString::fromLatin1(code), QStringLiteral("n"));
        TTable mine(*be.a, kThings, QStringLiteral("By Code"));
        mine.Open();
        QVERIFY(mine.FindKey({QStringLiteral("c")}));
        TTable theirs(*be.b, kThings, QStringLiteral("By Code"));
        theirs.Open();
        // They delete the row we stand on and one ahead, and insert one.
        QVERIFY(theirs.FindKey({QStringLiteral("c")}));
        theirs.Delete();
        QVERIFY(theirs.FindKey({QStringLiteral("e")}));
        theirs.Delete();
        add(*be.b, QStringLiteral("f"), QStringLiteral("n"));
        QStringList seen;
        // Next, from the row deleted beneath the cursor, goes to d. It skips e, deleted ahead, and
        // meets f, inserted by b.
        mine.Next();
        while (!mine.Eof()) {
            seen << mine.FieldByName(QStringLiteral("Code")).AsString();
            mine.Next();
        }
        QCOMPARE(seen, (QStringList{"d", "f", "g"}));

        // The row we stand on goes: Refresh moves to its successor; deleting
        // it ourselves is a changed record.
        QVERIFY(mine.FindKey({QStringLiteral("b")}));
        QVERIFY(theirs.FindKey({QStringLiteral("b")}));
        theirs.Delete();
        {
            // mine still shows b, which is gone, so its Delete is refused as a changed record.
            const EDatabaseError e = raised([&] { mine.Delete(); });
            QVERIFY(e.isRecordChanged());
        }
        // Refresh lands on d, the row after the vanished b; c is already gone.
        mine.Refresh();
        QCOMPARE(mine.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("d"));
        // Deleting while walking visits every row once and ends on the last.
        mine.First();
        QStringList visited;
        while (!mine.Eof()) {
            visited << mine.FieldByName(QStringLiteral("Code")).AsString();
            // Each Delete moves the cursor to the following row, so the loop needs no Next.
            mine.Delete();
        }
        QCOMPARE(visited, (QStringList{"a", "d", "f", "g"}));
        // Once the last row is deleted, the table is empty and Bof is true as well.
        QVERIFY(mine.IsEmpty());
        QVERIFY(mine.Bof());
    }

    void secondEditOfOneRow_data() { addDialects(); }
    void secondEditOfOneRow()
    {
        Backend &be = backend();
        add(*be.a, QStringLiteral("k"), QStringLiteral("first"));
        TTable mine(*be.a, kThings, QStringLiteral("By Code"));
        TTable theirs(*be.b, kThings, QStringLiteral("By Code"));
        mine.Open();
        theirs.Open();
        // mine's edit is still open when theirs edits the same row, and the engines part ways from
        // here.
        mine.Edit();
        mine.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("mine"));
        if (be.postgres) {
            // The row is held until our Post.
            {
                // On the server, Edit holds the row, so the other connection's Edit is refused as
                // locked until mine posts.
                const EDatabaseError e = raised([&] { theirs.Edit(); });
                QVERIFY(e.isRecordLocked());
            }
            mine.Post();
            theirs.Edit();
            theirs.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("theirs"));
            theirs.Post();
        } else {
            // On SQLite an edit holds nothing, so theirs posts first. mine's Post then finds the
            // stored row changed since it was read, is refused, and must be cancelled.
            theirs.Edit();
            theirs.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("theirs"));
            theirs.Post();
            {
                const EDatabaseError e = raised([&] { mine.Post(); });
                QVERIFY(e.isRecordChanged());
            }
            mine.Cancel();
        }
        mine.Refresh();
        QCOMPARE(mine.FieldByName(QStringLiteral("Name")).AsString(), QStringLiteral("theirs"));
        // An edit reads what is stored now, so a later edit posts.
        mine.Edit();
        mine.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("again"));
        mine.Post();
        theirs.Refresh();
        QCOMPARE(theirs.FieldByName(QStringLiteral("Name")).AsString(), QStringLiteral("again"));
        // A row deleted by the other side after our Edit: the Post says so.
        mine.Edit();
        mine.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("lost"));
        // Only the SQLite path deletes under the open edit. On the server the edit stays open
        // until cleanup() closes the connections.
        if (!be.postgres) {
            theirs.Delete();
            QVERIFY_THROWS_EXCEPTION(EDatabaseError, mine.Post());
        }
    }

    void keysAsStored_data()
    {
        addDialects();
    }
    void keysAsStored()
    {
        Backend &be = backend();
        // Worked cut: id61 has 61 characters and is stored as its first 60, all 7s. idAtCut is 59
        // x's, one emoji and "tail", 64 characters in all. It is stored as the 59 x's plus the
        // emoji, which makes 60 characters but 61 UTF-16 units.
        const QString id61 = QString(60, u'7') + u'9';
        const QString face = QString::fromUcs4(U"\U0001F600");
        const QString idAtCut = QString(59, u'x') + face + QStringLiteral("tail");
        const QString quoted = QStringLiteral("O'Brien\\'; --");
        TTable t(*be.a, kThings, QStringLiteral("By HL7 ID"));
        t.Open();
        for (const QString &id : {quoted, id61, idAtCut}) {
            t.Append();
            // Code keeps only the first character (O, 7, x), so the three rows never clash in By
            // Code.
            t.FieldByName(QStringLiteral("Code")).SetAsString(id.left(1));
            t.FieldByName(QStringLiteral("HL7 ID")).SetAsString(id);
            t.Post();
        }
        // Stored cut to the width in characters, as the server counts them
        // (a character beyond the basic plane is one), never inside one.
        QCOMPARE(t.FieldByName(QStringLiteral("HL7 ID")).AsString(), QString(59, u'x') + face);
        // Cutting that value to 59 drops the whole emoji, never half of its surrogate pair.
        QCOMPARE(TevixDbValues::CutToWidth(QString(59, u'x') + face, 59), QString(59, u'x'));
        QVERIFY(t.FindKey({QString(59, u'x') + face}));
        // Digits sort before letters, so the row of 7s is first in By HL7 ID.
        t.First();
        QCOMPARE(t.FieldByName(QStringLiteral("HL7 ID")).AsString(), QString(60, u'7'));
        // Quotes and backslashes are data, found as stored.
        QVERIFY(t.FindKey({quoted.toUpper()}));
        QCOMPARE(t.FieldByName(QStringLiteral("HL7 ID")).AsString(), quoted);
        // A search is exact: a key longer than its field matches nothing, not
        // the row that holds its first characters.
        t.Last();
        // The search compares id61 whole, so it does not match the stored 7s. idAtCut fails the
        // same way, because the stored value lacks its tail.
        QVERIFY(!t.FindKey({id61}));
        QVERIFY(!t.FindKey({idAtCut}));
        QVERIFY(t.FindKey({QString(60, u'7')}));
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("7"));
        // A range from id61 to itself holds nothing, because the stored 7s are shorter and sort
        // lower.
        t.SetRange({id61}, {id61});
        QCOMPARE(t.RecordCount(), 0);
        t.CancelRange();
        // Ranges compare the long key whole: the cut row sorts before it.
        t.SetRange({QString(60, u'7')}, {id61});
        QCOMPARE(t.RecordCount(), 1);
        t.CancelRange();
        // The row of 7s sorts before id61, so the nearest match must be another row.
        t.FindNearest({id61});
        QVERIFY(t.FieldByName(QStringLiteral("HL7 ID")).AsString() != QString(60, u'7'));
        QVERIFY(!t.FindKey({QString()}));

        // NUL: refused before any statement, naming the field.
        const QString withNul = QStringLiteral("key") + QChar(0) + QStringLiteral("one");
        {
            // The search key is checked before any SQL runs, and the error names the searched
            // field.
            const EDatabaseError e = raised([&] { t.FindKey({withNul}); });
            QVERIFY2(e.message().contains(QStringLiteral("HL7 ID")), qPrintable(e.message()));
        }
        t.Append();
        {
            // The setter refuses NUL at once and names the field in quotes.
            const EDatabaseError e = raised([&] { t.FieldByName(QStringLiteral("Name")).SetAsString(withNul); });
            QVERIFY2(e.message().contains(QStringLiteral("'Name'")), qPrintable(e.message()));
        }
        t.Cancel();
        TQuery q(*be.a, QStringLiteral("SELECT COUNT(*) FROM Things WHERE \"Name\" = ?"));
        // A value bound into hand-written SQL is checked the same way, at the moment it is added.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, q.AddBindValue(withNul));
    }

    void numbersAreNoDates_data()
    {
        QTest::addColumn<QString>("text");
        for (const char *text : {"nan", "inf", "-inf", "1e20", "infinity", "2024-02-30", "10000-01-01", "25:00"})
            QTest::newRow(text) << QString::fromLatin1(text);
    }
    void numbersAreNoDates()
    {
        QFETCH(QString, text);
        // Every data row reuses this file name; thingsFile() clears it first.
        auto db = thingsFile(QStringLiteral("dates.db"));
        TTable t(*db, kThings);
        t.Open();
        t.Append();
        QVERIFY_THROWS_EXCEPTION(EConvertError, t.FieldByName(QStringLiteral("Day")).SetAsString(text));
        QVERIFY_THROWS_EXCEPTION(EConvertError, t.FieldByName(QStringLiteral("Day")).SetValue(text));
        t.Cancel();
        TDateTime out = 0;
        QVERIFY(!ParseDateTimeText(text, out));
    }

    void numbersOutOfDateRange()
    {
        auto db = thingsFile(QStringLiteral("range.db"));
        TTable t(*db, kThings);
        t.Open();
        t.Append();
        TField &day = t.FieldByName(QStringLiteral("Day"));
        // Huge, NaN and infinite values and the two listed day counts must all raise EConvertError
        // rather than be stored.
        for (double v : {1e20, -1e20, std::nan(""), std::numeric_limits<double>::infinity(), 2958466.0, -693595.0})
            QVERIFY_THROWS_EXCEPTION(EConvertError, day.SetAsDateTime(v));
        // Writing such a value as text is refused too.
        QVERIFY_THROWS_EXCEPTION(EConvertError, DateTimeText(1e20));
        // The calendar's ends and a plain day count are fine.
        day.SetAsDateTime(EncodeDate(9999, 12, 31));
        day.SetAsDateTime(EncodeDate(1, 1, 1));
        // Text that is a plain number is taken as a day count, so 45000.5 reads back exactly.
        day.SetAsString(QStringLiteral("45000.5"));
        QCOMPARE(day.AsDateTime(), 45000.5);
        t.Cancel();
    }

    void dateTextReadsBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("written");
        // Each row gives an input text, the value it must parse to, and the text DateTimeText
        // writes for that value: date, space, then time with milliseconds.
        const double noon = EncodeDateTime(2024, 3, 5, 12, 0, 0, 0);
        QTest::newRow("server") << "2024-03-05 13:45:12.345" << EncodeDateTime(2024, 3, 5, 13, 45, 12, 345)
                                << "2024-03-05 13:45:12.345";
        QTest::newRow("T and short fraction") << "2024-03-05T12:00:00.5" << noon + 500.0 / MSecsPerDay
                                              << "2024-03-05 12:00:00.500";
        // Extra fraction digits round to milliseconds, so .56789 s becomes 568 ms. The short
        // fraction .5 means 500 ms.
        QTest::newRow("long fraction") << "2024-03-05 12:00:00.56789" << noon + 568.0 / MSecsPerDay
                                       << "2024-03-05 12:00:00.568";
        QTest::newRow("date alone") << "2024-03-05" << EncodeDate(2024, 3, 5) << "2024-03-05 00:00:00.000";
        // Slashes read month first, so 03/05/2024 is March 5, the same day as noon.
        QTest::newRow("month first") << "03/05/2024 12:00" << noon << "2024-03-05 12:00:00.000";
        QTest::newRow("before the base") << "1800-01-01 06:00:00" << EncodeDateTime(1800, 1, 1, 6, 0, 0, 0)
                                         << "1800-01-01 06:00:00.000";
    }
    void dateTextReadsBack()
    {
        QFETCH(QString, text);
        QFETCH(double, value);
        QFETCH(QString, written);
        QCOMPARE(DateTimeFromText(text), value);
        QCOMPARE(DateTimeText(value), written);
        // The written text parses to the same value as a second write-and-parse round trip.
        QCOMPARE(DateTimeFromText(written), DateTimeFromText(DateTimeText(value)));
    }

    void damagedValueFailsWhereRead_data() { addDialects(); }
    void damagedValueFailsWhereRead()
    {
        Backend &be = backend();
        add(*be.a, QStringLiteral("good1"), QStringLiteral("n"), EncodeDate(2024, 1, 1));
        add(*be.a, QStringLiteral("bad"), QStringLiteral("n"), EncodeDate(2024, 1, 2));
        add(*be.a, QStringLiteral("good2"), QStringLiteral("n"), EncodeDate(2024, 1, 3));
        // Writes the damaged value behind the cursor: the server's infinity date on PostgreSQL,
        // and text that is no date on SQLite.
        raw(be.postgres ? QStringLiteral("UPDATE things SET \"Day\" = 'infinity' WHERE \"Code\" = 'bad'")
                        : QStringLiteral("UPDATE Things SET \"Day\" = 'not a date' WHERE \"Code\" = 'bad'"));
        TTable t(*be.a, kThings, QStringLiteral("By Code"));
        t.Open(); // stands on "bad": opening reads no value
        // By Code puts bad first. The walk reads only Code, so it passes the damaged row.
        QCOMPARE(walk(t), (QStringList{"bad", "good1", "good2"}));
        QVERIFY(t.FindKey({QStringLiteral("bad")}));
        // Kept so the error message can be checked to name this row.
        const qint64 row = t.RecordId();
        try {
            t.FieldByName(QStringLiteral("Day")).AsDateTime();
            QFAIL("damaged date read");
        } catch (const EConvertError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("'Day'")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("Things"), Qt::CaseInsensitive), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("row %1").arg(row)), qPrintable(e.message()));
        }
        // The rest of the row reads, and the row can be mended.
        QCOMPARE(t.FieldByName(QStringLiteral("Name")).AsString(), QStringLiteral("n"));
        // Only the damaged field fails. An Edit with a good date replaces it, and Refresh shows
        // the repair.
        t.Edit();
        t.FieldByName(QStringLiteral("Day")).SetAsDateTime(EncodeDate(2024, 1, 2));
        t.Post();
        t.Refresh();
        QCOMPARE(t.FieldByName(QStringLiteral("Day")).AsDateTime(), EncodeDate(2024, 1, 2));
    }

    // A damaged "Date Created" in the activity log does not stop start-up.
    void damagedLogRowOpens()
    {
        const QString folder = m_dir.filePath(QStringLiteral("link"));
        QDir().mkpath(folder);
        CreateHL7Tables(folder);
        {
            TDataServicesHL7 dm;
            dm.SetDirectory(folder);
            dm.OpenTables();
            dm.AddToLog(QStringLiteral("first"), 0);
            // Runs directly on the log's database and damages every log row, which at this point
            // is only the first entry.
            dm.HL7Database().ExecText(QStringLiteral("UPDATE ActivityLog SET \"Date Created\" = 'garbage'"));
        }
        // This second instance opens after the first is destroyed at the end of the block. It must
        // open the tables and log again despite the damaged row.
        TDataServicesHL7 dm;
        dm.SetDirectory(folder);
        dm.OpenTables();
        dm.AddToLog(QStringLiteral("second"), 0);
        // The walk reads only Description, never the damaged date.
        QCOMPARE(walk(dm.tblActivityLog, QStringLiteral("Description")).size(), 2);
        for (dm.tblActivityLog.First(); !dm.tblActivityLog.Eof(); dm.tblActivityLog.Next()) {
            TField &created = dm.tblActivityLog.FieldByName(QStringLiteral("Date Created"));
            if (dm.tblActivityLog.FieldByName(QStringLiteral("Description")).AsString() == QLatin1String("first"))
                QVERIFY_THROWS_EXCEPTION(EConvertError, created.AsDateTime());
            else
                QVERIFY(created.AsDateTime() > 0);
        }
    }

    void moneyIsExact_data() { addDialects(); }
    void moneyIsExact()
    {
        Backend &be = backend();
        TTable t(*be.a, kThings);
        t.Open();
        t.Append();
        t.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("m"));
        // Adding two parsed Currency values is exact, so the stored amount reads back equal to
        // 0.3.
        t.FieldByName(QStringLiteral("Amount")).SetAsCurrency(Currency::fromString(QStringLiteral("0.1"))
                                                                + Currency::fromString(QStringLiteral("0.2")));
        t.Post();
        t.Refresh();
        QCOMPARE(t.FieldByName(QStringLiteral("Amount")).AsCurrency(), Currency::fromString(QStringLiteral("0.3")));
        t.Edit();
        // A double with five decimals is kept to four, so 1234567.12346 reads back as
        // 1234567.1235.
        t.FieldByName(QStringLiteral("Amount")).SetAsCurrency(1234567.12346);
        t.Post();
        t.Refresh();
        QCOMPARE(t.FieldByName(QStringLiteral("Amount")).AsCurrency().toString(), QStringLiteral("1234567.1235"));
    }

    // A refused statement on the working session, while an edit is open and no
    // unit of work was opened, undoes nothing that was posted.
    void refusedStatementKeepsPostedRows()
    {
        // A server-only case that builds its own connections and a second table, Others. The alias
        // stays in m_be, so cleanup() drops the database.
        m_be = Backend();
        m_be.postgres = true;
        m_be.alias = m_server->CreatePracticeDatabase();
        m_be.a = m_server->Connect(m_be.alias, true);
        m_be.b = m_server->Connect(m_be.alias, true);
        TTableDef other = thingsDef();
        other.Name = QStringLiteral("Others");
        for (auto *db : {m_be.a.get(), m_be.b.get()}) {
            db->Catalog().Add(thingsDef());
            db->Catalog().Add(other);
        }
        m_be.a->CreateTable(thingsDef());
        m_be.a->CreateTable(other);
        TDatabase &a = *m_be.a;
        add(a, QStringLiteral("edited"), QStringLiteral("before"));
        add(a, QStringLiteral("held"), QStringLiteral("held"));

        TTable edited(a, kThings, QStringLiteral("By Code"));
        edited.Open();
        // This edit on a stays open while statements on the same connection succeed and fail. Its
        // Post near the end must still work and be seen by b.
        edited.Edit();
        edited.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("after"));

        // Each call opens a new cursor on Others through a and posts one row with the given code.
        auto postOther = [&](const QString &code) {
            TTable t(a, QStringLiteral("Others"), QStringLiteral("By Code"));
            t.Open();
            t.Append();
            t.FieldByName(QStringLiteral("Code")).SetAsString(code);
            t.Post();
        };
        postOther(QStringLiteral("o1"));
        {
            const EDatabaseError e = raised([&] { postOther(QStringLiteral("O1")); }); // duplicate in a case-blind unique index
            QVERIFY(e.isKeyViolation());
        }
        postOther(QStringLiteral("o2"));
        TTable refused(a, QStringLiteral("Others"));
        refused.Open();
        refused.Append();
        // NUL is refused before anything reaches the server, and the Append is then cancelled.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, refused.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("a") + QChar(0)));
        refused.Cancel();
        postOther(QStringLiteral("o3"));
        TQuery overflow(a, QStringLiteral("INSERT INTO others (\"Code\", \"Count\") VALUES (?, ?)"));
        overflow.AddBindValue(QStringLiteral("o4"));
        // 5000000000 is larger than 2147483647, the largest 32-bit signed value. The test expects
        // the server to refuse it as a data exception.
        overflow.AddBindValue(qint64(5000000000));
        {
            const EDatabaseError e = raised([&] { overflow.ExecSQL(); });
            QVERIFY2(e.isDataException(), qPrintable(e.message()));
        }
        postOther(QStringLiteral("o5"));
        edited.Post();

        TQuery seen(*m_be.b, QStringLiteral("SELECT \"Code\" FROM others ORDER BY \"Code\""));
        seen.Open();
        QStringList codes;
        for (; !seen.Eof(); seen.Next())
            codes << seen.FieldByName(QStringLiteral("Code")).AsString();
        // b sees only the rows that posted: the clashing O1 and the refused o4 are absent.
        QCOMPARE(codes, (QStringList{"o1", "o2", "o3", "o5"}));
        TTable check(*m_be.b, kThings, QStringLiteral("By Code"));
        check.Open();
        QCOMPARE(check.FieldByName(QStringLiteral("Name")).AsString(), QStringLiteral("after"));

        // Inside the caller's unit: a refused statement goes back to the
        // caller's savepoint; what was posted before it stays.
        a.StartTransaction();
        // Inside the caller's transaction each unit gets its own savepoint. Releasing message_1
        // keeps u1 and the edit.
        a.Savepoint(QStringLiteral("message_1"));
        postOther(QStringLiteral("u1"));
        edited.Edit();
        edited.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("in unit"));
        edited.Post();
        a.ReleaseSavepoint(QStringLiteral("message_1"));
        a.Savepoint(QStringLiteral("message_2"));
        postOther(QStringLiteral("u2"));
        // U1 clashes with u1 whatever its case. Rolling back to message_2 also removes u2.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, postOther(QStringLiteral("U1")));
        a.RollbackToSavepoint(QStringLiteral("message_2"));
        // A row another session holds is refused without spoiling the unit.
        TTable holder(*m_be.b, kThings, QStringLiteral("By Code"));
        holder.Open();
        QVERIFY(holder.FindKey({QStringLiteral("held")}));
        // holder on b edits held, which keeps the row locked on the server until Cancel.
        holder.Edit();
        TTable mine(a, kThings, QStringLiteral("By Code"));
        mine.Open();
        QVERIFY(mine.FindKey({QStringLiteral("held")}));
        // a's Edit of the locked row is refused, yet the transaction still accepts u3 afterwards.
        QVERIFY(raised([&] { mine.Edit(); }).isRecordLocked());
        postOther(QStringLiteral("u3"));
        holder.Cancel();
        a.Commit();
        // Closing and reopening runs the SELECT again, now after the commit.
        seen.Close();
        seen.Open();
        codes.clear();
        for (; !seen.Eof(); seen.Next())
            codes << seen.FieldByName(QStringLiteral("Code")).AsString();
        // u2 is missing, undone by the rollback to message_2.
        QCOMPARE(codes, (QStringList{"o1", "o2", "o3", "o5", "u1", "u3"}));
        check.Refresh();
        QCOMPARE(check.FieldByName(QStringLiteral("Name")).AsString(), QStringLiteral("in unit"));
    }

    void errorKinds()
    {
        // A broken session is its own kind, not a refused value.
        m_be = Backend();
        m_be.alias = m_server->CreatePracticeDatabase();
        m_be.a = m_server->Connect(m_be.alias, true);
        // Reads the process id of a's server session so that session can be ended.
        QSqlQuery pid = m_be.a->RunText(QStringLiteral("SELECT pg_backend_pid()"));
        QVERIFY(pid.next());
        const qint64 backend = pid.value(0).toLongLong();
        pid.finish();
        m_server->Exec(m_be.alias, QStringLiteral("SELECT pg_terminate_backend(%1)").arg(backend));
        {
            // The next statement on a must report a lost connection, not another error kind.
            const EDatabaseError e = raised([&] { m_be.a->ExecText(QStringLiteral("SELECT 1")); });
            QVERIFY2(e.isConnectionLost(), qPrintable(e.message()));
        }
        // Plain text runs as written: standard strings, no placeholders.
        m_be.a = m_server->Connect(m_be.alias, true);
        // The question mark is not taken as a placeholder, and the backslash stays as written.
        TQuery q(*m_be.a, QStringLiteral("SELECT 'a?b\\c' AS x"));
        q.Open();
        QCOMPARE(q.FieldByName(QStringLiteral("x")).AsString(), QStringLiteral("a?b\\c"));
        TQuery bound(*m_be.a, QStringLiteral("SELECT length(CAST(? AS text)) AS n"));
        // The C++ literal holds two backslashes. Bound as data, its length is 2.
        bound.AddBindValue(QStringLiteral("\\\\"));
        bound.Open();
        QCOMPARE(bound.FieldByName(QStringLiteral("n")).AsInteger(), 2);
    }

    void lockedLinkDatabaseSaysTheWait()
    {
        auto holder = thingsFile(QStringLiteral("locked.db"));
        // waiter opens the same file as holder with 150, the wait in milliseconds that the error
        // message reports.
        auto waiter = TDatabase::OpenSqlite(m_dir.filePath(QStringLiteral("locked.db")), 150);
        waiter->Catalog().Add(thingsDef());
        holder->StartTransaction(); // takes the write lock
        {
            // add() opens a table on waiter and posts. The refusal comes as a locked record, and
            // its message gives the engine's text and the wait.
            const EDatabaseError e = raised([&] { add(*waiter, QStringLiteral("w"), QStringLiteral("n")); });
            QVERIFY(e.isRecordLocked());
            QVERIFY2(e.message().contains(QStringLiteral("database is locked")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("150 ms")), qPrintable(e.message()));
        }
        // Rolling back releases the write lock. Neither connection has a server alias, so
        // cleanup() drops nothing.
        holder->Rollback();
    }
};

QTEST_GUILESS_MAIN(TestCursorDialects)
#include "tst_cursor_dialects.moc"
