// The practice database chooser's window against the stand-in server.
#include "ModalHelper.h"
#include "PracticeTestServer.h"
#include "RecordingPrompt.h"
#include "app/SelectDatabase.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <functional>

namespace {

// Runs action on the chooser once it is shown modally, while the watch lives.
[[nodiscard]] ModalWatch whenShown(const std::function<void(TformSelectDatabase &)> &action,
                                   std::source_location where = std::source_location::current())
{
    // The action casts the shown widget to the chooser without a check; it can rely on that only
    // because the second lambda matches just those widgets whose qobject_cast to
    // TformSelectDatabase succeeds. The caller's source location is handed to ModalWatch along
    // with both lambdas.
    return ModalWatch([action](QWidget *w) { action(*static_cast<TformSelectDatabase *>(w)); },
                      [](QWidget *w) { return qobject_cast<TformSelectDatabase *>(w) != nullptr; }, where);
}

// Finds the list by object name on every call. The result goes unchecked, so a renamed widget
// makes the callers dereference nullptr.
QListWidget *list(TformSelectDatabase &dlg)
{
    return dlg.findChild<QListWidget *>(QStringLiteral("lbDatabases"));
}
QPushButton *button(TformSelectDatabase &dlg, const char *name)
{
    return dlg.findChild<QPushButton *>(QLatin1String(name));
}

// Item texts come back in display order. This is how the tests see which databases the chooser
// offers: the two practice databases, sorted, with "B Other" left out.
QStringList lines(TformSelectDatabase &dlg)
{
    QStringList out;
    for (int i = 0; i < list(dlg)->count(); ++i)
        out << list(dlg)->item(i)->text();
    return out;
}

} // namespace

// Each test drives SelectPracticeDatabase against the server from PracticeTestServer::Instance().
// A ModalWatch reaches into the modal chooser while the call blocks. The server keeps its
// databases from one test to the next, so the order of the slots matters.
class TestSelectDatabase : public QObject {
    Q_OBJECT

    PracticeTestServer *server = nullptr;

private slots:
    // The session settings are pointed at the server once, for the whole run;
    // unreachableServerRaises changes them and sets them back at its end.
    void initTestCase()
    {
        server = &PracticeTestServer::Instance();
        TevixDataService().SetSessionSettings(server->SessionSettings());
    }

    // Runs first, while the server holds no practice database.
    void noPracticeDatabase()
    {
        RecordingPrompt prompt;
        QString name = QStringLiteral("Kept");
        // With no practice database the call returns false, leaves the name as it was and shows
        // only the one information prompt.
        QVERIFY(!SelectPracticeDatabase(name, server->Host()));
        QCOMPARE(name, QStringLiteral("Kept"));
        QCOMPARE(prompt.information, QStringList{NoPracticeDatabasesText});
        // Checks that two blanks follow "set up." in the message text.
        QVERIFY(NoPracticeDatabasesText.contains(QStringLiteral("set up.  To")));
    }

    void chooseAmongPractices_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("preselected");
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("name");
        // "c practice" preselects row 1 because the match ignores letter case, and Select writes
        // back the list's own spelling "C Practice". A name that is missing or empty preselects
        // row 0.
        QTest::newRow("other letter case preselected") << "c practice" << 1 << "select" << true << "C Practice";
        QTest::newRow("missing: first line") << "Gone" << 0 << "select" << true << "A Practice";
        QTest::newRow("empty: first line") << "" << 0 << "double-click second" << true << "C Practice";
        QTest::newRow("cancel") << "c practice" << 1 << "cancel" << false << "c practice";
        QTest::newRow("escape") << "Gone" << 0 << "escape" << false << "Gone";
    }
    void chooseAmongPractices()
    {
        // The flag is static so the databases are made only for the first data row; the server
        // keeps them for the rows after. They are made out of order and with a non-practice
        // database, so the shown list [A Practice, C Practice] tests both the sorting and the
        // filter.
        static bool made = false;
        if (!made) {
            server->CreatePracticeDatabase(QStringLiteral("C Practice"));
            server->CreateDatabase(QStringLiteral("B Other"), QStringLiteral("Other Data"));
            server->CreatePracticeDatabase(QStringLiteral("A Practice"));
            made = true;
        }
        QFETCH(QString, current);
        QFETCH(QString, gesture);
        QStringList shown;
        // -2 lies outside currentRow's range, where -1 means no row, so a dialog that was never
        // seen fails the preselected check.
        int selected = -2;
        bool selectEnabled = false;
        // The watch must outlive the blocking call below. Everything is read before the gesture,
        // because the gesture closes the dialog.
        const ModalWatch watch = whenShown([&](TformSelectDatabase &dlg) {
            shown = lines(dlg);
            selected = list(dlg)->currentRow();
            selectEnabled = button(dlg, "btnSelect")->isEnabled();
            QCOMPARE(dlg.windowTitle(), QStringLiteral("Select Database"));
            if (gesture == "select")
                button(dlg, "btnSelect")->click();
            else if (gesture == "cancel")
                button(dlg, "btnUpdateData")->click();
            else if (gesture == "escape")
                QTest::keyClick(&dlg, Qt::Key_Escape);
            else {
                // The "double-click second" gesture picks row 1, which is "C Practice".
                QListWidgetItem *item = list(dlg)->item(1);
                list(dlg)->setCurrentItem(item);
                // The signal is emitted directly instead of simulating mouse events.
                emit list(dlg)->itemDoubleClicked(item);
            }
        });
        QString name = current;
        QTEST(SelectPracticeDatabase(name, server->Host()), "result");
        QCOMPARE(shown, (QStringList{"A Practice", "C Practice"}));
        QTEST(selected, "preselected");
        QVERIFY(selectEnabled);
        QTEST(name, "name");
    }

    // "Select Practice" with the selection cleared keeps the window open.
    void selectWithoutLineStaysOpen()
    {
        bool stillOpen = false;
        const ModalWatch watch = whenShown([&](TformSelectDatabase &dlg) {
            // With no line selected, Select must leave the dialog visible; "btnUpdateData" then
            // closes it the way the cancel row does.
            list(dlg)->clearSelection();
            button(dlg, "btnSelect")->click();
            stillOpen = dlg.isVisible();
            button(dlg, "btnUpdateData")->click();
        });
        QString name = QStringLiteral("A Practice");
        QVERIFY(!SelectPracticeDatabase(name, server->Host()));
        QVERIFY(stillOpen);
        QCOMPARE(name, QStringLiteral("A Practice"));
    }

    // An unreachable server raises to the caller; no window is shown.
    void unreachableServerRaises()
    {
        TPracticeSessionSettings s = server->SessionSettings();
        // Port 1 is set as the admin port, and the test expects the connection to fail.
        s.AdminPort = 1;
        TevixDataService().SetSessionSettings(s);
        QString name = QStringLiteral("A Practice");
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, SelectPracticeDatabase(name, server->Host()));
        QCOMPARE(name, QStringLiteral("A Practice"));
        // No modal widget may be left, showing the error came before any window was built.
        QVERIFY(!QApplication::activeModalWidget());
        TevixDataService().SetSessionSettings(server->SessionSettings());
    }
};

QTEST_MAIN(TestSelectDatabase)
#include "tst_selectdatabase.moc"
