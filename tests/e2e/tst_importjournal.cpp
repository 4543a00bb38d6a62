// An import stopped between its two commits (the practice database's and the
// link database's), or between the steps of a file of many messages, and run
// again: the file is stored once in the practice database, its row ends
// "Processed" with its own result, and it is acknowledged once. A journal
// entry the practice server cannot place holds back no other file, and an
// acknowledged file survives a crash of the practice server, as does the
// answer whether an import's commit reached it.

#include "../processing/ImportFixture.h"

#include "data/dmHL7Server.h"

#include <QSqlQuery>

#include <csignal>
#include <functional>

using namespace importmsg;

namespace {
struct StopAt : IImportHook {
    QByteArray point;
    int times = 1; // stops the times-th time the point is reached
    std::function<void()> action; // instead of stopping the pass there
    void Reached(const char *p) override
    {
        if (point != p || --times != 0)
            return;
        if (action)
            action();
        else
            throw Exception(QStringLiteral("stopped at ") + QString::fromLatin1(p));
    }
};

QByteArray Dft(const QString &control, const Person &p, const QString &code)
{
    return File({Msh(control), Evn(), Pid(p), Pv1(), Ft1(code, QStringLiteral("20240105"), QStringLiteral("2"))});
}
} // namespace

class TestImportJournal : public QObject {
    Q_OBJECT

    ImportFixture fx;

    qint64 JournalEntries()
    {
        QSqlQuery q = fx.link->HL7Database().Run(QStringLiteral("SELECT count(*) FROM ImportJournal"));
        return q.next() ? q.value(0).toLongLong() : -1;
    }

    // A journal entry as an earlier pass left it.
    void AddJournalEntry(qint64 number, const QString &transaction, int nextMessage = -1, int committedMessage = 0)
    {
        fx.link->HL7Database()
            .Run(QStringLiteral("INSERT INTO ImportJournal (\"Message Number\", \"Practice Transaction\", \"Error\", "
                                "\"Log\", \"Has Ack\", \"Next Message\", \"Committed Message\") VALUES (?, ?, 0, '', 1, ?, ?)"),
                 {number, transaction, nextMessage < 0 ? QVariant() : QVariant(nextMessage), committedMessage})
            .finish();
    }

    qint64 ServerTransaction() { return fx.Value(QStringLiteral("SELECT txid_current()")).toLongLong(); }

    // A run that ends at the times-th reaching of point (or whose action
    // there makes it end), leaving file n "Received".
    void RunStoppedAt(qint64 n, const QByteArray &point, int times, std::function<void()> action = {})
    {
        StopAt stop;
        stop.point = point;
        stop.times = times;
        stop.action = std::move(action);
        SetImportHook(&stop);
        QVERIFY_THROWS_EXCEPTION(Exception, fx.Run());
        SetImportHook(nullptr);
        QCOMPARE(fx.Message(n).status, QStringLiteral("Received"));
    }

    // The ID of a practice transaction that ended, committed or rolled back.
    QString EndedTransaction(bool committed)
    {
        auto other = fx.server->Connect(fx.alias);
        other->StartTransaction();
        QSqlQuery q = other->Run(QStringLiteral("SELECT txid_current()::text"));
        const QString transaction = q.next() ? q.value(0).toString() : QString();
        q.finish();
        if (committed)
            other->Commit();
        else
            other->Rollback();
        return transaction;
    }

    QString LinkId() { return fx.link->GetAppOptionString(LinkOption::LinkId); }

    qint64 Marks(const QString &where = QStringLiteral("true"))
    {
        return fx.Count(ImportMarkTable, where);
    }

    // Ordinary writes of other sessions: another workstation of the practice
    // and another database of the same server.
    void OtherSessionsWrite()
    {
        fx.Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS otherwrites (n integer)"));
        for (int i = 0; i < 10; ++i) {
            fx.Exec(QStringLiteral("INSERT INTO otherwrites VALUES (%1)").arg(i));
            fx.server->Exec(QStringLiteral("postgres"), QStringLiteral("SELECT txid_current()"));
        }
    }

    // A file of several messages: one charge each for the same patient.
    static QByteArray Batch(int messages)
    {
        QByteArray file;
        for (int i = 1; i <= messages; ++i)
            file += Dft(QStringLiteral("B%1").arg(i), Smith(), QStringLiteral("97110"));
        return file;
    }

private slots:
    // The server's log writer waits long between its rounds, so what an open
    // transaction wrote stays in memory until a commit writes it out.
    void initTestCase()
    {
        PracticeTestServer &server = PracticeTestServer::Instance();
        server.Exec(QStringLiteral("postgres"), QStringLiteral("ALTER SYSTEM SET wal_writer_delay = '10s'"));
        server.Restart();
    }

    void init() { fx.SetUp(QString::fromLatin1(QTest::currentTestFunction())); }
    void cleanup()
    {
        SetImportHook(nullptr);
        SetImportStepMessages(0);
        SetSegmentHandlerOverride(QStringLiteral("EVN"), nullptr);
        fx.TearDown();
    }

    // A file of many messages commits in steps; stopped anywhere, the next run
    // stores each message once and acknowledges the file once. A batch that
    // mixes in a refusal from the partner and a type the definition lacks
    // keeps their lines and names the messages imported across its steps.
    void batchStoppedBetweenSteps_data()
    {
        QTest::addColumn<QByteArray>("point");
        QTest::addColumn<int>("times");
        QTest::addColumn<bool>("mixed");
        for (const bool mixed : {false, true}) {
            const QString kind = mixed ? QStringLiteral(", mixed") : QString();
            QTest::newRow(qPrintable("first step noted" + kind)) << QByteArray("step written") << 1 << mixed;
            QTest::newRow(qPrintable("second step noted" + kind)) << QByteArray("step written") << 2 << mixed;
            QTest::newRow(qPrintable("last step noted" + kind)) << QByteArray("journal written") << 1 << mixed;
            QTest::newRow(qPrintable("last step committed" + kind)) << QByteArray("practice committed") << 1 << mixed;
        }
    }
    void batchStoppedBetweenSteps()
    {
        QFETCH(QByteArray, point);
        QFETCH(int, times);
        QFETCH(bool, mixed);
        SetImportStepMessages(3);
        // Steps of 3, 3 and 2 messages; mixed: the second is a refusal, the sixth of an unknown type.
        QByteArray batch;
        for (int i = 1; i <= 8; ++i) {
            if (mixed && i == 2)
                batch += File({Msh(QStringLiteral("A2"), QStringLiteral("ACK")), QStringLiteral("MSA|AE|TEVIXSUM1|Unknown payer")});
            else if (mixed && i == 6)
                batch += File({Msh(QStringLiteral("B6"), QStringLiteral("ZZZ^Z01")), Evn(), Pid(Smith()), Pv1()});
            else
                batch += Dft(QStringLiteral("B%1").arg(i), Smith(), QStringLiteral("97110"));
        }
        const int bills = mixed ? 6 : 8;
        const qint64 n = fx.AddMessage(batch);
        RunStoppedAt(n, point, times);
        QCOMPARE(JournalEntries(), 1);
        // What committed before the stop is stored, and only that.
        QVERIFY(fx.Count(QStringLiteral("encounter")) < bills || point == "practice committed");

        fx.Run();
        const auto row = fx.Message(n);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QCOMPARE(row.error, mixed);
        QCOMPARE(row.log, mixed ? QStringLiteral("The partner refused our message \"TEVIXSUM1\" (AE): Unknown payer\r\n")
                                      + ImportText::UnknownMessageType.arg(QStringLiteral("ZZZ^Z01")) + QStringLiteral("\r\n")
                                      + ImportText::ImportedFromFile
                                      + QStringLiteral("message 1 (\"B1\"), messages 3 to 5 (\"B3\" to \"B5\"), messages 7 to 8 "
                                                       "(\"B7\" to \"B8\"); the acknowledgement answers \"B8\"\r\n")
                                : QString());
        QCOMPARE(fx.Count(QStringLiteral("encounter")), bills);
        QCOMPARE(fx.Count(QStringLiteral("patient")), 1);
        const auto acks = fx.Outgoing();
        QCOMPARE(acks.size(), 1);
        QVERIFY(acks[0].message.contains("MSA|AA|B8|"));
        QCOMPARE(JournalEntries(), 0);
    }

    // A batch whose fifth message fails keeps the four before it, across
    // steps, and answers the last of them.
    void batchFailingLateKeepsEarlierSteps()
    {
        SetImportStepMessages(2);
        Person blank = Smith();
        blank.id.clear();
        const qint64 n = fx.AddMessage(Batch(4) + Dft(QStringLiteral("B5"), blank, QStringLiteral("97110")) + Batch(1));
        fx.Run();
        const auto row = fx.Message(n);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QVERIFY(row.error);
        QCOMPARE(row.log, ImportText::BlankPatientID + QStringLiteral("\r\n") + ImportText::ImportedFromFile
                              + QStringLiteral("messages 1 to 4 (\"B1\" to \"B4\"); the acknowledgement answers \"B4\"\r\n"));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 4);
        const auto acks = fx.Outgoing();
        QCOMPARE(acks.size(), 1);
        QVERIFY(acks[0].message.contains("MSA|AA|B4|"));
        QCOMPARE(JournalEntries(), 0);
    }

    // The practice database was made again (or restored) after a pass noted
    // a transaction: the server never ran it, so the file imports; a
    // transaction nobody can place fails its file with what to check. Neither
    // holds back the file after it.
    void journalNamesAnUnknownTransaction_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("imported");
        QTest::newRow("in the future of the server") << "future" << true;
        QTest::newRow("a step in the future, none before") << "future step" << true;
        QTest::newRow("in the future after committed steps") << "future after steps" << false;
        QTest::newRow("cannot be read") << "unreadable" << false;
    }
    void journalNamesAnUnknownTransaction()
    {
        QFETCH(QString, kind);
        QFETCH(bool, imported);
        const qint64 first = fx.AddMessage(Dft(QStringLiteral("J1"), Smith(), QStringLiteral("97110")), 45296);
        const qint64 next = fx.AddMessage(Dft(QStringLiteral("J2"), Smith(), QStringLiteral("97112")), 45297);
        const QString future = QString::number(ServerTransaction() + 1000000);
        if (kind == QLatin1String("future"))
            AddJournalEntry(first, future);
        else if (kind == QLatin1String("future step"))
            AddJournalEntry(first, future, 1, 0);
        else if (kind == QLatin1String("future after steps"))
            AddJournalEntry(first, future, 2, 1);
        else
            AddJournalEntry(first, QStringLiteral("lost"));
        fx.Run();

        const auto row = fx.Message(first);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QCOMPARE(row.error, !imported);
        if (!imported)
            QVERIFY2(row.log.contains(QStringLiteral("check the practice database")), qPrintable(row.log));
        QCOMPARE(fx.Message(next).status, QStringLiteral("Processed"));
        QVERIFY(!fx.Message(next).error);
        QCOMPARE(fx.Count(QStringLiteral("encounter")), imported ? 2 : 1);
        QCOMPARE(fx.Outgoing().size(), imported ? 2 : 1);
        QCOMPARE(JournalEntries(), 0);
    }

    // The server crashes while a practice transaction of the import is on
    // its way to commit: the commit never reaches it, and the transaction's
    // ID, never written to disk, goes to other sessions' writes after the
    // restart. The next pass still finds the transaction not committed.
    void commitLostInAServerCrash_data()
    {
        QTest::addColumn<int>("messages");
        QTest::addColumn<QByteArray>("point");
        QTest::addColumn<int>("times");
        QTest::newRow("file") << 1 << QByteArray("journal written") << 1;
        QTest::newRow("batch step") << 8 << QByteArray("step written") << 2;
        QTest::newRow("last step of a batch") << 8 << QByteArray("journal written") << 1;
    }
    void commitLostInAServerCrash()
    {
        QFETCH(int, messages);
        QFETCH(QByteArray, point);
        QFETCH(int, times);
        SetImportStepMessages(3);
        const qint64 n = fx.AddMessage(Batch(messages));
        fx.server->Exec(QStringLiteral("postgres"), QStringLiteral("CHECKPOINT")); // the test's own rows are safe
        PracticeTestServer *server = fx.server;
        RunStoppedAt(n, point, times, [server] { server->StopImmediately(); });
        fx.server->StartAgain();
        OtherSessionsWrite();

        fx.Run();
        const auto row = fx.Message(n);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), messages);
        QCOMPARE(fx.Count(QStringLiteral("patient")), 1);
        const auto acks = fx.Outgoing();
        QCOMPARE(acks.size(), 1);
        QVERIFY(acks[0].message.contains(QStringLiteral("MSA|AA|B%1|").arg(messages).toUtf8()));
        QCOMPARE(JournalEntries(), 0);
    }

    // The table of marks is made in a practice database that predates it and
    // stays small: each new mark of this link takes away the marks of files
    // it has settled, never another link database's, and a file set to
    // Received again imports again.
    void marksAreMadeAndPruned()
    {
        QVERIFY(!fx.Value(QStringLiteral("SELECT to_regclass('%1')").arg(ImportMarkTable)).isValid()
                || fx.Value(QStringLiteral("SELECT to_regclass('%1')").arg(ImportMarkTable)).isNull());
        const qint64 first = fx.AddMessage(Dft(QStringLiteral("P1"), Smith(), QStringLiteral("97110")), 45296);
        fx.AddMessage(Dft(QStringLiteral("P2"), Smith(), QStringLiteral("97112")), 45297);
        fx.Run();
        const QString link = LinkId();
        QVERIFY(!link.isEmpty());
        QCOMPARE(Marks(), 1); // the last file's, until the link's next import
        fx.Exec(QStringLiteral("INSERT INTO %1 (\"Link ID\", \"Message Number\", \"Import ID\", \"First Message\") "
                               "VALUES ('another link', %2, 'theirs', 0)")
                    .arg(ImportMarkTable)
                    .arg(first));

        fx.link->HL7Database()
            .Run(QStringLiteral("UPDATE Messages SET \"Status\" = 'Received' WHERE \"Number\" = ?"), {first})
            .finish();
        fx.Run();
        QCOMPARE(fx.Message(first).status, QStringLiteral("Processed"));
        QVERIFY(!fx.Message(first).error);
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 3);
        QCOMPARE(LinkId(), link);
        QCOMPARE(Marks(QStringLiteral("\"Link ID\" = '%1'").arg(link)), 1);
        QCOMPARE(Marks(QStringLiteral("\"Link ID\" = '%1' AND \"Message Number\" = %2").arg(link).arg(first)), 1);
        QCOMPARE(Marks(QStringLiteral("\"Link ID\" = 'another link'")), 1);
    }

    // A login that may not make the table stops the run with what to do; the
    // files wait and import once the table can be made.
    void markTableCannotBeMade()
    {
        const QString login = fx.server->SessionSettings().RemoteUser;
        fx.Exec(QStringLiteral("REVOKE CREATE ON SCHEMA public FROM \"%1\"").arg(login));
        const qint64 n = fx.AddMessage(Dft(QStringLiteral("R1"), Smith(), QStringLiteral("97110")));
        try {
            fx.Run();
            QFAIL("the run went on without its table");
        } catch (const std::exception &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(ImportMarkTable), e.what());
        }
        QCOMPARE(fx.Message(n).status, QStringLiteral("Received"));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 0);

        fx.Exec(QStringLiteral("GRANT CREATE ON SCHEMA public TO \"%1\"").arg(login));
        fx.Run();
        QCOMPARE(fx.Message(n).status, QStringLiteral("Processed"));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 1);
    }

    // An earlier pass's commit of the same messages reaches the server after
    // the next pass found no mark (it was still on its way): the second run's
    // mark collides with it, so the messages are stored once, the file ends
    // with the earlier pass's result, and the file after it imports.
    void lateCommitOfAnEarlierPassCollides()
    {
        const qint64 n = fx.AddMessage(Dft(QStringLiteral("L1"), Smith(), QStringLiteral("97110")), 45296);
        fx.Run(); // makes the table and the link's ID
        fx.link->HL7Database()
            .Run(QStringLiteral("UPDATE Messages SET \"Status\" = 'Received' WHERE \"Number\" = ?"), {n})
            .finish();
        fx.link->HL7Database()
            .Run(QStringLiteral("INSERT INTO ImportJournal (\"Message Number\", \"Error\", \"Log\", \"Has Ack\", "
                                "\"Committed Message\", \"Import ID\") VALUES (?, 0, 'earlier pass', 0, 0, 'earlier')"),
                 {n})
            .finish();
        const qint64 next = fx.AddMessage(Dft(QStringLiteral("L2"), Smith(), QStringLiteral("97112")), 45297);
        const QString link = LinkId();
        PracticeTestServer *server = fx.server;
        const QString alias = fx.alias;
        bool late = false;
        SetSegmentHandlerOverride(QStringLiteral("EVN"), [=, &late](TProcessHL7Messages &, const THL7SegmentData &) {
            if (late)
                return;
            late = true;
            server->Exec(alias, QStringLiteral("INSERT INTO %1 (\"Link ID\", \"Message Number\", \"Import ID\", "
                                               "\"First Message\") VALUES ('%2', %3, 'earlier', 0)")
                                    .arg(ImportMarkTable, link)
                                    .arg(n));
        });
        fx.Run();
        QVERIFY(late);
        const auto row = fx.Message(n);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QCOMPARE(row.log, QStringLiteral("earlier pass\r\n"));
        QCOMPARE(fx.Message(next).status, QStringLiteral("Processed"));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 2);
        QCOMPARE(JournalEntries(), 0);
    }

    // An entry the earlier version left names only its practice transaction:
    // the server's word on it still settles the file.
    void journalOfTheEarlierVersion_data()
    {
        QTest::addColumn<bool>("committed");
        QTest::newRow("committed") << true;
        QTest::newRow("rolled back") << false;
    }
    void journalOfTheEarlierVersion()
    {
        QFETCH(bool, committed);
        const qint64 n = fx.AddMessage(Dft(QStringLiteral("V1"), Smith(), QStringLiteral("97110")));
        AddJournalEntry(n, EndedTransaction(committed));
        fx.Run();
        const auto row = fx.Message(n);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), committed ? 0 : 1);
        QCOMPARE(fx.Outgoing().size(), 1);
        QCOMPARE(JournalEntries(), 0);
    }

    // A batch the earlier version left after a committed step goes on under
    // marks; stopped again before its next commit, it still goes on, though
    // the step before has no mark.
    void earlierVersionBatchGoesOnUnderMarks()
    {
        const qint64 n = fx.AddMessage(Batch(3));
        AddJournalEntry(n, EndedTransaction(false), 2, 1);
        RunStoppedAt(n, "journal written", 1);
        fx.Run();
        const auto row = fx.Message(n);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 2); // the first one counted as stored by the earlier version
        QCOMPARE(fx.Outgoing().size(), 1);
        QCOMPARE(JournalEntries(), 0);
    }

    // A journal entry with a mark whose earlier steps left no marks: the
    // practice database does not hold what the journal counts as stored.
    void markedStepsMissing()
    {
        const qint64 first = fx.AddMessage(Dft(QStringLiteral("S1"), Smith(), QStringLiteral("97110")), 45296);
        const qint64 next = fx.AddMessage(Dft(QStringLiteral("S2"), Smith(), QStringLiteral("97112")), 45297);
        fx.link->HL7Database()
            .Run(QStringLiteral("INSERT INTO ImportJournal (\"Message Number\", \"Error\", \"Log\", \"Has Ack\", "
                                "\"Next Message\", \"Committed Message\", \"Import ID\") VALUES (?, 0, '', 0, 2, 1, 'gone')"),
                 {first})
            .finish();
        fx.Run();
        const auto row = fx.Message(first);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QVERIFY(row.error);
        QVERIFY2(row.log.contains(QStringLiteral("check the practice database")), qPrintable(row.log));
        QCOMPARE(fx.Message(next).status, QStringLiteral("Processed"));
        QVERIFY(!fx.Message(next).error);
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 1);
        QCOMPARE(JournalEntries(), 0);
    }

    // The server runs with synchronous_commit off (as the stand-in does), and
    // its log writer is held, so nothing writes the log but a durable commit.
    // The server then crashes right after the import's commit: it still holds
    // every message the import acknowledged.
    void acknowledgedMessageSurvivesAServerCrash()
    {
        QCOMPARE(fx.Value(QStringLiteral("SHOW synchronous_commit")).toString(), QStringLiteral("off"));
        const pid_t writer = pid_t(
            fx.Value(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE backend_type = 'walwriter'")).toLongLong());
        QVERIFY(writer > 0);
        struct Crash : IImportHook {
            pid_t writer = 0;
            void Reached(const char *p) override
            {
                // A child that dies makes the server end every session and
                // start again from the log on disk, as after a crash.
                if (qstrcmp(p, "practice committed") == 0)
                    ::kill(writer, SIGKILL);
            }
        } crash;
        crash.writer = writer;
        const qint64 n = fx.AddMessage(Dft(QStringLiteral("D1"), Smith(), QStringLiteral("97110")));
        QCOMPARE(::kill(writer, SIGSTOP), 0);
        SetImportHook(&crash);
        try {
            fx.Run(); // the end of the run finds its connection gone
        } catch (const std::exception &) {
        }
        SetImportHook(nullptr);
        QCOMPARE(fx.Message(n).status, QStringLiteral("Processed"));
        const auto acks = fx.Outgoing();
        QCOMPARE(acks.size(), 1);
        QVERIFY(acks[0].message.contains("MSA|AA|D1|"));
        // The server is back once it has replayed its log.
        qint64 encounters = -1;
        QVERIFY(QTest::qWaitFor(
            [&] {
                try {
                    encounters = fx.Count(QStringLiteral("encounter"));
                    return true;
                } catch (const std::exception &) {
                    return false;
                }
            },
            60000));
        QCOMPARE(encounters, 1);
        QCOMPARE(fx.Count(QStringLiteral("patient")), 1);
    }

    void stoppedBetweenCommits_data()
    {
        QTest::addColumn<QByteArray>("point");
        QTest::addColumn<bool>("failing");
        QTest::newRow("journal written") << QByteArray("journal written") << false;
        QTest::newRow("practice committed") << QByteArray("practice committed") << false;
        QTest::newRow("practice committed, failed message") << QByteArray("practice committed") << true;
    }
    void stoppedBetweenCommits()
    {
        QFETCH(QByteArray, point);
        QFETCH(bool, failing);
        Person jane{QStringLiteral("B-1"), QStringLiteral("doe"), QStringLiteral("jane"), QString(),
                    QStringLiteral("19700202"), QString(), QString()};
        Person blank = Smith();
        blank.id.clear();
        // Two messages; with failing, a third whose patient has no ID fails the file after both were saved.
        QByteArray file = Dft(QStringLiteral("M1"), Smith(), QStringLiteral("97110"))
                          + Dft(QStringLiteral("M2"), jane, QStringLiteral("97112"));
        if (failing)
            file += Dft(QStringLiteral("M3"), blank, QStringLiteral("97140"));
        const qint64 n = fx.AddMessage(file);

        StopAt stop;
        stop.point = point;
        SetImportHook(&stop);
        bool stopped = false;
        try {
            fx.Run();
        } catch (const std::exception &e) {
            stopped = QString::fromUtf8(e.what()).contains(QStringLiteral("stopped at"));
        }
        QVERIFY(stopped);
        SetImportHook(nullptr);
        QCOMPARE(fx.Message(n).status, QStringLiteral("Received"));
        QCOMPARE(JournalEntries(), 1);

        fx.Run();
        const auto row = fx.Message(n);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QCOMPARE(row.error, failing);
        QCOMPARE(row.log, failing ? QStringLiteral("The patient ID from the source system is blank\r\n") + ImportText::ImportedFromFile
                                        + QStringLiteral("messages 1 to 2 (\"M1\" to \"M2\"); the acknowledgement answers \"M2\"\r\n")
                                  : QString());
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 2);
        QCOMPARE(fx.Count(QStringLiteral("encounteritems")), 2);
        QCOMPARE(fx.Count(QStringLiteral("patient")), 2);
        // The two messages imported are answered once, also with the third failed.
        const auto acks = fx.Outgoing();
        QCOMPARE(acks.size(), 1);
        QVERIFY(acks[0].message.contains("MSA|AA|M2|"));
        QCOMPARE(JournalEntries(), 0);
        QVERIFY(fx.ActivityLog().contains(QStringLiteral("    Messages Processed: 1")));
        // Nothing is left to do.
        fx.Run();
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 2);
        QCOMPARE(fx.Outgoing().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestImportJournal)
#include "tst_importjournal.moc"
