// An import stopped between its two commits (the practice database's and the
// link database's) and run again: the file is stored once in the practice
// database, its row ends "Processed" with its own result, and it is
// acknowledged once.

#include "../processing/ImportFixture.h"

#include <QSqlQuery>

using namespace importmsg;

namespace {
struct StopAt : IImportHook {
    QByteArray point;
    void Reached(const char *p) override
    {
        if (point == p)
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

private slots:
    void init() { fx.SetUp(QString::fromLatin1(QTest::currentTestFunction())); }
    void cleanup()
    {
        SetImportHook(nullptr);
        fx.TearDown();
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
