// What the window tells about its passes, apart from the window: the log
// entries, the status line and the box, through failures and recovery.

#include "app/PassState.h"
#include "processing/InternationalFormats.h"

#include <QTest>

namespace {
// 12:00:00 on one day, plus seconds.
TDateTime At(int seconds)
{
    return 45000.5 + seconds / 86400.0;
}

QString Time(int seconds)
{
    return FormatDateTime(QStringLiteral("h:nn:ss am/pm"), At(seconds));
}

using Action = TPassReport::TBoxAction;
} // namespace

class TestPassReport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { SetInternationalFormats(); }

    // One run of failing passes: told once, a new reason told again and put
    // in the box, the recovery told with when it began and ended.
    void failingPasses()
    {
        TPassReport r;
        QCOMPARE(r.PassFailed(QStringLiteral("Connection refused. Is it running?"), At(0)),
                 QStringList{QStringLiteral("The polling pass failed: Connection refused. Is it running?")});
        QCOMPARE(r.TakeBoxAction(), Action::Show);
        QCOMPARE(r.BoxKind(), TNoticeKind::Error);
        QCOMPARE(r.BoxText(), QStringLiteral("Connection refused. Is it running?"));
        QCOMPARE(r.RunningStatus(), QStringLiteral("Server is running, but the last pass failed: Connection refused."));
        QCOMPARE(r.RunningDetail(),
                 QStringLiteral("Server is running, but the last pass failed: Connection refused. Is it running?"));

        QVERIFY(r.PassFailed(QStringLiteral("Connection refused. Is it running?"), At(1)).isEmpty());
        QCOMPARE(r.TakeBoxAction(), Action::None);
        QCOMPARE(r.FailedPasses(), 2);

        QCOMPARE(r.PassFailed(QStringLiteral("server closed the connection"), At(2)),
                 QStringList{QStringLiteral("The polling pass failed: server closed the connection")});
        QCOMPARE(r.TakeBoxAction(), Action::Restate);
        QCOMPARE(r.BoxText(), QStringLiteral("server closed the connection"));
        QCOMPARE(r.LastFailure(), QStringLiteral("server closed the connection"));

        QCOMPARE(r.PassSucceeded(At(3)),
                 QStringList{QStringLiteral("Polling passes succeed again after 3 failed passes.")});
        QCOMPARE(r.TakeBoxAction(), Action::Restate);
        QCOMPARE(r.BoxKind(), TNoticeKind::Information);
        QCOMPARE(r.BoxText(), QStringLiteral("The polling passes failed from %1 to %2 and succeeded again. The last "
                                             "failure: server closed the connection")
                                  .arg(Time(0), Time(3)));
        QCOMPARE(r.RunningStatus(), QStringLiteral("Server is running"));
        QVERIFY(r.RunningDetail().isEmpty());
        QCOMPARE(r.FailedPasses(), 0);

        // Success again: nothing new to tell.
        QVERIFY(r.PassSucceeded(At(4)).isEmpty());
        QCOMPARE(r.TakeBoxAction(), Action::None);
        // A new outage is news: the box shows it alone.
        r.PassFailed(QStringLiteral("again"), At(5));
        QCOMPARE(r.TakeBoxAction(), Action::Show);
        QCOMPARE(r.BoxText(), QStringLiteral("again"));
    }

    // The same failure told by a library with another duration or byte
    // count each time is no new reason; another address or port is.
    void sameFailureOtherMeasures_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("then");
        QTest::addColumn<bool>("news");
        const QString refused = QStringLiteral("Failed to connect to 127.0.0.1 port 2121 after %1 ms: Couldn't connect to server");
        QTest::newRow("milliseconds") << refused.arg(1) << refused.arg(1002) << false;
        QTest::newRow("timed out") << "Operation timed out after 30001 milliseconds with 0 bytes received"
                                   << "Operation timed out after 30000 milliseconds with 512 bytes received" << false;
        QTest::newRow("another port") << refused.arg(0) << QString(refused.arg(0)).replace(QStringLiteral("2121"), QStringLiteral("2122")) << true;
        QTest::newRow("another text") << "Connection refused" << "server closed the connection" << true;
    }
    void sameFailureOtherMeasures()
    {
        QFETCH(QString, first);
        QFETCH(QString, then);
        QFETCH(bool, news);
        TPassReport r;
        r.JobFailed(QStringLiteral("Lab"), TPassJob::Transfer, first, QString(), At(0));
        QCOMPARE(r.JobFailed(QStringLiteral("Lab"), TPassJob::Transfer, then, QString(), At(1)).size(), news ? 1 : 0);
        QVERIFY(r.RunningDetail().contains(then)); // the status tells the latest
        r.PassFailed(first, At(2));
        r.TakeBoxAction();
        QCOMPARE(r.PassFailed(then, At(3)).size(), news ? 1 : 0);
        QCOMPARE(r.TakeBoxAction(), news ? Action::Restate : Action::None);
    }

    // A partner's job failing pass after pass: one line with the reason,
    // one when it works, the status naming the partner meanwhile; the box
    // tells only what raised a box of its own.
    void partnerJob_data()
    {
        QTest::addColumn<int>("job");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("boxText");
        QTest::addColumn<QString>("failLine");
        QTest::addColumn<QString>("workLine");
        QTest::addColumn<QString>("statusPart");
        QTest::newRow("transfer") << int(TPassJob::Transfer) << "Connection refused. Retry later." << ""
                                  << "    The transfer for Demo Partner fails: Connection refused. Retry later."
                                  << "    The transfer for Demo Partner works again after 3 failed passes."
                                  << "Demo Partner: Connection refused.";
        QTest::newRow("import, database missing")
            << int(TPassJob::Import) << "Import of partner DEMO: no data is found for \"X\"; its messages wait."
            << "No data is found for \"X\"."
            << "    The import for Demo Partner fails: Import of partner DEMO: no data is found for \"X\"; its "
               "messages wait."
            << "    The import for Demo Partner works again after 3 failed passes."
            << "Demo Partner: Import of partner DEMO: no data is found for \"X\"; its messages wait.";
        QTest::newRow("import, lock timeout") << int(TPassJob::Import) << "lock timeout" << ""
                                              << "    The import for Demo Partner fails: lock timeout"
                                              << "    The import for Demo Partner works again after 3 failed passes."
                                              << "Demo Partner: lock timeout";
        QTest::newRow("notice") << int(TPassJob::Notice) << "The network message could not be sent"
                                << "The network message could not be sent"
                                << "    The network message could not be sent after the import for Demo Partner."
                                << "    The network message after the import for Demo Partner is sent again."
                                << "Demo Partner: The network message could not be sent";
    }
    void partnerJob()
    {
        QFETCH(int, job);
        QFETCH(QString, reason);
        QFETCH(QString, boxText);
        QFETCH(QString, failLine);
        QFETCH(QString, workLine);
        QFETCH(QString, statusPart);
        const QString partner = QStringLiteral("Demo Partner");
        TPassReport r;
        QCOMPARE(r.JobFailed(partner, TPassJob(job), reason, boxText, At(0)), QStringList{failLine});
        QCOMPARE(r.TakeBoxAction(), boxText.isEmpty() ? Action::None : Action::Show);
        for (int pass = 1; pass < 3; ++pass)
            QVERIFY(r.JobFailed(partner, TPassJob(job), reason, boxText, At(pass)).isEmpty());
        QCOMPARE(r.TakeBoxAction(), Action::None);
        QCOMPARE(r.RunningStatus(), QStringLiteral("Server is running \u2014 ") + statusPart);
        QVERIFY(r.RunningDetail().contains(reason));
        QCOMPARE(r.FailedPasses(), 0); // the passes themselves succeed

        QCOMPARE(r.JobWorked(partner, TPassJob(job), At(3)), QStringList{workLine});
        QCOMPARE(r.TakeBoxAction(), boxText.isEmpty() ? Action::None : Action::Restate);
        if (!boxText.isEmpty()) {
            QVERIFY2(r.BoxText().contains(Time(0)) && r.BoxText().contains(Time(3)), qPrintable(r.BoxText()));
            QCOMPARE(r.BoxKind(), TNoticeKind::Information);
        }
        QCOMPARE(r.RunningStatus(), QStringLiteral("Server is running"));
        QVERIFY(r.JobWorked(partner, TPassJob(job), At(4)).isEmpty());
    }

    // Several things failing at once: the status names each, the box tells
    // each that has a box, and what works again is said beside what still
    // fails; a new failure clears what was history.
    void severalAtOnce()
    {
        TPassReport r;
        r.JobFailed(QStringLiteral("Alpha"), TPassJob::Transfer, QStringLiteral("timed out"), QString(), At(0));
        r.JobFailed(QStringLiteral("Beta"), TPassJob::Import, QStringLiteral("no data"), QStringLiteral("No data is found."),
                    At(0));
        r.PassFailed(QStringLiteral("connection lost"), At(1));
        QCOMPARE(r.RunningStatus(), QStringLiteral("Server is running, but the last pass failed: connection lost \u2014 "
                                                   "Alpha: timed out; Beta: no data"));
        QCOMPARE(r.RunningDetail(), QStringLiteral("Server is running, but the last pass failed: connection lost\n"
                                                   "The transfer for Alpha fails: timed out\n"
                                                   "The import for Beta fails: no data"));
        QCOMPARE(r.TakeBoxAction(), Action::Show);
        QCOMPARE(r.BoxKind(), TNoticeKind::Error);
        QCOMPARE(r.BoxText(), QStringLiteral("No data is found.\n\nconnection lost"));

        r.PassSucceeded(At(2));
        QCOMPARE(r.TakeBoxAction(), Action::Restate);
        QCOMPARE(r.BoxKind(), TNoticeKind::Warning);
        QVERIFY(r.BoxText().startsWith(QStringLiteral("No data is found.\n\nThe polling passes failed from ")));

        r.JobWorked(QStringLiteral("Alpha"), TPassJob::Transfer, At(3));
        QCOMPARE(r.TakeBoxAction(), Action::None); // the box never told it
        QCOMPARE(r.RunningStatus(), QStringLiteral("Server is running \u2014 Beta: no data"));

        r.JobFailed(QStringLiteral("Gamma"), TPassJob::Notice, QStringLiteral("The network message could not be sent"),
                    QStringLiteral("The network message could not be sent"), At(4));
        QCOMPARE(r.TakeBoxAction(), Action::Show);
        QCOMPARE(r.BoxText(), QStringLiteral("No data is found.\n\nThe network message could not be sent"));

        // Stopped: the box still open says until when each failed.
        r.Stopped(At(5));
        QCOMPARE(r.TakeBoxAction(), Action::Restate);
        QCOMPARE(r.BoxKind(), TNoticeKind::Information);
        QCOMPARE(r.BoxText().count(QStringLiteral("until the server was stopped at ") + Time(5)), 2);
        QCOMPARE(r.RunningStatus(), QStringLiteral("Server is running"));
        r.Reset();
        QCOMPARE(r.RunningStatus(), QStringLiteral("Server is running"));
        QVERIFY(r.BoxText().isEmpty());
        QCOMPARE(r.TakeBoxAction(), Action::None);
    }

    // A log entry longer than its column goes on in further entries: each
    // fits, words stay whole where a blank is near, and joined they are the
    // text.
    void logPieces_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("pieces");
        const QString words = QStringLiteral("The polling pass failed: ") + QStringLiteral("connection lost ").repeated(36);
        QTest::newRow("short") << QStringLiteral("Server started") << 200 << 1;
        QTest::newRow("exactly the width") << QString(200, u'x') << 200 << 1;
        QTest::newRow("one more") << QString(201, u'x') << 200 << 2;
        QTest::newRow("600 in words") << words.left(600) << 200 << 4;
        QTest::newRow("600 without blanks") << QString(600, u'y') << 200 << 4;
        QTest::newRow("beyond sixteen bits") << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(250) << 200 << 2;
    }
    void logPieces()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(int, pieces);
        const QStringList got = LogPieces(text, width);
        QCOMPARE(got.size(), pieces);
        QString joined;
        for (qsizetype i = 0; i < got.size(); ++i) {
            const QString &piece = got.at(i);
            QVERIFY(piece.toUcs4().size() <= width);
            QVERIFY(!piece.back().isHighSurrogate());
            QCOMPARE(piece.startsWith(LogContinued), i > 0);
            joined += i > 0 ? piece.mid(LogContinued.size()) : piece;
            if (text.contains(u' ') && i + 1 < got.size())
                QVERIFY2(piece.endsWith(u' '), qPrintable(piece));
        }
        QCOMPARE(joined, text);
    }
};

QTEST_GUILESS_MAIN(TestPassReport)
#include "tst_passreport.moc"
