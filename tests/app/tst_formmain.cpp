// The main window: its controls bound to the server state, the log grid and
// its links. With TEVIX_SCREENSHOT_DIR set it saves a grab of each state.

#include "AppFixture.h"

#include "app/ElidedLabel.h"
#include "app/FormMain.h"
#include "app/MessageBoxPrompt.h"
#include "app/TableGridModel.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

// link, jobs, dialogs and prompt are used below without being declared in this class, so they come
// from AppTestBase and are set up by SetUpScene.
class TestFormMain : public AppTestBase {
    Q_OBJECT

    static void Shot(QWidget &w, const QString &name)
    {
        // An unset or empty TEVIX_SCREENSHOT_DIR turns Shot into a no-op, so the tests run the
        // same without it.
        const QString dir = qEnvironmentVariable("TEVIX_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        // Processes pending events so layout and paint are current before the grab, which is saved
        // as main-<name>.png.
        QApplication::processEvents();
        w.grab().save(dir + QStringLiteral("/main-") + name + QStringLiteral(".png"));
    }

    template <class T>
    static T *Child(QWidget &w, const char *name)
    {
        // Yields nullptr when no child has that objectName.
        return w.findChild<T *>(QLatin1String(name));
    }

private slots:
    // Each test gets a fresh scene and tears it down afterwards.
    void init() { SetUpScene(); }
    void cleanup() { TearDownScene(); }

    void componentsCarryTheirNames()
    {
        TformMain w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Tevix Link"));
        for (const char *name : {"panelButtons", "panelleft", "panelMain", "Image1", "btnExit", "btnStart", "btnAbout",
                                 "btnSettings", "panelStatus", "gridLog", "Label1", "labStatus", "btnClearLog",
                                 "labAutoStartMessage", "btnCreateMessage", "btnMessageList", "labelU", "labUser",
                                 "RzClockStatus1", "PopupMenuGrid", "PopupMenuTray"})
            QVERIFY2(w.findChild<QObject *>(QLatin1String(name)), name);
        for (const char *name : {"actExit", "actStartStop", "actAbout", "actSettings", "actClearLog", "actShow",
                                 "actCreateMessage", "actMessageList", "actLogInOut"})
            QVERIFY2(w.findChild<QAction *>(QLatin1String(name)), name);
        // The timers live on the controller returned by Control(), not on the window.
        for (const char *name : {"TimerPolling", "TimerAutoStart", "TimerLogout"})
            QVERIFY2(w.Control().findChild<QTimer *>(QLatin1String(name)), name);
        // Initial state: stopped, Create Message and the auto-start note hidden, nobody logged in.
        QCOMPARE(Child<QLabel>(w, "labStatus")->text(), QStringLiteral("Server is stopped"));
        QCOMPARE(Child<QPushButton>(w, "btnStart")->text(), QStringLiteral("&Start"));
        QVERIFY(Child<QPushButton>(w, "btnCreateMessage")->isHidden());
        QVERIFY(Child<QLabel>(w, "labAutoStartMessage")->isHidden());
        QCOMPARE(Child<QLabel>(w, "labUser")->text(), QStringLiteral("Not logged in"));
        QVERIFY(!Child<QLabel>(w, "Image1")->pixmap().isNull());
    }

    void buttonsFollowTheServer()
    {
        link->AddPartner(QStringLiteral("A"), QStringLiteral("Alpha"));
        TformMain w;
        w.resize(900, 560);
        w.show();
        Shot(w, QStringLiteral("stopped"));
        auto *start = Child<QPushButton>(w, "btnStart");
        auto *settings = Child<QPushButton>(w, "btnSettings");
        // Starting the server changes the status and button text and disables Settings while it
        // runs.
        start->click();
        QCOMPARE(Child<QLabel>(w, "labStatus")->text(), QStringLiteral("Server is running"));
        QCOMPARE(start->text(), QStringLiteral("Stop"));
        QVERIFY(!settings->isEnabled());
        Shot(w, QStringLiteral("running"));

        // duringTransfer runs inside the pass, so these checks see the window mid-pass: Create
        // Message disabled and the job's progress shown.
        jobs->duringTransfer = [&](const QString &) {
            QVERIFY(!Child<QPushButton>(w, "btnCreateMessage")->isEnabled());
            // The job's progress shows in the status panel.
            QCOMPARE(Child<QLabel>(w, "labProgress")->text(), QStringLiteral("Importing A"));
            QVERIFY(Child<QLabel>(w, "labProgress")->isVisible());
            Shot(w, QStringLiteral("processing"));
        };
        // Calls the polling handler directly, so one full pass runs synchronously without waiting
        // for the timer.
        w.Control().TimerPollingTimer();
        // After the pass, Create Message is enabled again and the progress label is hidden.
        QVERIFY(Child<QPushButton>(w, "btnCreateMessage")->isEnabled());
        QVERIFY(!Child<QLabel>(w, "labProgress")->isVisible());

        start->click();
        QCOMPARE(start->text(), QStringLiteral("Start"));
        QVERIFY(settings->isEnabled());

        // Double-clicking the image reveals Create Message; btnClearLog then acts as Login and,
        // once logged in, reads Logout.
        QTest::mouseDClick(Child<QLabel>(w, "Image1"), Qt::LeftButton);
        QVERIFY(!Child<QPushButton>(w, "btnCreateMessage")->isHidden());
        Child<QPushButton>(w, "btnClearLog")->click(); // Login
        QCOMPARE(Child<QLabel>(w, "labUser")->text(), QStringLiteral("Demo User"));
        QCOMPARE(Child<QPushButton>(w, "btnClearLog")->text(), QStringLiteral("Logout"));
        Shot(w, QStringLiteral("logged-in"));
    }

    void autoStartCountdownIsShown()
    {
        // The option is set before the window exists, and one tick of the countdown gives "9
        // seconds".
        link->dm->SetAppOptionBoolean(QStringLiteral("Auto Start"), true);
        TformMain w;
        w.resize(900, 560);
        w.show();
        w.Control().TimerAutoStartTimer();
        auto *label = Child<QLabel>(w, "labAutoStartMessage");
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), QStringLiteral("Server will start in 9 seconds"));
        Shot(w, QStringLiteral("auto-start"));
    }

    void logGridShowsEntriesAndOpensTheClickedOne()
    {
        const QStringList lines{QStringLiteral("Connecting"), QStringLiteral("    Transfer has failed!")};
        // Three entries; only the one written with lines gets a "View" link in column 2, the
        // others show empty text there.
        link->dm->AddToLog(QStringLiteral("-Transfer messages for Alpha -----"), 0);
        link->dm->AddToLog(QStringLiteral("Transfer ended"), 0, &lines);
        link->dm->AddToLog(QStringLiteral("Message 12"), 12);
        TformMain w;
        w.resize(900, 560);
        w.show();
        auto *grid = Child<QTableView>(w, "gridLog");
        QCOMPARE(grid->model()->rowCount(), 3);
        QCOMPARE(grid->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Date - Time"));
        QCOMPARE(grid->model()->index(0, 2).data().toString(), QString());
        QCOMPARE(grid->model()->index(1, 2).data().toString(), QStringLiteral("View"));

        // The log's own cursor stands on the newest entry; the click on the
        // second row opens the second row's log.
        const QModelIndex link2 = grid->model()->index(1, 2);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(link2).center());
        // The dialog call carries the second row's lines joined with "|".
        QCOMPARE(dialogs->calls, QStringList{QStringLiteral("ShowTransmissionLog Connecting|    Transfer has failed!")});
        const QModelIndex text0 = grid->model()->index(0, 1);
        // A click on a description cell opens nothing, so the call count stays at 1.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(text0).center());
        QCOMPARE(dialogs->calls.size(), 1);

        // New entries reach the grid without a reload.
        const int reloads = w.LogModel()->FullReloads();
        Child<QPushButton>(w, "btnStart")->click();
        QCOMPARE(grid->model()->rowCount(), 4);
        QCOMPARE(w.LogModel()->FullReloads(), reloads);
        Shot(w, QStringLiteral("log"));

        w.actClearLog->trigger();
        QCOMPARE(grid->model()->rowCount(), 0);
    }

    // The grid follows the log as it is written, trimmed and cleared, with no
    // event loop turn and no reload; entries of another process arrive with
    // the clock's catch-up.
    void logGridFollowsTheLogWithoutPolling()
    {
        TformMain w;
        QAbstractItemModel *grid = Child<QTableView>(w, "gridLog")->model();
        const auto descriptions = [grid] {
            QStringList out;
            for (int r = 0; r < grid->rowCount(); ++r)
                out << grid->index(r, 1).data().toString();
            return out;
        };
        const int reloads = w.LogModel()->FullReloads();
        // With a cap of 2, the third entry pushes out "one", leaving "two" and "three".
        link->dm->SetActivityLogCap(2);
        link->dm->AddToLog(QStringLiteral("one"), 0);
        QCOMPARE(descriptions(), QStringList{"one"});
        link->dm->AddToLog(QStringLiteral("two"), 0);
        link->dm->AddToLog(QStringLiteral("three"), 0);
        QCOMPARE(descriptions(), (QStringList{"two", "three"}));
        QCOMPARE(w.LogModel()->FullReloads(), reloads);

        link->dm->ClearActivityLog();
        QCOMPARE(grid->rowCount(), 0);

        // A second connection to the same database file writes a row the grid is not told about.
        auto other = TDatabase::OpenSqlite(LinkDatabaseFile(link->dm->Directory()), 50);
        other->ExecSQL(QStringLiteral("INSERT INTO ActivityLog (\"Description\") VALUES ('from elsewhere')"));
        QCOMPARE(grid->rowCount(), 0);
        auto *clock = w.findChild<QTimer *>(QStringLiteral("TimerClock"));
        QVERIFY(clock);
        // Emitting the clock's timeout runs its catch-up, which brings in the row written by the
        // other connection.
        QVERIFY(QMetaObject::invokeMethod(clock, "timeout"));
        QCOMPARE(descriptions(), QStringList{"from elsewhere"});
    }

    // An exception thrown from an event handler passes through the application object created in
    // main and ends up as an error in the prompt with its message text.
    void escapedErrorBecomesTheErrorBox()
    {
        struct Thrower : QObject {
            bool event(QEvent *e) override
            {
                if (e->type() == QEvent::User)
                    throw Exception(QStringLiteral("handler failed"));
                return QObject::event(e);
            }
        } thrower;
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QCoreApplication::processEvents();
        QCOMPARE(prompt->errors, QStringList{QStringLiteral("handler failed")});
    }

    // A close() during a pass is refused each of the three times; the window closes by itself once
    // the pass ends.
    void closeDuringPassClosesAfterIt()
    {
        link->AddPartner(QStringLiteral("A"), QStringLiteral("Alpha"));
        TformMain w;
        w.show();
        w.Control().actStartStopExecute();
        int refused = 0;
        jobs->duringTransfer = [&](const QString &) {
            for (int i = 0; i < 3; ++i)
                if (!w.close())
                    ++refused;
            QVERIFY(w.isVisible());
            if (refused < 3)
                Shot(w, QStringLiteral("cannot-close"));
        };
        w.Control().TimerPollingTimer();
        QCOMPARE(refused, 3);
        // QTRY_VERIFY keeps the event loop turning until the deferred close has hidden the window.
        QTRY_VERIFY(!w.isVisible());
    }

    // A failing pass shows its reason in the status line without widening
    // the window, and the status returns once a pass succeeds.
    void failingPassShowsItsReason()
    {
        link->AddPartner(QStringLiteral("A"), QStringLiteral("Alpha"));
        TformMain w;
        w.resize(900, 560);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.Control().actStartStopExecute();
        // The exception text has a second line after "\n\t"; the status shows it joined to the
        // first with ". ", while the tooltip keeps the full text.
        const QString reason = QStringLiteral("Import of partner A: connection to server at \"127.0.0.1\", port 5432 "
                                              "failed: Connection refused");
        jobs->duringProcess = [&](const QString &) {
            throw EDatabaseError(reason + QStringLiteral("\n\tIs the server running on that host and accepting TCP/IP "
                                                         "connections?"));
        };
        w.Control().TimerPollingTimer();
        auto *status = Child<QLabel>(w, "labStatus");
        QCOMPARE(status->text(), QStringLiteral("Server is running, but the last pass failed: ") + reason
                                     + QStringLiteral(". Is the server running on that host and accepting TCP/IP "
                                                      "connections?"));
        QVERIFY(status->isVisible());
        // The long status neither raises the window's minimum width above 900 nor widens the
        // window.
        QVERIFY(w.minimumSizeHint().width() <= 900);
        QCOMPARE(w.width(), 900);
        QVERIFY(status->toolTip().contains(QStringLiteral("Is the server running")));
        Shot(w, QStringLiteral("pass-failed"));
        // With the hook cleared, the next pass succeeds and both the status and the tooltip return
        // to plain.
        jobs->duringProcess = nullptr;
        w.Control().TimerPollingTimer();
        QCOMPARE(status->text(), QStringLiteral("Server is running"));
        QVERIFY(status->toolTip().isEmpty());
    }

    // A label with parts that give way: whole where it fits; the cut part
    // cut at its end, never before its start; then the leading part goes;
    // then what stands before the cut part gives way from its own start.
    void partsGiveWayInOrder_data()
    {
        // Each row names what the label width leaves room for; in the shown pattern, "*" marks
        // each place where an ellipsis replaces text.
        QTest::addColumn<QString>("room");  // what the width leaves room for
        QTest::addColumn<QString>("shown"); // a pattern: * where the text gives way
        QTest::newRow("all") << "all" << "Server is running \u2014 the transfer for Lab fails: Connection refused by "
                                         "the server at ftp.example.org, 2 more";
        QTest::newRow("the part cut") << "head, before, part start, after"
                                      << "Server is running \u2014 the transfer for Lab fails: Connection r*, 2 more";
        QTest::newRow("the head gone") << "before, part start, after" << "the transfer for Lab fails: Connection r*, 2 more";
        QTest::newRow("before cut") << "part start, after, some" << "*fails: Connection r*, 2 more";
    }
    void partsGiveWayInOrder()
    {
        QFETCH(QString, room);
        QFETCH(QString, shown);
        const QString head = QStringLiteral("Server is running \u2014 ");
        const QString before = QStringLiteral("the transfer for Lab fails: ");
        const QString part = QStringLiteral("Connection refused by the server at ftp.example.org");
        const QString after = QStringLiteral(", 2 more");
        TElidedLabel label;
        label.setText(head + before + part + after);
        // Passes the head's length, the offset where the part starts and the part's length.
        label.SetParts(head.size(), head.size() + before.size(), part.size());
        const QFontMetrics fm = label.fontMetrics();
        // The first 12 characters of the part plus an ellipsis, "Connection r…", are the least the
        // part keeps.
        const QString start = part.left(12) + QChar(0x2026);
        // The default width is the whole text's advance, so the "all" row shows everything.
        int width = fm.horizontalAdvance(label.text());
        if (room == QLatin1String("head, before, part start, after"))
            width = fm.horizontalAdvance(head + before + start + after) + 4;
        else if (room == QLatin1String("before, part start, after"))
            width = fm.horizontalAdvance(before + start + after) + 4;
        else if (room == QLatin1String("part start, after, some"))
            width = fm.horizontalAdvance(start + after + QStringLiteral("fails: ")) + fm.horizontalAdvance(QChar(0x2026)) + 2;
        label.setContentsMargins(0, 0, 0, 0);
        label.resize(width, 30);
        const QString got = label.ShownText();
        // Whatever the label shows must fit the width it was given.
        QVERIFY2(fm.horizontalAdvance(got) <= width, qPrintable(got));
        const QStringList pieces = shown.split(u'*');
        // A pattern with no "*" must be matched exactly.
        if (pieces.size() == 1) {
            QCOMPARE(got, shown);
            return;
        }
        // Each piece in order, an ellipsis where the text gives way.
        QVERIFY2(got.startsWith(pieces.first()), qPrintable(got));
        QVERIFY2(got.endsWith(pieces.last()), qPrintable(got));
        qsizetype at = 0;
        // Finds each piece at or after the end of the previous one; a missing piece gives -1 and
        // fails. For "*fails: Connection r*, 2 more" the pieces are "", "fails: Connection r" and
        // ", 2 more".
        for (const QString &piece : pieces) {
            const qsizetype found = got.indexOf(piece, at);
            QVERIFY2(found >= at, qPrintable(got));
            at = found + piece.size();
        }
        // Expects one ellipsis per "*", two in the last row.
        QCOMPARE(got.count(QChar(0x2026)), pieces.size() - 1);
    }

    // During a pass and after it, the status line names the failing
    // partners and shows the start of the first one's reason; the progress
    // beside it never squeezes that away. Where the window is narrow, what
    // the line says anyway ("Server is running", the count) gives way first.
    void statusShowsReasonStartDuringPass_data()
    {
        // At 700 px the count ("2 partners fail: ") may give way; at 900 and 1400 it must show.
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("countShown");
        QTest::newRow("narrow") << 700 << false;
        QTest::newRow("usual") << 900 << true;
        QTest::newRow("wide") << 1400 << true;
    }
    void statusShowsReasonStartDuringPass()
    {
        QFETCH(int, width);
        QFETCH(bool, countShown);
        link->AddPartner(QStringLiteral("A"), QStringLiteral("Alpha"));
        link->AddPartner(QStringLiteral("B"), QStringLiteral("Beta"));
        TformMain w;
        w.resize(width, 560);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *status = Child<TElidedLabel>(w, "labStatus");
        auto *progress = Child<QLabel>(w, "labProgress");
        w.Control().actStartStopExecute();
        const QString reason = QStringLiteral("Couldn't connect to server at ftp.example.org port 21");
        // Every partner's transfer fails with the same reason; this first pass only records the
        // failures that the next pass displays.
        jobs->transferFailure = [&](const QString &) { return reason; };
        w.Control().TimerPollingTimer();
        QStringList seen; // during the second pass, which shows the first's failures
        jobs->duringTransfer = [&](const QString &) {
            // Lets layout catch up inside the pass so ShownText reflects the width the label has
            // at that moment.
            QApplication::processEvents();
            QVERIFY(progress->isVisible());
            seen << status->ShownText();
            if (seen.size() == 1)
                Shot(w, QStringLiteral("two-failing-during-pass-%1").arg(width));
        };
        w.Control().TimerPollingTimer();
        QApplication::processEvents();
        seen << status->ShownText();
        // At least two snapshots from inside the pass plus the one taken after it.
        QVERIFY(seen.size() >= 3);
        for (const QString &shown : std::as_const(seen)) {
            QVERIFY2(!countShown || shown.contains(QStringLiteral("2 partners fail: ")), qPrintable(shown));
            // reason.left(12) is "Couldn't con", the reason's start that must survive every width.
            QVERIFY2(shown.contains(QStringLiteral("Alpha (transfer: ") + reason.left(12)), qPrintable(shown));
            QVERIFY2(shown.endsWith(QStringLiteral(", Beta")), qPrintable(shown));
        }
        Shot(w, QStringLiteral("two-failing-%1").arg(width));
    }

    // The status line keeps one height whatever it says: a long text is
    // cut where it is drawn and whole in its tooltip, and nothing below it
    // moves, also while a pass shows its progress beside it.
    void statusLineKeepsOneHeight()
    {
        link->AddPartner(QStringLiteral("A"), QStringLiteral("Alpha"));
        link->AddPartner(QStringLiteral("B"), QStringLiteral("Beta"));
        TformMain w;
        w.resize(900, 560);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *status = Child<TElidedLabel>(w, "labStatus");
        auto *grid = Child<QTableView>(w, "gridLog");
        auto *panel = Child<QWidget>(w, "panelStatus");
        // Reference positions taken after the window is exposed; unmoved compares against them.
        const int gridTop = grid->mapTo(&w, QPoint()).y();
        const int statusHeight = status->height();
        int checks = 0;
        auto unmoved = [&] {
            QApplication::processEvents();
            ++checks;
            // The grid top, the status height, a 44 px status panel, a 900 px window and a minimum
            // width no more than 900 must all hold.
            return grid->mapTo(&w, QPoint()).y() == gridTop && status->height() == statusHeight
                   && panel->height() == 44 && w.width() == 900 && w.minimumSizeHint().width() <= 900;
        };
        w.Control().actStartStopExecute();
        QVERIFY(unmoved());

        // Four repetitions of the sentence with the trailing space trimmed, too long to fit in 900
        // px.
        QString reason = QStringLiteral("The server at ftp.example.org refused the connection ").repeated(4).trimmed();
        // Only partner A fails; B returns an empty reason.
        jobs->transferFailure = [&](const QString &code) { return code == QLatin1String("A") ? reason : QString(); };
        bool movedDuringPass = false;
        jobs->duringTransfer = [&](const QString &) { movedDuringPass |= !unmoved(); };
        w.Control().TimerPollingTimer();
        QVERIFY(!movedDuringPass);
        QVERIFY(unmoved());
        // The full text starts with the running status and the failing partner; what is drawn ends
        // in an ellipsis, and the tooltip holds the whole reason.
        QVERIFY(status->text().startsWith(QStringLiteral("Server is running \u2014 the transfer for Alpha fails: ")));
        QVERIFY(status->Elided());
        QVERIFY(status->ShownText().endsWith(QChar(0x2026)));
        QVERIFY(status->ShownText().contains(QStringLiteral("fails: The server at")));
        QVERIFY2(status->toolTip().contains(reason), qPrintable(status->toolTip()));
        Shot(w, QStringLiteral("partner-failing"));

        // A pass that fails too, with a reason of several lines.
        jobs->duringProcess = [](const QString &) {
            throw EDatabaseError(QStringLiteral("server closed the connection unexpectedly\n\tThis probably means "
                                                "the server terminated abnormally\n\tbefore or while processing."));
        };
        w.Control().TimerPollingTimer();
        QVERIFY(unmoved());
        QVERIFY(status->toolTip().contains(QStringLiteral("terminated abnormally")));
        QVERIFY(status->toolTip().contains(reason));

        jobs->duringProcess = nullptr;
        // Clearing reason makes A's transfer succeed too, so the status returns to plain and is no
        // longer elided.
        reason.clear();
        w.Control().TimerPollingTimer();
        QVERIFY(unmoved());
        QCOMPARE(status->text(), QStringLiteral("Server is running"));
        QVERIFY(!status->Elided());
        QVERIFY(status->toolTip().isEmpty());
        // The four direct calls count 4, so at least 6 means unmoved also ran at least twice
        // inside the pass.
        QVERIFY(checks >= 6);
    }
};

// The program's application object, whose event delivery is the backstop.
int main(int argc, char **argv)
{
    // The program's own application object is created in place of QTEST_MAIN's, so
    // escapedErrorBecomesTheErrorBox goes through its event delivery.
    TTevixApplication app(argc, argv);
    TestFormMain test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_formmain.moc"
