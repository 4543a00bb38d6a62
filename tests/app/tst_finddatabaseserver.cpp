// The discovery window over the dialog's logic: hidden until a page is shown,
// the gestures reach the logic, Escape asks before closing.
#include "discovery_fakes.h"
#include "FormsFixture.h"
#include "LayoutCheck.h"
#include "RecordingPrompt.h"
#include "app/FindDatabaseServer.h"
#include "core/TevixPaths.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest>

namespace {

// Hands the controller a real TformFindDatabaseServer as its view and runs the test's steps inside
// that window's event loop, so every step sees the widgets exactly as a user would.
class WindowPlatform : public FakeDiscoveryPlatform {
public:
    // Non-owning pointer to the view returned by CreateView; the unique_ptr passes to the caller,
    // so it is only meaningful while the dialog runs, that is, inside steps.
    TformFindDatabaseServer *window = nullptr;
    // The test body, given this platform so it can call Deliver, Advance and child; when it is
    // empty the window is simply aborted at the first event loop turn.
    std::function<void(WindowPlatform &)> steps;

    // Remembers the controller, builds the window and queues the steps before returning the view,
    // so the steps only start once the caller has entered the window's loop.
    std::unique_ptr<IFindServerView> CreateView(TFindServerController &c) override
    {
        controller = &c;
        auto view = std::make_unique<TformFindDatabaseServer>(c);
        window = view.get();
        // The steps run inside the window's modal loop; a failed step must
        // not leave that loop running.
        QTimer::singleShot(0, window, [this] {
            if (steps)
                steps(*this);
            // A step that ends the dialog itself leaves the controller closed and is not aborted;
            // a step that returned early on a failed QVERIFY still gets the loop ended here.
            if (controller && !controller->Closed())
                controller->Abort();
        });
        return view;
    }
    // Looks a child up by objectName and yields nullptr when no child carries that name.
    template <class T> T *child(const char *name) const { return window->findChild<T *>(QLatin1String(name)); }
};

// Two adapters and none remembered: the adapter page comes first.
QVector<TNetworkAdapter> twoAdapters()
{
    return {TNetworkAdapter{"eth0", {"192.168.1.20"}, {"255.255.255.0"}, "00-1A-2B-3C-4D-5E"},
            TNetworkAdapter{"eth1", {"10.1.0.7"}, {"255.255.0.0"}, "00-1A-2B-3C-4D-5F"}};
}

// What a window manager does to a window that appears: activates it, and the
// focus moves into it (here onto the list, as a Tab or a click on its frame
// would). The list then has a current line that nobody chose.
void activateAsWindowManager(QWidget *window, QListWidget *list)
{
    // Raise and activate, then wait until the platform reports the window active; QVERIFY here
    // returns only from this helper, so callers test currentTestFailed afterwards.
    window->raise();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // Delivers the pending activation and focus events before the focus is inspected.
    QCoreApplication::processEvents();
    // If activation did not put focus on the list, Tab-reason focus gives it a current item the
    // way a Tab press would.
    if (!list->hasFocus())
        list->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    QVERIFY(list->hasFocus());
    // The precondition the tests rely on: the list has focus and a current line, but nothing is
    // selected.
    QVERIFY(list->selectedItems().isEmpty());
}

} // namespace

class TestFindDatabaseServer : public QObject {
    Q_OBJECT

private slots:
    // Each test starts with an empty settings folder holding only the "TVX" discovery file, so no
    // server or adapter remembered by an earlier test changes which page appears first.
    void init()
    {
        QDir(SettingsFolder()).removeRecursively();
        QDir().mkpath(SettingsFolder());
        QFile f(DiscoverySettingsFile(QStringLiteral("TVX")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Writes only ClearAppRegistries=0 under [Database]; no earlier choice is stored.
        f.write("[Database]\nClearAppRegistries=0\n");
    }

    // A single reply within the wait ends the search with that server, and the window is never
    // shown.
    void oneReplyIsChosenUnseen()
    {
        WindowPlatform p;
        PlatformScope scope(p);
        bool everShown = false;
        p.steps = [&](WindowPlatform &p) {
            // Visibility is sampled before and after the reply arrives; both samples must be
            // false.
            everShown |= p.window->isVisible();
            p.Deliver("dbsFound:SRV1`22007~22008", QStringLiteral("10.0.0.5"));
            everShown |= p.window->isVisible();
            // Moving the platform's clock 750 ms past the reply lets the controller conclude with
            // the one server it has, which ends the modal loop and returns from FindDataServer.
            p.Advance(750);
        };
        const TDiscoveryResult r = FindDataServer(QStringLiteral("TVX"), false, QString(), false);
        QVERIFY(!everShown);
        QCOMPARE(r.ServerIP, QStringLiteral("10.0.0.5"));
    }

    // With two replies the list page appears; Escape and close() are both refused with a warning
    // until a line is chosen and Close is pressed.
    void listChoiceAndEscape()
    {
        RecordingPrompt prompt;
        WindowPlatform p;
        PlatformScope scope(p);
        p.steps = [&](WindowPlatform &p) {
            // Two servers answer, and 750 ms later the window shows the choice.
            p.TwoServersAnswer();
            p.Advance(750);
            QVERIFY(p.window->isVisible());
            QCOMPARE(p.window->windowTitle(), QStringLiteral("Select Data Server"));
            // The title bar offers no close button, so Escape and close() are the only ways to try
            // closing without a choice.
            QVERIFY(!(p.window->windowFlags() & Qt::WindowCloseButtonHint));
            auto *list = p.child<QListWidget>("lbServers");
            QCOMPARE(list->count(), 2);
            // Each line is two backslashes, the server name, two spaces, a dash and the address.
            QCOMPARE(list->item(1)->text(), QStringLiteral("\\\\SRV2  - 10.0.0.6"));
            QCOMPARE(p.child<QLabel>("labMessage1")->text(), QStringLiteral("Multiple databases for this program found."));
            QVERIFY(p.child<QPushButton>("btnClose")->isVisible());
            // Escape with no line chosen adds exactly one warning and leaves the window open.
            QTest::keyClick(p.window, Qt::Key_Escape);
            QCOMPARE(prompt.warnings, QStringList{"A computer (database server) must be selected to continue."});
            QVERIFY(p.window->isVisible());
            // close() is refused the same way; the warning count rises from 1 to 2.
            p.window->close();
            QCOMPARE(prompt.warnings.size(), 2);
            QVERIFY(p.window->isVisible());
            // Unlike a current line gained through focus (see activatedListChoosesNothing), this
            // call is accepted as a choice, so Close returns SRV2 at 10.0.0.6.
            list->setCurrentRow(1);
            p.child<QPushButton>("btnClose")->click();
        };
        const TDiscoveryResult r = FindDataServer(QStringLiteral("TVX"), false, QString(), false);
        QCOMPARE(r.ServerIP, QStringLiteral("10.0.0.6"));
        QCOMPARE(r.ServerName, QStringLiteral("SRV2"));
    }

    // Searching page, "Stop Searching", the hidden address box and its input error.
    void searchingAndTypedAddress()
    {
        RecordingPrompt prompt;
        WindowPlatform p;
        PlatformScope scope(p);
        p.steps = [&](WindowPlatform &p) {
            // Still hidden before any platform time has passed.
            QVERIFY(!p.window->isVisible());
            // 10000 ms with no reply brings up the searching page; the retry bar then reads 10.
            p.Advance(10000);
            QVERIFY(p.window->isVisible());
            auto *pages = p.child<QStackedWidget>("pageControl");
            QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("tsSearching"));
            QCOMPARE(p.child<QProgressBar>("meterRetry")->value(), 10);
            // Stop Searching switches to the server list page, but with no servers it shows
            // neither the list nor Close.
            p.child<QPushButton>("btnStopSearching")->click();
            QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("tsServerList"));
            QVERIFY(!p.child<QListWidget>("lbServers")->isVisible());
            QVERIFY(!p.child<QPushButton>("btnClose")->isVisible());
            // Double-clicking the heading reveals the hidden address panel together with the Close
            // button.
            QTest::mouseDClick(p.child<QLabel>("labMessage1"), Qt::LeftButton);
            QVERIFY(p.child<QWidget>("panelServerIP")->isVisible());
            QVERIFY(p.child<QPushButton>("btnClose")->isVisible());
            // A click on the heading is no click on the page's free area.
            QTest::mouseClick(p.child<QLabel>("labMessage1"), Qt::LeftButton);
            QVERIFY(!p.child<QCheckBox>("ckDoNotClear")->isVisible());
            // A click at (2,2) lands on the page's free area; only this click reveals
            // ckDoNotClear.
            QTest::mouseClick(p.child<QWidget>("tsServerList"), Qt::LeftButton, {}, QPoint(2, 2));
            QVERIFY(p.child<QCheckBox>("ckDoNotClear")->isVisible());
            auto *edit = p.child<QLineEdit>("edComputerIP");
            // 300 is above 255, so Close reports one input error and the window stays open.
            QTest::keyClicks(edit, QStringLiteral("10.0.0.300"));
            p.child<QPushButton>("btnClose")->click();
            QCOMPARE(prompt.errors.size(), 1);
            QVERIFY(p.window->isVisible());
            // keyClicks appends to the text, so the box is cleared before the valid address is
            // typed.
            edit->clear();
            QTest::keyClicks(edit, QStringLiteral("10.0.0.30"));
            p.child<QPushButton>("btnClose")->click();
        };
        const TDiscoveryResult r = FindDataServer(QStringLiteral("TVX"), false, QString(), false);
        QCOMPARE(r.ServerIP, QStringLiteral("10.0.0.30"));
    }

    // Activation and focus give the list a current line; only a click or a
    // keyboard selection chooses a server.
    void activatedListChoosesNothing()
    {
        RecordingPrompt prompt;
        WindowPlatform p;
        PlatformScope scope(p);
        p.steps = [&](WindowPlatform &p) {
            p.TwoServersAnswer();
            p.Advance(750);
            auto *list = p.child<QListWidget>("lbServers");
            activateAsWindowManager(p.window, list);
            // The helper's QVERIFY cannot stop this lambda, so a failure in it is checked here and
            // the steps end.
            if (QTest::currentTestFailed())
                return;
            // Search Again keeps the dialog open; the window is then activated once more so the
            // list again gets a current line without a selection.
            p.child<QPushButton>("btnSearchAgain")->click();
            QVERIFY(!p.controller->Closed());
            QVERIFY(p.window->isVisible());
            activateAsWindowManager(p.window, list);
            if (QTest::currentTestFailed())
                return;
            // Close after activation alone warns, the dialog stays open, and FServerIndex remains
            // -1, meaning no server has been chosen.
            p.child<QPushButton>("btnClose")->click();
            QCOMPARE(prompt.warnings, QStringList{"A computer (database server) must be selected to continue."});
            QVERIFY(!p.controller->Closed());
            QCOMPARE(p.controller->FServerIndex, -1);
            // The user's click on the second line is the choice.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
            // The index is compared with the row the platform reports for SRV2 instead of a fixed
            // number.
            QCOMPARE(p.controller->FServerIndex, p.rowOf(QStringLiteral("SRV2")));
            p.child<QPushButton>("btnClose")->click();
        };
        const TDiscoveryResult r = FindDataServer(QStringLiteral("TVX"), false, QString(), false);
        QCOMPARE(r.ServerIP, QStringLiteral("10.0.0.6"));
    }

    // Two adapters: the adapter page first; "Continue" waits for a chosen
    // line and broadcasts from it.
    void activatedAdapterPageWaitsForChoice()
    {
        WindowPlatform p;
        p.adapters = twoAdapters();
        PlatformScope scope(p);
        p.steps = [&](WindowPlatform &p) {
            // With two adapters and none remembered, the window is visible at once, before any
            // platform time passes.
            QVERIFY(p.window->isVisible());
            auto *list = p.child<QListWidget>("lbAdapters");
            activateAsWindowManager(p.window, list);
            if (QTest::currentTestFailed())
                return;
            auto *cont = p.child<QPushButton>("btnContinue");
            // Focus and a current line alone keep Continue disabled and the MAC label empty.
            QVERIFY(!cont->isEnabled());
            QVERIFY(p.child<QLabel>("labMAC")->text().isEmpty());
            // Down arrow makes a real keyboard selection, which enables Continue.
            QTest::keyClick(list, Qt::Key_Down);
            QVERIFY(!list->selectedItems().isEmpty());
            QVERIFY(cont->isEnabled());
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
            QCOMPARE(p.child<QLabel>("labMAC")->text(), QStringLiteral("00-1A-2B-3C-4D-5F"));
            // Continue hides the window and sends one request; since no server answers, Abort ends
            // the dialog.
            cont->click();
            QVERIFY(!p.window->isVisible());
            QCOMPARE(p.requests(), 1);
            p.controller->Abort();
        };
        FindDataServer(QStringLiteral("TVX"), false, QString(), false);
        // The single packet went out from eth1's address, the line that was clicked.
        QCOMPARE(p.sent.size(), 1);
        QCOMPARE(p.sent[0].local, QStringLiteral("10.1.0.7"));
    }

    // Every page shows its texts whole, at the usual font and a larger one.
    void pagesCutNoText_data()
    {
        // One row per font scale, fetched as scale below.
        AddFontScales();
    }
    void pagesCutNoText()
    {
        QFETCH(qreal, scale);
        const LargerFont font(scale);
        // Adds "-large" to the screenshot names for scales above 1, so each scale writes its own
        // files.
        const QString size = scale > 1 ? QStringLiteral("-large") : QString();
        WindowPlatform p;
        // A long adapter name and an adapter with two addresses test the widest texts the adapter
        // page has to show.
        p.adapters = {TNetworkAdapter{"Intel(R) Ethernet Connection eth0", {"192.168.1.20", "192.168.7.1"},
                                      {"255.255.255.0", "255.255.255.0"}, "00-1A-2B-3C-4D-5E"},
                      TNetworkAdapter{"eth1", {"10.1.0.7"}, {"255.255.0.0"}, "00-1A-2B-3C-4D-5F"}};
        PlatformScope scope(p);
        p.steps = [&](WindowPlatform &p) {
            // Waits for exposure and pending layout, saves a shot, then fails with the page name
            // and every text CutTexts reports as not shown whole.
            auto check = [&](const char *page) {
                QVERIFY(QTest::qWaitForWindowExposed(p.window));
                QCoreApplication::processEvents();
                forms::Shot(*p.window, QStringLiteral("discovery-") + QLatin1String(page) + size);
                const QStringList cut = CutTexts(*p.window);
                QVERIFY2(cut.isEmpty(), qPrintable(QLatin1String(page) + QStringLiteral(": ") + cut.join(QStringLiteral("; "))));
            };
            auto *list = p.child<QListWidget>("lbAdapters");
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
            check("adapter");
            // A failed QVERIFY inside check only leaves the lambda, so each check is followed by
            // this test.
            if (QTest::currentTestFailed())
                return;
            p.child<QPushButton>("btnContinue")->click();
            // Continue and then 10000 ms of silence reach the searching page.
            p.Advance(10000);
            check("searching");
            if (QTest::currentTestFailed())
                return;
            p.child<QPushButton>("btnStopSearching")->click();
            // Stop Searching, a free-area click and a heading double-click bring the not-found
            // page into the state with the most controls visible.
            QTest::mouseClick(p.child<QWidget>("tsServerList"), Qt::LeftButton, {}, QPoint(2, 2));
            QVERIFY(p.child<QCheckBox>("ckSaveDefault")->isVisible());
            QTest::mouseDClick(p.child<QLabel>("labMessage1"), Qt::LeftButton);
            check("not-found");
            if (QTest::currentTestFailed())
                return;
            // Search Again followed by two replies and 750 ms brings up the server list page.
            p.child<QPushButton>("btnSearchAgain")->click();
            p.TwoServersAnswer();
            p.Advance(750);
            check("servers");
        };
        FindDataServer(QStringLiteral("TVX"), false, QString(), false);
    }
};

// Builds the QApplication the widgets need and runs the private slots as tests.
QTEST_MAIN(TestFindDatabaseServer)
#include "tst_finddatabaseserver.moc"
