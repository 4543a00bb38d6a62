// The practice tables on the PostgreSQL server: the layout the server holds
// against the program's catalogue, and the record behaviour the import relies
// on (case-blind codes, server-assigned numbers, exact dates and money, row
// locks held by another session).

#include "data/PostgresDialect.h"
#include "data/PracticeSchema.h"
#include "PracticeTestServer.h"
#include "ZoneScope.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <ctime>

namespace {

// Expected column type as format_type() writes it.
QString informationType(const TFieldDef &f)
{
    // Maps each catalogue field type to the text format_type() gives back, so the layout test can
    // compare column by column; only String carries its size, so a String field of Size 20 is
    // expected as "character varying(20)", while Integer and AutoInc both give "integer" and the
    // identity mark is added by the caller.
    switch (f.Type) {
    case TFieldType::String:
        return QStringLiteral("character varying(%1)").arg(f.Size);
    case TFieldType::Memo:
        return QStringLiteral("text");
    case TFieldType::Blob:
        return QStringLiteral("bytea");
    case TFieldType::Integer:
    case TFieldType::AutoInc:
        return QStringLiteral("integer");
    case TFieldType::LargeInt:
        return QStringLiteral("bigint");
    case TFieldType::Boolean:
        return QStringLiteral("boolean");
    case TFieldType::Date:
        return QStringLiteral("date");
    case TFieldType::Time:
        // Three fractional digits keep milliseconds, which valuesRoundTripExactly relies on when
        // it reads back .123 and .999.
        return QStringLiteral("time(3) without time zone");
    case TFieldType::DateTime:
        return QStringLiteral("timestamp(3) without time zone");
    case TFieldType::Float:
        return QStringLiteral("double precision");
    case TFieldType::Money:
        // Four decimal places, so a money value such as 1234.5678 is stored with all its digits.
        return QStringLiteral("numeric(19,4)");
    }
    // A type outside the switch yields an empty text, so its column can never match and the layout
    // comparison fails for it.
    return QString();
}

} // namespace

// Each test function runs against a database of its own: init creates and connects it, cleanup
// disconnects and drops it, so no rows or locks carry over between tests.
class TestPracticeRecords : public QObject {
    Q_OBJECT

private:
    // Shared server object obtained once in initTestCase; the test only borrows it.
    PracticeTestServer *server = nullptr;
    // Name of the database created for the current test, used both to connect and to run direct
    // SQL through the server object.
    QString alias;
    // The test's own connection; the tests that need a second session open it separately.
    std::unique_ptr<TDatabase> db;

private slots:
    // Getting the server instance can throw; turning that into QFAIL stops the run with the
    // server's message rather than an uncaught exception.
    void initTestCase()
    {
        try {
            server = &PracticeTestServer::Instance();
        } catch (const Exception &e) {
            QFAIL(qPrintable(e.message()));
        }
    }

    void init()
    {
        // A fresh database per test is what lets serverAssignsNumbersReadableAfterPost expect its
        // numbers to end at exactly 3.
        alias = server->CreatePracticeDatabase();
        db = server->Connect(alias);
    }

    void cleanup()
    {
        // The connection is released before the drop, since PostgreSQL refuses to drop a database
        // that still has sessions connected.
        db.reset();
        server->DropDatabase(alias);
    }

    // The stand-in reads its SQL from a file; it must say what the catalogue says.
    void standInSqlFileMatchesCatalogue()
    {
        // If the environment variable is unset the path starts at the root, the open fails, and
        // the message shows the path that was tried.
        const QString path = qEnvironmentVariable("TEVIX_SOURCE_DIR") + QStringLiteral("/tools/practice-server/practice-schema.sql");
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QString onDisk = QString::fromUtf8(file.readAll());
        // The whole file must equal the generated text exactly, so a single changed character or
        // line ending fails the test.
        QVERIFY2(onDisk == PracticeSchema::CreateSql(),
                 "practice-schema.sql is stale: build the target practice-schema-sql to rewrite it");
    }

    // The name constants are checked in; they must name what the catalogue names.
    void fieldConstantsMatchCatalogue()
    {
        const QString path = qEnvironmentVariable("TEVIX_SOURCE_DIR") + QStringLiteral("/src/data/PracticeFields.h");
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        // Same exact comparison as for the SQL file, this time against the generated header text.
        QVERIFY2(QString::fromUtf8(file.readAll()) == PracticeSchema::FieldConstantsHeader(),
                 "PracticeFields.h is stale: build the target practice-fields-h to rewrite it");
        // Spot checks that names keep their blanks and capitals as written, such as "Last Name".
        QCOMPARE(PracticeSchema::Patient::LastName, QStringLiteral("Last Name"));
        QCOMPARE(PracticeSchema::EncounterItems::TableName, QStringLiteral("EncounterItems"));
    }

    // One data row per catalogue table, so a mismatch is reported under the table's name.
    void serverLayoutMatchesCatalogue_data()
    {
        QTest::addColumn<QString>("table");
        for (const QString &name : PracticeSchema::TableNames())
            QTest::newRow(qPrintable(name)) << name;
    }

    void serverLayoutMatchesCatalogue()
    {
        QFETCH(QString, table);
        // Find gives null for a name the catalogue lacks; the QVERIFY stops there before the
        // pointer is used.
        const TTableDef *def = PracticeSchema::Find(table);
        QVERIFY(def);
        // The server's name for the table; the queries below look it up with quote_ident, so its
        // case is kept exactly.
        const QString serverName = TPostgresDialect::ServerTableName(table);

        QSqlQuery q(db->Connection());
        // User columns only (attnum above zero, none dropped), in column order, so order matters
        // as well as names and types; a missing table makes to_regclass null, which yields no rows
        // and an empty list rather than an SQL error.
        QVERIFY(q.prepare(QStringLiteral(
            "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attidentity FROM pg_attribute a "
            "WHERE a.attrelid = to_regclass(quote_ident(?)) AND a.attnum > 0 AND NOT a.attisdropped "
            "ORDER BY a.attnum")));
        q.addBindValue(serverName);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        QStringList actual;
        while (q.next()) {
            // attidentity is empty for ordinary columns; any identity kind is written as the
            // single word "identity".
            const QString identity = q.value(2).toString();
            actual << q.value(0).toString() + u' ' + q.value(1).toString() + (identity.isEmpty() ? QString() : QStringLiteral(" identity"));
        }
        // Every table is expected to begin with a RecordID bigint identity column that the
        // catalogue's field list does not contain.
        QStringList expected{QStringLiteral("RecordID bigint identity")};
        for (const TFieldDef &f : def->Fields)
            expected << f.Name + u' ' + informationType(f)
                    + (f.Type == TFieldType::AutoInc ? QStringLiteral(" identity") : QString());
        // Comparing whole lists checks column count, order, names and types at once.
        QCOMPARE(actual, expected);

        // Every named index, with its uniqueness and its letter-case rule.
        for (const TIndexDef &index : def->Indexes) {
            QSqlQuery iq(db->Connection());
            QVERIFY(iq.prepare(QStringLiteral(
                "SELECT i.indisunique, pg_get_indexdef(i.indexrelid) FROM pg_index i "
                "JOIN pg_class c ON c.oid = i.indexrelid WHERE c.relname = ? AND i.indrelid = to_regclass(quote_ident(?))")));
            // Server indexes are named as the table name, a blank, then the catalogue index name,
            // for example "Patient By Code".
            iq.addBindValue(table + u' ' + index.Name);
            iq.addBindValue(serverName);
            QVERIFY2(iq.exec(), qPrintable(iq.lastError().text()));
            // No row means the index does not exist under that name on that table.
            QVERIFY2(iq.next(), qPrintable(table + QStringLiteral(": index missing: ") + index.Name));
            QCOMPARE(iq.value(0).toBool(), index.Unique);
            const QString indexDef = iq.value(1).toString();
            for (const QString &field : index.Fields) {
                // Column names are double-quoted in the index definition because they can hold
                // blanks and capitals.
                const QString column = u'"' + field + u'"';
                const TFieldDef *f = def->FindField(field);
                QVERIFY(f);
                // lower(("Code")::text) as the server writes the expression back
                const bool folded = indexDef.contains(QStringLiteral("lower((") + column + QStringLiteral(")"));
                // A column must appear inside lower() exactly when the index ignores case and the
                // column is a String; a case-blind index over a String and an Integer column folds
                // only the String one.
                QCOMPARE(folded, index.CaseInsensitive && f->Type == TFieldType::String);
            }
        }
    }

    // The import's look-ups: exact key searches that ignore ASCII letter case only.
    void codeAndHl7IdIgnoreAsciiCase_data()
    {
        // The index searched, the value stored, the key searched for and whether FindKey should
        // succeed.
        QTest::addColumn<QString>("index");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("searched");
        QTest::addColumn<bool>("found");
        QTest::newRow("code, lower case") << "By Code" << "SMITJO" << "smitjo" << true;
        QTest::newRow("code, exact") << "By Code" << "SMITJO1" << "SMITJO1" << true;
        // FindKey matches the whole key, so a stored code is not found by one of its prefixes.
        QTest::newRow("code, prefix only") << "By Code" << "SMITJO1" << "SMITJO" << false;
        QTest::newRow("hl7 id, as received") << "By HL7 ID" << "A-77" << "a-77" << true;
        // Only ASCII letters are folded, so a non-ASCII capital and its small form count as
        // different keys.
        QTest::newRow("hl7 id, non-ASCII letters keep case") << "By HL7 ID" << "ÄRZT" << "ärzt" << false;
        // Trailing blanks are part of the key and are not trimmed before comparing.
        QTest::newRow("hl7 id, trailing blank differs") << "By HL7 ID" << "A-77" << "A-77 " << false;
    }

    void codeAndHl7IdIgnoreAsciiCase()
    {
        QFETCH(QString, index);
        QFETCH(QString, stored);
        QFETCH(QString, searched);
        QFETCH(bool, found);
        // The searched column follows the index; the same stored text goes into both columns when
        // Code is searched.
        const QString field = index == QLatin1String("By Code") ? QStringLiteral("Code") : QStringLiteral("HL7 ID");
        TTable patient(*db, QStringLiteral("Patient"), index);
        patient.Open();
        patient.Append();
        // When the HL7 ID index is tested, the code gets a fixed value so the row still has one.
        patient.FieldByName(QStringLiteral("Code")).SetAsString(field == QLatin1String("Code") ? stored : QStringLiteral("X1"));
        patient.FieldByName(QStringLiteral("HL7 ID")).SetAsString(stored);
        patient.Post();
        // FindKey is run from the first row of the opened table.
        patient.First();
        QCOMPARE(patient.FindKey({searched}), found);
        if (found)
            QCOMPARE(patient.FieldByName(field).AsString(), stored);
    }

    void codeIsUniqueWithoutCase()
    {
        // Staff's code index is unique and ignores case, so "js0" clashes with "JS0".
        TTable staff(*db, QStringLiteral("Staff"), QStringLiteral("By Code"));
        staff.Open();
        staff.Append();
        staff.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("JS0"));
        staff.Post();
        staff.Append();
        staff.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("js0"));
        try {
            staff.Post();
            QFAIL("a second code that differs only in case was stored");
        } catch (const EDatabaseError &e) {
            // The failed Post must report a key violation, not some other database error.
            QVERIFY2(e.isKeyViolation(), qPrintable(e.message()));
        }
        // Cancel leaves the pending insert after the refused Post; the count shows only the first
        // row was kept.
        staff.Cancel();
        QCOMPARE(staff.RecordCount(), 1);
    }

    // The SQL texts of the name searches run as written, against folded table names.
    void nameSearchSqlRunsAsWritten()
    {
        TTable patient(*db, QStringLiteral("Patient"), QStringLiteral("By Code"));
        patient.Open();
        const struct {
            const char *code, *last, *first, *birth;
        } rows[] = {{"SMITJO", "Smith", "John", "1970-01-02"}, {"SMITJO1", "SMITH", "JOHN", ""}, {"ONEIMA", "O'Neil", "Mary", ""}};
        for (const auto &r : rows) {
            patient.Append();
            patient.FieldByName(QStringLiteral("Code")).SetAsString(QString::fromUtf8(r.code));
            patient.FieldByName(QStringLiteral("Last Name")).SetAsString(QString::fromUtf8(r.last));
            patient.FieldByName(QStringLiteral("First Name")).SetAsString(QString::fromUtf8(r.first));
            // The field is set only when the row's text is non-empty; the value written is always
            // the same date rather than parsed from that text.
            if (*r.birth)
                patient.FieldByName(QStringLiteral("Birth Date")).SetAsDateTime(EncodeDate(1970, 1, 2));
            patient.Post();
        }
        TQuery q(*db);
        // The table name is unquoted, so the server folds it to lower case, while the quoted
        // column names keep their blanks and capitals.
        q.AddSQL(QStringLiteral("SELECT \"Code\" FROM Patient"));
        q.AddSQL(QStringLiteral("WHERE UPPER(\"Last Name\") = 'SMITH'"));
        q.AddSQL(QStringLiteral("AND UPPER(\"First Name\") = 'JOHN'"));
        q.Open();
        // "Smith John" and "SMITH JOHN" both match once upper-cased, giving 2.
        QCOMPARE(q.RecordCount(), 2);
        // AddSQL appends another line to the same statement, narrowing it to the row with a birth
        // date when reopened.
        q.AddSQL(QStringLiteral("AND \"Birth Date\" = '1970-01-02'"));
        q.Open();
        QCOMPARE(q.RecordCount(), 1);
        QCOMPARE(q.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("SMITJO"));
        // SetSQL replaces the statement; the doubled quote stands for the single quote in
        // "O'Neil".
        q.SetSQL(QStringLiteral("SELECT \"Code\" FROM Patient\nWHERE UPPER(\"Last Name\") = 'O''NEIL'"));
        q.Open();
        QCOMPARE(q.RecordCount(), 1);
        q.SetSQL(QStringLiteral("SELECT \"Code\" FROM Staff\nWHERE UPPER(\"Last Name\") = 'SMITH'"));
        q.Open();
        // Staff has no rows in this database, so the same search there finds nothing.
        QCOMPARE(q.RecordCount(), 0);
    }

    // Tables whose Number the server assigns.
    void serverAssignsNumbersReadableAfterPost_data()
    {
        QTest::addColumn<QString>("table");
        QTest::newRow("Encounter") << "Encounter";
        QTest::newRow("EncounterItems") << "EncounterItems";
        QTest::newRow("Flag") << "Flag";
        QTest::newRow("Audit") << "Audit";
    }

    void serverAssignsNumbersReadableAfterPost()
    {
        QFETCH(QString, table);
        TTable t(*db, table, QStringLiteral("By Number"));
        t.Open();
        // Numbers are read right after each Post without reopening, so the value given by the
        // server must already be in the field.
        qint64 previous = 0;
        for (int i = 0; i < 3; ++i) {
            t.Append();
            t.Post();
            const qint64 number = t.FieldByName(QStringLiteral("Number")).AsLargeInt();
            QVERIFY2(number > previous, qPrintable(QString::number(number)));
            previous = number;
        }
        // In a fresh database the three numbers are 1, 2 and 3, so the last is 3.
        QCOMPARE(previous, 3);
        // The second row is then found by its number through the Number index.
        QVERIFY(t.FindKey({2}));
    }

    // Wall-clock times are stored as given, also where the local zone skips
    // or repeats an hour; dates, the zero date and money keep their values.
    void valuesRoundTripExactly()
    {
        // Sets the process's local zone while the test runs; the two times below fall in the hour
        // that zone skips and the hour it repeats.
        const ZoneScope zone("America/New_York");
        // A wall-clock time that does not exist locally; any conversion through local time would
        // move it, so reading back the same value shows none takes place.
        const TDateTime inGap = EncodeDateTime(2024, 3, 10, 2, 30, 0, 123);
        // A time in the repeated hour, which local time alone cannot place; it too must come back
        // unchanged, milliseconds included.
        const TDateTime repeated = EncodeDateTime(2024, 11, 3, 1, 30, 59, 999);
        {
            // Written in an inner block so the values checked below come from a second table
            // opened anew.
            TTable enc(*db, QStringLiteral("Encounter"), QStringLiteral("By Number"));
            enc.Open();
            enc.Append();
            enc.FieldByName(QStringLiteral("Date Created")).SetAsDateTime(inGap);
            enc.FieldByName(QStringLiteral("Date Modified")).SetAsDateTime(repeated);
            enc.FieldByName(QStringLiteral("Date of Service")).SetAsDateTime(EncodeDate(2024, 2, 29));
            // Zero is stored as the zero date and is not treated as empty; the read-back checks
            // the field is not null.
            enc.FieldByName(QStringLiteral("Birth Date")).SetAsDateTime(0);
            enc.FieldByName(QStringLiteral("Total Charges")).SetAsCurrency(1234.5678);
            // As a double, 0.1 + 0.2 is slightly above 0.3; stored as money with four decimals it
            // reads back as exactly 0.3.
            enc.FieldByName(QStringLiteral("Amount Due")).SetAsCurrency(0.1 + 0.2);
            enc.FieldByName(QStringLiteral("Policy 1 Copay Amount")).SetAsFloat(12.5);
            // The patient's flag, copied as text.
            enc.FieldByName(QStringLiteral("Benefits Assigned to Provider")).SetAsString(QStringLiteral("False"));
            enc.Post();
        }
        TTable enc(*db, QStringLiteral("Encounter"), QStringLiteral("By Number"));
        enc.Open();
        QCOMPARE(enc.RecordCount(), 1);
        QCOMPARE(enc.FieldByName(QStringLiteral("Date Created")).AsDateTime(), inGap);
        QCOMPARE(enc.FieldByName(QStringLiteral("Date Modified")).AsDateTime(), repeated);
        QCOMPARE(enc.FieldByName(QStringLiteral("Date of Service")).AsDateTime(), EncodeDate(2024, 2, 29));
        QVERIFY(!enc.FieldByName(QStringLiteral("Birth Date")).IsNull());
        QCOMPARE(enc.FieldByName(QStringLiteral("Birth Date")).AsDateTime(), 0.0);
        // A field never set reads as null, yet AsDateTime gives 0.0 for it, the same as the zero
        // date, so only IsNull tells them apart.
        QVERIFY(enc.FieldByName(QStringLiteral("Date of Accident")).IsNull());
        QCOMPARE(enc.FieldByName(QStringLiteral("Date of Accident")).AsDateTime(), 0.0);
        // The expected amounts are parsed from text, so the comparison involves no binary rounding
        // of the expected value.
        QCOMPARE(enc.FieldByName(QStringLiteral("Total Charges")).AsCurrency(), Currency::fromString(QStringLiteral("1234.5678")));
        QCOMPARE(enc.FieldByName(QStringLiteral("Amount Due")).AsCurrency(), Currency::fromString(QStringLiteral("0.3")));
        QCOMPARE(enc.FieldByName(QStringLiteral("Policy 1 Copay Amount")).AsFloat(), 12.5);
        // Hand-written SQL reads the same wall-clock times (the repeated hour
        // included) and amounts.
        TQuery q(*db, QStringLiteral("SELECT \"Date Modified\", \"Date of Service\", \"Total Charges\" FROM Encounter"));
        // A free query must type its columns like the table does, reading dates and money the same
        // way.
        q.Open();
        QCOMPARE(q.FieldByName(QStringLiteral("Date Modified")).AsDateTime(), repeated);
        QCOMPARE(q.FieldByName(QStringLiteral("Date of Service")).AsDateTime(), EncodeDate(2024, 2, 29));
        QCOMPARE(q.FieldByName(QStringLiteral("Total Charges")).AsCurrency(), Currency::fromString(QStringLiteral("1234.5678")));
        // Reading the column as text on the server shows the stored wall-clock time itself,
        // unshifted by the local zone.
        QCOMPARE(server->Value(alias, QStringLiteral("SELECT \"Date Created\"::text FROM encounter")).toString(),
                 QStringLiteral("2024-03-10 02:30:00.123"));
        QCOMPARE(server->Value(alias, QStringLiteral("SELECT \"Total Charges\"::text FROM encounter")).toString(),
                 QStringLiteral("1234.5678"));
        // The text is stored as given, capital F included.
        QCOMPARE(server->Value(alias, QStringLiteral("SELECT \"Benefits Assigned to Provider\"::text FROM encounter"))
                     .toString(),
                 QStringLiteral("False"));
    }

    void dateTextsConvertBothWays_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        // Each row pairs a server text with the day-based value; the first converts a leap day.
        QTest::newRow("date") << "2024-02-29" << EncodeDate(2024, 2, 29);
        QTest::newRow("zero date") << "1899-12-30" << 0.0;
        // The integer part counts days and the fraction's size gives the time of day, so -1.25 is
        // one day back at a quarter of a day, six o'clock.
        QTest::newRow("before the zero date") << "1899-12-29 06:00:00.000" << -1.25;
        QTest::newRow("milliseconds") << "2001-09-09 01:46:40.001" << EncodeDateTime(2001, 9, 9, 1, 46, 40, 1);
        // A time without a date parses to a fraction of day zero; noon is 0.5.
        QTest::newRow("time only") << "12:00:00" << 0.5;
    }

    void dateTextsConvertBothWays()
    {
        QFETCH(QString, text);
        QFETCH(double, value);
        QCOMPARE(TPostgresDialect::ParseDateTimeText(text), value);
        // Ten characters mean a date alone and are written back with DateText; longer texts with
        // DateTimeText; the eight-character time is checked only in parsing.
        if (text.size() == 10)
            QCOMPARE(TPostgresDialect::DateText(value), text);
        else if (text.size() > 10)
            QCOMPARE(TPostgresDialect::DateTimeText(value), text);
    }

    void badDateTextIsAConversionError()
    {
        // Both an impossible month and a word instead of digits must raise EConvertError rather
        // than yield a value.
        QVERIFY_THROWS_EXCEPTION(EConvertError, TPostgresDialect::ParseDateTimeText(QStringLiteral("2024-13-01")));
        QVERIFY_THROWS_EXCEPTION(EConvertError, TPostgresDialect::ParseDateTimeText(QStringLiteral("yesterday")));
    }

    // The phone routine restricts "By Phone" to one number.
    void phoneRangeHoldsOneNumber()
    {
        // Two patients share one number and one patient has two numbers, so the range must select
        // by phone, not by patient.
        TTable phone(*db, QStringLiteral("PatientPhone"), QStringLiteral("By Phone"));
        phone.Open();
        const QStringList rows{QStringLiteral("555-1234|SMITJO"), QStringLiteral("555-1234|DOEJA"),
                               QStringLiteral("555-9999|SMITJO")};
        for (const QString &r : rows) {
            phone.Append();
            phone.FieldByName(QStringLiteral("Phone")).SetAsString(r.section(u'|', 0, 0));
            phone.FieldByName(QStringLiteral("Patient Code")).SetAsString(r.section(u'|', 1, 1));
            phone.Post();
        }
        // Equal lower and upper bounds limit the table to one phone number.
        phone.SetRange({QStringLiteral("555-1234")}, {QStringLiteral("555-1234")});
        QStringList owners;
        for (phone.First(); !phone.Eof(); phone.Next())
            owners << phone.FieldByName(QStringLiteral("Patient Code")).AsString();
        // Sorted because the test fixes no order among rows with the same phone.
        owners.sort();
        QCOMPARE(owners, (QStringList{QStringLiteral("DOEJA"), QStringLiteral("SMITJO")}));
        phone.CancelRange();
        // CancelRange brings back all three rows.
        QCOMPARE(phone.RecordCount(), 3);
    }

    // A row another session holds cannot be put in edit state; once it lets
    // go the edit works, and Post and Cancel let go of our own lock.
    void rowHeldByAnotherSessionIsRecordLocked()
    {
        {
            // Seeded in an inner block so this table is closed before the sessions below compete
            // for the row.
            TTable seed(*db, QStringLiteral("Patient"), QStringLiteral("By Code"));
            seed.Open();
            for (const char *code : {"SMITJO", "DOEJA"}) {
                seed.Append();
                seed.FieldByName(QStringLiteral("Code")).SetAsString(QString::fromLatin1(code));
                seed.Post();
            }
        }
        // A second connection is a second server session, whose edit holds its own row lock.
        auto other = server->Connect(alias);
        TTable theirs(*other, QStringLiteral("Patient"), QStringLiteral("By Code"));
        theirs.Open();
        QVERIFY(theirs.FindKey({QStringLiteral("SMITJO")}));
        // Their edit leaves SMITJO locked by the other session until it posts or cancels.
        theirs.Edit();

        TTable mine(*db, QStringLiteral("Patient"), QStringLiteral("By Code"));
        mine.Open();
        QVERIFY(mine.FindKey({QStringLiteral("SMITJO")}));
        try {
            // Our edit of that row must fail at once with a record-locked error.
            mine.Edit();
            QFAIL("edit of a row held by another session succeeded");
        } catch (const EDatabaseError &e) {
            QVERIFY2(e.isRecordLocked(), qPrintable(e.message()));
        }
        // After the refusal our table is back in browse state and no transaction is left open on
        // our connection.
        QCOMPARE(mine.State(), TDataSetState::Browse);
        QVERIFY(!db->InTransaction());

        // Another row is free.
        QVERIFY(mine.FindKey({QStringLiteral("DOEJA")}));
        // The lock covers one row only, so DOEJA can be edited and posted.
        mine.Edit();
        mine.FieldByName(QStringLiteral("Last Name")).SetAsString(QStringLiteral("Doe"));
        mine.Post();

        theirs.FieldByName(QStringLiteral("Last Name")).SetAsString(QStringLiteral("Smith"));
        // Their Post releases SMITJO; our edit then succeeds and shows the value they wrote.
        theirs.Post();
        QVERIFY(mine.FindKey({QStringLiteral("SMITJO")}));
        mine.Edit();
        QCOMPARE(mine.FieldByName(QStringLiteral("Last Name")).AsString(), QStringLiteral("Smith"));
        mine.Cancel();
        QVERIFY(theirs.FindKey({QStringLiteral("SMITJO")}));
        theirs.Edit(); // our Cancel let go
        theirs.Cancel();
    }

    // A refused lock while another row of ours is in edit spoils nothing:
    // rows posted meanwhile and the open edit are still written.
    void refusedLockKeepsTheOpenEdit()
    {
        // Two rows: AAA for our own edit, BBB for the other session to hold.
        TTable patient(*db, QStringLiteral("Patient"), QStringLiteral("By Code"));
        patient.Open();
        for (const char *code : {"AAA", "BBB"}) {
            patient.Append();
            patient.FieldByName(QStringLiteral("Code")).SetAsString(QString::fromLatin1(code));
            patient.Post();
        }
        auto other = server->Connect(alias);
        TTable theirs(*other, QStringLiteral("Patient"), QStringLiteral("By Code"));
        theirs.Open();
        QVERIFY(theirs.FindKey({QStringLiteral("BBB")}));
        theirs.Edit();

        QVERIFY(patient.FindKey({QStringLiteral("AAA")}));
        // Our edit of AAA stays open while the steps below run on the same connection.
        patient.Edit();
        TTable phone(*db, QStringLiteral("PatientPhone"), QStringLiteral("By Phone"));
        phone.Open();
        phone.Append();
        phone.FieldByName(QStringLiteral("Patient Code")).SetAsString(QStringLiteral("AAA"));
        phone.FieldByName(QStringLiteral("Phone")).SetAsString(QStringLiteral("(555) 123-4567"));
        // A row posted through another table while the AAA edit is still open.
        phone.Post();
        TTable second(*db, QStringLiteral("Patient"), QStringLiteral("By Code"));
        second.Open();
        QVERIFY(second.FindKey({QStringLiteral("BBB")}));
        // BBB is held by the other session, so a second table on our connection is refused.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, second.Edit());
        patient.FieldByName(QStringLiteral("Last Name")).SetAsString(QStringLiteral("Able"));
        // The refused lock must not undo anything: the AAA edit still posts.
        patient.Post();
        theirs.Cancel();

        // Read through the server object rather than our own connection, showing the name and the
        // phone row were both written.
        QCOMPARE(server->Value(alias, QStringLiteral("SELECT \"Last Name\" FROM patient WHERE \"Code\" = 'AAA'")).toString(),
                 QStringLiteral("Able"));
        QCOMPARE(server->Value(alias, QStringLiteral("SELECT count(*) FROM patientphone")).toInt(), 1);
    }

    // A cancelled edit keeps the rows other tables posted while it was open.
    void cancelledEditKeepsRowsPostedMeanwhile()
    {
        TTable patient(*db, QStringLiteral("Patient"), QStringLiteral("By Code"));
        patient.Open();
        patient.Append();
        patient.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("AAA"));
        patient.Post();
        // Edit is opened on the row just posted and left open while the phone row is added.
        patient.Edit();
        TTable phone(*db, QStringLiteral("PatientPhone"), QStringLiteral("By Phone"));
        phone.Open();
        phone.Append();
        phone.FieldByName(QStringLiteral("Patient Code")).SetAsString(QStringLiteral("AAA"));
        phone.Post();
        // Cancelling the edit must not take the phone row with it, and must leave no transaction
        // open.
        patient.Cancel();
        QVERIFY(!db->InTransaction());
        QCOMPARE(server->Value(alias, QStringLiteral("SELECT count(*) FROM patientphone")).toInt(), 1);
    }

    void rowDeletedByAnotherSessionIsRecordChanged()
    {
        TTable patient(*db, QStringLiteral("Patient"), QStringLiteral("By Code"));
        patient.Open();
        patient.Append();
        patient.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("GONE"));
        patient.Post();
        // The row is deleted outside our connection, so our table still shows it.
        server->Exec(alias, QStringLiteral("DELETE FROM patient"));
        try {
            // Edit finds the row gone on the server and must report it as changed, not locked or
            // missing.
            patient.Edit();
            QFAIL("edit of a deleted row succeeded");
        } catch (const EDatabaseError &e) {
            QVERIFY2(e.isRecordChanged(), qPrintable(e.message()));
        }
        // The failed edit leaves no transaction open on our connection.
        QVERIFY(!db->InTransaction());
    }

    // What the stand-in offers discovery and the database chooser: the
    // server's databases with their descriptions, read by the administration
    // login, and "UnRegApp" recording each call.
    void standInServerOffersDescriptionsAndUnRegApp()
    {
        // A second database with a different description, which the practice search must leave
        // out.
        server->CreateDatabase(QStringLiteral("Accounting"), QStringLiteral("Other Data"));
        TDatabase admin(std::make_unique<TPostgresDialect>());
        // Connects to the server's own maintenance database with the administration login.
        TConnectionParams p = server->SessionSettings().ParamsFor(QStringLiteral("postgres"));
        p.UserName = QStringLiteral("Admino");
        p.Password = QStringLiteral("kwp5913Q470356");
        admin.Open(p);
        // Lists only databases whose shared description equals the practice description, oldest
        // first.
        QSqlQuery q = admin.Run(QStringLiteral(
            "SELECT d.datname FROM pg_database d JOIN pg_shdescription s ON s.objoid = d.oid "
            "AND s.classoid = 'pg_database'::regclass WHERE s.description = ? ORDER BY d.oid"),
                                {PracticeSchema::PracticeDescription});
        QStringList practices;
        while (q.next())
            practices << q.value(0).toString();
        // Releases the query's result before the checks and the drop that follow.
        q.finish();
        QVERIFY2(practices.contains(alias), qPrintable(practices.join(u',')));
        QVERIFY(!practices.contains(QStringLiteral("Accounting")));
        // The template and the system database must not be offered as practices.
        QVERIFY(!practices.contains(QStringLiteral("TVX Practice Template")));
        QVERIFY(!practices.contains(SystemDatabaseName));
        server->DropDatabase(QStringLiteral("Accounting"));

        TDatabase setup(std::make_unique<TPostgresDialect>());
        // Logs in to the system database under the setup login.
        TConnectionParams sp = server->SessionSettings().ParamsFor(SystemDatabaseName);
        sp.UserName = QStringLiteral("SUser");
        setup.Open(sp);
        // Compared as the calls made before plus this one, so calls made by earlier tests do not
        // matter.
        const QStringList before = server->UnRegAppCalls();
        setup.Run(QStringLiteral("SELECT \"UnRegApp\"(?)"), {QStringLiteral("TVX")}).finish();
        QCOMPARE(server->UnRegAppCalls(), before + QStringList{QStringLiteral("TVX")});
    }

    void missingTableIsNotFound()
    {
        // Dropped directly on the server, behind our connection's back.
        server->Exec(alias, QStringLiteral("DROP TABLE audit"));
        TTable audit(*db, QStringLiteral("Audit"));
        // Exists asks the server, so it sees the table is gone.
        QVERIFY(!audit.Exists());
        try {
            audit.Open();
            QFAIL("a missing table opened");
        } catch (const EDatabaseError &e) {
            // Opening must fail with the NotFound kind, not a general database error.
            QCOMPARE(e.kind(), EDatabaseError::Kind::NotFound);
        }
        // A lower-case name still finds the table.
        TTable patient(*db, QStringLiteral("patient"));
        QVERIFY(patient.Exists());
    }
};

// Runs the tests without a GUI application object; the moc include below is needed because the
// Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(TestPracticeRecords)
#include "tst_practicerecords.moc"
