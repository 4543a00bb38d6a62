// New practice codes: the next number after those in use, a shortened key
// when the number needs room, a fresh choice when another session stores the
// chosen code first, and a choice that reads the "By Code" index.

#include "ImportFixture.h"

#include "processing/NewCodes.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <future>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace importmsg;

namespace {

// "SMITJO#1-9999": SMITJO1 to SMITJO9999; anything else: that code.
void Seed(TDatabase &db, const QString &table, const QStringList &codes)
{
    const QString quoted = db.Dialect().QuoteTableName(table);
    db.StartTransaction();
    for (const QString &c : codes) {
        const int hash = c.indexOf(u'#');
        if (hash < 0) {
            db.Run(QStringLiteral("INSERT INTO %1 (\"Code\") VALUES (?)").arg(quoted), {c}).finish();
            continue;
        }
        const QString prefix = c.left(hash);
        const QStringList range = c.mid(hash + 1).split(u'-');
        db.ExecText(QStringLiteral("INSERT INTO %1 (\"Code\") WITH RECURSIVE s(g) AS (SELECT %2 UNION ALL "
                                   "SELECT g + 1 FROM s WHERE g < %3) SELECT '%4' || g FROM s")
                        .arg(quoted, range[0], range[1], prefix));
    }
    db.Commit();
}

class CodeHook : public IImportHook {
public:
    std::function<void(int)> onChosen; // the count of choices so far
    int chosen = 0;
    void Reached(const char *point) override
    {
        if (QByteArray(point) != "code chosen")
            return;
        ++chosen;
        if (onChosen)
            onChosen(chosen);
    }
};

} // namespace

class TestNewCodes : public QObject {
    Q_OBJECT

    ImportFixture fx;

    QString CodeOf(const QString &table, const QString &id)
    {
        return fx.Value(QStringLiteral("SELECT \"Code\" FROM %1 WHERE \"HL7 ID\" = '%2'").arg(table, id)).toString();
    }

    // Imports John Smith while another session, set up by hold, keeps its
    // transaction open; it commits once the import is seen waiting on
    // waitEvent (the server's own login sees every session's wait).
    ImportFixture::Row ImportWhileHeld(const std::function<void(TDatabase &)> &hold, const QString &waitEvent,
                                       const Person &person = Smith())
    {
        std::promise<void> ready;
        std::atomic<bool> importWaited{false};
        std::thread other([&] {
            auto db = fx.server->Connect(fx.alias);
            db->StartTransaction();
            hold(*db);
            ready.set_value();
            auto watch = fx.server->Connect(fx.alias, true);
            for (int i = 0; i < 600 && !importWaited; ++i) {
                QSqlQuery q = watch->RunText(QStringLiteral("SELECT 1 FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                                                            "AND wait_event = '%1' AND pid <> pg_backend_pid()")
                                                 .arg(waitEvent));
                importWaited = q.next();
                q.finish();
                if (!importWaited)
                    QThread::msleep(100);
            }
            db->Commit();
        });
        ready.get_future().wait();
        ImportFixture::Row row;
        QString failure;
        try {
            row = fx.ImportFile({Msh(QStringLiteral("C1"), QStringLiteral("ADT^A04")), Evn(), Pid(person)});
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        other.join();
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
        if (!importWaited)
            throw std::runtime_error("the import was never seen waiting");
        return row;
    }

private slots:
    void init() { fx.SetUp(QString::fromLatin1(QTest::currentTestFunction())); }
    void cleanup()
    {
        SetImportHook(nullptr);
        fx.TearDown();
    }

    void chooseNewCode_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("width");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("code"); // "!" and a piece of the refusal: none can be made
        QTest::newRow("free key") << "SMITJO" << 10 << QStringList{} << "SMITJO";
        QTest::newRow("key taken") << "SMITJO" << 10 << QStringList{"SMITJO"} << "SMITJO1";
        QTest::newRow("after the last") << "SMITJO" << 10 << QStringList{"SMITJO", "SMITJO1", "SMITJO2"} << "SMITJO3";
        QTest::newRow("ten after nine") << "SMITJO" << 10 << QStringList{"SMITJO", "SMITJO#1-10"} << "SMITJO11";
        QTest::newRow("past a power of two") << "SMITJO" << 10 << QStringList{"SMITJO", "SMITJO#1-5000"} << "SMITJO5001";
        QTest::newRow("letter case aside") << "SMITJO" << 10 << QStringList{"smitjo", "smitjo#1-7"} << "SMITJO8";
        QTest::newRow("codes that are not key and number")
            << "SMITJO" << 10 << QStringList{"SMITJO", "SMITJOX", "SMITJO1B2", "SMITJO 1", "SMITJO01"} << "SMITJO1";
        QTest::newRow("free key with numbers in use") << "SMITJO" << 10 << QStringList{"SMITJO1"} << "SMITJO";
        QTest::newRow("padded short key") << "LI0" << 10 << QStringList{"LI0", "LI01"} << "LI02";
        QTest::newRow("10000 codes: shortened key")
            << "SMITJO" << 10 << QStringList{"SMITJO", "SMITJO#1-9999"} << "SMITJ1";
        QTest::newRow("shortened key numbered after its own")
            << "SMITJO" << 10 << QStringList{"SMITJO", "SMITJO#1-9999", "SMITJ#1-41", "SMITJ"} << "SMITJ42";
        QTest::newRow("narrow column") << "SMITJO" << 7 << QStringList{"SMITJO", "SMITJO#1-9", "SMITJ#1-9"} << "SMITJ10";
        QTest::newRow("key longer than the column") << "SMITJO" << 4 << QStringList{} << "SMI1";
        QTest::newRow("every code taken") << "ABC" << 2 << QStringList{"A#1-9"} << "!after the key and after each shorter form of it, down to \"A\"";
        QTest::newRow("column too narrow") << "ABC" << 1 << QStringList{} << "!\"Code\" holds 1 character";
    }

    // On the practice server and on SQLite, whose dialect the statement also serves.
    void chooseNewCode()
    {
        QFETCH(QString, key);
        QFETCH(int, width);
        QFETCH(QStringList, taken);
        QFETCH(QString, code);
        QTemporaryDir dir;
        auto sqlite = TDatabase::OpenSqlite(dir.path() + QStringLiteral("/codes.db"));
        sqlite->ExecText(QStringLiteral("CREATE TABLE Patient (\"Code\" varchar(10))"));
        sqlite->ExecText(QStringLiteral("CREATE UNIQUE INDEX \"By Code\" ON Patient (\"Code\" COLLATE NOCASE)"));
        auto server = fx.server->Connect(fx.alias);
        for (TDatabase *db : {server.get(), sqlite.get()}) {
            const QString where = db->Dialect().DriverName();
            Seed(*db, QStringLiteral("Patient"), taken);
            if (!code.startsWith(u'!')) {
                QCOMPARE(ChooseNewCode(*db, QStringLiteral("Patient"), key, width), code);
                continue;
            }
            try {
                ChooseNewCode(*db, QStringLiteral("Patient"), key, width);
                QFAIL(qPrintable(where + QStringLiteral(": a code was made")));
            } catch (const EMessageRefused &e) {
                QVERIFY2(e.message().startsWith(QStringLiteral("No new Patient code can be made from the key \"") + key + u'"'),
                         qPrintable(e.message()));
                QVERIFY2(e.message().contains(code.mid(1)), qPrintable(e.message()));
            }
        }
    }

    // The choice on a practice of 100,000 patients, 10,000 of them under one
    // key, asks the "By Code" index about a few codes in one statement for
    // each length of the key it tries.
    void choiceReadsTheIndex()
    {
        auto db = fx.server->Connect(fx.alias);
        Seed(*db, QStringLiteral("Patient"), {"SMITJO", "SMITJO#1-9999", "K#100000-189999", "SMITJ#1-500"});
        fx.server->Connect(fx.alias, true)->ExecText(QStringLiteral("ANALYZE patient"));
        for (const auto &[key, largest] : {std::pair{"SMITJO", 9999}, std::pair{"SMITJ", 99999}, std::pair{"NEWKEY", 9999}}) {
            QString statement = NewCodeStatement(db->Dialect(), QStringLiteral("Patient"));
            statement.replace(statement.indexOf(u'?'), 1, QStringLiteral("'%1'").arg(QLatin1String(key)));
            statement.replace(statement.indexOf(u'?'), 1, QString::number(largest));
            QSqlQuery plan = db->RunText(QStringLiteral("EXPLAIN ") + statement);
            QStringList lines;
            while (plan.next())
                lines << plan.value(0).toString();
            const QString text = lines.join(u'\n');
            QVERIFY2(!text.contains(QStringLiteral("Seq Scan")), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("\"Patient By Code\"")), qPrintable(text));
        }
        // The statement is prepared at its first use on a connection.
        QCOMPARE(ChooseNewCode(*db, QStringLiteral("Patient"), QStringLiteral("NEWKEY"), 10), QStringLiteral("NEWKEY"));
        const qint64 before = db->StatementCount();
        QCOMPARE(ChooseNewCode(*db, QStringLiteral("Patient"), QStringLiteral("SMITJO"), 10), QStringLiteral("SMITJ501"));
        QCOMPARE(db->StatementCount() - before, 2);
    }

    // 10,000 codes of one key in each table: the new patient, insurance
    // company and referring provider get unique codes that fit, numbered
    // after the shortened key's own.
    void tenThousandCodesOfOneKey()
    {
        for (const auto &[table, key] : {std::pair{"patient", "SMITJO"}, std::pair{"insurance", "SUMMIT"},
                                         std::pair{"contact", "OKAFOR"}})
            fx.Exec(QStringLiteral("INSERT INTO %1 (\"Code\") SELECT '%2' UNION ALL SELECT '%2' || g FROM generate_series(1, 9999) g")
                        .arg(QLatin1String(table), QLatin1String(key)));
        auto visit = [](const QString &control, const Person &p) {
            return QStringList{Msh(control, QStringLiteral("ADT^A04")), Evn(), Pid(p),
                               Seg(QStringLiteral("PV1"), {{1, QStringLiteral("1")}, {2, QStringLiteral("O")},
                                                          {8, QStringLiteral("REF-") + p.id + QStringLiteral("^okafor^") + p.first}}),
                               Seg(QStringLiteral("IN1"), {{1, QStringLiteral("1")}, {3, QStringLiteral("INS-") + p.id},
                                                          {4, QStringLiteral("Summit Health ") + p.id}, {17, QStringLiteral("SEL")}})};
        };
        const Person john{QStringLiteral("P1"), QStringLiteral("smith"), QStringLiteral("john"), {}, {}, {}, {}};
        const Person joan{QStringLiteral("P2"), QStringLiteral("smith"), QStringLiteral("joan"), {}, {}, {}, {}};
        const auto row = fx.ImportFile(visit(QStringLiteral("C1"), john) + visit(QStringLiteral("C2"), joan));
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(CodeOf(QStringLiteral("patient"), QStringLiteral("P1")), QStringLiteral("SMITJ1"));
        QCOMPARE(CodeOf(QStringLiteral("patient"), QStringLiteral("P2")), QStringLiteral("SMITJ2"));
        QCOMPARE(CodeOf(QStringLiteral("insurance"), QStringLiteral("INS-P1")), QStringLiteral("SUMMI1"));
        QCOMPARE(CodeOf(QStringLiteral("insurance"), QStringLiteral("INS-P2")), QStringLiteral("SUMMI2"));
        QCOMPARE(CodeOf(QStringLiteral("contact"), QStringLiteral("REF-P1")), QStringLiteral("OKAFO1"));
        QCOMPARE(CodeOf(QStringLiteral("contact"), QStringLiteral("REF-P2")), QStringLiteral("OKAFO2"));
        QCOMPARE(fx.Value(QStringLiteral("SELECT string_agg(\"Item Key\", ',' ORDER BY \"Item Key\") FROM flag")).toString(),
                 QStringLiteral("OKAFO1,OKAFO2,SMITJ1,SMITJ2,SUMMI1,SUMMI2"));
    }

    void codeTakenMeanwhile_data()
    {
        QTest::addColumn<int>("takenTimes");
        QTest::newRow("once") << 1;
        QTest::newRow("four times") << 4;
    }

    // Another session stores the code the import chose before the import
    // stores its row: the import chooses again in the same transaction, and
    // the file's earlier message and the row's own entries stay whole.
    void codeTakenMeanwhile()
    {
        QFETCH(int, takenTimes);
        CodeHook hook;
        hook.onChosen = [&](int n) {
            // Choice 1 is the first message's patient; the second's follow.
            if (n >= 2 && n < 2 + takenTimes)
                fx.Exec(QStringLiteral("INSERT INTO patient (\"Code\", \"Last Name\") VALUES ('ROERI%1', 'Other')")
                            .arg(n == 2 ? QString() : QString::number(n - 2)));
        };
        SetImportHook(&hook);
        Person roe{QStringLiteral("R-1"), QStringLiteral("roe"), QStringLiteral("richard"), {}, {}, QStringLiteral("217"),
                   QStringLiteral("5550178")};
        const auto row = fx.ImportFile({Msh(QStringLiteral("C1"), QStringLiteral("ADT^A04")), Evn(), Pid(Smith()),
                                        Msh(QStringLiteral("C2"), QStringLiteral("ADT^A04")), Evn(), Pid(roe)});
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(hook.chosen, 2 + takenTimes);
        const QString code = QStringLiteral("ROERI") + QString::number(takenTimes);
        QCOMPARE(CodeOf(QStringLiteral("patient"), QStringLiteral("R-1")), code);
        QCOMPARE(CodeOf(QStringLiteral("patient"), QStringLiteral("A-77")), QStringLiteral("SMITJO"));
        QCOMPARE(fx.Value(QStringLiteral("SELECT \"Head of Household\" FROM patient WHERE \"HL7 ID\" = 'R-1'")).toString(), code);
        QCOMPARE(fx.Value(QStringLiteral("SELECT string_agg(\"Patient Code\", ',') FROM patientphone")).toString(), code);
        QCOMPARE(fx.Value(QStringLiteral("SELECT string_agg(\"Item Key\", ',' ORDER BY \"Number\") FROM flag")).toString(),
                 QStringLiteral("SMITJO,") + code);
        QCOMPARE(fx.Outgoing().size(), 1);
    }

    // A contact stored by a practice user under the new facility's code
    // between the look-up and the insert is the facility's row: found by its
    // code, it gets the partner's ID, and no second row or entry is made.
    void facilityCodeStoredMeanwhile()
    {
        CodeHook hook;
        hook.onChosen = [&](int n) {
            if (n == 2) // after the patient's code
                fx.Exec(QStringLiteral("INSERT INTO contact (\"Code\", \"Company\") VALUES ('ABC1', 'Main Clinic')"));
        };
        SetImportHook(&hook);
        const auto row = fx.ImportFile({Msh(QStringLiteral("C1"), QStringLiteral("ADT^A04")), Evn(), Pid(Smith()),
                                        Seg(QStringLiteral("PV1"), {{1, QStringLiteral("1")}, {2, QStringLiteral("O")},
                                                                   {3, QStringLiteral("^^^abc1")}})});
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(hook.chosen, 2);
        QCOMPARE(fx.Value(QStringLiteral("SELECT string_agg(\"Code\" || '|' || \"HL7 ID\" || '|' || \"Company\", ',') FROM contact"))
                     .toString(),
                 QStringLiteral("ABC1|ABC1|Main Clinic"));
        QCOMPARE(fx.Value(QStringLiteral("SELECT string_agg(\"Item Key\", ',') FROM flag")).toString(), QStringLiteral("SMITJO"));
    }

    // A row refused by another unique index of the practice's is not given
    // another code: the message fails with the database's text, as before.
    void otherKeyViolationIsNotRetried()
    {
        fx.server->Exec(fx.alias, QStringLiteral("CREATE UNIQUE INDEX \"Patient Unique Last Name\" ON patient (lower(\"Last Name\"))"));
        fx.Exec(QStringLiteral("INSERT INTO patient (\"Code\", \"Last Name\", \"First Name\") VALUES ('SMITMA', 'Smith', 'Mary')"));
        CodeHook hook;
        SetImportHook(&hook);
        const auto row = fx.ImportFile({Msh(QStringLiteral("C1"), QStringLiteral("ADT^A04")), Evn(), Pid(Smith())});
        QVERIFY2(row.error, qPrintable(row.log));
        QCOMPARE(hook.chosen, 1);
        QVERIFY2(row.log.contains(QStringLiteral("\"Patient Unique Last Name\"")), qPrintable(row.log));
        QCOMPARE(fx.Count(QStringLiteral("patient")), 1);
        QCOMPARE(fx.Count(QStringLiteral("flag")), 0);
    }

    // Every fresh code taken: the file is not failed but waits, whole, for a
    // later pass, which imports it once.
    void codesTakenEveryTime()
    {
        CodeHook hook;
        hook.onChosen = [&](int n) {
            fx.Exec(QStringLiteral("INSERT INTO patient (\"Code\", \"Last Name\") VALUES ('SMITJO%1', 'Other')")
                        .arg(n == 1 ? QString() : QString::number(n - 1)));
        };
        SetImportHook(&hook);
        const qint64 n = fx.AddMessage(File({Msh(QStringLiteral("C1"), QStringLiteral("ADT^A04")), Evn(), Pid(Smith())}));
        QString failure;
        try {
            fx.Run();
        } catch (const EDatabaseError &e) {
            QCOMPARE(e.kind(), EDatabaseError::Kind::CodeTaken);
            failure = e.message();
        }
        SetImportHook(nullptr);
        QCOMPARE(hook.chosen, NewCodeAttempts);
        if (failure.isEmpty())
            failure = fx.ActivityLog().join(u'\n');
        QVERIFY2(failure.contains(QStringLiteral("Patient code chosen from the key \"SMITJO\"")), qPrintable(failure));
        QCOMPARE(fx.Message(n).status, QStringLiteral("Received"));
        QCOMPARE(fx.Count(QStringLiteral("patient"), QStringLiteral("\"HL7 ID\" = 'A-77'")), 0);
        QCOMPARE(fx.Count(QStringLiteral("flag")), 0);

        fx.Run();
        const auto row = fx.Message(n);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(CodeOf(QStringLiteral("patient"), QStringLiteral("A-77")), QStringLiteral("SMITJO5"));
        QCOMPARE(fx.Outgoing().size(), 1);
    }

    void sameRecordMadeMeanwhile_data()
    {
        QTest::addColumn<QString>("lock"); // what the other session locks
        QTest::addColumn<QString>("last"); // the last name it stores (the import's: smith)
        QTest::newRow("same ID") << "id" << "Smith";
        QTest::newRow("same name") << "name" << "Smith";
        // Both names longer than the field, alike in what it keeps: the
        // search finds the one by the other, so their locks meet.
        QTest::newRow("same name cut to the field")
            << "name" << QStringLiteral("Wolfeschlegelsteinhausenbergerdorffvoralt") + QStringLiteral("ernwaren");
    }

    // Another session (a second link installation) is making the same patient
    // and has not committed yet: the import waits for it, then finds its row
    // instead of making a second one.
    void sameRecordMadeMeanwhile()
    {
        QFETCH(QString, lock);
        QFETCH(QString, last);
        const int width = 40; // "Last Name"
        Person person = Smith();
        if (last.size() > width)
            person.last = last.left(width) + QStringLiteral("gewissenhaft");
        ImportFixture::Row row;
        try {
            row = ImportWhileHeld(
                [&](TDatabase &db) {
                    // The name as the other session's search compares it,
                    // before the server's upper-casing.
                    if (lock == QLatin1String("id"))
                        db.Dialect().LockNames(db, {NewRecordLockName(QStringLiteral("Patient"), lock, QStringLiteral("a-77"))});
                    else
                        db.Dialect().LockNames(db, {}, {NewRecordNameLock(QStringLiteral("Patient"), last.left(width))});
                    db.Run(QStringLiteral("INSERT INTO patient (\"Code\", \"HL7 ID\", \"Last Name\", \"First Name\") "
                                          "VALUES ('SMITJO', ?, ?, 'John')"),
                           {lock == QLatin1String("id") ? QStringLiteral("A-77") : QStringLiteral("OTHER-1"), last.left(width)})
                        .finish();
                },
                QStringLiteral("advisory"), person);
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(fx.Count(QStringLiteral("patient")), 1);
        QCOMPARE(fx.Count(QStringLiteral("flag")), 0);
    }

    // A practice user's session stores the code the import chose and holds
    // it uncommitted: the import's insert waits for it, and when it commits,
    // the import chooses again.
    void codeHeldByAnOpenTransaction()
    {
        ImportFixture::Row row;
        try {
            row = ImportWhileHeld(
                [](TDatabase &db) {
                    db.ExecText(QStringLiteral("INSERT INTO patient (\"Code\", \"Last Name\") VALUES ('SMITJO', 'Other')"));
                },
                QStringLiteral("transactionid"));
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(CodeOf(QStringLiteral("patient"), QStringLiteral("A-77")), QStringLiteral("SMITJO1"));
    }

    // The same wait running out is a failure of the moment, not of the message.
    void codeHeldTooLong()
    {
        auto holder = fx.server->Connect(fx.alias);
        holder->StartTransaction();
        holder->ExecText(QStringLiteral("INSERT INTO patient (\"Code\") VALUES ('SMITJO')"));
        auto db = fx.server->Connect(fx.alias);
        db->StartTransaction();
        db->ExecText(QStringLiteral("SET LOCAL lock_timeout = '200ms'"));
        TTable t(*db, QStringLiteral("Patient"), QStringLiteral("By Code"));
        t.Open();
        t.Append();
        t.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("SMITJO"));
        try {
            PostUnlessCodeTaken(t, QStringLiteral("SMITJO"));
            QFAIL("stored beside an uncommitted row with the same code");
        } catch (const EDatabaseError &e) {
            QCOMPARE(e.kind(), EDatabaseError::Kind::LockTimeout);
        }
        t.Cancel();
        db->Rollback();
        holder->Rollback();
    }

    // A wait for a record's lock that runs out is a failure of the moment
    // (the file waits for a later pass), not a fault of the message.
    void lockWaitRunsOut()
    {
        auto holder = fx.server->Connect(fx.alias);
        auto waiter = fx.server->Connect(fx.alias);
        const QStringList names{NewRecordLockName(QStringLiteral("Patient"), QStringLiteral("id"), QStringLiteral("A-77"))};
        holder->StartTransaction();
        holder->Dialect().LockNames(*holder, names);
        waiter->StartTransaction();
        waiter->ExecText(QStringLiteral("SET LOCAL lock_timeout = '200ms'"));
        try {
            waiter->Dialect().LockNames(*waiter, names);
            QFAIL("the lock was taken twice");
        } catch (const EDatabaseError &e) {
            QCOMPARE(e.kind(), EDatabaseError::Kind::LockTimeout);
            QVERIFY(e.isMomentary());
        }
        waiter->Rollback();
        holder->Commit();
        // Released with the holder's transaction.
        waiter->StartTransaction();
        waiter->Dialect().LockNames(*waiter, names);
        waiter->Rollback();
    }
};

QTEST_GUILESS_MAIN(TestNewCodes)
#include "tst_newcodes.moc"
