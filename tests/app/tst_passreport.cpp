// What the window tells about its passes, apart from the window: the log
// entries, the status line and the box, through failures and recovery.

#include "app/PassReport.h"
#include "data/dmHL7Server.h"
#include "processing/InternationalFormats.h"

#include <QTest>

namespace {
// 12:00:00 on one day, plus seconds.
TDateTime At(int seconds)
{
    // A second is 1/86400 of a day in this value, so At(3) lies three seconds past the base; every
    // test times its events by these whole seconds.
    return 45000.5 + seconds / 86400.0;
}

QString Time(int seconds)
{
    // Formats an offset with the pattern h:nn:ss am/pm, so expected box texts can name the moments
    // the report was given through At.
    return FormatDateTime(QStringLiteral("h:nn:ss am/pm"), At(seconds));
}

using Action = TPassReport::TBoxAction;

// Code LAB and name Lab; only the measures test uses this partner.
const TPartnerRef lab{QStringLiteral("LAB"), QStringLiteral("Lab")};
} // namespace

class TestPassReport : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the test functions, so the international formats are set before Time or the
    // report formats any moment.
    void initTestCase() { SetInternationalFormats(); }

    // One run of failing passes: told once, a new reason told again with
    // how long it lasted and put in the box, the recovery told with when it
    // began and ended.
    void failingPasses()
    {
        TPassReport r;
        const QString first = QStringLiteral("Connection refused. Is it running?");
        // The first failure is told once in the log and opens an error box with just its reason;
        // CutFrom and CutLength mark where that reason sits inside the status text.
        QCOMPARE(r.PassFailed(first, At(0)), QStringList{QStringLiteral("The polling pass failed: ") + first});
        QCOMPARE(r.TakeBoxAction(), Action::Show);
        QCOMPARE(r.BoxKind(), TNoticeKind::Error);
        QCOMPARE(r.BoxText(), first);
        const TStatusText status = r.RunningStatus();
        QCOMPARE(status.Text, QStringLiteral("Server is running, but the last pass failed: ") + first);
        QCOMPARE(status.Text.mid(status.CutFrom, status.CutLength), first);
        QCOMPARE(r.RunningDetail(), QStringLiteral("Server is running, but the last pass failed: ") + first);

        // The same reason again adds no log line and leaves the box alone, but the pass is still
        // counted: two failed passes so far.
        QVERIFY(r.PassFailed(first, At(1)).isEmpty());
        QCOMPARE(r.TakeBoxAction(), Action::None);
        QCOMPARE(r.FailedPasses(), 2);

        // A new reason on the third pass, At(2), is told with the two failed passes before it; the
        // open box is restated with the new reason alone, which also becomes LastFailure.
        QCOMPARE(r.PassFailed(QStringLiteral("server closed the connection"), At(2)),
                 QStringList{QStringLiteral("The polling pass still fails after 2 failed passes, now: server closed "
                                            "the connection")});
        QCOMPARE(r.TakeBoxAction(), Action::Restate);
        QCOMPARE(r.BoxText(), QStringLiteral("server closed the connection"));
        QCOMPARE(r.LastFailure(), QStringLiteral("server closed the connection"));

        // Success at At(3) counts all three failed passes; the box turns to information and spans
        // the first failure at Time(0) to the recovering pass at Time(3).
        QCOMPARE(r.PassSucceeded(At(3)),
                 QStringList{QStringLiteral("Polling passes succeed again after 3 failed passes.")});
        QCOMPARE(r.TakeBoxAction(), Action::Restate);
        QCOMPARE(r.BoxKind(), TNoticeKind::Information);
        QCOMPARE(r.BoxText(), QStringLiteral("The polling passes failed from %1 to %2 and succeeded again. The last "
                                             "failure: server closed the connection")
                                  .arg(Time(0), Time(3)));
        // Recovered, the status is the plain text with CutFrom -1, meaning no range to cut; the
        // detail is empty and the counter is back at zero.
        QCOMPARE(r.RunningStatus().Text, QStringLiteral("Server is running"));
        QCOMPARE(r.RunningStatus().CutFrom, -1);
        QVERIFY(r.RunningDetail().isEmpty());
        QCOMPARE(r.FailedPasses(), 0);

        // Success again: nothing new to tell.
        QVERIFY(r.PassSucceeded(At(4)).isEmpty());
        QCOMPARE(r.TakeBoxAction(), Action::None);
        // A new outage is news: the box shows it alone.
        r.PassFailed(QStringLiteral("again"), At(5));
        // The old outage's history is dropped: a fresh failure after recovery is shown anew with
        // only its own reason.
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
        // Only the %1 milliseconds vary in this message, so two renderings of it are the same
        // failure.
        const QString refused = QStringLiteral("Failed to connect to 127.0.0.1 port 2121 after %1 ms: Couldn't connect to server");
        QTest::newRow("milliseconds") << refused.arg(1) << refused.arg(1002) << false;
        // The durations, 30001 against 30000, and the byte counts, 0 against 512, differ; still no
        // new reason.
        QTest::newRow("timed out") << "Operation timed out after 30001 milliseconds with 0 bytes received"
                                   << "Operation timed out after 30000 milliseconds with 512 bytes received" << false;
        // Same milliseconds, port 2121 turned to 2122: the address part changed, so this is news.
        QTest::newRow("another port") << refused.arg(0) << QString(refused.arg(0)).replace(QStringLiteral("2121"), QStringLiteral("2122")) << true;
        QTest::newRow("another text") << "Connection refused" << "server closed the connection" << true;
    }
    void sameFailureOtherMeasures()
    {
        QFETCH(QString, first);
        QFETCH(QString, then);
        QFETCH(bool, news);
        TPassReport r;
        // Job failures are checked like pass failures: a second job failure gives one log line
        // only when its reason is news, yet the status and detail carry the latest text either
        // way.
        r.JobFailed(lab, TPassJob::Transfer, first, QString(), false, At(0));
        QCOMPARE(r.JobFailed(lab, TPassJob::Transfer, then, QString(), false, At(1)).size(), news ? 1 : 0);
        QVERIFY(r.RunningDetail().contains(then)); // the status tells the latest
        QVERIFY(r.RunningStatus().Text.endsWith(then));
        r.PassFailed(first, At(2));
        // The box action left by the first pass failure is taken here, so the check below sees
        // only what the second one causes: a restated box when it is news, nothing otherwise.
        r.TakeBoxAction();
        QCOMPARE(r.PassFailed(then, At(3)).size(), news ? 1 : 0);
        QCOMPARE(r.TakeBoxAction(), news ? Action::Restate : Action::None);
    }

    // A partner's job failing pass after pass: one line with the reason (none
    // when the job told it itself), one when the reason changes with how long
    // it lasted, one when it works; the status names the partner and its
    // reason after every pass meanwhile, and the box lists it.
    void partnerJob_data()
    {
        QTest::addColumn<int>("job");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("boxText");
        QTest::addColumn<bool>("told");
        QTest::addColumn<QString>("failLine");
        QTest::addColumn<QString>("changeLine");
        QTest::addColumn<QString>("workLine");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("box");
        // A transfer told by no one: told is false and there is no box text, so the first failure
        // writes a log line and only restates an open box.
        QTest::newRow("transfer") << int(TPassJob::Transfer) << "Connection refused. Retry later." << "" << false
                                  << "    The transfer for Demo Partner fails: Connection refused. Retry later."
                                  << "    The transfer for Demo Partner still fails after 3 failed passes, now: other"
                                  << "    The transfer for Demo Partner works again after 4 failed passes."
                                  << "Server is running \u2014 the transfer for Demo Partner fails: Connection "
                                     "refused. Retry later."
                                  << "The transfer for Demo Partner fails: Connection refused. Retry later.";
        // The job told this itself, so there is no first log line and the change line has no new
        // reason; its box text raises a box of its own, and the status drops the "Import of
        // partner DEMO: " lead while the detail keeps the whole reason.
        QTest::newRow("import, database missing")
            << int(TPassJob::Import) << "Import of partner DEMO: no data is found for \"X\"; its messages wait."
            << "No data is found for \"X\"." << true << ""
            << "    The import for Demo Partner still fails after 3 failed passes."
            << "    The import for Demo Partner works again after 4 failed passes."
            << "Server is running \u2014 the import for Demo Partner fails: no data is found for \"X\"; its messages "
               "wait."
            << "The import for Demo Partner fails: No data is found for \"X\".";
        const QString paused = QStringLiteral("Import of partner DEMO paused at message 3 (a.hl7): a row is held by "
                                              "another session (the lock wait ran out)");
        // mid(23) skips the 23 characters of "Import of partner DEMO " (6, 1, 2, 1, 7, 1, 4, 1),
        // so the status reads "fails: paused at message 3 ..." while the box, with no box text of
        // its own, quotes the whole reason.
        QTest::newRow("import, paused")
            << int(TPassJob::Import) << paused << "" << true << ""
            << "    The import for Demo Partner still fails after 3 failed passes."
            << "    The import for Demo Partner works again after 4 failed passes."
            << "Server is running \u2014 the import for Demo Partner fails: " + paused.mid(23)
            << "The import for Demo Partner fails: " + paused;
        // The same import told by no one behaves as a transfer: a first log line, and the change
        // line names the new reason.
        QTest::newRow("import, lock timeout")
            << int(TPassJob::Import) << "lock timeout" << "" << false
            << "    The import for Demo Partner fails: lock timeout"
            << "    The import for Demo Partner still fails after 3 failed passes, now: other"
            << "    The import for Demo Partner works again after 4 failed passes."
            << "Server is running \u2014 the import for Demo Partner fails: lock timeout"
            << "The import for Demo Partner fails: lock timeout";
        // A notice has its own wording: the reason leads the log line, the partner follows as
        // "after the import for", and recovery reads "is sent again".
        QTest::newRow("notice") << int(TPassJob::Notice) << "The network message could not be sent"
                                << "The network message could not be sent" << false
                                << "    The network message could not be sent after the import for Demo Partner."
                                << "    other after the import for Demo Partner."
                                << "    The network message after the import for Demo Partner is sent again."
                                << "Server is running \u2014 the network message after the import for Demo Partner "
                                   "could not be sent"
                                << "The network message could not be sent after the import for Demo Partner.";
    }
    void partnerJob()
    {
        QFETCH(int, job);
        QFETCH(QString, reason);
        QFETCH(QString, boxText);
        QFETCH(bool, told);
        QFETCH(QString, failLine);
        QFETCH(QString, changeLine);
        QFETCH(QString, workLine);
        QFETCH(QString, status);
        QFETCH(QString, box);
        const TPartnerRef partner{QStringLiteral("DEMO"), QStringLiteral("Demo Partner")};
        TPassReport r;
        // Pass 0: the fail line, if any, comes back as the sole entry.
        QCOMPARE(r.JobFailed(partner, TPassJob(job), reason, boxText, told, At(0)),
                 failLine.isEmpty() ? QStringList() : QStringList{failLine});
        // A box still open lists it; one opens only for what raised a box of its own.
        QCOMPARE(r.TakeBoxAction(), boxText.isEmpty() ? Action::Restate : Action::Show);
        // Passes 1 and 2 repeat the same reason and return nothing.
        for (int pass = 1; pass < 3; ++pass) {
            QVERIFY(r.JobFailed(partner, TPassJob(job), reason, boxText, told, At(pass)).isEmpty());
            QCOMPARE(r.RunningStatus().Text, status); // told after every pass
        }
        // Repeats leave the box alone; it still holds the first failure under the partner's name,
        // while FailingPartners gives the partner's code, not its name.
        QCOMPARE(r.TakeBoxAction(), Action::None);
        QCOMPARE(r.BoxText(), box);
        QCOMPARE(r.FailingPartners(), QStringList{QStringLiteral("DEMO")});
        QVERIFY(r.RunningDetail().contains(reason));
        QCOMPARE(r.FailedPasses(), 0); // the passes themselves succeed

        // Another reason: told with how long it lasted; the status tells it.
        const QString other = told ? QStringLiteral("Import of partner DEMO: other") : QStringLiteral("other");
        // At(3) follows passes 0, 1 and 2, hence "after 3 failed passes" in the change line.
        QCOMPARE(r.JobFailed(partner, TPassJob(job), other, boxText, told, At(3)), QStringList{changeLine});
        // A notice's status keeps its own wording ending in "sent"; other jobs end with the new
        // reason.
        QVERIFY2(r.RunningStatus().Text.endsWith(job == int(TPassJob::Notice) ? QStringLiteral("sent")
                                                                             : QStringLiteral("fails: other")),
                 qPrintable(r.RunningStatus().Text));

        // Working at At(4) closes a run of four failed passes, 0 to 3.
        QCOMPARE(r.JobWorked(partner, TPassJob(job), At(4)), QStringList{workLine});
        // The box still open says it is over, and when it began and ended.
        QCOMPARE(r.TakeBoxAction(), Action::Restate);
        QVERIFY2(r.BoxText().contains(Time(0)) && r.BoxText().contains(Time(4)), qPrintable(r.BoxText()));
        QVERIFY(!r.BoxText().contains(QStringLiteral(" fails: ")));
        QCOMPARE(r.BoxKind(), TNoticeKind::Information);
        QCOMPARE(r.RunningStatus().Text, QStringLiteral("Server is running"));
        QVERIFY(r.FailingPartners().isEmpty());
        // A second success in a row tells nothing.
        QVERIFY(r.JobWorked(partner, TPassJob(job), At(5)).isEmpty());
    }

    // Two partners of one name, one failing and one working, pass after
    // pass: two partners, not one that fails and works again every pass.
    void partnersOfOneName()
    {
        // Only the codes LAB1 and LAB2 tell these two apart; the shown names carry the code too.
        const TPartnerRef failing{QStringLiteral("LAB1"), QStringLiteral("Lab (LAB1)")};
        const TPartnerRef working{QStringLiteral("LAB2"), QStringLiteral("Lab (LAB2)")};
        TPassReport r;
        QStringList log;
        // Each pass: the failing partner's transfer and import fail, the working partner's
        // succeed, and the pass itself succeeds; the status keeps naming only the failing transfer
        // with its reason.
        for (int pass = 0; pass < 4; ++pass) {
            log << r.JobFailed(failing, TPassJob::Transfer, QStringLiteral("Connection refused"), QString(), false, At(pass));
            log << r.JobWorked(working, TPassJob::Transfer, At(pass));
            log << r.JobFailed(failing, TPassJob::Import, QStringLiteral("no data"), QStringLiteral("No data is found."),
                               true, At(pass));
            log << r.JobWorked(working, TPassJob::Import, At(pass));
            log << r.PassSucceeded(At(pass));
            // Only pass 0 opens a box, raised by the import's own box text; later passes change
            // nothing in it.
            QCOMPARE(r.TakeBoxAction(), pass == 0 ? Action::Show : Action::None);
            QCOMPARE(r.RunningStatus().Text,
                     QStringLiteral("Server is running \u2014 the transfer for Lab (LAB1) fails: Connection refused"));
        }
        // The whole run logs one line: the told import adds none, repeats add none, and the
        // working partner, never failing, never reports working again.
        QCOMPARE(log, QStringList{QStringLiteral("    The transfer for Lab (LAB1) fails: Connection refused")});
        // The box lists each failure of the failing partner, separated by a blank line, the import
        // under its box text.
        QCOMPARE(r.BoxText(), QStringLiteral("The transfer for Lab (LAB1) fails: Connection refused\n\n"
                                             "The import for Lab (LAB1) fails: No data is found."));
    }

    // Several things failing at once: the status says how many partners
    // fail and names each, the first with its reason; the box lists each
    // failure, and never says a partner works again while it fails on
    // another job; a new failure clears what was history.
    void severalAtOnce()
    {
        const TPartnerRef alpha{QStringLiteral("A"), QStringLiteral("Alpha")};
        const TPartnerRef beta{QStringLiteral("B"), QStringLiteral("Beta")};
        const TPartnerRef gamma{QStringLiteral("G"), QStringLiteral("Gamma")};
        TPassReport r;
        // Alpha's transfer has no box text, Beta's told import has one; the status counts two
        // partners and gives a reason only to the first.
        r.JobFailed(alpha, TPassJob::Transfer, QStringLiteral("timed out"), QString(), false, At(0));
        r.JobFailed(beta, TPassJob::Import, QStringLiteral("Import of partner B: no data"),
                    QStringLiteral("No data is found."), true, At(0));
        TStatusText status = r.RunningStatus();
        QCOMPARE(status.Text, QStringLiteral("Server is running \u2014 2 partners fail: Alpha (transfer: timed out), "
                                             "Beta"));
        // DropLength covers the running lead with its dash, and CutFrom with CutLength the first
        // partner's reason.
        QCOMPARE(status.Text.left(status.DropLength), QStringLiteral("Server is running \u2014 "));
        QCOMPARE(status.Text.mid(status.CutFrom, status.CutLength), QStringLiteral("timed out"));
        QCOMPARE(r.FailingPartners(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
        // A failed pass goes ahead of the partner list and takes the cut; the partners then lose
        // their reasons in the status.
        r.PassFailed(QStringLiteral("connection lost"), At(1));
        status = r.RunningStatus();
        QCOMPARE(status.Text, QStringLiteral("Server is running, but the last pass failed: connection lost \u2014 2 "
                                             "partners fail: Alpha, Beta"));
        QCOMPARE(status.Text.mid(status.CutFrom, status.CutLength), QStringLiteral("connection lost"));
        // The detail has one line per failure, Beta's with its full reason, lead included.
        QCOMPARE(r.RunningDetail(), QStringLiteral("Server is running, but the last pass failed: connection lost\n"
                                                   "The transfer for Alpha fails: timed out\n"
                                                   "The import for Beta fails: Import of partner B: no data"));
        // The box lists partner failures first, by their box text where given, then the pass
        // failure, with blank lines between.
        QCOMPARE(r.TakeBoxAction(), Action::Show);
        QCOMPARE(r.BoxKind(), TNoticeKind::Error);
        QCOMPARE(r.BoxText(), QStringLiteral("The transfer for Alpha fails: timed out\n\n"
                                             "The import for Beta fails: No data is found.\n\nconnection lost"));

        // The pass recovers while partners still fail: the box is restated as a warning, keeping
        // Beta's failure and adding the passes' history.
        r.PassSucceeded(At(2));
        QCOMPARE(r.TakeBoxAction(), Action::Restate);
        QCOMPARE(r.BoxKind(), TNoticeKind::Warning);
        QVERIFY(r.BoxText().contains(QStringLiteral("No data is found.\n\nThe polling passes failed from ")));

        // Beta's transfer fails too, then its import works again: the box
        // does not say Beta works again while its transfer fails.
        r.JobFailed(beta, TPassJob::Transfer, QStringLiteral("refused"), QString(), false, At(3));
        QCOMPARE(r.TakeBoxAction(), Action::Restate);
        // Beta's import failed in one call only, at At(0), so its recovery line counts one failed
        // pass, singular.
        QCOMPARE(r.JobWorked(beta, TPassJob::Import, At(4)),
                 QStringList{QStringLiteral("    The import for Beta works again after 1 failed pass.")});
        QCOMPARE(r.TakeBoxAction(), Action::Restate);
        // While Beta's transfer still fails, the box keeps that failure and does not say Beta
        // works again.
        QVERIFY2(!r.BoxText().contains(QStringLiteral("works again")), qPrintable(r.BoxText()));
        QVERIFY(r.BoxText().contains(QStringLiteral("The transfer for Beta fails: refused")));
        // Once the transfer works too, both become history: the import "failed from", and the
        // transfer no longer "fails".
        r.JobWorked(beta, TPassJob::Transfer, At(5));
        QVERIFY(r.BoxText().contains(QStringLiteral("The import for Beta failed from ")));
        QVERIFY(!r.BoxText().contains(QStringLiteral("The transfer for Beta fails")));

        // With Alpha back too no partner fails, and the status is plain again.
        r.JobWorked(alpha, TPassJob::Transfer, At(5));
        QCOMPARE(r.TakeBoxAction(), Action::Restate);
        QCOMPARE(r.RunningStatus().Text, QStringLiteral("Server is running"));

        // A new failure after all recovered clears the history: the box shows Gamma's notice
        // alone.
        r.JobFailed(gamma, TPassJob::Notice, QStringLiteral("The network message could not be sent"),
                    QStringLiteral("The network message could not be sent"), false, At(6));
        QCOMPARE(r.TakeBoxAction(), Action::Show);
        QCOMPARE(r.BoxText(), QStringLiteral("The network message could not be sent after the import for Gamma."));

        // Stopped: the box still open says until when each failed.
        r.JobFailed(alpha, TPassJob::Transfer, QStringLiteral("timed out"), QString(), false, At(6));
        r.Stopped(At(7));
        QCOMPARE(r.TakeBoxAction(), Action::Restate);
        QCOMPARE(r.BoxKind(), TNoticeKind::Information);
        QCOMPARE(r.BoxText().count(QStringLiteral("until the server was stopped at ") + Time(7)), 2);
        QCOMPARE(r.RunningStatus().Text, QStringLiteral("Server is running"));
        // Reset empties the box and the pending action as well.
        r.Reset();
        QCOMPARE(r.RunningStatus().Text, QStringLiteral("Server is running"));
        QVERIFY(r.BoxText().isEmpty());
        QCOMPARE(r.TakeBoxAction(), Action::None);
        // A new run tells again what it meets.
        QCOMPARE(r.JobFailed(alpha, TPassJob::Transfer, QStringLiteral("timed out"), QString(), false, At(8)).size(), 1);
    }

    // A log entry longer than its column goes on in further entries: each
    // fits, words stay whole where a blank is near, and joined they are the
    // text.
    void logPieces_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("pieces");
        // 25 characters of lead plus 36 times the 16 of "connection lost " make 601; left(600)
        // drops the final blank, so the text ends in a word.
        const QString words = QStringLiteral("The polling pass failed: ") + QStringLiteral("connection lost ").repeated(36);
        QTest::newRow("short") << QStringLiteral("Server started") << 200 << 1;
        QTest::newRow("exactly the width") << QString(200, u'x') << 200 << 1;
        // 201 characters overflow 200 by one, so a second piece carries the last.
        QTest::newRow("one more") << QString(201, u'x') << 200 << 2;
        // 600 characters do not fit three pieces of 200 once further pieces begin with
        // LogContinued and break at blanks, hence four.
        QTest::newRow("600 in words") << words.left(600) << 200 << 4;
        // Without blanks the break may fall anywhere, but the LogContinued lead still pushes 600
        // characters into a fourth piece.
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
            // Width is counted in code points through toUcs4, and no piece may end on a high
            // surrogate, so a surrogate pair is never split between pieces.
            QVERIFY(piece.toUcs4().size() <= width);
            QVERIFY(!piece.back().isHighSurrogate());
            // Every piece after the first begins with LogContinued, and the first does not.
            QCOMPARE(piece.startsWith(LogContinued), i > 0);
            // Stripping that lead and joining the pieces must give back the text exactly.
            joined += i > 0 ? piece.mid(LogContinued.size()) : piece;
            // Where the text has blanks, every piece but the last ends at one.
            if (text.contains(u' ') && i + 1 < got.size())
                QVERIFY2(piece.endsWith(u' '), qPrintable(piece));
        }
        QCOMPARE(joined, text);
    }
};

QTEST_GUILESS_MAIN(TestPassReport)
#include "tst_passreport.moc"
