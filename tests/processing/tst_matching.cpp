// Finding or creating the message's patient: by the partner's ID, by name,
// or as a new row with a generated code; the guarded edit of a row another
// session holds; the work-list entry of a new record.

#include "ImportFixture.h"

#include "data/PracticeFields.h"
#include "data/TevixDbValues.h"
#include "processing/RecordKeys.h"

using namespace importmsg;

namespace {

// Builds a message person from the fields these tests vary; every other field is left empty, so
// only the name, ID and birth date can steer the match.
Person Msg(const QString &id, const QString &last, const QString &first, const QString &middle = QString(),
           const QString &birth = QString())
{
    return {id, last, first, middle, birth, QString(), QString()};
}

// Wraps one person in an ADT^A04 message from sender C1: MSH, EVN, PID and PV1 segments, in that
// order.
QByteArray AdtFile(const Person &p)
{
    return File({Msh(QStringLiteral("C1"), QStringLiteral("ADT^A04")), Evn(), Pid(p), Pv1()});
}

} // namespace

// Drives the import end to end against a practice database, one message at a time, and checks the
// patient rows, work-list flags and logs it leaves.
class TestMatching : public QObject {
    Q_OBJECT

private:
    // Shared fixture that holds the server, the practice database alias and the message queue;
    // init and cleanup rebuild it around every test function.
    ImportFixture fx;

    // Seeds a patient row directly. The birth argument is pasted unquoted, so callers pass NULL or
    // an already quoted date literal. The City is fixed so a later overwrite is visible.
    void Stored(const QString &code, const QString &id, const QString &last, const QString &first,
                const QString &middle = QString(), const QString &birth = QStringLiteral("NULL"))
    {
        // Apostrophes in the last name are doubled so names such as D'Arcy survive the SQL
        // literal.
        fx.Exec(QStringLiteral("INSERT INTO patient (\"Code\", \"HL7 ID\", \"Last Name\", \"First Name\", \"Middle Name\", "
                               "\"Birth Date\", \"City\") VALUES ('%1', '%2', '%3', '%4', '%5', %6, 'Old Town')")
                    .arg(code, id, QString(last).replace(QLatin1Char('\''), QStringLiteral("''")), first, middle, birth));
    }

    // Queues the message, runs one processing pass, and returns that message's row so callers can
    // read its error flag and log.
    ImportFixture::Row Import(const Person &p)
    {
        const qint64 n = fx.AddMessage(AdtFile(p));
        fx.Run();
        return fx.Message(n);
    }

    // Casts the field to text, so booleans read back as "true" and timestamps in the server's text
    // form.
    QString Field(const QString &code, const QString &field)
    {
        return fx.Value(QStringLiteral("SELECT \"%1\"::text FROM patient WHERE \"Code\" = '%2'").arg(field, code)).toString();
    }

private slots:
    // Each test function gets its own setup, named after the function, so the data of one never
    // reaches the next.
    void init() { fx.SetUp(QString::fromLatin1(QTest::currentTestFunction())); }
    void cleanup() { fx.TearDown(); }

    // The third case stores A-77 but sends a-77, which shows the ID lookup ignores letter case.
    void foundByID_data()
    {
        QTest::addColumn<bool>("allowEdit");
        QTest::addColumn<QString>("receivedID");
        QTest::newRow("edit allowed") << true << "A-77";
        QTest::newRow("edit not allowed") << false << "A-77";
        QTest::newRow("lower-case ID") << true << "a-77";
    }

    // The sent name differs from the stored one (smyth/jon against Smith/John), so only the ID can
    // have found the row.
    void foundByID()
    {
        QFETCH(bool, allowEdit);
        QFETCH(QString, receivedID);
        // Set before the import because the run reads it to decide whether a matched row may be
        // overwritten.
        fx.SetOption(QStringLiteral("Allow Data Edit"), allowEdit);
        Stored(QStringLiteral("SMITJO"), QStringLiteral("A-77"), QStringLiteral("Smith"), QStringLiteral("John"));
        const auto row = Import(Msg(receivedID, QStringLiteral("smyth"), QStringLiteral("jon")));
        QVERIFY2(!row.error, qPrintable(row.log));
        // Still one row: the ID match stops a new patient from being made, with or without the
        // edit option.
        QCOMPARE(fx.Count(QStringLiteral("patient")), 1);
        // With edit allowed, the sent name is stored name-cased (smyth becomes Smyth); without it,
        // the stored text stays.
        QCOMPARE(Field(QStringLiteral("SMITJO"), QStringLiteral("Last Name")),
                 allowEdit ? QStringLiteral("Smyth") : QStringLiteral("Smith"));
        // Under "Allow Data Edit" empty elements blank stored fields.
        QCOMPARE(Field(QStringLiteral("SMITJO"), QStringLiteral("City")),
                 allowEdit ? QStringLiteral("Springfield") : QStringLiteral("Old Town"));
    }

    // Starts from an empty patient table, so the import must create the row. Its code SMITJO is
    // the first four letters of the last name plus the first two of the first name, upper-cased.
    void newPatientIsCreatedAndListed()
    {
        const auto row = Import(Msg(QStringLiteral("a-77"), QStringLiteral("smith"), QStringLiteral("john")));
        QVERIFY2(!row.error, qPrintable(row.log));
        // The lower-case ID a-77 is stored upper-cased.
        QCOMPARE(Field(QStringLiteral("SMITJO"), QStringLiteral("HL7 ID")), QStringLiteral("A-77"));
        QCOMPARE(Field(QStringLiteral("SMITJO"), QStringLiteral("Head of Household")), QStringLiteral("SMITJO"));
        QCOMPARE(Field(QStringLiteral("SMITJO"), QStringLiteral("Is Patient")), QStringLiteral("true"));
        QCOMPARE(Field(QStringLiteral("SMITJO"), QStringLiteral("Student Status")), QStringLiteral("Not a student"));
        QCOMPARE(Field(QStringLiteral("SMITJO"), QStringLiteral("User Code")), QStringLiteral("HL7IMPORT"));
        QCOMPARE(Field(QStringLiteral("SMITJO"), QStringLiteral("Date Created")), QStringLiteral("2024-01-05 12:00:00"));
        // One work-list flag is written, its columns joined by '|': a title of "Last, First",
        // padding and the code in brackets, work order 4, the source name, type, table and the
        // item key that points back to the new row.
        QCOMPARE(fx.Value(QStringLiteral("SELECT \"Title\" || '|' || \"Work Order\" || '|' || \"Source Name\" || '|' || "
                                         "\"Type\" || '|' || \"Table\" || '|' || \"Item Key\" FROM flag"))
                     .toString(),
                 QStringLiteral("Smith, John   (SMITJO)|4|Summit Rehab|HL7 Import|Patient|SMITJO"));
        // The same ID again, in another letter case, finds the row.
        Import(Msg(QStringLiteral("A-77"), QStringLiteral("smith"), QStringLiteral("john")));
        QCOMPARE(fx.Count(QStringLiteral("patient")), 1);
    }

    // Each case seeds the same six rows. An empty matchedCode means the search found nothing
    // usable and a new row is expected.
    void nameSearch_data()
    {
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("birth");
        QTest::addColumn<QString>("matchedCode"); // empty: a new row
        QTest::newRow("one match, letter case ignored") << "SMITH" << "john" << "" << "SMITJO";
        QTest::newRow("apostrophe") << "d'arcy" << "ann" << "" << "DARCAN";
        QTest::newRow("accented letter stays") << "josé" << "maria" << "" << "JOSEMA";
        // Two stored Twin/Sam rows differ only by birth date, so the sent date 1990-01-02 narrows
        // the match to TWINSA1, and 1990-01-03 leaves none, which makes a new row.
        QTest::newRow("birth date picks one") << "twin" << "sam" << "19900102" << "TWINSA1";
        QTest::newRow("birth date matches none") << "twin" << "sam" << "19900103" << "";
        // An empty first name does not restrict the search: Unique alone finds Unique/Anna.
        QTest::newRow("last name only") << "unique" << "" << "" << "UNIQAN";
    }

    void nameSearch()
    {
        QFETCH(QString, last);
        QFETCH(QString, first);
        QFETCH(QString, birth);
        QFETCH(QString, matchedCode);
        fx.SetOption(QStringLiteral("Allow Data Edit"), true);
        Stored(QStringLiteral("SMITJO"), QString(), QStringLiteral("Smith"), QStringLiteral("John"));
        Stored(QStringLiteral("DARCAN"), QString(), QStringLiteral("D'Arcy"), QStringLiteral("Ann"));
        Stored(QStringLiteral("JOSEMA"), QString(), QStringLiteral("José"), QStringLiteral("Maria"));
        Stored(QStringLiteral("TWINSA"), QString(), QStringLiteral("Twin"), QStringLiteral("Sam"), QString(), QStringLiteral("'1990-01-01'"));
        Stored(QStringLiteral("TWINSA1"), QString(), QStringLiteral("Twin"), QStringLiteral("Sam"), QString(), QStringLiteral("'1990-01-02'"));
        Stored(QStringLiteral("UNIQAN"), QString(), QStringLiteral("Unique"), QStringLiteral("Anna"));
        // Counted after seeding so the checks below measure only what the import added.
        const qint64 before = fx.Count(QStringLiteral("patient"));
        const auto row = Import(Msg(QStringLiteral("x-1"), last, first, QString(), birth));
        QVERIFY2(!row.error, qPrintable(row.log));
        if (matchedCode.isEmpty()) {
            QCOMPARE(fx.Count(QStringLiteral("patient")), before + 1);
        } else {
            QCOMPARE(fx.Count(QStringLiteral("patient")), before);
            // A single match gets the partner's ID, upper-cased.
            QCOMPARE(Field(matchedCode, QStringLiteral("HL7 ID")), QStringLiteral("X-1"));
        }
    }

    // Every case has to fail the whole message with exactly this log text, CRLF line ends
    // included.
    void matchingFailsTheMessage_data()
    {
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("log");
        // The seeded SMITJO and SMITJO1 differ only in letter case, so a case-blind search finds
        // two rows.
        QTest::newRow("two matches") << "smith" << "john"
                                     << "There is more than one record matching: John Smith\r\nPlease edit the appropriate "
                                        "patient record and set the value of \"q-9\" as the \"HL7 ID\". This data will then "
                                        "automatically be imported.\r\n";
        QTest::newRow("blank name") << "  " << "" << "Patient name is blank\r\n";
        // The Nocode row matches by name but has an empty code, so it cannot be linked either.
        QTest::newRow("matched row without a code")
            << "nocode" << "nina"
            << "Please edit the appropriate patient record and set the value of \"q-9\" as the \"HL7 ID\". This data will "
               "then automatically be imported.\r\n";
        // Punctuation-only names leave no letters for a code; the log echoes the name as "last,
        // first" with a trailing space.
        QTest::newRow("no code can be made") << "!!" << "##" << "A code cannot be made for the new record: !!, ## \r\n";
    }

    void matchingFailsTheMessage()
    {
        QFETCH(QString, last);
        QFETCH(QString, first);
        QFETCH(QString, log);
        Stored(QStringLiteral("SMITJO"), QString(), QStringLiteral("Smith"), QStringLiteral("John"));
        Stored(QStringLiteral("SMITJO1"), QString(), QStringLiteral("SMITH"), QStringLiteral("JOHN"));
        Stored(QString(), QString(), QStringLiteral("Nocode"), QStringLiteral("Nina"));
        // Area code and phone are set so that a partly applied message would leave a patientphone
        // row behind.
        Person p = Msg(QStringLiteral("q-9"), last, first);
        p.area = QStringLiteral("555");
        p.phone = QStringLiteral("1234567");
        const auto row = Import(p);
        QVERIFY(row.error);
        QCOMPARE(row.log, log);
        // A failure writes nothing: the three seeded rows, no flag, no phone and no outgoing
        // reply.
        QCOMPARE(fx.Count(QStringLiteral("patient")), 3);
        QCOMPARE(fx.Count(QStringLiteral("flag")), 0);
        QCOMPARE(fx.Count(QStringLiteral("patientphone")), 0);
        QVERIFY(fx.Outgoing().isEmpty());
    }

    // A second session holds the matched row under FOR UPDATE inside an open transaction for the
    // whole first import.
    void lockedRowFailsTheMessage()
    {
        fx.SetOption(QStringLiteral("Allow Data Edit"), true);
        Stored(QStringLiteral("SMITJO"), QStringLiteral("A-77"), QStringLiteral("Smith"), QStringLiteral("John"));
        auto other = fx.server->Connect(fx.alias);
        other->StartTransaction();
        other->ExecText(QStringLiteral("SELECT 1 FROM patient WHERE \"Code\" = 'SMITJO' FOR UPDATE"));
        const auto row = Import(Msg(QStringLiteral("A-77"), QStringLiteral("smyth"), QStringLiteral("john")));
        // Released only after Import returns, so the run must give up on the held row rather than
        // wait for it; otherwise this test would hang.
        other->Rollback();
        QVERIFY(row.error);
        QCOMPARE(row.log, QStringLiteral("Patient: John Smith (SMITJO) cannot be edited.\r\n"));
        // The refused edit left the stored name untouched.
        QCOMPARE(Field(QStringLiteral("SMITJO"), QStringLiteral("Last Name")), QStringLiteral("Smith"));
        // The run left no transaction open on the row.
        const auto again = Import(Msg(QStringLiteral("A-77"), QStringLiteral("smyth"), QStringLiteral("john")));
        QVERIFY2(!again.error, qPrintable(again.log));
        QCOMPARE(Field(QStringLiteral("SMITJO"), QStringLiteral("Last Name")), QStringLiteral("Smyth"));
    }

    void longIDFindsItsRowAgain()
    {
        // Forty characters, so an ID that fills the field must still match itself exactly on the
        // second message.
        const QString id = QString(40, QLatin1Char('7'));
        Import(Msg(id, QStringLiteral("long"), QStringLiteral("id")));
        Import(Msg(id, QStringLiteral("long"), QStringLiteral("id")));
        // The second import found the first one's row by ID instead of adding a second.
        QCOMPARE(fx.Count(QStringLiteral("patient")), 1);
    }

    void lettersBeyondAToZ_data()
    {
        QTest::addColumn<QString>("stored"); // a stored row's last and first name; empty: none
        QTest::addColumn<QString>("name"); // the messages' last and first name
        QTest::addColumn<QStringList>("ids"); // one message under each
        QTest::addColumn<int>("patients"); // rows afterwards
        // The second message carries a new ID, so only the name search on müller/jürgen can find
        // the row the first message made.
        QTest::newRow("a new ID finds the row the first made") << "" << "müller|jürgen" << QStringList{"x-1", "x-2"} << 1;
        QTest::newRow("stored in capitals") << "MÜLLER|JÜRGEN" << "müller|jürgen" << QStringList{"x-1"} << 1;
        // Letters whose upper case is shared but whose lower case is not: the
        // index narrows by every spelling, UPPER decides.
        QTest::newRow("dotless i") << "KILIÇ|AYŞE" << "kılıç|ayşe" << QStringList{"x-1"} << 1;
        QTest::newRow("dotless i stored") << "Kılıç|Ayşe" << "KILIÇ|AYŞE" << QStringList{"x-1"} << 1;
        QTest::newRow("final sigma") << "ΝΙΚΟΣ|ΕΛΕΝΗ" << "νικος|ελενη" << QStringList{"x-1"} << 1;
        QTest::newRow("long s") << "STRAUSS|JOHANN" << "ſtrauſs|johann" << QStringList{"x-1"} << 1;
        // Many such letters: 256 spellings of the last name, too many of the
        // first beside them; beyond the bound, no index condition at all.
        QTest::newRow("many spellings") << "MISSISSIPPI|SISSI" << "mississippi|sissi" << QStringList{"x-1"} << 1;
        QTest::newRow("beyond the spellings' bound") << "MISSISSISSIPPI|ISIS" << "missississippi|isis" << QStringList{"x-1"} << 1;
        // Lower case alike but upper case apart: UPPER keeps them apart.
        QTest::newRow("capital sharp s") << "GROẞ|ANNA" << "groß|anna" << QStringList{"x-1"} << 2;
    }

    // In a database whose letter case goes beyond a to z (as most do), a name
    // with such letters finds its row: both sides are upper-cased alike.
    void lettersBeyondAToZ()
    {
        QFETCH(QString, stored);
        QFETCH(QString, name);
        QFETCH(QStringList, ids);
        QFETCH(int, patients);
        // Changes the database's character classification through the maintenance database so that
        // upper() handles letters beyond a to z; the next line proves it took effect.
        fx.server->Exec(QStringLiteral("postgres"),
                        QStringLiteral("UPDATE pg_database SET datctype = 'C.UTF-8' WHERE datname = '%1'").arg(fx.alias));
        QCOMPARE(fx.Value(QStringLiteral("SELECT upper('ü')")).toString(), QStringLiteral("Ü"));
        if (!stored.isEmpty())
            Stored(QStringLiteral("OLD1"), QString(), stored.section(u'|', 0, 0), stored.section(u'|', 1));
        for (const QString &id : ids) {
            // Sent as UTF-8 (a byte-order mark says so), as such names come.
            const Person p = Msg(id, name.section(u'|', 0, 0), name.section(u'|', 1));
            const QStringList segments{Msh(QStringLiteral("C1"), QStringLiteral("ADT^A04")), Evn(), Pid(p), Pv1()};
            // The byte-order mark prefix, CR-separated segments and trailing CR are added by hand
            // because the name bytes must be sent as UTF-8.
            const qint64 n = fx.AddMessage("\xEF\xBB\xBF" + segments.join(u'\r').toUtf8() + '\r');
            fx.Run();
            const auto row = fx.Message(n);
            QVERIFY2(!row.error, qPrintable(row.log));
        }
        // Rows afterwards: one where the name found the stored or first-made row, two where UPPER
        // kept the names apart.
        QCOMPARE(fx.Count(QStringLiteral("patient")), patients);
    }

    void searchTextIsTheStoredText_data()
    {
        QTest::addColumn<QString>("name");
        const QString a39(39, u'a');
        QTest::newRow("fits") << QStringLiteral("Smith");
        // Thirty-nine a's plus "bc" is 41 characters; the field keeps 40, so the c is cut.
        QTest::newRow("cut") << a39 + QStringLiteral("bc");
        // A character beyond the basic plane is one, as the server counts.
        QTest::newRow("pair at the edge stays") << a39 + QStringLiteral("\U0001F600z");
        // Here the emoji falls at position 41 and is dropped whole, never split.
        QTest::newRow("pair past the edge goes") << a39 + QStringLiteral("b\U0001F600");
    }

    // A name search compares a name as the cursor stores it: cut to the
    // field's characters, never half a surrogate pair.
    void searchTextIsTheStoredText()
    {
        QFETCH(QString, name);
        // A separate connection and cursor on Patient, ordered By Code, store the name the same
        // way the import would.
        auto db = fx.server->Connect(fx.alias);
        TTable t(*db, QStringLiteral("Patient"), QStringLiteral("By Code"));
        t.Open();
        t.Append();
        t.FieldByName(PracticeSchema::Patient::Code).SetAsString(QStringLiteral("CUT1"));
        t.FieldByName(PracticeSchema::Patient::LastName).SetAsString(name);
        t.Post();
        const QString stored = fx.Value(QStringLiteral("SELECT \"Last Name\" FROM patient WHERE \"Code\" = 'CUT1'")).toString();
        // Width is counted in server characters, not UTF-16 units.
        QVERIFY(TevixDbValues::TextWidth(stored) <= 40);
        // CutToField has to produce exactly the text the server kept, or a later name search would
        // compare against a different string.
        QCOMPARE(CutToField(t, PracticeSchema::Patient::LastName, name), stored);
    }

    void newCodes_data()
    {
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("code");
        // A two-letter last name with no first name gives a code shorter than the base, padded
        // with 0 to LI0.
        QTest::newRow("short key padded") << "li" << "" << QStringList{} << "LI0";
        // With LI0 and LI01 taken, the numbering continues at LI02.
        QTest::newRow("short key taken twice") << "li" << "" << QStringList{"LI0", "LI01"} << "LI02";
        // o'brien is cut to o'br before the apostrophe is dropped, leaving OBR, plus MA from mary.
        QTest::newRow("apostrophe dropped after cut") << "o'brien" << "mary" << QStringList{} << "OBRMA";
        QTest::newRow("numbered") << "smith" << "john" << QStringList{"SMITJO", "SMITJO1"} << "SMITJO2";
    }

    void newCodes()
    {
        QFETCH(QString, last);
        QFETCH(QString, first);
        QFETCH(QStringList, taken);
        QFETCH(QString, code);
        // The blocking rows use the last name Other and their own code as first name, so they can
        // only collide on code, never match by name.
        for (const QString &t : taken)
            Stored(t, QString(), QStringLiteral("Other"), t);
        const auto row = Import(Msg(QStringLiteral("N-1"), last, first));
        QVERIFY2(!row.error, qPrintable(row.log));
        // The new row is looked up by its upper-cased ID, whatever code it got.
        QCOMPARE(fx.Value(QStringLiteral("SELECT \"Code\" FROM patient WHERE \"HL7 ID\" = 'N-1'")).toString(), code);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestMatching)
#include "tst_matching.moc"
