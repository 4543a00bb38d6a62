// The message list: its columns and texts, "Errors Only", View, and the grid
// model that reads one page of rows at a time.

#include "AppFixture.h"
#include "ModalHelper.h"
#include "ViewerFixture.h"

#include "app/MessageList.h"
#include "app/ProgramDialogs.h"
#include "processing/InternationalFormats.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTableView>

using namespace ViewerFixture;

// Tests the message list window and its TMessageListModel against the Messages table, inside a
// scene that AppTestBase sets up and tears down for each test. Rows are stored through addMessage
// with StoredMessage values, or in bulk by AddMany, which inserts rows directly and returns the
// numbers the database assigned. Window tests check the column titles, cell texts, the current
// row, "Errors Only" and the View button through the fake dialogs. Model tests open the model on
// its own, where opening holds only the last page; then CountRows counts every row, and reading
// numbers at every position checks the paging and the limit on pages held.
class TestMessageList : public AppTestBase {
    Q_OBJECT

    static int CurrentRow(QWidget &w) { return Child<QTableView>(w, "gridMessages")->currentIndex().row(); }

    // The current row is on screen: its cell lies within the grid's viewport.
    static bool CurrentRowInView(QWidget &w)
    {
        auto *grid = Child<QTableView>(w, "gridMessages");
        const QRect cell = grid->visualRect(grid->currentIndex());
        // The cell is narrowed to its first pixel column, so a row counts as on screen when its
        // left edge and full height lie in the viewport, even if the column is wider than the
        // view; an invalid rect, as for no current index, gives false.
        return cell.isValid() && grid->viewport()->rect().contains(cell.adjusted(0, 0, -cell.width() + 1, 0));
    }

    // n rows; every third one failed. Returns the numbers of the failed ones.
    QList<qint64> AddMany(int n, QList<qint64> *all = nullptr)
    {
        TDatabase &db = link->dm->HL7Database();
        QList<qint64> failed;
        // One transaction holds all the inserts, which keeps bulk stores such as the 3000 rows
        // below quick.
        db.StartTransaction();
        TQuery q(db);
        for (int i = 0; i < n; ++i) {
            // The table name is quoted by the database's dialect, and the SQL is set again before
            // each row's bind values.
            q.SetSQL(QStringLiteral("INSERT INTO %1 (\"Partner Code\", \"Patient Name\", \"Error\") VALUES (?, ?, ?)")
                         .arg(db.Dialect().QuoteTableName(QStringLiteral("Messages"))));
            q.AddBindValue(QStringLiteral("VIEW"));
            q.AddBindValue(QStringLiteral("Patient %1").arg(i));
            // Error is true when i is a multiple of 3, so rows 0, 3, 6 and on fail; for n = 200
            // that is 67 rows.
            q.AddBindValue(i % 3 == 0);
            q.ExecSQL();
            // The number the database assigned to the new row, which the model later reports
            // through NumberAt and CurrentNumber.
            const qint64 number = q.LastInsertId().toLongLong();
            if (all)
                *all << number;
            if (i % 3 == 0)
                failed << number;
        }
        db.Commit();
        return failed;
    }

private slots:
    void init() { SetUpScene(); }
    void cleanup() { TearDownScene(); }

    void columnsAndTexts()
    {
        // The clock's texts are the locale's; fixed here.
        TFormatSettings &fs = ProcessFormats().FormatSettings;
        // A local Restore struct puts the saved copy back in its destructor, so later tests get
        // the original AM and PM texts even when a QCOMPARE returns early.
        const TFormatSettings saved = fs;
        fs.TimeAMString = QStringLiteral("AM");
        fs.TimePMString = QStringLiteral("PM");
        struct Restore {
            TFormatSettings &fs;
            TFormatSettings saved;
            ~Restore() { fs = saved; }
        } restore{fs, saved};
        StoredMessage a;
        // 14:07 on the 12-hour clock is shown below as "2:07 PM"; the 00:05 of the next row shows
        // as "12:05 AM".
        a.transmitted = EncodeDateTime(2026, 3, 5, 14, 7, 0, 0);
        const qint64 first = addMessage(*link->dm, a);
        StoredMessage b;
        b.error = true;
        b.transmitted = EncodeDateTime(2026, 3, 6, 0, 5, 0, 0);
        addMessage(*link->dm, b);
        addMessage(*link->dm, StoredMessage{}); // no date at all

        TformMessageList w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Message List"));
        QVERIFY(!Child<QCheckBox>(w, "ckErrorsOnly")->isChecked());
        TMessageListModel &m = w.Model();
        QStringList titles;
        for (int c = 0; c < m.columnCount(); ++c)
            titles << m.headerData(c, Qt::Horizontal).toString();
        QCOMPARE(titles, (QStringList{"Number", "Direction", "Date Transmited", "Status", "Message", "Service Date",
                                      "Patient", "Error"}));
        QCOMPARE(m.rowCount(), 3);
        QCOMPARE(m.Text(0, 0), QString::number(first));
        QCOMPARE(m.Text(0, 1), QStringLiteral("Inbound"));
        QCOMPARE(m.Text(0, 2), QStringLiteral("03-05-2026 2:07 PM"));
        QCOMPARE(m.Text(1, 2), QStringLiteral("03-06-2026 12:05 AM"));
        // A row with no transmitted date gives an empty text.
        QCOMPARE(m.Text(2, 2), QString());
        QCOMPARE(m.Text(0, 6), QStringLiteral("Smith, John"));
        QCOMPARE(m.Text(0, 7), QString());
        QCOMPARE(m.Text(1, 7), QStringLiteral("Yes"));
        // Row 2, the last of the three, is current as soon as the window is built.
        QCOMPARE(CurrentRow(w), 2);
        w.show();
        Shot(w, QStringLiteral("messagelist"));
    }

    // Shown as the program shows it (the count arrives after the window is
    // up): the last row is current and on screen after every fill.
    void errorsOnlyKeepsTheLastRowCurrent()
    {
        QList<qint64> all;
        // More rows than a page: the rows before the last page are counted in afterwards.
        const QList<qint64> failed = AddMany(200, &all);
        // The 67 failed rows must exceed one page, so the errors-only fill also spans several
        // pages.
        QVERIFY(failed.size() > TMessageListModel::PageRows);
        TformMessageList w;
        auto *errorsOnly = Child<QCheckBox>(w, "ckErrorsOnly");
        QCOMPARE(w.CurrentNumber(), all.last());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Counted is polled until the full count is in; the events after it let the view take the
        // new row count and current row before the checks.
        QTRY_VERIFY(w.Model().Counted());
        QCoreApplication::processEvents();
        QCOMPARE(w.Model().rowCount(), 200);
        QCOMPARE(CurrentRow(w), 199);
        QCOMPARE(w.CurrentNumber(), all.last());
        QVERIFY(CurrentRowInView(w));
        errorsOnly->click();
        QTRY_VERIFY(w.Model().Counted());
        QCoreApplication::processEvents();
        QCOMPARE(w.Model().rowCount(), failed.size());
        // With errors only, the last of the 67 failed rows, row 66, becomes current.
        QCOMPARE(CurrentRow(w), failed.size() - 1);
        QCOMPARE(w.CurrentNumber(), failed.last());
        QVERIFY(CurrentRowInView(w));
        for (int r = 0; r < failed.size(); ++r)
            QCOMPARE(w.Model().Text(r, 7), QStringLiteral("Yes"));
        Shot(w, QStringLiteral("messagelist-errors"));
        errorsOnly->click();
        QTRY_VERIFY(w.Model().Counted());
        QCoreApplication::processEvents();
        QCOMPARE(w.Model().rowCount(), 200);
        QCOMPARE(w.CurrentNumber(), all.last());
        QVERIFY(CurrentRowInView(w));
    }

    void viewOpensTheCurrentRow()
    {
        TformMessageList empty;
        // With no rows, View opens nothing, so no dialog call is recorded.
        Child<QPushButton>(empty, "btnView")->click();
        QVERIFY(dialogs->calls.isEmpty());
        empty.show();
        Shot(empty, QStringLiteral("messagelist-empty"));

        QList<qint64> all;
        AddMany(5, &all);
        TformMessageList w;
        Child<QTableView>(w, "gridMessages")->setCurrentIndex(w.Model().index(1, 0));
        Child<QPushButton>(w, "btnView")->click();
        // Row 1 was made current, so View opens the document of all[1], the second number stored.
        QCOMPARE(dialogs->calls, QStringList{QStringLiteral("ShowDocumentView %1").arg(all[1])});
    }

    void pagesMatchTheTable_data()
    {
        QTest::addColumn<bool>("errorsOnly");
        QTest::newRow("all") << false;
        QTest::newRow("errors only") << true;
    }
    void pagesMatchTheTable()
    {
        QFETCH(bool, errorsOnly);
        QList<qint64> all;
        // 3000 rows, of which 1000 failed, so errors only reads many pages too.
        const QList<qint64> failed = AddMany(3000, &all);
        const QList<qint64> &expected = errorsOnly ? failed : all;
        TMessageListModel m(link->dm->HL7Database());
        m.Open(errorsOnly);
        // Opening reads the last page only.
        QCOMPARE(m.rowCount(), int(TMessageListModel::PageRows));
        QCOMPARE(m.PagesHeld(), 1);
        QCOMPARE(m.NumberAt(m.rowCount() - 1), expected.last());
        // Rows stored after the opening stay out of the count and move nothing.
        AddMany(7);
        m.CountRows();
        // The count is 3000 or 1000 as stored before opening; the 7 later rows are left out.
        QCOMPARE(m.rowCount(), expected.size());
        // From the end backwards, then jumps, then forwards: every way a page is found.
        for (int r = m.rowCount() - 1; r >= m.rowCount() - 200; --r)
            QCOMPARE(m.NumberAt(r), expected[r]);
        auto *rnd = QRandomGenerator::global();
        for (int i = 0; i < 300; ++i) {
            const int r = rnd->bounded(m.rowCount());
            QCOMPARE(m.NumberAt(r), expected[r]);
            // The patient text holds the i used when storing, which is the row's position in all.
            QCOMPARE(m.Text(r, 6), QStringLiteral("Patient %1").arg(all.indexOf(expected[r])));
        }
        for (int r = 0; r < m.rowCount(); ++r)
            QCOMPARE(m.NumberAt(r), expected[r]);
        // However many pages the reads above needed, no more than PagesKept stay held.
        QVERIFY(m.PagesHeld() <= TMessageListModel::PagesKept);
        // A position one past the last row gives 0.
        QCOMPARE(m.NumberAt(m.rowCount()), qint64(0));
    }

    void aFailedReadIsShownOnceAfterThePaint()
    {
        AddMany(200);
        TMessageListModel m(link->dm->HL7Database());
        m.Open(false);
        // Counting makes all 200 rows known while only the last page is held.
        m.CountRows();
        // Renaming the table makes the next page read fail.
        link->dm->HL7Database().ExecText(QStringLiteral("ALTER TABLE Messages RENAME TO MessagesGone"));
        QVERIFY(!m.data(m.index(0, 0)).isValid()); // a page not held yet
        QVERIFY(!m.data(m.index(1, 0)).isValid());
        QVERIFY(prompt->errors.isEmpty()); // never inside the paint
        QTRY_COMPARE(prompt->errors.size(), 1);
        QTest::qWait(20);
        // Both failed reads are told once, and only after control returns to the event loop; the
        // 20 ms wait shows no second report follows.
        QCOMPARE(prompt->errors.size(), 1);
        // The table gets its name back for the rest of the scene.
        link->dm->HL7Database().ExecText(QStringLiteral("ALTER TABLE MessagesGone RENAME TO Messages"));
    }

    void showMessageList()
    {
        AddMany(3);
        // The watch clicks Close on the modal window, so ShowMessageList returns; Seen then
        // confirms that a modal window was shown.
        const ModalWatch watch([](QWidget *modal) {
            modal->findChild<QPushButton *>(QStringLiteral("btnClose"))->click();
        });
        TProgramDialogs().ShowMessageList();
        QVERIFY(watch.Seen());
        QVERIFY(prompt->errors.isEmpty());
    }
};

QTEST_MAIN(TestMessageList)
#include "tst_messagelist.moc"
