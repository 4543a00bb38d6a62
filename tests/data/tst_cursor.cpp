// The cursor layer on SQLite: navigation, key search, ranges, case-insensitive
// order, writing, field rules, queries with bound values, and what a second
// connection sees.

#include "data/SqliteDialect.h"
#include "data/TevixDb.h"

#include <QDir>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Builds the one table used by every test below, with a field of each type; Code is 6 characters
// wide and Name 20. In each index entry, as the tests use them, the third member makes the index
// unique (posting "c" beside "C" is a key violation) and the fourth makes its order
// case-insensitive.
TTableDef thingsDef()
{
    TTableDef t;
    t.Name = QStringLiteral("Things");
    t.Fields = {{QStringLiteral("Number"), TFieldType::AutoInc, 0},
                {QStringLiteral("Code"), TFieldType::String, 6},
                {QStringLiteral("Name"), TFieldType::String, 20},
                {QStringLiteral("Amount"), TFieldType::Float, 0},
                {QStringLiteral("Date Seen"), TFieldType::DateTime, 0},
                {QStringLiteral("Day"), TFieldType::Date, 0},
                {QStringLiteral("Flag"), TFieldType::Boolean, 0},
                {QStringLiteral("Count"), TFieldType::Integer, 0},
                {QStringLiteral("Data"), TFieldType::Blob, 0},
                {QStringLiteral("Notes"), TFieldType::Memo, 0}};
    t.Indexes = {{QStringLiteral("By Code"), {QStringLiteral("Code")}, true, true},
                 {QStringLiteral("By Name"), {QStringLiteral("Name")}, false, true},
                 {QStringLiteral("By Name Exact"), {QStringLiteral("Name")}, false, false},
                 {QStringLiteral("By Amount"), {QStringLiteral("Amount")}, false, false},
                 {QStringLiteral("By Name Amount"), {QStringLiteral("Name"), QStringLiteral("Amount")}, false, true}};
    return t;
}

// Relies on Next onto the last row leaving Eof false; only a Next that cannot move sets it, so all
// rows are collected, five for the filled table.
QStringList walk(TDataSet &ds, const QString &field)
{
    QStringList out;
    ds.First();
    while (!ds.Eof()) {
        out << ds.FieldByName(field).AsString();
        ds.Next();
    }
    return out;
}

// Mirrors walk: Prior onto the first row leaves Bof false, and only a Prior that cannot move sets
// it.
QStringList walkBack(TDataSet &ds, const QString &field)
{
    QStringList out;
    ds.Last();
    while (!ds.Bof()) {
        out << ds.FieldByName(field).AsString();
        ds.Prior();
    }
    return out;
}
} // namespace

// Each test function gets its own SQLite file in the temporary directory, with the Things table
// created in init and the connection closed in cleanup.
class TestCursor : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Opened in init and reset in cleanup, so the connection is closed before the next init
    // removes and reopens the file.
    std::unique_ptr<TDatabase> m_db;
    // Kept so tests can open a second connection on the same file or reopen it after switching
    // away.
    QString m_file;

    // Uses its own TTable in row order and posts one row; Number is left for the AutoInc field to
    // fill. The table goes out of scope at return, so cursors opened earlier see the row only
    // after Refresh.
    void addThing(const QString &code, const QString &name, double amount)
    {
        TTable t(*m_db, QStringLiteral("Things"));
        t.Open();
        t.Append();
        t.FieldByName(QStringLiteral("Code")).SetAsString(code);
        t.FieldByName(QStringLiteral("Name")).SetAsString(name);
        t.FieldByName(QStringLiteral("Amount")).SetAsFloat(amount);
        t.Post();
    }

    // Gives row order b, A, C, a2, D with amounts 30, 10, 20, 40, 10; every ordering and search
    // expectation below is worked from these five rows.
    void fill()
    {
        // Inserted out of order, mixed letter case, duplicate names.
        addThing(QStringLiteral("b"), QStringLiteral("smith"), 30);
        addThing(QStringLiteral("A"), QStringLiteral("Jones"), 10);
        addThing(QStringLiteral("C"), QStringLiteral("SMITH"), 20);
        addThing(QStringLiteral("a2"), QStringLiteral("Brown"), 40);
        addThing(QStringLiteral("D"), QStringLiteral("Smith"), 10);
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // Data-driven tests run init once per row under the same function name, so the same path
        // comes back and the remove is needed to start each row from an empty file.
        m_file = m_dir.filePath(QStringLiteral("cursor-%1.db").arg(QTest::currentTestFunction()));
        QFile::remove(m_file);
        m_db = TDatabase::OpenSqlite(m_file);
        // The catalogue entry is where TTable gets field types, widths and indexes;
        // tableWithOtherLayoutIsUsedAsItStands shows that a column missing from it has no field.
        m_db->Catalog().Add(thingsDef());
        m_db->CreateTable(thingsDef());
    }

    void cleanup() { m_db.reset(); }

    void navigationInIndexOrder_data()
    {
        QTest::addColumn<QString>("index");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QStringList>("expected");
        // Case-insensitive: ASCII letters compare without case; ties by row.
        QTest::newRow("ci unique code") << "By Code" << "Code" << QStringList{"A", "a2", "b", "C", "D"};
        // Brown, Jones, then three equal smiths in row order: b (row 1), C (row 3), D (row 5).
        QTest::newRow("ci names") << "By Name" << "Code" << QStringList{"a2", "A", "b", "C", "D"};
        // Case-sensitive index: upper case before lower case.
        QTest::newRow("exact names") << "By Name Exact" << "Code" << QStringList{"a2", "A", "C", "D", "b"};
        // A and D both hold 10 and keep row order; then 20, 30, 40.
        QTest::newRow("float") << "By Amount" << "Code" << QStringList{"A", "D", "C", "b", "a2"};
        // Brown, Jones, then the smiths ordered by Amount: D 10, C 20, b 30.
        QTest::newRow("two fields") << "By Name Amount" << "Code" << QStringList{"a2", "A", "D", "C", "b"};
        // An empty index name walks in insertion order.
        QTest::newRow("row order") << "" << "Code" << QStringList{"b", "A", "C", "a2", "D"};
    }

    void navigationInIndexOrder()
    {
        QFETCH(QString, index);
        QFETCH(QString, field);
        QFETCH(QStringList, expected);
        fill();
        TTable t(*m_db, QStringLiteral("Things"), index);
        t.Open();
        QCOMPARE(t.RecordCount(), 5);
        QCOMPARE(walk(t, field), expected);
        QStringList reversed = expected;
        std::reverse(reversed.begin(), reversed.end());
        // The backward walk must give exactly the reversed forward order, so Prior and Next agree
        // on ties.
        QCOMPARE(walkBack(t, field), reversed);
    }

    // On an empty table both flags are set, a field reads as empty text and Next does not throw.
    void eofAndBofFlags()
    {
        TTable t(*m_db, QStringLiteral("Things"), QStringLiteral("By Code"));
        t.Open();
        QVERIFY(t.Eof() && t.Bof());
        QCOMPARE(t.RecordCount(), 0);
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QString());
        t.Next();
        QVERIFY(t.Eof());
        fill();
        // Refresh is needed because fill posted through other TTable objects after t read its
        // empty row list at Open.
        t.Refresh();
        t.First();
        QVERIFY(t.Bof());
        QVERIFY(!t.Eof());
        // RecNo counts from 1 in index order.
        QCOMPARE(t.RecNo(), 1);
        t.Next();
        QVERIFY(!t.Bof());
        QCOMPARE(t.RecNo(), 2);
        t.Last();
        // Last sets Eof at once while standing on row 5, unlike a Next onto that row.
        QVERIFY(t.Eof());
        QCOMPARE(t.RecNo(), 5);
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("D"));
        t.Next(); // stays on the last row
        QVERIFY(t.Eof());
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("D"));
        // Prior clears Eof and moves to C, fourth in By Code order.
        t.Prior();
        QVERIFY(!t.Eof());
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("C"));
    }

    void findKey_data()
    {
        QTest::addColumn<QString>("index");
        QTest::addColumn<QVariantList>("key");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("code");
        // A case-insensitive index matches the key in any letter case.
        QTest::newRow("ci other case") << "By Code" << QVariantList{"c"} << true << "C";
        QTest::newRow("ci exact") << "By Code" << QVariantList{"a2"} << true << "a2";
        QTest::newRow("ci upper of lower") << "By Code" << QVariantList{"A2"} << true << "a2";
        QTest::newRow("missing") << "By Code" << QVariantList{"zz"} << false << "";
        // The key must match the whole value: "a" finds "A", not "a2".
        QTest::newRow("no prefix match") << "By Code" << QVariantList{"a"} << true << "A";
        // All three smiths are equal under case-insensitive order; the first in index order, b, is
        // the one found.
        QTest::newRow("first duplicate ci") << "By Name" << QVariantList{"SMITH"} << true << "b";
        QTest::newRow("exact index needs case") << "By Name Exact" << QVariantList{"SMITH"} << true << "C";
        QTest::newRow("exact index misses") << "By Name Exact" << QVariantList{"jones"} << false << "";
        // Both key parts match: smith (any case) with Amount 20 is C.
        QTest::newRow("two fields") << "By Name Amount" << QVariantList{"smith", 20.0} << true << "C";
        // A key shorter than the index matches on its leading fields and takes the first of the
        // group, D with Amount 10.
        QTest::newRow("partial key") << "By Name Amount" << QVariantList{"smith"} << true << "D";
        // Of the two rows with 10, A comes first by row order.
        QTest::newRow("float") << "By Amount" << QVariantList{10.0} << true << "A";
    }

    void findKey()
    {
        QFETCH(QString, index);
        QFETCH(QVariantList, key);
        QFETCH(bool, found);
        QFETCH(QString, code);
        fill();
        TTable t(*m_db, QStringLiteral("Things"), index);
        t.Open();
        // Starting on the last row shows that a failed search leaves the cursor where it was.
        t.Last();
        const QString before = t.FieldByName(QStringLiteral("Code")).AsString();
        QCOMPARE(t.FindKey(key), found);
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), found ? code : before);
        if (found) {
            // Navigation goes on from the row found.
            const QStringList order = walk(t, QStringLiteral("Code"));
            // walk left the cursor at the end, so the search is repeated before checking the
            // position.
            t.FindKey(key);
            const int at = order.indexOf(code);
            // RecNo is the 1-based place in index order, hence at + 1.
            QCOMPARE(t.RecNo(), at + 1);
            t.Next();
            if (at + 1 < order.size())
                QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), order.at(at + 1));
            else
                QVERIFY(t.Eof());
        }
    }

    // FindNearest stands on the first row whose key is at or after the search key: "a3" falls
    // between "a2" and "b" and lands on b; "B" equals "b" without case; past the end gives the
    // last row; an empty string sorts before all and gives A.
    void findNearest()
    {
        fill();
        TTable t(*m_db, QStringLiteral("Things"), QStringLiteral("By Code"));
        t.Open();
        t.FindNearest({QStringLiteral("a3")});
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("b"));
        t.FindNearest({QStringLiteral("B")});
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("b"));
        t.FindNearest({QStringLiteral("zzz")}); // beyond the end: last row
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("D"));
        t.FindNearest({QString()});
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("A"));
    }

    void ranges()
    {
        fill();
        TTable t(*m_db, QStringLiteral("Things"), QStringLiteral("By Name"));
        t.Open();
        // Bounds are inclusive and compared with the index's case rule, so "Smith" to "smith"
        // takes all three smiths, in row order.
        t.SetRange({QStringLiteral("Smith")}, {QStringLiteral("smith")});
        // RecordCount counts only rows inside the range.
        QCOMPARE(t.RecordCount(), 3);
        QCOMPARE(walk(t, QStringLiteral("Code")), (QStringList{"b", "C", "D"}));
        // Key search stays inside the range.
        QVERIFY(!t.FindKey({QStringLiteral("jones")}));
        QVERIFY(t.FindKey({QStringLiteral("SMITH")}));
        t.CancelRange();
        QCOMPARE(t.RecordCount(), 5);

        // Under case-insensitive order Brown and Jones fall between "b" and "K"; smith is past
        // "K".
        t.SetRange({QStringLiteral("b")}, {QStringLiteral("K")});
        QCOMPARE(walk(t, QStringLiteral("Name")), (QStringList{"Brown", "Jones"}));
        t.SetRange({QStringLiteral("x")}, {QStringLiteral("y")});
        // A range that takes no rows sets both Eof and Bof, as an empty table does.
        QCOMPARE(t.RecordCount(), 0);
        QVERIFY(t.Eof() && t.Bof());
        t.CancelRange();

        // Two-field range: smith from 15 to 30.
        t.SetIndexName(QStringLiteral("By Name Amount"));
        // The name part matches every smith without case and Amount runs from 15 to 30 inclusive,
        // so C (20) and b (30) are in and D (10) is out.
        t.SetRange({QStringLiteral("smith"), 15.0}, {QStringLiteral("SMITH"), 30.0});
        QCOMPARE(walk(t, QStringLiteral("Code")), (QStringList{"C", "b"}));
        // A row appended inside the range shows after Post.
        t.Append();
        t.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("E"));
        t.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("Smith"));
        t.FieldByName(QStringLiteral("Amount")).SetAsFloat(25);
        // After Post the cursor stands on E, which sorts by Amount 25 between C and b.
        t.Post();
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("E"));
        QCOMPARE(walk(t, QStringLiteral("Code")), (QStringList{"C", "E", "b"}));
    }

    // N1 has Name set to empty text and N2 leaves it null; an empty-bounds range takes both, and
    // N2 comes first, so null sorts ahead of empty text in this index.
    void rangeOnEmptyKeyMatchesNull()
    {
        fill();
        addThing(QStringLiteral("N1"), QString(), 1);
        {
            TTable t(*m_db, QStringLiteral("Things"));
            t.Open();
            t.Append();
            t.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("N2"));
            t.Post(); // Name left null
        }
        TTable t(*m_db, QStringLiteral("Things"), QStringLiteral("By Name"));
        t.Open();
        t.SetRange({QString()}, {QString()});
        QCOMPARE(walk(t, QStringLiteral("Code")), (QStringList{"N2", "N1"}));
        t.CancelRange();
        // An empty key matches nothing: a blank ID never finds a blank row.
        t.First();
        QVERIFY(!t.FindKey({QString()}));
        QVERIFY(!t.FindKey({QVariant()}));
        // The failed searches leave the cursor on N2, where First put it.
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("N2"));
    }

    // Append enters Insert and Post returns to Browse on the posted row; the three codes get
    // Numbers 1, 2 and 3 in posting order.
    void appendPostStandsOnRowAndNumbersAreNeverReused()
    {
        TTable t(*m_db, QStringLiteral("Things"), QStringLiteral("By Code"));
        t.Open();
        for (const char *code : {"m", "k", "z"}) {
            t.Append();
            QCOMPARE(t.State(), TDataSetState::Insert);
            t.FieldByName(QStringLiteral("Code")).SetAsString(QString::fromLatin1(code));
            t.Post();
            QCOMPARE(t.State(), TDataSetState::Browse);
            QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QString::fromLatin1(code));
        }
        QCOMPARE(t.FieldByName(QStringLiteral("Number")).AsInteger(), 3);
        QCOMPARE(t.RecNo(), 3); // "z" is last in code order
        t.FindKey({QStringLiteral("k")});
        QCOMPARE(t.FieldByName(QStringLiteral("Number")).AsInteger(), 2);
        t.Last();
        // z holds Number 3; with no row after it the cursor falls back to m, the new last row, and
        // Eof is set.
        t.Delete(); // the highest number
        QVERIFY(t.Eof());
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("m"));
        t.Append();
        t.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("q"));
        t.Post();
        // The next row gets 4, not the freed 3.
        QCOMPARE(t.FieldByName(QStringLiteral("Number")).AsInteger(), 4);
    }

    // Changing the indexed Code from A to Z moves the row to the end of By Code order, and the
    // cursor follows it there.
    void editMovesRowAndCancelRestores()
    {
        fill();
        TTable t(*m_db, QStringLiteral("Things"), QStringLiteral("By Code"));
        t.Open();
        QVERIFY(t.FindKey({QStringLiteral("A")}));
        t.Edit();
        QCOMPARE(t.State(), TDataSetState::Edit);
        t.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("Z"));
        t.Post();
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("Z"));
        QCOMPARE(t.RecNo(), 5);
        QCOMPARE(walk(t, QStringLiteral("Code")), (QStringList{"a2", "b", "C", "D", "Z"}));

        QVERIFY(t.FindKey({QStringLiteral("b")}));
        t.Edit();
        t.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("changed"));
        // Cancel restores the values from before Edit; Refresh shows nothing reached the file.
        t.Cancel();
        QCOMPARE(t.FieldByName(QStringLiteral("Name")).AsString(), QStringLiteral("smith"));
        t.Refresh();
        QCOMPARE(t.FieldByName(QStringLiteral("Name")).AsString(), QStringLiteral("smith"));

        // An appended row that is cancelled leaves the cursor where it was.
        t.Append();
        t.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("new"));
        t.Cancel();
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("b"));
        QCOMPARE(t.RecordCount(), 5);

        // Moving off a modified row posts it.
        t.Edit();
        t.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("moved"));
        // Next while in Edit posts the change before moving, so the state is Browse afterwards.
        t.Next();
        QCOMPARE(t.State(), TDataSetState::Browse);
        QVERIFY(t.FindKey({QStringLiteral("b")}));
        QCOMPARE(t.FieldByName(QStringLiteral("Name")).AsString(), QStringLiteral("moved"));
    }

    // The change check at Post must not mistake empty values for a change: the
    // driver hands an empty blob or memo back in another form than it stored.
    void editOfRowWithEmptyValuesPosts_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("notes");
        // Empty but non-null values, null values, and a blob holding a NUL byte.
        QTest::newRow("empty blob, empty memo") << QByteArray("") << QString("");
        QTest::newRow("null blob, null memo") << QByteArray() << QString();
        QTest::newRow("bytes with NUL") << QByteArray("a\0b", 3) << QStringLiteral("x");
    }

    // The row is written by one table and edited through a second, so the edit starts from values
    // read back from the file rather than the ones the writer held; Post must still save the Name
    // change.
    void editOfRowWithEmptyValuesPosts()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, notes);
        TTable t(*m_db, QStringLiteral("Things"), QStringLiteral("By Code"));
        t.Open();
        t.Append();
        t.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("E"));
        t.FieldByName(QStringLiteral("Data")).SetAsBytes(data);
        t.FieldByName(QStringLiteral("Notes")).SetAsString(notes);
        t.Post();

        TTable other(*m_db, QStringLiteral("Things"), QStringLiteral("By Code"));
        other.Open();
        QVERIFY(other.FindKey({QStringLiteral("E")}));
        other.Edit();
        other.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("posted"));
        other.Post();
        other.Refresh();
        QCOMPARE(other.FieldByName(QStringLiteral("Name")).AsString(), QStringLiteral("posted"));
        // A null blob reads back as an empty QByteArray; the other blobs come back byte for byte.
        QCOMPARE(other.FieldByName(QStringLiteral("Data")).AsBytes(), data.isNull() ? QByteArray("") : data);
    }

    // Deleting b puts the cursor on C, the next row in By Code order.
    void deleteStandsOnFollowingRow()
    {
        fill();
        TTable t(*m_db, QStringLiteral("Things"), QStringLiteral("By Code"));
        t.Open();
        t.FindKey({QStringLiteral("b")});
        t.Delete();
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("C"));
        QCOMPARE(t.RecordCount(), 4);
        // Deleting while walking visits every row once.
        t.First();
        QStringList seen;
        // Delete already moves on to the following row, so Next is called only when nothing is
        // deleted; this way each row is seen exactly once.
        while (!t.Eof()) {
            seen << t.FieldByName(QStringLiteral("Code")).AsString();
            if (t.FieldByName(QStringLiteral("Code")).AsString().startsWith(u'a', Qt::CaseInsensitive))
                t.Delete();
            else
                t.Next();
        }
        QCOMPARE(seen, (QStringList{"A", "a2", "C", "D"}));
        QCOMPARE(walk(t, QStringLiteral("Code")), (QStringList{"C", "D"}));
        // A row found by key right after a post (row list not yet read again)
        // is followed by the row after it, not by the first row.
        t.First();
        t.Append();
        t.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("E"));
        t.Post();
        QVERIFY(t.FindKey({QStringLiteral("D")}));
        // D is found right after E is posted; Delete must put the cursor on E, the row after D in
        // index order.
        t.Delete();
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("E"));
        QVERIFY(!t.Eof());
        t.EmptyTable();
        QCOMPARE(t.RecordCount(), 0);
        // Delete on an empty table raises EDatabaseError.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, t.Delete());
    }

    void fieldRules()
    {
        TTable t(*m_db, QStringLiteral("Things"), QStringLiteral("By Code"));
        t.Open();
        t.Append();
        // "LONGCODE123" is wider than Code's 6 characters.
        t.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("LONGCODE123"));
        // The memo has no width, so all 5000 characters are kept.
        t.FieldByName(QStringLiteral("Notes")).SetAsString(QString(5000, u'x'));
        t.FieldByName(QStringLiteral("Data")).SetAsBytes(QByteArray("\x00\x01\xff\r\n", 5));
        t.Post();
        // Text longer than its field is cut to the field's width.
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("LONGCO"));
        QCOMPARE(t.FieldByName(QStringLiteral("Notes")).AsString().size(), 5000);
        QCOMPARE(t.FieldByName(QStringLiteral("Data")).AsBytes(), QByteArray("\x00\x01\xff\r\n", 5));
        // Nulls read as empty text, 0 and false.
        QVERIFY(t.FieldByName(QStringLiteral("Name")).IsNull());
        QCOMPARE(t.FieldByName(QStringLiteral("Name")).AsString(), QString());
        QCOMPARE(t.FieldByName(QStringLiteral("Count")).AsInteger(), 0);
        QCOMPARE(t.FieldByName(QStringLiteral("Amount")).AsFloat(), 0.0);
        QCOMPARE(t.FieldByName(QStringLiteral("Flag")).AsBoolean(), false);
        // A null DateTime reads as 0.0.
        QCOMPARE(t.FieldByName(QStringLiteral("Date Seen")).AsDateTime(), 0.0);
        // Field names ignore letter case; unknown names and writes outside
        // edit state are errors of ours.
        QCOMPARE(t.FieldByName(QStringLiteral("code")).FieldName(), QStringLiteral("Code"));
        try {
            t.FieldByName(QStringLiteral("Nope"));
            QFAIL("no error");
        } catch (const EDatabaseError &e) {
            QCOMPARE(e.kind(), EDatabaseError::Kind::NotFound);
        }
        try {
            // t is in Browse after Post, so the write is refused with InvalidState.
            t.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("x"));
            QFAIL("no error");
        } catch (const EDatabaseError &e) {
            QCOMPARE(e.kind(), EDatabaseError::Kind::InvalidState);
        }
        t.Edit();
        t.FieldByName(QStringLiteral("Flag")).SetAsBoolean(true);
        t.FieldByName(QStringLiteral("Count")).SetAsInteger(-7);
        // 2^40 is refused with EDatabaseError while -7 is accepted, and the earlier value stays.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, t.FieldByName(QStringLiteral("Count")).SetAsInteger(1LL << 40));
        t.Post();
        QCOMPARE(t.FieldByName(QStringLiteral("Flag")).AsBoolean(), true);
        // A true Boolean reads as the text "True".
        QCOMPARE(t.FieldByName(QStringLiteral("Flag")).AsString(), QStringLiteral("True"));
        QCOMPARE(t.FieldByName(QStringLiteral("Count")).AsInteger(), -7);
        QCOMPARE(t.FieldByName(QStringLiteral("Count")).AsString(), QStringLiteral("-7"));
    }

    void dateTimesComeBackExactly_data()
    {
        // Date-times are doubles; each must come back as the very same double, including fractions
        // finer than a millisecond such as 45123.123456789012 and dates far from now.
        QTest::addColumn<double>("value");
        QTest::newRow("zero") << 0.0;
        QTest::newRow("now") << Now();
        QTest::newRow("last millisecond") << EncodeDateTime(2024, 2, 29, 23, 59, 59, 999);
        QTest::newRow("odd fraction") << 45123.123456789012;
        QTest::newRow("before 1899") << EncodeDateTime(1850, 6, 1, 12, 30, 0, 1);
        QTest::newRow("far future") << EncodeDateTime(9999, 12, 31, 23, 59, 59, 999);
    }

    // Written through one table, read through another and matched by equality in a bound query, so
    // storage and binding must keep every bit.
    void dateTimesComeBackExactly()
    {
        QFETCH(double, value);
        TTable t(*m_db, QStringLiteral("Things"));
        t.Open();
        t.Append();
        t.FieldByName(QStringLiteral("Date Seen")).SetAsDateTime(value);
        // Day gets the whole-day part, e.g. floor(45123.123456789012) = 45123.
        t.FieldByName(QStringLiteral("Day")).SetAsDateTime(std::floor(value));
        t.Post();
        TTable other(*m_db, QStringLiteral("Things"));
        other.Open();
        other.Last();
        QCOMPARE(other.FieldByName(QStringLiteral("Date Seen")).AsDateTime(), value);
        QCOMPARE(other.FieldByName(QStringLiteral("Day")).AsDateTime(), std::floor(value));
        TQuery q(*m_db, QStringLiteral("SELECT \"Date Seen\" FROM Things WHERE \"Date Seen\" = ?"));
        q.AddBindDateTime(value);
        q.Open();
        QCOMPARE(q.RecordCount(), 1);
        QCOMPARE(q.FieldByName(QStringLiteral("Date Seen")).AsDateTime(), value);
    }

    void keyViolationIsOursAndLeavesInsertState()
    {
        fill();
        TTable t(*m_db, QStringLiteral("Things"), QStringLiteral("By Code"));
        t.Open();
        t.Append();
        // "c" equals the existing "C" under the unique case-insensitive By Code index.
        t.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("c")); // "C" exists
        try {
            t.Post();
            QFAIL("no error");
        } catch (const EDatabaseError &e) {
            QVERIFY(e.isKeyViolation());
            QVERIFY(!e.message().isEmpty());
        }
        // The failed Post leaves the row in Insert so the caller can change it or cancel it.
        QCOMPARE(t.State(), TDataSetState::Insert);
        t.Cancel();
        // After Cancel the five filled rows remain and no partial row was written.
        QCOMPARE(t.RecordCount(), 5);
    }

    void queryWithBoundValues()
    {
        fill();
        addThing(QStringLiteral("O'B"), QStringLiteral("O'Brien"), 5);
        TQuery q(*m_db);
        // AddSQL lines are joined into one statement.
        q.AddSQL(QStringLiteral("SELECT * FROM Things"));
        q.AddSQL(QStringLiteral("WHERE \"Name\" = :name"));
        q.AddSQL(QStringLiteral("ORDER BY \"Code\""));
        // The named parameter is bound without its colon; the apostrophe goes through binding as
        // plain text.
        q.BindValue(QStringLiteral("name"), QStringLiteral("O'Brien"));
        q.Open();
        QCOMPARE(q.RecordCount(), 1);
        QCOMPARE(q.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("O'B"));
        // Catalogue types carry over to query columns.
        QCOMPARE(q.FieldByName(QStringLiteral("Flag")).DataType(), TFieldType::Boolean);

        // Positional "?" parameters are bound in order by AddBindValue. Amount of at least 20,
        // leaving out Brown, gives C (20) then b (30); a2 has 40 but is Brown.
        q.SetSQL(QStringLiteral("SELECT \"Code\", \"Amount\" * 2 AS Twice FROM Things WHERE \"Amount\" >= ? "
                                "AND \"Name\" <> ? ORDER BY \"Amount\", \"Code\""));
        q.AddBindValue(20.0);
        q.AddBindValue(QStringLiteral("Brown"));
        q.Open();
        QCOMPARE(walk(q, QStringLiteral("Code")), (QStringList{"C", "b"}));
        q.Last();
        // On b, the last row, Twice is 30 * 2.
        QCOMPARE(q.FieldByName(QStringLiteral("Twice")).AsFloat(), 60.0);
        QCOMPARE(q.RecNo(), 2);

        TQuery upd(*m_db, QStringLiteral("UPDATE Things SET \"Count\" = ? WHERE \"Name\" = ? COLLATE NOCASE"));
        upd.AddBindValue(3);
        upd.AddBindValue(QStringLiteral("smith"));
        // ExecSQL returns the number of rows changed: the three smiths, matched by COLLATE NOCASE.
        QCOMPARE(upd.ExecSQL(), 3);

        TQuery bad(*m_db, QStringLiteral("SELECT * FROM NoSuchTable"));
        try {
            bad.Open();
            QFAIL("no error");
        } catch (const EDatabaseError &e) {
            // The error message names the missing table.
            QVERIFY2(e.message().contains(QLatin1String("NoSuchTable")), qPrintable(e.message()));
        }
    }

    void secondConnectionSeesPostedRow()
    {
        TTable a(*m_db, QStringLiteral("Things"), QStringLiteral("By Code"));
        a.Open();
        // The second connection needs its own catalogue entry before its tables can open.
        std::unique_ptr<TDatabase> other = TDatabase::OpenSqlite(m_file);
        other->Catalog().Add(thingsDef());
        TTable b(*other, QStringLiteral("Things"), QStringLiteral("By Code"));
        b.Open();
        QCOMPARE(b.RecordCount(), 0);
        a.Append();
        a.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("X1"));
        a.Post();
        // b sees the row posted through a only after Refresh.
        b.Refresh();
        QCOMPARE(b.RecordCount(), 1);
        QVERIFY(b.FindKey({QStringLiteral("x1")}));

        // A row deleted by the other connection is reported, not silently lost.
        b.Delete();
        try {
            a.Edit();
            QFAIL("no error");
        } catch (const EDatabaseError &e) {
            // a still holds the row that b deleted; Edit reports it as changed instead of carrying
            // on.
            QVERIFY(e.isRecordChanged());
        }
        a.Refresh();
        QCOMPARE(a.RecordCount(), 0);
    }

    void tableWithOtherLayoutIsUsedAsItStands()
    {
        // Made by plain SQL, so the file's columns differ from the catalogue: Extra is only in the
        // file, Missing only in the catalogue.
        m_db->ExecSQL(QStringLiteral("CREATE TABLE \"Odd Table\" (\"Code\" TEXT, \"Extra\" INTEGER)"));
        TTableDef def;
        def.Name = QStringLiteral("Odd Table");
        def.Fields = {{QStringLiteral("Code"), TFieldType::String, 4}, {QStringLiteral("Missing"), TFieldType::Memo, 0}};
        m_db->Catalog().Add(def);
        TTable t(*m_db, QStringLiteral("Odd Table"));
        t.Open();
        t.Append();
        t.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("abcdef"));
        // Only columns in both the catalogue and the file become fields.
        QVERIFY(!t.FindField(QStringLiteral("Missing")));
        QVERIFY(!t.FindField(QStringLiteral("Extra"))); // not in the catalogue
        t.Post();
        // The catalogue width of 4 cuts "abcdef" to "abcd".
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("abcd"));

        // Nowhere is in neither the catalogue nor the file, and Open raises NotFound.
        TTable missing(*m_db, QStringLiteral("Nowhere"));
        try {
            missing.Open();
            QFAIL("no error");
        } catch (const EDatabaseError &e) {
            QCOMPARE(e.kind(), EDatabaseError::Kind::NotFound);
        }
        TTable badIndex(*m_db, QStringLiteral("Things"), QStringLiteral("By Nothing"));
        // An index name the catalogue does not list makes Open fail.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, badIndex.Open());
    }

    void closingTheDatabaseClosesItsTables()
    {
        fill();
        TTable t(*m_db, QStringLiteral("Things"), QStringLiteral("By Code"));
        t.Open();
        // Next puts t on a2 (Brown), which is edited but never posted.
        t.Next();
        t.Edit();
        t.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("Unposted"));
        // Another file opened on the same connection must not be read or
        // written through row ids kept from the first.
        const QString other = m_file + QStringLiteral(".other");
        QFile::remove(other);
        TConnectionParams p;
        p.DatabaseName = other;
        // Opening another file on the open TDatabase closes its tables, so t becomes inactive and
        // must be opened again.
        m_db->Open(p);
        m_db->CreateTable(thingsDef());
        QVERIFY(!t.Active());
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, t.Next());
        t.Open();
        QCOMPARE(t.RecordCount(), 0);
        // Close also leaves t inactive.
        m_db->Close();
        QVERIFY(!t.Active());
        p.DatabaseName = m_file;
        m_db->Open(p);
        t.Open();
        // Brown is unchanged: the unposted edit was dropped when the table closed.
        QCOMPARE(walk(t, QStringLiteral("Name")), (QStringList{"Jones", "Brown", "smith", "SMITH", "Smith"}));
    }

    void changingIndexKeepsRow()
    {
        fill();
        TTable t(*m_db, QStringLiteral("Things"), QStringLiteral("By Code"));
        t.Open();
        t.FindKey({QStringLiteral("C")});
        // The reference stays good across index changes, so it can be held while SetIndexName
        // runs.
        TField &code = t.FieldByName(QStringLiteral("Code")); // stays good across index changes
        t.SetIndexName(QStringLiteral("By Amount"));
        QCOMPARE(code.AsString(), QStringLiteral("C"));
        // By Amount order is A 10, D 10, C 20, so C is third, and Next goes on to b with 30.
        QCOMPARE(t.RecNo(), 3);
        t.Next();
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("b"));
        // An unknown index is refused and the table stays as it was.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, t.SetIndexName(QStringLiteral("By Nothing")));
        QVERIFY(t.Active());
        QCOMPARE(t.IndexName(), QStringLiteral("By Amount"));
        QCOMPARE(t.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("b"));
    }

    void calculatedField()
    {
        fill();
        TTable t(*m_db, QStringLiteral("Things"), QStringLiteral("By Code"));
        // AddCalcField is called before Open, and the function is run for each row with the cursor
        // on that row.
        t.AddCalcField(QStringLiteral("Big"), TFieldType::String, 4, [](TDataSet &ds) -> QVariant {
            return ds.FieldByName(QStringLiteral("Amount")).AsFloat() >= 30 ? QStringLiteral("yes") : QString();
        });
        t.Open();
        // In code order the amounts are A 10, a2 40, b 30, C 20, D 10, so only a2 and b reach 30.
        QCOMPARE(walk(t, QStringLiteral("Big")), (QStringList{"", "yes", "yes", "", ""}));
    }
};

QTEST_GUILESS_MAIN(TestCursor)
#include "tst_cursor.moc"
