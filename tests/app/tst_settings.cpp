// The settings dialog: the options shown and stored (a damaged polling
// interval included), the autostart check box, the grids on the shared
// cursors, the editors' results, Delete User's enabling, and every way of
// closing storing the options.

#include "AppFixture.h"
#include "FormsFixture.h"
#include "RecordingPrompt.h"

#include "app/Autostart.h"
#include "app/Settings.h"
#include "app/TableGridModel.h"
#include "ui_Settings.h"

#include <QKeyEvent>
#include <QMenu>
#include <QTemporaryDir>

using forms::Shot;

// Each test slot runs against a fresh temporary config folder, link fixture and recording prompt,
// built by init and dropped by cleanup, so options, users and partners written by one test never
// reach the next.
class TestSettings : public QObject {
    Q_OBJECT

    std::unique_ptr<LinkFixture> link;
    // Collects the boxes the form would have shown, so tests compare its errors and all lists
    // instead of a box blocking the run.
    std::unique_ptr<RecordingPrompt> prompt;
    // XDG_CONFIG_HOME points at this folder, so autostartBox can check that the entry lies under
    // it and autostartUnwritable can plant a file inside it.
    std::unique_ptr<QTemporaryDir> config;

    // The full name is the login upper-cased and the password holds the hash of a fixed text, so
    // AddUser("bob") gives the row that the delete confirmation quotes as "bob - BOB".
    void AddUser(const QString &login)
    {
        TTable &u = link->dm->tblUsers;
        u.Append();
        u.FieldByName(QStringLiteral("Login Name")).SetAsString(login);
        u.FieldByName(QStringLiteral("Full Name")).SetAsString(login.toUpper());
        u.FieldByName(QStringLiteral("Password")).SetAsString(TDataServicesHL7::GetHash(QStringLiteral("pass1234")));
        u.Post();
    }

    // Boolean options come back as "T" or "F", which is how the tests compare them.
    QString Option(const QString &name) { return link->dm->GetAppOptionString(name); }
    // The grid and the editor results move this shared cursor, so its Code shows where they left
    // it.
    QString Code() { return link->dm->tblPartner.FieldByName(QStringLiteral("Code")).AsString(); }

    // The code shown on the grid's current row.
    static QString Current(QTableView *grid)
    {
        // Reads column 0 of the current row whatever column the index is in, so a double click on
        // column 1 still reports the code; with no current index it returns an empty string.
        return grid->currentIndex().isValid() ? grid->model()->index(grid->currentIndex().row(), 0).data().toString()
                                              : QString();
    }

private slots:
    // The config variable is set before the fixture and the forms exist, so the autostart folder
    // resolves inside the temporary one. Refresh and First put each form on ACME, and the tests
    // count rows 0, 1, 2 as ACME, MID, ZED.
    void init()
    {
        config = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", config->path().toLocal8Bit());
        link = std::make_unique<LinkFixture>();
        prompt = std::make_unique<RecordingPrompt>();
        AddUser(QStringLiteral("alice"));
        link->AddPartner(QStringLiteral("ACME"), QStringLiteral("Acme Billing"));
        link->AddPartner(QStringLiteral("MID"), QStringLiteral("Middle"));
        link->AddPartner(QStringLiteral("ZED"), QStringLiteral("Zed Rehab"));
        link->dm->tblPartner.Refresh();
        link->dm->tblPartner.First();
        link->dm->tblUsers.Refresh();
    }
    void cleanup()
    {
        prompt.reset();
        link.reset();
        config.reset();
    }

    // Each row gives the stored text, the value loaded into the spin box, the text saved back and
    // whether an error box appears. Only a non-number raises a box; missing, zero and negative
    // fall back to 60 silently. 9999999 is cut to 2147483, whose milliseconds (2147483000) still
    // fit below the int limit 2147483647.
    void pollingInterval_data()
    {
        QTest::addColumn<QString>("stored"); // "-" for no row
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("savedAs");
        QTest::addColumn<bool>("box");
        QTest::newRow("missing") << "-" << 60 << "60" << false;
        QTest::newRow("zero") << "0" << 60 << "60" << false;
        QTest::newRow("negative") << "-5" << 60 << "60" << false;
        QTest::newRow("not a number") << "abc" << 60 << "60" << true;
        QTest::newRow("beyond the timer") << "9999999" << 2147483 << "2147483" << false;
        QTest::newRow("blanks") << " 20 " << 20 << "20" << false;
    }
    void pollingInterval()
    {
        QFETCH(QString, stored);
        QFETCH(int, shown);
        QFETCH(QString, savedAs);
        QFETCH(bool, box);
        // For "-" no row is written, so LoadSettings meets a missing option rather than an empty
        // one.
        if (stored != QLatin1String("-"))
            link->dm->SetAppOptionString(QStringLiteral("Polling Interval"), stored);
        TformSettings form;
        form.SetupGrids();
        form.LoadSettings();
        QCOMPARE(form.ui()->edPollingTimer->value(), shown);
        if (box) {
            QCOMPARE(prompt->errors.size(), 1);
            QVERIFY(prompt->errors[0].contains(QStringLiteral("\"abc\"")));
            Shot(form, QStringLiteral("settings-general"));
        } else {
            QCOMPARE(prompt->errors, QStringList());
        }
        // Saving right after loading stores the repaired value, so opening and closing the dialog
        // rewrites a damaged entry.
        form.SaveSettings();
        QCOMPARE(Option(QStringLiteral("Polling Interval")), savedAs);
        // The load rules are not applied on save: a 0 in the box is stored as "0", though a stored
        // 0 loads as 60.
        form.ui()->edPollingTimer->setValue(0);
        form.SaveSettings();
        QCOMPARE(Option(QStringLiteral("Polling Interval")), QStringLiteral("0"));
    }

    // Auto Start, left untouched, is still "T" after saving, and Load With Windows, never stored,
    // is saved as "F" from its unchecked box.
    void optionsRoundTrip()
    {
        link->dm->SetAppOptionBoolean(QStringLiteral("Auto Start"), true);
        link->dm->SetAppOptionBoolean(QStringLiteral("No ACK"), true);
        TformSettings form;
        form.LoadSettings();
        Ui::TformSettings *ui = form.ui();
        QCOMPARE(ui->PageControl1->currentWidget(), ui->tsGeneral);
        QVERIFY(ui->ckStartProcessing->isChecked());
        QVERIFY(ui->ckNoACK->isChecked());
        QVERIFY(!ui->ckAllowEdit->isChecked());
        ui->ckNoACK->setChecked(false);
        ui->ckAllowEdit->setChecked(true);
        ui->ckDontVerifyCertificate->setChecked(true);
        form.SaveSettings();
        QCOMPARE(Option(QStringLiteral("No ACK")), QStringLiteral("F"));
        QCOMPARE(Option(QStringLiteral("Allow Data Edit")), QStringLiteral("T"));
        QCOMPARE(Option(QStringLiteral("No Verify Certificate")), QStringLiteral("T"));
        QCOMPARE(Option(QStringLiteral("Auto Start")), QStringLiteral("T"));
        QCOMPARE(Option(QStringLiteral("Load With Windows")), QStringLiteral("F"));
    }

    // Every way out of the dialog stores the options.
    void closingSaves_data()
    {
        // 0 clicks Close, 1 sends Esc to the dialog, 2 closes it as the window manager would.
        QTest::addColumn<int>("how");
        QTest::newRow("Close button") << 0;
        QTest::newRow("Esc") << 1;
        QTest::newRow("window manager's close") << 2;
    }
    void closingSaves()
    {
        QFETCH(int, how);
        // The driver gets the dialog once ShowSettings has opened it modally; ShowSettings returns
        // only after the dialog is left.
        forms::ModalDriver driver([how](QWidget *w) {
            auto *f = qobject_cast<TformSettings *>(w);
            QVERIFY(f);
            f->ui()->ckNoACK->setChecked(true);
            if (how == 0) {
                f->ui()->btnClose->click();
            } else if (how == 1) {
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(f, &esc);
            } else {
                f->close();
            }
        });
        ShowSettings();
        QCOMPARE(Option(QStringLiteral("No ACK")), QStringLiteral("T"));
        // Polling Interval was never stored in this test, yet "60" is there: closing saved the
        // default the form showed.
        QCOMPARE(Option(QStringLiteral("Polling Interval")), QStringLiteral("60"));
    }

    // A stored True rewrites the entry at each opening; a stored False
    // leaves an entry until the box goes on and off again.
    void autostartBox()
    {
        const QString path = AutostartEntryPath();
        QVERIFY(path.startsWith(config->path()));
        {
            TformSettings form;
            form.LoadSettings();
            QVERIFY(!QFile::exists(path));
            // Ticking the box writes the entry at once, before any SaveSettings.
            form.ui()->ckLoadWithWindows->setChecked(true);
            QVERIFY(QFile::exists(path));
            form.SaveSettings();
        }
        // The option stays True while the file is gone, the case the next form mends on load.
        QFile::remove(path);
        {
            TformSettings form;
            form.LoadSettings(); // stored True: written again
            QVERIFY(QFile::exists(path));
            form.ui()->ckLoadWithWindows->setChecked(false);
            QVERIFY(!QFile::exists(path));
            form.SaveSettings();
        }
        {
            // A hand-written entry left on disk while the stored option is False.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("[Desktop Entry]\n");
        }
        {
            TformSettings form;
            form.LoadSettings(); // stored False: an existing entry stays
            QVERIFY(QFile::exists(path));
        }
        QCOMPARE(prompt->all, QStringList());
    }

    // The autostart folder cannot be made: no box, the option still saved.
    void autostartUnwritable()
    {
        // A plain file named autostart sits where the folder must be made, so creating it fails.
        QFile blocker(config->path() + QStringLiteral("/autostart"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        TformSettings form;
        form.LoadSettings();
        form.ui()->ckLoadWithWindows->setChecked(true);
        form.SaveSettings();
        // The failure is silent and does not stop the option from being stored.
        QCOMPARE(prompt->all, QStringList());
        QCOMPARE(Option(QStringLiteral("Load With Windows")), QStringLiteral("T"));
    }

    void grids()
    {
        TformSettings form;
        form.SetupGrids();
        form.LoadSettings();
        Ui::TformSettings *ui = form.ui();
        QAbstractItemModel *m = ui->gridPartner->model();
        QCOMPARE(m->columnCount(), 3);
        QCOMPARE(m->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Practice Data"));
        QCOMPARE(ui->gridUser->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("User Name"));
        QCOMPARE(ui->gridPartner->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(ui->gridPartner->editTriggers(), QAbstractItemView::NoEditTriggers);
        const int ch = ui->gridPartner->fontMetrics().averageCharWidth();
        // The name column is at least 30 average characters of the grid's font wide.
        QVERIFY(ui->gridPartner->columnWidth(1) >= 30 * ch);
        // The grid shows the cursor's row; a row picked moves the cursor.
        QCOMPARE(Current(ui->gridPartner), QStringLiteral("ACME"));
        // Picking row 2 moves the shared partner cursor to ZED.
        ui->gridPartner->setCurrentIndex(m->index(2, 0));
        QCOMPARE(Code(), QStringLiteral("ZED"));
        QVERIFY(form.findChild<QMenu *>(QStringLiteral("PopupMenuPartner")));
        ui->PageControl1->setCurrentWidget(ui->tsPartner);
        Shot(form, QStringLiteral("settings-partners"));
        ui->PageControl1->setCurrentWidget(ui->tsUsers);
        Shot(form, QStringLiteral("settings-users"));
    }

    // The editors' results reposition the shared cursor and the grid.
    void partnerActions()
    {
        TformSettings form;
        QStringList calls;
        QString answer;
        // Stands in for the partner editor: an empty code means a new partner, del marks a delete,
        // and result gets whatever answer holds at the call. Deleting ZED and answering NEW really
        // change the table, so the form must refresh to see them.
        form.EditPartner = [&](const QString &code, bool del, QString &result) {
            calls << code + (del ? QStringLiteral(" delete") : QString());
            if (del && code == QLatin1String("ZED"))
                link->dm->HL7Database().ExecSQL(QStringLiteral("DELETE FROM HL7Partner WHERE Code = 'ZED'"));
            if (!del && code.isEmpty() && answer == QLatin1String("NEW"))
                link->AddPartner(QStringLiteral("NEW"), QStringLiteral("New One"));
            result = answer;
        };
        form.SetupGrids();
        form.LoadSettings();
        Ui::TformSettings *ui = form.ui();
        answer = QStringLiteral("NEW");
        // The result NEW puts both the cursor and the grid on the added row, and the grid grows to
        // four rows.
        ui->btnNewPartner->click();
        QCOMPARE(Code(), QStringLiteral("NEW"));
        QCOMPARE(Current(ui->gridPartner), QStringLiteral("NEW"));
        QCOMPARE(ui->gridPartner->model()->rowCount(), 4);

        // With NEW added the rows are ACME, MID, NEW, ZED, so row 3 is ZED, as the recorded "ZED
        // delete" confirms.
        ui->gridPartner->setCurrentIndex(ui->gridPartner->model()->index(3, 0));
        answer = QStringLiteral("x:NEW");
        // The editor removes ZED and returns "x:NEW"; the cursor ends on NEW and the grid is back
        // to three rows.
        ui->actDeletePartner->trigger();
        QCOMPARE(calls.last(), QStringLiteral("ZED delete"));
        QCOMPARE(Code(), QStringLiteral("NEW"));
        QCOMPARE(ui->gridPartner->model()->rowCount(), 3);

        answer = QString(); // No to the question: nothing moves
        ui->actDeletePartner->trigger();
        QCOMPARE(Code(), QStringLiteral("NEW"));

        ui->gridPartner->setCurrentIndex(ui->gridPartner->model()->index(0, 0));
        answer = QStringLiteral("ACME");
        // Emitting doubleClicked on column 1 of row 0 opens the editor for ACME, and the grid
        // stays there.
        emit ui->gridPartner->doubleClicked(ui->gridPartner->model()->index(0, 1));
        QCOMPARE(calls.last(), QStringLiteral("ACME"));
        QCOMPARE(Current(ui->gridPartner), QStringLiteral("ACME"));
    }

    void emptyPartnerList()
    {
        // Emptied before the form is built, so the grids start with no row.
        link->dm->HL7Database().ExecSQL(QStringLiteral("DELETE FROM HL7Partner"));
        link->dm->tblPartner.Refresh();
        TformSettings form;
        QStringList calls;
        form.EditPartner = [&](const QString &code, bool del, QString &result) {
            calls << code + (del ? QStringLiteral(" delete") : QStringLiteral(" edit"));
            result.clear();
        };
        form.SetupGrids();
        form.ui()->actDeletePartner->trigger(); // no row: nothing to delete
        form.ui()->actEditPartner->trigger();  // starts a new partner
        // Only the edit reached the editor, with an empty code, that is as a new partner.
        QCOMPARE(calls, QStringList{" edit"});
    }

    // The real editors: Delete User is off for the last account.
    void deleteUserEnabling()
    {
        // Answers yes to each confirmation and records its text; EditUser is not replaced, so the
        // form's own delete runs.
        RecordingPrompt yes(true);
        TformSettings form;
        form.SetupGrids();
        form.LoadSettings();
        Ui::TformSettings *ui = form.ui();
        QVERIFY(ui->actEditUser->isEnabled());
        QVERIFY(!ui->actDeleteUser->isEnabled());
        QVERIFY(!ui->btnDeleteUser->isEnabled());
        AddUser(QStringLiteral("bob"));
        link->dm->tblUsers.Refresh();
        // Called by hand after the refresh so the enabling reflects two accounts.
        form.ActionList1Update();
        QVERIFY(ui->actDeleteUser->isEnabled());
        QVERIFY(ui->btnDeleteUser->isEnabled());
        ui->gridUser->setCurrentIndex(ui->gridUser->model()->index(1, 0));
        QCOMPARE(link->dm->tblUsers.FieldByName(QStringLiteral("Login Name")).AsString(), QStringLiteral("bob"));
        // The confirmation names the account by login and full name; answered yes, bob is deleted.
        ui->btnDeleteUser->click();
        QCOMPARE(yes.confirmations, QStringList{"Are you sure user \"bob - BOB\" should be deleted?"});
        // The grid falls back to alice, and Delete User turns off again with one account left.
        QCOMPARE(Current(ui->gridUser), QStringLiteral("alice"));
        QVERIFY(!ui->actDeleteUser->isEnabled());
        QVERIFY(!ui->btnDeleteUser->isEnabled());
    }
};

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
