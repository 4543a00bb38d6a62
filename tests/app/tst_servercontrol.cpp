// The server's states, timers and pass, driven through their handlers.

#include "AppFixture.h"

#include "app/ErrorGuard.h"
#include "app/ServerControl.h"
#include "data/NetworkNotices.h"
#include "data/TevixDataServices.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>

// Every slot gets a fresh TServerControl from init and drives its handlers directly: actions,
// timer ticks, close queries and log links, instead of waiting on real timers. The fixture members
// link, prompt, jobs and dialogs record log lines, boxes, per-partner job calls and dialog calls.
// The hooks on jobs and dialogs run code inside a transfer, an import or a dialog, which is how
// the tests put input in the middle of a pass.
class TestServerControl : public AppTestBase {
    Q_OBJECT

    std::unique_ptr<TServerControl> ctl;

    // A QVERIFY that fails here records the failure and returns only from this helper, not from
    // the calling test.
    void Start()
    {
        ctl->actStartStopExecute();
        QVERIFY(ctl->IsStarted());
    }

private slots:
    // The scene is set up before the control is built, and cleanup tears it down in the reverse
    // order: the control is destroyed first, then the scene.
    void init()
    {
        SetUpScene();
        ctl = std::make_unique<TServerControl>();
        ctl->FormCreate();
    }
    void cleanup()
    {
        ctl.reset();
        TearDownScene();
    }

    // The option is in seconds. Missing, empty, zero and negative values all give the 60000 ms
    // default; "1" gives 1000 and "15" gives 15000. "9999999" would be 9 999 999 000 ms, far
    // beyond an int, and is expected to end at 2147483000. "abc" leaves the server stopped, with
    // an error box.
    void pollingInterval_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("started");
        QTest::addColumn<int>("intervalMs");
        QTest::newRow("missing") << false << QString() << true << 60000;
        QTest::newRow("empty") << true << QString() << true << 60000;
        QTest::newRow("zero") << true << "0" << true << 60000;
        QTest::newRow("negative") << true << "-5" << true << 60000;
        QTest::newRow("one") << true << "1" << true << 1000;
        QTest::newRow("15") << true << "15" << true << 15000;
        QTest::newRow("beyond the timer") << true << "9999999" << true << 2147483000;
        QTest::newRow("not a number") << true << "abc" << false << 0;
    }
    void pollingInterval()
    {
        QFETCH(bool, present);
        QFETCH(QString, value);
        QFETCH(bool, started);
        QFETCH(int, intervalMs);
        // Rows without the option write nothing, so the control reads its default.
        if (present)
            link->dm->SetAppOptionString(QStringLiteral("Polling Interval"), value);
        // Guarded catches the conversion error and shows it in prompt->errors, which the "not a
        // number" row checks.
        Guarded([&] { ctl->actStartStopExecute(); });
        QCOMPARE(ctl->IsStarted(), started);
        QCOMPARE(ctl->PollingActive(), started);
        if (started) {
            QCOMPARE(ctl->PollingInterval(), intervalMs);
            QCOMPARE(ctl->Status(), QStringLiteral("Server is running"));
            QVERIFY(!ctl->SettingsEnabled());
            QCOMPARE(link->Log(), QStringList{QStringLiteral("Server started")});
            QVERIFY(prompt->errors.isEmpty());
        } else {
            QCOMPARE(ctl->Status(), QStringLiteral("Server is stopped"));
            QVERIFY(ctl->SettingsEnabled());
            QCOMPARE(prompt->errors, QStringList{QStringLiteral("'abc' is not a valid integer value")});
            QVERIFY(link->Log().isEmpty());
        }
    }

    // Auto Start must be set before the control is built again, since the countdown is set up in
    // FormCreate. Ten ticks show 9 down to 0 seconds, and only the eleventh starts the server.
    void autoStartCountsDown()
    {
        link->dm->SetAppOptionBoolean(QStringLiteral("Auto Start"), true);
        // Replacing ctl destroys the control that init built.
        ctl = std::make_unique<TServerControl>();
        ctl->FormCreate();
        QVERIFY(ctl->AutoStartActive());
        QVERIFY(!ctl->AutoStartTextVisible());
        for (int shown = 9; shown >= 0; --shown) {
            ctl->TimerAutoStartTimer();
            QVERIFY(ctl->AutoStartTextVisible());
            QCOMPARE(ctl->AutoStartText(), QStringLiteral("Server will start in %1 seconds").arg(shown));
            QVERIFY(!ctl->IsStarted());
        }
        ctl->TimerAutoStartTimer(); // the eleventh tick
        QVERIFY(ctl->IsStarted());
        QVERIFY(!ctl->AutoStartActive());
        QVERIFY(!ctl->AutoStartTextVisible());
        QCOMPARE(link->Log(), QStringList{QStringLiteral("Server started")});
    }

    // Start/Stop, Settings and Create Message cancel the countdown; Login, Message List and About
    // leave it running.
    void autoStartCancel_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("cancels");
        QTest::newRow("Start/Stop") << "startstop" << true;
        QTest::newRow("Settings") << "settings" << true;
        QTest::newRow("Create Message") << "create" << true;
        QTest::newRow("Login") << "login" << false;
        QTest::newRow("Message List") << "list" << false;
        QTest::newRow("About") << "about" << false;
    }
    void autoStartCancel()
    {
        QFETCH(QString, action);
        QFETCH(bool, cancels);
        link->dm->SetAppOptionBoolean(QStringLiteral("Auto Start"), true);
        // A partner is added so Create Message has one to work on.
        link->AddPartner(QStringLiteral("A"), QStringLiteral("Alpha"));
        ctl = std::make_unique<TServerControl>();
        ctl->FormCreate();
        // One tick first makes the countdown text visible, so a cancel can be seen hiding it
        // again.
        ctl->TimerAutoStartTimer();
        if (action == QLatin1String("startstop"))
            ctl->actStartStopExecute();
        else if (action == QLatin1String("settings"))
            ctl->actSettingsExecute();
        else if (action == QLatin1String("create"))
            ctl->actCreateMessageExecute();
        else if (action == QLatin1String("login"))
            ctl->actLogInOutExecute();
        else if (action == QLatin1String("list"))
            ctl->actMessageListExecute();
        else
            ctl->actAboutExecute();
        QCOMPARE(ctl->AutoStartActive(), !cancels);
        QCOMPARE(ctl->AutoStartTextVisible(), !cancels);
    }

    // B is added before A, yet the calls go by code: every transfer runs before any import, each
    // over A then B. The log holds one header and one count line per partner for each job.
    void passLogsPartnersInOrder()
    {
        link->AddPartner(QStringLiteral("B"), QStringLiteral("Beta"), false);
        link->AddPartner(QStringLiteral("A"), QStringLiteral("Alpha"));
        Start();
        ctl->TimerPollingTimer();
        QCOMPARE(jobs->calls, (QStringList{"T A", "T B", "P A", "P B"}));
        QCOMPARE(link->Log(), (QStringList{"Server started", "-Transfer messages for Alpha -----",
                                           "    Messages Downloaded: 0", "-Transfer messages for Beta -----",
                                           "    Messages Downloaded: 0", " Processing messages for Alpha",
                                           "    Messages Processed: 0", " Processing messages for Beta",
                                           "    Messages Processed: 0"}));
        QVERIFY(ctl->PollingActive());
        QVERIFY(!ctl->IsProcessing());
        QCOMPARE(ctl->Status(), QStringLiteral("Server is running"));
        // The last partner is where Create Message then works.
        QCOMPARE(link->dm->tblPartner.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("B"));
    }

    // With no partner a tick writes nothing to the log, and polling stays on.
    void passWithoutPartnersLogsNothing()
    {
        Start();
        ctl->TimerPollingTimer();
        QCOMPARE(link->Log(), QStringList{QStringLiteral("Server started")});
        QVERIFY(ctl->PollingActive());
        QCOMPARE(ctl->Status(), QStringLiteral("Server is running"));
    }

    // What the window does when input arrives while a transfer yields.
    void inputDuringYield_data()
    {
        // Each row's inputs are replayed inside the first transfer of the pass, as if clicked
        // while the transfer yields.
        QTest::addColumn<QStringList>("pressed");
        QTest::addColumn<bool>("startedAfter");
        QTest::addColumn<bool>("pollingAfter");
        QTest::addColumn<QString>("statusAfter");
        // "Stop, Start" then "tick" checks that a tick arriving mid-pass, once the server runs
        // again, starts no pass inside the running one: maxDepth stays 1.
        QTest::newRow("Stop") << QStringList{"stop"} << false << false << "Server is stopped";
        QTest::newRow("Stop, Start") << QStringList{"stop", "start", "tick"} << true << true << "Server is running";
        QTest::newRow("log link") << QStringList{"link"} << true << true << "Server is running";
        QTest::newRow("tick") << QStringList{"tick"} << true << true << "Server is running";
        QTest::newRow("Create Message") << QStringList{"create"} << true << true << "Server is running";
    }
    void inputDuringYield()
    {
        QFETCH(QStringList, pressed);
        QFETCH(bool, startedAfter);
        QFETCH(bool, pollingAfter);
        QFETCH(QString, statusAfter);
        // The entry with lines gives the "link" input something to open, and the user code lets
        // Create Message past its login check.
        link->AddPartner(QStringLiteral("A"), QStringLiteral("Alpha"));
        link->AddPartner(QStringLiteral("B"), QStringLiteral("Beta"));
        const QStringList entryLines{QStringLiteral("line")};
        link->dm->AddToLog(QStringLiteral("entry"), 0, &entryLines);
        const qint64 entry = link->dm->tblActivityLog.RecordId();
        link->dm->SetUserCode(QStringLiteral("demo"));
        Start();
        // once keeps the inputs to A's transfer; B's transfer runs them no more.
        bool once = false;
        jobs->duringTransfer = [&](const QString &) {
            if (once)
                return;
            once = true;
            for (const QString &p : pressed) {
                if (p == QLatin1String("stop") || p == QLatin1String("start"))
                    ctl->actStartStopExecute();
                else if (p == QLatin1String("tick"))
                    ctl->TimerPollingTimer();
                else if (p == QLatin1String("create"))
                    ctl->actCreateMessageExecute();
                else if (p == QLatin1String("link")) {
                    ctl->gridLogURLOpen(QStringLiteral("View"), QStringLiteral("Log"), entry);
                    QVERIFY(!ctl->PollingActive()); // the link left the timer alone
                    QCOMPARE(ctl->Status(), QStringLiteral("Server is running"));
                }
            }
        };
        ctl->TimerPollingTimer();
        // However the inputs went, the pass ran to its end exactly once: all four jobs, never
        // nested.
        QCOMPARE(jobs->maxDepth, 1);
        QCOMPARE(jobs->calls, (QStringList{"T A", "T B", "P A", "P B"}));
        // Create Message pressed during a pass never reaches the builder.
        QVERIFY(!dialogs->calls.contains(QStringLiteral("CreatePartnerMessage A")));
        QCOMPARE(ctl->IsStarted(), startedAfter);
        QCOMPARE(ctl->PollingActive(), pollingAfter);
        QCOMPARE(ctl->Status(), statusAfter);
        QVERIFY(!ctl->IsProcessing());
        QVERIFY(!ctl->PassRunning());
    }

    // During A's transfer, three close requests are each refused, and the status turns to stopped
    // at once. closeRequested is emitted only after the pass has unwound, at its next partner.
    void closeDuringPass()
    {
        link->AddPartner(QStringLiteral("A"), QStringLiteral("Alpha"));
        link->AddPartner(QStringLiteral("B"), QStringLiteral("Beta"));
        Start();
        // The spy counts closeRequested; the control is never torn down while a pass is on the
        // stack.
        QSignalSpy closing(ctl.get(), &TServerControl::closeRequested);
        QList<bool> answers;
        jobs->duringTransfer = [&](const QString &code) {
            if (code != QLatin1String("A"))
                return;
            for (int i = 0; i < 3; ++i)
                answers << ctl->FormCloseQuery();
            QCOMPARE(ctl->Status(), QStringLiteral("Server is stopped"));
            QCOMPARE(closing.count(), 0); // never torn down under the pass
        };
        ctl->TimerPollingTimer();
        QCOMPARE(answers, (QList<bool>{false, false, false}));
        QCOMPARE(ctl->ExitCount(), 2);
        // The rest of the pass was skipped at the next partner.
        QCOMPARE(jobs->calls, QStringList{QStringLiteral("T A")});
        QCOMPARE(closing.count(), 1);
        // Once idle, the next close query is accepted and the stop is logged a single time.
        QVERIFY(ctl->FormCloseQuery());
        QVERIFY(!ctl->IsStarted());
        QCOMPARE(link->Log().count(QStringLiteral("Server stopped")), 1);
    }

    // An idle close still writes the stop line.
    void closeWhenIdleLogsStop()
    {
        QVERIFY(ctl->FormCloseQuery());
        QCOMPARE(link->Log(), QStringList{QStringLiteral("Server stopped")});
    }

    // A failure that escapes a pass ends that pass only: polling goes on,
    // one box for the whole run of failures, the status tells the reason,
    // and the first pass that succeeds puts everything back.
    void failingPassesRecoverByThemselves()
    {
        link->AddPartner(QStringLiteral("A"), QStringLiteral("Alpha"));
        link->AddPartner(QStringLiteral("B"), QStringLiteral("Beta"));
        Start();
        // The raw driver text ends in "\n\tIs the server..." and a trailing "\n()". Its readable
        // form turns the newline and tab into ". " and drops the "\n()", as comparing raw with
        // readable shows.
        const QString raw = QStringLiteral("connection to server at \"127.0.0.1\", port 5432 failed: Connection "
                                           "refused\n\tIs the server running on that host and accepting TCP/IP "
                                           "connections?\n()");
        const QString readable = QStringLiteral("connection to server at \"127.0.0.1\", port 5432 failed: Connection "
                                                "refused. Is the server running on that host and accepting TCP/IP "
                                                "connections?");
        // Only A's first three imports throw; the fourth pass gets through.
        int failing = 3;
        jobs->duringProcess = [&](const QString &code) {
            if (code == QLatin1String("A") && failing > 0) {
                --failing;
                // An EDatabaseError of kind NotOpen escaping a job must end only this pass, not
                // polling.
                throw EDatabaseError(raw, EDatabaseError::Kind::NotOpen);
            }
        };
        for (int pass = 1; pass <= 3; ++pass) {
            jobs->calls.clear();
            ctl->TimerPollingTimer();
            // The rest of the failing pass is skipped, and the pass is over.
            QCOMPARE(jobs->calls, (QStringList{"T A", "T B", "P A"}));
            QVERIFY(!ctl->IsProcessing());
            QVERIFY(!ctl->PassRunning());
            QVERIFY(ctl->PollingActive());
            // FailedPasses counts consecutive failed passes: 1, 2, 3 here.
            QCOMPARE(ctl->FailedPasses(), pass);
            // The reason whole, the part that gives way where it does not fit.
            QCOMPARE(ctl->Status(), QStringLiteral("Server is running, but the last pass failed: ") + readable);
            // StatusParts locates the reason inside the status text; CutFrom and CutLength give
            // exactly the readable part.
            QCOMPARE(ctl->Status().mid(ctl->StatusParts().CutFrom, ctl->StatusParts().CutLength), readable);
        }
        // Three failing passes raise one box, and the failure is logged once.
        QCOMPARE(prompt->notices, QStringList{readable});
        QCOMPARE(prompt->errors, QStringList{readable}); // no other box
        QCOMPARE(link->Log().count(QStringLiteral("The polling pass failed: ") + readable), 1);

        // The cause is gone: the next tick imports, with nobody clicking.
        jobs->calls.clear();
        ctl->TimerPollingTimer();
        QCOMPARE(jobs->calls, (QStringList{"T A", "T B", "P A", "P B"}));
        QCOMPARE(ctl->Status(), QStringLiteral("Server is running"));
        QCOMPARE(ctl->FailedPasses(), 0);
        QVERIFY(ctl->PollingActive());
        // The first good pass logs how many passes failed before it, and sets the count back to 0.
        QCOMPARE(link->Log().last(), QStringLiteral("Polling passes succeed again after 3 failed passes."));
        // The box still open says so: no longer the outage's text.
        QCOMPARE(prompt->restated.size(), 1);
        QVERIFY2(prompt->restated.last().startsWith(QStringLiteral("The polling passes failed from ")),
                 qPrintable(prompt->restated.last()));
        QVERIFY(prompt->restated.last().endsWith(QStringLiteral("and succeeded again. The last failure: ") + readable));
        // The restated box changes kind to Information once the outage is over.
        QCOMPARE(prompt->restatedKinds.last(), TNoticeKind::Information);

        // A later outage is news again.
        failing = 1;
        // After a recovery, a single new failure raises a second box.
        ctl->TimerPollingTimer();
        QCOMPARE(prompt->notices.size(), 2);
    }

    // Another reason during a run of failures is logged and replaces the
    // text of the box still open, without a second box.
    void newReasonReplacesTheBoxText()
    {
        // reason is captured by reference, so the same hook throws the new text on the third pass.
        link->AddPartner(QStringLiteral("A"), QStringLiteral("Alpha"));
        Start();
        QString reason = QStringLiteral("first reason");
        jobs->duringTransfer = [&](const QString &) { throw Exception(reason); };
        ctl->TimerPollingTimer();
        ctl->TimerPollingTimer();
        reason = QStringLiteral("second reason");
        ctl->TimerPollingTimer();
        QCOMPARE(prompt->notices, QStringList{QStringLiteral("first reason")});
        // The new reason goes out as a restatement of the open box, still of kind Error, not as a
        // second notice.
        QCOMPARE(prompt->restated, QStringList{QStringLiteral("second reason")});
        QCOMPARE(prompt->restatedKinds, QList<TNoticeKind>{TNoticeKind::Error});
        const QStringList log = link->Log();
        QCOMPARE(log.count(QStringLiteral("The polling pass failed: first reason")), 1);
        // The third pass logs the change with the count of passes that failed before it: 2.
        QCOMPARE(log.count(QStringLiteral("The polling pass still fails after 2 failed passes, now: second reason")), 1);
        QCOMPARE(ctl->Status(), QStringLiteral("Server is running, but the last pass failed: second reason"));
    }

    // A partner whose job fails pass after pass, while the passes go on:
    // one line with the reason beside the partner's entries, the status
    // naming the partner and why after every pass, and one line when it
    // works again.
    void partnerFailingPassAfterPass_data()
    {
        // Failures here belong to a partner's job, not to the pass, so the pass still counts as
        // good. The log line sits beside that partner's entries, and the status text names the
        // partner.
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("failLine");
        QTest::addColumn<QString>("besideLine"); // the entry the line follows
        QTest::addColumn<QString>("workLine");
        QTest::addColumn<QString>("box");        // the box shown, or empty
        QTest::addColumn<QString>("status");
        // A transfer failure raises no box (box is empty); the status repeats the log line after a
        // lower-cased first letter.
        QTest::newRow("transfer") << "transfer" << "    The transfer for Alpha fails: Connection refused"
                                  << "    Transfer has failed!"
                                  << "    The transfer for Alpha works again after 3 failed passes." << ""
                                  << "the transfer for Alpha fails: Connection refused";
        // The box shows the WarningNotice text, while the log and the status take the line the job
        // left in ImportRunLog.
        QTest::newRow("practice database missing")
            << "database" << "    The import for Alpha fails: Import of partner A: no data is found for \"X\"; its messages wait."
            << "    Messages Processed: 0" << "    The import for Alpha works again after 3 failed passes."
            << "The import for Alpha fails: No data is found for \"X\"."
            << "the import for Alpha fails: no data is found for \"X\"; its messages wait.";
        QTest::newRow("failure of the moment")
            << "moment" << "    The import for Alpha fails: Import of partner A: lock timeout"
            << "    Messages Processed: 0" << "    The import for Alpha works again after 3 failed passes." << ""
            << "the import for Alpha fails: lock timeout";
        // Only the network notice fails in this row; the import itself succeeds.
        QTest::newRow("notice") << "notice"
                                << "    The network message could not be sent after the import for Alpha."
                                << "    Messages Processed: 0"
                                << "    The network message after the import for Alpha is sent again."
                                << "The network message could not be sent after the import for Alpha."
                                << "the network message after the import for Alpha could not be sent";
    }
    void partnerFailingPassAfterPass()
    {
        QFETCH(QString, job);
        QFETCH(QString, failLine);
        QFETCH(QString, besideLine);
        QFETCH(QString, workLine);
        QFETCH(QString, box);
        QFETCH(QString, status);
        link->AddPartner(QStringLiteral("A"), QStringLiteral("Alpha"));
        link->AddPartner(QStringLiteral("B"), QStringLiteral("Beta"));
        Start();
        bool failing = true;
        // An empty string means the transfer worked, and any other text is the reason it failed.
        jobs->transferFailure = [&](const QString &code) {
            return failing && job == QLatin1String("transfer") && code == QLatin1String("A")
                       ? QStringLiteral("Connection refused")
                       : QString();
        };
        jobs->duringProcess = [&](const QString &code) {
            // ImportRunLog is cleared at the start of every import, so only the lines from this
            // import count.
            ImportRunLog().clear();
            if (!failing || code != QLatin1String("A"))
                return;
            if (job == QLatin1String("database")) {
                UserPrompt().WarningNotice(QStringLiteral("No data is found for \"X\"."));
                ImportRunLog() << QStringLiteral("Import of partner A: no data is found for \"X\"; its messages wait.");
            } else if (job == QLatin1String("moment")) {
                ImportRunLog() << QStringLiteral("Import of partner A: lock timeout");
            } else if (job == QLatin1String("notice")) {
                UserPrompt().InformationNotice(NoticeFailedText);
            }
        };
        // Notices go out (to nowhere) once it works again.
        struct Sender : INoticeSender {
            void SendDatagram(const QByteArray &, const QString &, const QString &, quint16) override {}
        } sender;
        SetNoticeSender(&sender);
        const auto restore = qScopeGuard([] {
            SetNoticeSender(nullptr);
            TdcTevixDataServices::FreeInstance();
        });
        if (job == QLatin1String("notice")) {
            // The wrapper calls the hook installed above, then sends the network update once
            // failing is false. failing is reached through a pointer copied into the lambda.
            auto failing_ = &failing;
            const auto inner = jobs->duringProcess;
            jobs->duringProcess = [inner, failing_](const QString &code) {
                inner(code);
                if (!*failing_ && code == QLatin1String("A"))
                    TevixDataService().SendNetworkTableUpdate(QStringLiteral("datareview"), QString());
            };
        }
        // A failure of the moment leaves its file "Received".
        if (job == QLatin1String("moment"))
            link->dm->HL7Database()
                .Run(QStringLiteral("INSERT INTO Messages (\"Partner Code\", \"Direction\", \"Status\") "
                                    "VALUES ('A', 'Incoming', 'Received')"))
                .finish();
        // While failing, A's import reports failure, except in the notice row, where the import
        // works and only the notice fails.
        jobs->processResult = [&](const QString &code) {
            return !(failing && code == QLatin1String("A") && job != QLatin1String("notice"));
        };
        // Log lines from before the passes are left out of the counts below.
        const int before = int(link->Log().size());
        for (int pass = 1; pass <= 3; ++pass) {
            ctl->TimerPollingTimer();
            QVERIFY(ctl->PollingActive());
            // A failing partner is no failed pass, so FailedPasses stays 0 while the status names
            // the partner.
            QCOMPARE(ctl->FailedPasses(), 0);
            QCOMPARE(ctl->Status(), QStringLiteral("Server is running \u2014 ") + status);
        }
        QStringList log = link->Log().mid(before);
        QCOMPARE(log.count(failLine), 1);
        // The failure line must come directly after the partner's own entry named in besideLine.
        QCOMPARE(log.at(log.indexOf(failLine) - 1), besideLine);
        QCOMPARE(prompt->notices, box.isEmpty() ? QStringList() : QStringList{box});
        QVERIFY(!ctl->StatusDetail().isEmpty());

        // Two good passes: the "works again" line must still appear only once.
        failing = false;
        ctl->TimerPollingTimer();
        ctl->TimerPollingTimer();
        log = link->Log().mid(before);
        QCOMPARE(log.count(workLine), 1);
        QCOMPARE(ctl->Status(), QStringLiteral("Server is running"));
        QVERIFY(ctl->StatusDetail().isEmpty());
        // A box still open listed it (none opened for it unless it raised
        // its own), and says it is over, and when it began and ended.
        QCOMPARE(prompt->restated.size(), box.isEmpty() ? 2 : 1);
        // Without a box of its own, the failure line first went into the box that was already
        // open.
        if (box.isEmpty())
            QCOMPARE(prompt->restated.first(), failLine.trimmed());
        QVERIFY2(prompt->restated.last().contains(QStringLiteral(" again")), qPrintable(prompt->restated.last()));
        QVERIFY(prompt->restated.last().contains(QStringLiteral(" from ")));
        QCOMPARE(prompt->notices.size(), box.isEmpty() ? 0 : 1);
        QCOMPARE(prompt->all, prompt->notices); // no box waited for an answer
    }

    // An import that only failed files (the files are "Processed" with their
    // errors) is no failing partner.
    void failedFilesAreNoFailingPartner()
    {
        // An import that reports false with no notice and no ImportRunLog line makes no failing
        // partner: no " fails: " line, plain status.
        link->AddPartner(QStringLiteral("A"), QStringLiteral("Alpha"));
        Start();
        jobs->processResult = [](const QString &) { return false; };
        ctl->TimerPollingTimer();
        QCOMPARE(ctl->Status(), QStringLiteral("Server is running"));
        QCOMPARE(link->Log().filter(QStringLiteral(" fails: ")).size(), 0);
    }

    // Two partners of one name, one failing on both jobs and one working,
    // pass after pass: each known by its code, named apart; the failure told
    // once, never "works again", the status naming it after every pass, the
    // box raised once.
    void partnersOfOneName_data()
    {
        // When the names match after ignoring case and surrounding blanks, the label adds the
        // code, as in "Lab (LAB1)". A nameless partner goes by its code "LAB", which matches "Lab"
        // the same way. A different name, "Lab West", keeps the plain label.
        QTest::addColumn<QString>("otherName");
        QTest::addColumn<QString>("label");
        QTest::newRow("same name") << "Lab" << "Lab (LAB1)";
        QTest::newRow("same name, other case and blanks") << " lab " << "Lab (LAB1)";
        QTest::newRow("a code for a name") << "" << "Lab (LAB1)"; // the other, nameless, goes by "LAB"
        QTest::newRow("another name") << "Lab West" << "Lab";
    }
    void partnersOfOneName()
    {
        QFETCH(QString, otherName);
        QFETCH(QString, label);
        link->AddPartner(QStringLiteral("LAB1"), QStringLiteral("Lab"));
        // An empty name row adds the partner under code "LAB", so the clash comes from the code
        // alone.
        link->AddPartner(otherName.isEmpty() ? QStringLiteral("LAB") : QStringLiteral("LAB2"), otherName);
        Start();
        jobs->transferFailure = [](const QString &code) {
            return code == QLatin1String("LAB1") ? QStringLiteral("Connection refused") : QString();
        };
        jobs->duringProcess = [](const QString &code) {
            ImportRunLog().clear();
            if (code == QLatin1String("LAB1"))
                UserPrompt().WarningNotice(QStringLiteral("No data is found for \"X\"."));
        };
        jobs->processResult = [](const QString &code) { return code != QLatin1String("LAB1"); };
        const int before = int(link->Log().size());
        // Four passes: after each one, only LAB1 is listed as failing, and the status names it.
        for (int pass = 1; pass <= 4; ++pass) {
            ctl->TimerPollingTimer();
            QCOMPARE(ctl->Status(), QStringLiteral("Server is running \u2014 the transfer for %1 fails: Connection refused")
                                        .arg(label));
            QCOMPARE(ctl->Report().FailingPartners(), QStringList{QStringLiteral("LAB1")});
        }
        const QStringList log = link->Log().mid(before);
        // Over all four passes, each failing job of LAB1 is logged once, the transfer before the
        // import.
        QCOMPARE(log.filter(QStringLiteral(" fails: ")),
                 (QStringList{QStringLiteral("    The transfer for %1 fails: Connection refused").arg(label),
                              QStringLiteral("    The import for %1 fails: No data is found for \"X\".").arg(label)}));
        QCOMPARE(log.filter(QStringLiteral("works again")).size(), 0);
        QCOMPARE(prompt->notices.size(), 1);
        QVERIFY2(prompt->notices.first().contains(QStringLiteral("The import for %1 fails: No data is found").arg(label)),
                 qPrintable(prompt->notices.first()));
    }

    // Two partners failing at once, one on its transfer and one on its
    // import: the status says how many and names both, the first with its
    // reason; the box lists both.
    void twoPartnersFailingAtOnce()
    {
        // The codes are F and D. Transfers run first in a pass, so F's failure began before D's,
        // and the status lists F first with its reason.
        link->AddPartner(QStringLiteral("F"), QStringLiteral("Ftp Partner"));
        link->AddPartner(QStringLiteral("D"), QStringLiteral("Folder Partner"));
        Start();
        jobs->transferFailure = [](const QString &code) {
            return code == QLatin1String("F") ? QStringLiteral("Couldn't connect to server") : QString();
        };
        jobs->duringProcess = [](const QString &code) {
            ImportRunLog().clear();
            if (code == QLatin1String("D"))
                UserPrompt().WarningNotice(QStringLiteral("The practice database \"P\" cannot be opened: the "
                                                          "database system is shutting down"));
        };
        jobs->processResult = [](const QString &code) { return code != QLatin1String("D"); };
        for (int pass = 1; pass <= 2; ++pass) {
            ctl->TimerPollingTimer();
            // In the order the failures began: the transfers run first.
            QCOMPARE(ctl->Status(), QStringLiteral("Server is running \u2014 2 partners fail: Ftp Partner (transfer: "
                                                   "Couldn't connect to server), Folder Partner"));
            // The full import reason, left out of the status, is kept in StatusDetail.
            QVERIFY(ctl->StatusDetail().contains(QStringLiteral("the database system is shutting down")));
        }
        QCOMPARE(prompt->notices.size(), 1);
        QVERIFY(prompt->notices.first().contains(QStringLiteral("The import for Folder Partner fails: The practice database")));
        QVERIFY(prompt->notices.first().contains(QStringLiteral("The transfer for Ftp Partner fails: Couldn't connect")));

        // The import works again; the transfer still fails: the box says so.
        jobs->processResult = nullptr;
        // With both hooks cleared, D's import takes the default outcome and works.
        jobs->duringProcess = nullptr;
        ctl->TimerPollingTimer();
        QCOMPARE(ctl->Status(), QStringLiteral("Server is running \u2014 the transfer for Ftp Partner fails: Couldn't "
                                               "connect to server"));
        // The restated box leads with the failure still going on, then gives the import's failure
        // as history.
        QVERIFY(prompt->restated.last().startsWith(QStringLiteral("The transfer for Ftp Partner fails: ")));
        QVERIFY(prompt->restated.last().contains(QStringLiteral("The import for Folder Partner failed from ")));
    }

    // A failure that lasts is shown after every pass; a Stop during a pass
    // ends its telling (no box after the stop line); a Start tells it again
    // from the beginning, also what a job tells once while it lasts.
    void lastingFailureAcrossStopAndStart()
    {
        link->AddPartner(QStringLiteral("A"), QStringLiteral("Alpha"));
        link->AddPartner(QStringLiteral("B"), QStringLiteral("Beta"));
        Start();
        // This line is logged both through ImportRunLog and through AddToLogOnce under the key
        // "import of A". During one run of the server it appears once; after a Stop and Start it
        // appears again.
        const QString waits = QStringLiteral("Import of partner A: \"Patient\" is held by another session");
        jobs->duringProcess = [&](const QString &code) {
            ImportRunLog().clear();
            if (code == QLatin1String("A")) {
                ImportRunLog() << waits;
                DataServicesHL7->AddToLogOnce(QStringLiteral("import of A"), waits);
            }
        };
        jobs->processResult = [](const QString &code) { return code != QLatin1String("A"); };
        // A "Received" message for A gives its import something that waits.
        link->dm->HL7Database()
            .Run(QStringLiteral("INSERT INTO Messages (\"Partner Code\", \"Direction\", \"Status\") "
                                "VALUES ('A', 'Incoming', 'Received')"))
            .finish();
        const QString status = QStringLiteral("Server is running \u2014 the import for Alpha fails: \"Patient\" is "
                                              "held by another session");
        for (int pass = 1; pass <= 3; ++pass) {
            ctl->TimerPollingTimer();
            QCOMPARE(ctl->Status(), status);
        }
        QCOMPARE(link->Log().count(waits), 1);

        // Stop while the pass is in Beta's transfer, and a failing pass after it.
        jobs->duringTransfer = [&](const QString &code) {
            // The IsStarted check makes the stop happen only once, during B's transfer.
            if (code == QLatin1String("B") && ctl->IsStarted())
                ctl->actStartStopExecute();
        };
        // B's transfer fails after the stop, and that failure must not be told.
        jobs->transferFailure = [](const QString &code) {
            return code == QLatin1String("B") ? QStringLiteral("refused") : QString();
        };
        const auto noticesBefore = prompt->notices.size();
        const auto restatedBefore = prompt->restated.size();
        ctl->TimerPollingTimer();
        QVERIFY(!ctl->IsStarted());
        QCOMPARE(ctl->Status(), QStringLiteral("Server is stopped"));
        const QStringList log = link->Log();
        const qsizetype stopped = log.lastIndexOf(QStringLiteral("Server stopped"));
        QVERIFY(stopped > 0);
        // After the stop line, nothing with " fails" is logged.
        QCOMPARE(log.mid(stopped).filter(QStringLiteral(" fails")).size(), 0);
        QCOMPARE(prompt->notices.size(), noticesBefore);
        QCOMPARE(prompt->restated.size(), restatedBefore + 1); // the stop turned the box into history
        QVERIFY(prompt->restated.last().contains(QStringLiteral("until the server was stopped")));

        // A new run: told again in the log and after every pass.
        jobs->duringTransfer = nullptr;
        jobs->transferFailure = nullptr;
        Start();
        for (int pass = 1; pass <= 3; ++pass) {
            ctl->TimerPollingTimer();
            QCOMPARE(ctl->Status(), status);
        }
        QCOMPARE(link->Log().count(waits), 2);
        // The partner's failure line and the job's once-only line are each written once per run: 2
        // after two runs.
        QCOMPARE(link->Log().count(QStringLiteral("    The import for Alpha fails: ") + waits), 2);
    }

    // A pass that fails after the server was stopped during it: the log
    // keeps the failure, no box tells it, the status stays stopped.
    void passFailingAfterStopRaisesNoBox()
    {
        // The stop comes during the transfer, and the exception after it, during the import.
        link->AddPartner(QStringLiteral("A"), QStringLiteral("Alpha"));
        Start();
        jobs->duringTransfer = [&](const QString &) { ctl->actStartStopExecute(); };
        jobs->duringProcess = [](const QString &) { throw Exception(QStringLiteral("connection lost")); };
        ctl->TimerPollingTimer();
        QCOMPARE(link->Log().last(), QStringLiteral("The polling pass failed: connection lost"));
        QVERIFY(prompt->notices.isEmpty());
        QVERIFY(prompt->restated.isEmpty());
        QCOMPARE(ctl->Status(), QStringLiteral("Server is stopped"));
        // A pass that fails after a stop does not count, so FailedPasses stays 0.
        QCOMPARE(ctl->FailedPasses(), 0);
    }

    // A failure reason longer than the log's column is all in the log, in
    // further entries that follow in order.
    void longReasonKeptWhole()
    {
        link->AddPartner(QStringLiteral("A"), QStringLiteral("Alpha"));
        Start();
        QString reason;
        // The reason "part0 part1 part2 ..." is built past 600 characters, cut to 600 and trimmed.
        for (int i = 0; reason.size() < 600; ++i)
            reason += QStringLiteral("part%1 ").arg(i);
        reason = reason.left(600).trimmed();
        jobs->duringProcess = [&](const QString &) { throw Exception(reason); };
        ctl->TimerPollingTimer();
        const QStringList log = link->Log();
        qsizetype first = 0;
        while (first < log.size() && !log.at(first).startsWith(QStringLiteral("The polling pass failed: ")))
            ++first;
        QVERIFY(first < log.size());
        QString whole;
        // The prefix "The polling pass failed: " is 25 characters, so the loop stops once the text
        // it has joined covers the prefix plus the reason.
        for (qsizetype i = first; i < log.size() && whole.size() < reason.size() + 25; ++i) {
            QVERIFY(log.at(i).size() <= 200);
            // Only the first entry lacks the LogContinued mark; each entry after it starts with
            // the mark, which is stripped before joining.
            QCOMPARE(log.at(i).startsWith(LogContinued), i > first);
            whole += i > first ? log.at(i).mid(LogContinued.size()) : log.at(i);
        }
        QCOMPARE(whole, QStringLiteral("The polling pass failed: ") + reason);
    }

    // What the buttons do while passes fail: as when no pass runs.
    void inputDuringOutage_data()
    {
        // Each row tests one input while the last pass has failed, to check it acts as it would
        // with no pass running.
        QTest::addColumn<QString>("input");
        QTest::newRow("close") << "close";
        QTest::newRow("Stop, Start") << "stopstart";
        QTest::newRow("log link") << "link";
    }
    void inputDuringOutage()
    {
        QFETCH(QString, input);
        link->AddPartner(QStringLiteral("A"), QStringLiteral("Alpha"));
        link->dm->AddToLog(QStringLiteral("entry"), 7);
        const qint64 entry = link->dm->tblActivityLog.RecordId();
        Start();
        jobs->duringProcess = [](const QString &) { throw EDatabaseError(QStringLiteral("connection lost")); };
        ctl->TimerPollingTimer();
        const QString failing = QStringLiteral("Server is running, but the last pass failed: connection lost");
        QCOMPARE(ctl->Status(), failing);
        if (input == QLatin1String("close")) {
            // Closing during an outage is accepted at once: no pass is on the stack, and ExitCount
            // stays 0.
            QVERIFY(ctl->FormCloseQuery());
            QVERIFY(!ctl->IsStarted());
            QCOMPARE(ctl->ExitCount(), 0);
            return;
        }
        if (input == QLatin1String("link")) {
            QString during;
            // While the log's dialog is open, the status reads "paused"; afterwards the failure
            // status and polling come back.
            dialogs->during = [&] { during = ctl->Status(); };
            ctl->gridLogURLOpen(QStringLiteral("View"), QStringLiteral("Log"), entry);
            QCOMPARE(during, QStringLiteral("Server is paused"));
            QCOMPARE(ctl->Status(), failing);
            QVERIFY(ctl->PollingActive());
            return;
        }
        // Stop turns the open box into history; Start then treats the next failure as a new run,
        // with a new box.
        ctl->actStartStopExecute();
        QCOMPARE(ctl->Status(), QStringLiteral("Server is stopped"));
        QVERIFY(!ctl->PollingActive());
        // The box still open no longer reads as the present.
        QCOMPARE(prompt->restated.size(), 1);
        QVERIFY2(prompt->restated.last().contains(QStringLiteral("until the server was stopped at")),
                 qPrintable(prompt->restated.last()));
        ctl->actStartStopExecute();
        QCOMPARE(ctl->Status(), QStringLiteral("Server is running"));
        QVERIFY(ctl->PollingActive());
        // A new run that fails is shown again.
        ctl->TimerPollingTimer();
        QCOMPARE(prompt->notices.size(), 2);
        QCOMPARE(ctl->Status(), failing);
    }

    // A box that runs a loop of its own (as a modal one would) sees the pass
    // over and polling on: a tick inside it runs a pass of its own, never
    // one inside another, and the same failure shows no second box.
    void boxWithItsOwnLoopStartsNoPassInsideAPass()
    {
        // LoopingPrompt records the notice as the recording base does, then runs during, just as
        // the code would run while a modal box spins its own loop.
        struct LoopingPrompt : AppPrompt {
            std::function<void()> during;
            void ErrorNotice(const QString &text) override
            {
                RecordingPrompt::ErrorNotice(text);
                if (during)
                    during();
            }
        };
        // The fixture's prompt is replaced, and box keeps a raw pointer so during can be set after
        // the ownership moves.
        prompt.reset();
        auto looping = std::make_unique<LoopingPrompt>();
        LoopingPrompt *box = looping.get();
        prompt = std::move(looping);
        link->AddPartner(QStringLiteral("A"), QStringLiteral("Alpha"));
        Start();
        jobs->duringProcess = [](const QString &) { throw EDatabaseError(QStringLiteral("connection lost")); };
        int inner = 0;
        box->during = [&] {
            QVERIFY(!ctl->PassRunning());
            QVERIFY(!ctl->IsProcessing());
            QVERIFY(ctl->PollingActive());
            // At most two inner ticks would be allowed, yet inner ends at 1: the inner pass fails
            // with the same reason and raises no second box, so during runs no more. FailedPasses
            // is 2, the outer pass and the inner one.
            if (++inner <= 2)
                ctl->TimerPollingTimer();
        };
        ctl->TimerPollingTimer();
        QCOMPARE(inner, 1);
        QCOMPARE(jobs->maxDepth, 1);
        QCOMPARE(ctl->FailedPasses(), 2);
        QCOMPARE(prompt->notices.size(), 1);
        QVERIFY(ctl->PollingActive());
    }

    void failingButtonDuringYieldDoesNotUnwindPass()
    {
        link->AddPartner(QStringLiteral("A"), QStringLiteral("Alpha"));
        link->AddPartner(QStringLiteral("B"), QStringLiteral("Beta"));
        Start();
        // Every dialog throws; Guarded around About catches it inside A's transfer, so the pass
        // runs on through all four jobs.
        dialogs->during = [] { throw Exception(QStringLiteral("dialog failed")); };
        jobs->duringTransfer = [&](const QString &code) {
            if (code == QLatin1String("A"))
                Guarded([&] { ctl->actAboutExecute(); });
        };
        ctl->TimerPollingTimer();
        QCOMPARE(prompt->errors, QStringList{QStringLiteral("dialog failed")});
        QCOMPARE(jobs->calls, (QStringList{"T A", "T B", "P A", "P B"}));
        QVERIFY(ctl->PollingActive());
    }

    void logLinkOpensTheClickedEntry_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("statusDuring");
        QTest::newRow("running") << true << "Server is paused";
        QTest::newRow("stopped") << false << "Server is stopped";
    }
    void logLinkOpensTheClickedEntry()
    {
        QFETCH(bool, running);
        QFETCH(QString, statusDuring);
        // Two entries are made: one with a document number and one with transmit-log lines. The
        // newest, withLog, is where the shared cursor stands.
        const QStringList lines{QStringLiteral("first"), QStringLiteral("second")};
        link->dm->AddToLog(QStringLiteral("message"), 42);
        const qint64 withNumber = link->dm->tblActivityLog.RecordId();
        link->dm->AddToLog(QStringLiteral("transfer"), 0, &lines);
        const qint64 withLog = link->dm->tblActivityLog.RecordId();
        if (running)
            Start();
        QString seen;
        bool pollingDuring = true;
        dialogs->during = [&] {
            seen = ctl->Status();
            pollingDuring = ctl->PollingActive();
        };
        // The shared cursor stands on the newest entry; the click names another.
        ctl->gridLogURLOpen(QStringLiteral("View"), QStringLiteral("Log"), withNumber);
        QCOMPARE(seen, statusDuring);
        QVERIFY(!pollingDuring);
        ctl->gridLogURLOpen(QStringLiteral("View"), QStringLiteral("Log"), withLog);
        // An empty first argument and the "Description" column open nothing, so only the two
        // dialog calls are made.
        ctl->gridLogURLOpen(QString(), QStringLiteral("Log"), withLog);
        ctl->gridLogURLOpen(QStringLiteral("View"), QStringLiteral("Description"), withLog);
        QCOMPARE(dialogs->calls, (QStringList{"ShowDocumentView 42", "ShowTransmissionLog first|second"}));
        // Polling comes back after the dialog only if the server was running before.
        QCOMPARE(ctl->PollingActive(), running);
        QCOMPARE(ctl->Status(), running ? QStringLiteral("Server is running") : QStringLiteral("Server is stopped"));
    }

    // A transmit log stored with any line end (CR LF as this program writes,
    // LF or CR alone as another program may) shows the same lines.
    void transmitLogLinesWithAnyLineEnd_data()
    {
        // Stored transmit logs use mixed line ends, and the shown lines are joined with "|". A
        // trailing line end adds no empty line, but a blank line inside the text is kept.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("CR LF") << "first\r\nsecond\r\n" << "first|second";
        QTest::newRow("LF") << "first\nsecond\n" << "first|second";
        QTest::newRow("CR") << "first\rsecond" << "first|second";
        QTest::newRow("mixed") << "a\r\nb\nc\rd" << "a|b|c|d";
        QTest::newRow("blank line kept") << "a\n\nb\n" << "a||b";
        QTest::newRow("one line, no end") << "only" << "only";
    }
    void transmitLogLinesWithAnyLineEnd()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        // A placeholder entry is written first, and its Transmit Log field is then overwritten
        // with the raw stored text.
        const QStringList placeholder{QStringLiteral("x")};
        link->dm->AddToLog(QStringLiteral("transfer"), 0, &placeholder);
        TTable &log = link->dm->tblActivityLog;
        const qint64 id = log.RecordId();
        log.Edit();
        log.FieldByName(QStringLiteral("Transmit Log")).SetAsString(stored);
        log.Post();
        ctl->gridLogURLOpen(QStringLiteral("View"), QStringLiteral("Log"), id);
        QCOMPARE(dialogs->calls, QStringList{QStringLiteral("ShowTransmissionLog ") + shown});
    }

    void logoutTimer()
    {
        // The clocks are read so that a slow machine only makes the checks
        // weaker, never wrong: a timer started before sinceLogin has no more
        // left than the interval less sinceLogin's time, and one started after
        // sinceList at least the interval less sinceList's time.
        const int interval = TServerControl::LogoutIntervalMs;
        link->AddPartner(QStringLiteral("A"), QStringLiteral("Alpha"));
        ctl->actLogInOutExecute();
        QElapsedTimer sinceLogin;
        sinceLogin.start();
        QVERIFY(ctl->LogoutActive());
        QCOMPARE(ctl->UserText(), QStringLiteral("Demo User"));
        QCOMPARE(ctl->LogInOutCaption(), QStringLiteral("Logout"));
        QTest::qWait(80); // some of the logout time runs, so a restart shows

        // Create Message neither stops nor restarts the logout time.
        ctl->actCreateMessageExecute();
        QCOMPARE(dialogs->calls.last(), QStringLiteral("CreatePartnerMessage A"));
        QVERIFY(ctl->LogoutActive());
        qint64 before = sinceLogin.elapsed();
        // The +1 allows for millisecond rounding between the timer and the clock read before it.
        int left = ctl->TimerLogout.remainingTime();
        QVERIFY2(left <= interval - before + 1, qPrintable(QStringLiteral("%1 ms left after %2 ms").arg(left).arg(before)));

        // Message List switches it off and on again: the time starts over.
        QElapsedTimer sinceList;
        sinceList.start();
        ctl->actMessageListExecute();
        QVERIFY(ctl->LogoutActive());
        left = ctl->TimerLogout.remainingTime();
        const qint64 after = sinceList.elapsed();
        QVERIFY2(left >= interval - after - 1, qPrintable(QStringLiteral("%1 ms left %2 ms after the restart").arg(left).arg(after)));

        // The handler is called directly instead of waiting out the interval.
        ctl->TimerLogoutTimer();
        QCOMPARE(ctl->UserText(), QStringLiteral("Not logged in"));
        QCOMPARE(ctl->LogInOutCaption(), QStringLiteral("Login"));
        QVERIFY(!ctl->LogoutActive());
        QVERIFY(!link->dm->IsLoggedIn());
    }

    void loginRefusedKeepsEverythingOff()
    {
        // With the login refused, each of the three actions stops after its login check and starts
        // no logout timer.
        dialogs->loginAnswer = false;
        ctl->actSettingsExecute();
        ctl->actMessageListExecute();
        ctl->actCreateMessageExecute();
        QCOMPARE(dialogs->calls, (QStringList{"CheckUserLogin", "CheckUserLogin", "CheckUserLogin"}));
        QVERIFY(!ctl->LogoutActive());
    }

    // Create Message pauses polling and disables itself while the builder is open. A tick inside
    // runs no job, and a second Create Message opens no second builder; both come back when it
    // closes.
    void builderPausesPolling()
    {
        link->AddPartner(QStringLiteral("A"), QStringLiteral("Alpha"));
        Start();
        bool pollingDuring = true;
        dialogs->during = [&] {
            pollingDuring = ctl->PollingActive();
            QVERIFY(!ctl->CreateMessageEnabled());
            ctl->TimerPollingTimer(); // a tick while the builder holds the connection
            ctl->actCreateMessageExecute(); // a second build
        };
        ctl->actCreateMessageExecute();
        QVERIFY(!pollingDuring);
        QVERIFY(jobs->calls.isEmpty());
        QCOMPARE(dialogs->calls.count(QStringLiteral("CreatePartnerMessage A")), 1);
        QVERIFY(ctl->PollingActive());
        QVERIFY(ctl->CreateMessageEnabled());
    }

    void failingLogLineCompletesStateChange()
    {
        Start();
        // With the log table closed, every log write fails. Guarded returns false, yet Stop and
        // Start each finish their change of state.
        link->dm->tblActivityLog.Close(); // every log line now fails
        QVERIFY(!Guarded([&] { ctl->actStartStopExecute(); }));
        QVERIFY(!ctl->IsStarted());
        QVERIFY(ctl->SettingsEnabled());
        QVERIFY(!ctl->IsProcessing());
        QVERIFY(!Guarded([&] { ctl->actStartStopExecute(); }));
        QVERIFY(ctl->IsStarted());
        QVERIFY(ctl->PollingActive());
        QVERIFY(!ctl->SettingsEnabled());
        // And a close still closes.
        QVERIFY(ctl->FormCloseQuery());
        QVERIFY(!ctl->IsStarted());
    }

    // Each double click on the image toggles the Create Message button.
    void createMessageButtonToggles()
    {
        QVERIFY(!ctl->CreateMessageVisible());
        ctl->Image1DblClick();
        QVERIFY(ctl->CreateMessageVisible());
        ctl->Image1DblClick();
        QVERIFY(!ctl->CreateMessageVisible());
    }

    // With dialogs reset, every dialog reports that it is not built yet. Message List without a
    // user asks for the login first, so the login is what reports.
    void notBuiltDialogsSayHowFar()
    {
        dialogs.reset();
        ctl->actAboutExecute();
        ctl->actMessageListExecute();
        QCOMPARE(prompt->information, (QStringList{"About is not built yet.", "Login is not built yet."}));
        link->dm->SetUserCode(QStringLiteral("demo"));
        ctl->actMessageListExecute();
        QCOMPARE(prompt->information.last(), QStringLiteral("Message List is not built yet."));
    }
};

// QTEST_GUILESS_MAIN runs these tests under a QCoreApplication.
QTEST_GUILESS_MAIN(TestServerControl)
#include "tst_servercontrol.moc"
