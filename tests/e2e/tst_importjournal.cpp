// An import stopped between its two commits (the practice database's and the
// link database's), or between the steps of a file of many messages, and run
// again: the file is stored once in the practice database, its row ends
// "Processed" with its own result, and it is acknowledged once. A journal
// entry the practice server cannot place holds back no other file, and an
// acknowledged file survives a crash of the practice server.

#include "../processing/ImportFixture.h"

#include <QSqlQuery>

#include <csignal>

using namespace importmsg;

namespace {
struct StopAt : IImportHook {
    QByteArray point;
    int times = 1; // stops the times-th time the point is reached
    void Reached(const char *p) override
    {
        if (point == p && --times == 0)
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

    // A file of several messages: one charge each for the same patient.
    static QByteArray Batch(int messages)
    {
        QByteArray file;
        for (int i = 1; i <= messages; ++i)
            file += Dft(QStringLiteral("B%1").arg(i), Smith(), QStringLiteral("97110"));
        return file;
    }

private slots:
    void init() { fx.SetUp(QString::fromLatin1(QTest::currentTestFunction())); }
    void cleanup()
    {
        SetImportHook(nullptr);
        SetImportStepMessages(0);
        fx.TearDown();
    }

    // A file of many messages commits in steps; stopped anywhere, the next run
    // stores each message once and acknowledges the file once.
    void batchStoppedBetweenSteps_data()
    {
        QTest::addColumn<QByteArray>("point");
        QTest::addColumn<int>("times");
        QTest::newRow("first step noted") << QByteArray("step written") << 1;
        QTest::newRow("second step noted") << QByteArray("step written") << 2;
        QTest::newRow("last step noted") << QByteArray("journal written") << 1;
        QTest::newRow("last step committed") << QByteArray("practice committed") << 1;
    }
    void batchStoppedBetweenSteps()
    {
        QFETCH(QByteArray, point);
        QFETCH(int, times);
        SetImportStepMessages(3);
        const qint64 n = fx.AddMessage(Batch(8)); // steps of 3, 3 and 2 messages
        StopAt stop;
        stop.point = point;
        stop.times = times;
        SetImportHook(&stop);
        QVERIFY_THROWS_EXCEPTION(Exception, fx.Run());
        SetImportHook(nullptr);
        QCOMPARE(fx.Message(n).status, QStringLiteral("Received"));
        QCOMPARE(JournalEntries(), 1);
        // What committed before the stop is stored, and only that.
        QVERIFY(fx.Count(QStringLiteral("encounter")) < 8 || point == "practice committed");

        fx.Run();
        const auto row = fx.Message(n);
        QCOMPARE(row.status, QStringLiteral("Processed"));
        QVERIFY2(!row.error, qPrintable(row.log));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 8);
        QCOMPARE(fx.Count(QStringLiteral("patient")), 1);
        const auto acks = fx.Outgoing();
        QCOMPARE(acks.size(), 1);
        QVERIFY(acks[0].message.contains("MSA|AA|B8|"));
        QCOMPARE(JournalEntries(), 0);
    }

    // A batch whose fifth message fails keeps the four before it, across steps.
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
        QCOMPARE(row.log, ImportText::BlankPatientID + QStringLiteral("\r\n"));
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 4);
        QCOMPARE(fx.Outgoing().size(), 0);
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
        QCOMPARE(row.log, failing ? QStringLiteral("The patient ID from the source system is blank\r\n") : QString());
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 2);
        QCOMPARE(fx.Count(QStringLiteral("encounteritems")), 2);
        QCOMPARE(fx.Count(QStringLiteral("patient")), 2);
        const auto acks = fx.Outgoing();
        QCOMPARE(acks.size(), failing ? 0 : 1);
        if (!failing)
            QVERIFY(acks[0].message.contains("MSA|AA|M2|"));
        QCOMPARE(JournalEntries(), 0);
        QVERIFY(fx.ActivityLog().contains(QStringLiteral("    Messages Processed: 1")));
        // Nothing is left to do.
        fx.Run();
        QCOMPARE(fx.Count(QStringLiteral("encounter")), 2);
        QCOMPARE(fx.Outgoing().size(), failing ? 0 : 1);
    }
};

QTEST_GUILESS_MAIN(TestImportJournal)
#include "tst_importjournal.moc"
