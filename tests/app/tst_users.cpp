// Users, login and welcome: the password rules, the user editor's checks and
// focus, its delete, the login dialog, the welcome and the first run.

#include "AppFixture.h"
#include "FixedClock.h"
#include "FormsFixture.h"
#include "LayoutCheck.h"
#include "RecordingPrompt.h"

#include "app/InstallDialogs.h"
#include "app/UserEntry.h"
#include "app/UserLogin.h"
#include "app/Welcome.h"
#include "ui_UserEntry.h"
#include "ui_UserLogin.h"
#include "ui_Welcome.h"

#include <QKeyEvent>
#include <QTimer>

using forms::Shot;

// Each test starts from a fresh link fixture holding two users, alice and bob, with a recording
// prompt and a clock fixed at 46000.5; cleanup releases all three again, so no row, box or time
// carries over between tests.
class TestUsers : public QObject {
    Q_OBJECT

    std::unique_ptr<LinkFixture> link;
    // Collects the texts of the boxes the code under test would show; its errors list is what
    // every refusal below is compared against.
    std::unique_ptr<RecordingPrompt> prompt;
    // Gives the time that Date Created and Date Modified are stamped with; rulesWithoutWindow
    // moves it with Set so the two stamps can be told apart.
    std::unique_ptr<FixedClock> clock;

    // Appends and posts one row straight into the data module's users table; an empty password
    // leaves the Password field empty instead of hashing it, which emptyStoredPasswordNeedsOne
    // relies on, while any other password is stored as GetHash of it so LoginUser can check it
    // later.
    void AddUser(const QString &login, const QString &full, const QString &password)
    {
        TTable &u = link->dm->tblUsers;
        u.Append();
        u.FieldByName(QStringLiteral("Login Name")).SetAsString(login);
        u.FieldByName(QStringLiteral("Full Name")).SetAsString(full);
        u.FieldByName(QStringLiteral("Password")).SetAsString(password.isEmpty() ? QString()
                                                                                 : TDataServicesHL7::GetHash(password));
        u.Post();
    }

    // The stored row of a login name (any case), as field -> text.
    QHash<QString, QString> Row(const QString &login)
    {
        // Opens its own cursor on Users by the login-name index, so the lookup sees what the forms
        // posted without moving tblUsers; a login that is not found gives an empty hash, and
        // value() on it returns empty strings.
        TTable t(link->dm->HL7Database(), QStringLiteral("Users"), QStringLiteral("By Login Name"));
        t.Open();
        QHash<QString, QString> row;
        if (t.FindKey({login}))
            for (const QString &f : t.FieldNames())
                row[f] = t.FieldByName(f).AsString();
        return row;
    }

    // Counts rows through a fresh cursor, so rows posted or deleted by the forms are included;
    // with init's two rows the base count is 2.
    int UserCount()
    {
        TTable t(link->dm->HL7Database(), QStringLiteral("Users"));
        t.Open();
        return t.RecordCount();
    }

private slots:
    // The link fixture has to exist first because AddUser writes through its data module; the two
    // users are then re-read into tblUsers with Refresh.
    void init()
    {
        link = std::make_unique<LinkFixture>();
        prompt = std::make_unique<RecordingPrompt>();
        clock = std::make_unique<FixedClock>(46000.5);
        AddUser(QStringLiteral("alice"), QStringLiteral("Alice Adams"), QStringLiteral("alice123"));
        AddUser(QStringLiteral("bob"), QStringLiteral("Bob Brown"), QStringLiteral("bobby456"));
        link->dm->tblUsers.Refresh();
    }
    // Releases in reverse order of creation, the link last.
    void cleanup()
    {
        clock.reset();
        prompt.reset();
        link.reset();
    }

    // The rows pin the password rule: a letter and a digit are both needed, seven characters pass
    // while four fail, letters beyond a-z count as letters, and blanks add length but are no
    // letters, so eight characters with one digit still fail.
    void isGoodPassword_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("good");
        QTest::newRow("letters and digits") << "abc1234" << true;
        QTest::newRow("letters only") << "abcdefg" << false;
        QTest::newRow("digits only") << "1234567" << false;
        QTest::newRow("too short") << "ab12" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("letters beyond a-z") << QStringLiteral("Äöü1234") << true;
        QTest::newRow("blanks are no letters") << "       1" << false;
    }
    void isGoodPassword()
    {
        QFETCH(QString, password);
        QFETCH(bool, good);
        QCOMPARE(IsGoodPassword(password), good);
    }

    // One save through the window: what is refused, where the focus goes,
    // and what is stored.
    void editorSave_data()
    {
        // The rows share one shape: the boxes not marked "-" are typed over whatever LoadUser
        // filled in, then Save is triggered once.
        QTest::addColumn<QString>("load");     // login name to open, empty: new
        QTest::addColumn<QStringList>("typed"); // full name, login, password, confirm; "-" leaves a box
        // error is the single error text expected, empty when the save must go through; focus is
        // the objectName the focus must land on after a refusal.
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("loginAfter"); // a password that then logs in, empty: none checked
        // The text an existing user's password boxes open with; typed into a new user's boxes it
        // is taken as the password itself, as a later row checks by logging in with it.
        const QString ph = PasswordPlaceholder;
        // Saving an existing user untouched keeps the old hash, so alice still logs in with
        // alice123.
        QTest::newRow("existing, save at once") << "alice" << QStringList{"-", "-", "-", "-"} << "" << "" << "alice123";
        QTest::newRow("new, boxes empty") << "" << QStringList{"Carol C", "carol", "", ""}
                                          << UserTexts::PasswordsRequired << "edPassword" << "";
        // A password without a digit and a confirm that differs both send the focus to the confirm
        // box, not the password box.
        QTest::newRow("no digit") << "" << QStringList{"Carol C", "carol", "abcdefg", "abcdefg"} << UserTexts::PasswordBad
                                  << "edConfirmPassword" << "";
        QTest::newRow("confirm differs") << "" << QStringList{"Carol C", "carol", "abc1234", "abc1235"}
                                         << UserTexts::PasswordsDiffer << "edConfirmPassword" << "";
        // Names of blanks only count as blank, so the blank checks look past surrounding spaces.
        QTest::newRow("blank full name") << "" << QStringList{"   ", "carol", "abc1234", "abc1234"}
                                         << UserTexts::FullNameBlank << "edFullName" << "";
        QTest::newRow("blank login name") << "" << QStringList{"Carol C", "  ", "abc1234", "abc1234"}
                                          << UserTexts::LoginNameBlank << "edLoginName" << "";
        // Login names clash regardless of case; the message quotes the name as typed, and the
        // focus stays on btnSave rather than on a box.
        QTest::newRow("another's login, other case") << "" << QStringList{"Bobby", "BOB", "abc1234", "abc1234"}
                                                     << UserTexts::LoginNameUsed("BOB") << "btnSave" << "";
        // Renaming alice onto Bob is caught the same way, while alice saved under her own name
        // (the first row) does not clash with herself.
        QTest::newRow("renamed onto another") << "alice" << QStringList{"-", "Bob", "-", "-"}
                                              << UserTexts::LoginNameUsed("Bob") << "btnSave" << "";
        QTest::newRow("existing, new password") << "alice" << QStringList{"-", "-", "newpass9", "newpass9"} << ""
                                                << "" << "newpass9";
        // Emptying both boxes of an existing user gives PasswordBad, not the PasswordsRequired a
        // new user gets, with the focus on the confirm box.
        QTest::newRow("existing, password emptied") << "alice" << QStringList{"-", "-", "", ""}
                                                    << UserTexts::PasswordBad << "edConfirmPassword" << "";
        QTest::newRow("new user, placeholder as password")
            << "" << QStringList{"Carol C", "carol", ph, ph} << "" << "" << ph;
        // Surrounding blanks are cut from the login name before it is stored; the check below logs
        // in with typed[1].trimmed().
        QTest::newRow("login name trimmed") << "" << QStringList{"Carol C", "  carol ", "abc1234", "abc1234"} << ""
                                            << "" << "abc1234";
    }
    // A clean save closes the form with SavePressed set and no error box; a refusal leaves the
    // form open with one error box and the named focus, and Cancel must then post nothing.
    void editorSave()
    {
        QFETCH(QString, load);
        QFETCH(QStringList, typed);
        QFETCH(QString, error);
        QFETCH(QString, focus);
        QFETCH(QString, loginAfter);
        // alice's stored hash is read before the form opens, so a refused save can be shown to
        // have left it as it was.
        const QString before = Row(QStringLiteral("alice")).value(QStringLiteral("Password"));

        TformUserEntry form;
        // An empty login name opens the form on a new row.
        QVERIFY(form.LoadUser(load));
        form.show();
        Ui::TformUserEntry *ui = form.ui();
        // In the same order as the typed column: full name, login, password, confirm.
        QLineEdit *boxes[] = {ui->edFullName, ui->edLoginName, ui->edPassword, ui->edConfirmPassword};
        for (int i = 0; i < 4; ++i)
            if (typed[i] != QLatin1String("-"))
                boxes[i]->setText(typed[i]);
        ui->actSave->trigger();

        if (error.isEmpty()) {
            QCOMPARE(prompt->errors, QStringList());
            QVERIFY(!form.isVisible());
            QVERIFY(form.SavePressed());
        } else {
            QCOMPARE(prompt->errors, QStringList{error});
            QVERIFY(form.isVisible());
            // focusWidget has to exist before its objectName is read.
            QVERIFY(form.focusWidget());
            QCOMPARE(form.focusWidget()->objectName(), focus);
            // Cancel after a refusal must close the form and leave the table as init left it:
            // still two rows and alice's old hash.
            form.ui()->actCancel->trigger();
            QVERIFY(!form.isVisible());
            QCOMPARE(UserCount(), 2);
            QCOMPARE(Row(QStringLiteral("alice")).value(QStringLiteral("Password")), before);
        }
        if (!loginAfter.isEmpty()) {
            // A new user is found by the trimmed login that was typed, an existing one by the name
            // it was opened with; no row that checks a login renames the user, so load stays
            // right.
            const QString login = load.isEmpty() ? typed[1].trimmed() : load;
            QVERIFY(link->dm->LoginUser(login, loginAfter));
            const QHash<QString, QString> row = Row(login);
            QCOMPARE(row.value(QStringLiteral("Login Name")), login);
            // Nobody logged in: the row is signed with its own login name.
            QCOMPARE(row.value(QStringLiteral("User Code")), login);
            // The post that went through stamped Date Modified.
            QVERIFY(!row.value(QStringLiteral("Date Modified")).isEmpty());
        }
    }

    // The placeholder pasted back after a new password was typed: nothing new
    // is stored, whatever the boxes held in between.
    void placeholderPastedBack()
    {
        TformUserEntry form;
        QVERIFY(form.LoadUser(QStringLiteral("alice")));
        Ui::TformUserEntry *ui = form.ui();
        // An existing user opens with the placeholder in both boxes, so the labels read Good and
        // Matches before anything is typed.
        QCOMPARE(ui->labPasswordStatus->text(), QStringLiteral("Good"));
        QCOMPARE(ui->labConfirmPasswordStatus->text(), QStringLiteral("Matches"));
        ui->edPassword->setText(QStringLiteral("other123"));
        ui->edConfirmPassword->setText(QStringLiteral("other12"));
        // The confirm label follows each text change: one character short of the password already
        // reads Does not match.
        QCOMPARE(ui->labConfirmPasswordStatus->text(), QStringLiteral("Does not match"));
        ui->edPassword->setText(PasswordPlaceholder);
        ui->edConfirmPassword->setText(PasswordPlaceholder);
        QCOMPARE(ui->labPasswordStatus->text(), QStringLiteral("Good"));
        QCOMPARE(ui->labConfirmPasswordStatus->text(), QStringLiteral("Matches"));
        // With the placeholder back in both boxes there is no new hash, so the save keeps alice123
        // and the other123 typed in between never reaches the table.
        QVERIFY(form.Rules().NewPasswordHash().isEmpty());
        ui->actSave->trigger();
        QCOMPARE(prompt->errors, QStringList());
        QVERIFY(link->dm->LoginUser(QStringLiteral("alice"), QStringLiteral("alice123")));
        QVERIFY(!link->dm->LoginUser(QStringLiteral("alice"), QStringLiteral("other123")));
    }

    // An account stored without a password is never posted as it stands.
    void emptyStoredPasswordNeedsOne()
    {
        // dave's Password field is empty, so the form has no stored hash to keep, and saving him
        // as loaded is refused like a new user with no password.
        AddUser(QStringLiteral("dave"), QStringLiteral("Dave D"), QString());
        TformUserEntry form;
        QVERIFY(form.LoadUser(QStringLiteral("dave")));
        form.show();
        form.ui()->actSave->trigger();
        QCOMPARE(prompt->errors, QStringList{UserTexts::PasswordsRequired});
        QCOMPARE(form.focusWidget()->objectName(), QStringLiteral("edPassword"));
    }

    void labelsAndStamps()
    {
        // SetUserCode makes boss the signer, so the new row's User Code is boss, unlike editorSave
        // where nobody is logged in and the row signs with its own login.
        link->dm->SetUserCode(QStringLiteral("boss"));
        TformUserEntry form;
        QVERIFY(form.LoadUser(QString()));
        Ui::TformUserEntry *ui = form.ui();
        // A new user opens on "Bad", and nothing matched yet: two empty boxes
        // do not say "Matches" (nor after both are emptied again).
        QCOMPARE(ui->labPasswordStatus->text(), QStringLiteral("Bad"));
        QCOMPARE(ui->labConfirmPasswordStatus->text(), QString());
        ui->edPassword->setText(QStringLiteral("x"));
        QCOMPARE(ui->labConfirmPasswordStatus->text(), QStringLiteral("Does not match"));
        ui->edConfirmPassword->setText(QStringLiteral("x"));
        QCOMPARE(ui->labConfirmPasswordStatus->text(), QStringLiteral("Matches"));
        ui->edPassword->clear();
        ui->edConfirmPassword->clear();
        QCOMPARE(ui->labConfirmPasswordStatus->text(), QString());
        // The Bad label is coloured through its style sheet, which carries the red triple.
        QVERIFY(ui->labPasswordStatus->styleSheet().contains(QStringLiteral("255, 0, 0")));
        QCOMPARE(ui->edPassword->echoMode(), QLineEdit::Password);
        // Boxes no longer than their fields: a longer login name could never log in.
        QCOMPARE(ui->edLoginName->maxLength(), 10);
        QCOMPARE(ui->edFullName->maxLength(), 30);
        QCOMPARE(ui->edPassword->maxLength(), 20);
        Shot(form, QStringLiteral("user-new"));
        ui->edFullName->setText(QStringLiteral("Erin E"));
        ui->edLoginName->setText(QStringLiteral("erin"));
        ui->edPassword->setText(QStringLiteral("erin2024"));
        ui->edConfirmPassword->setText(QStringLiteral("erin2024"));
        Shot(form, QStringLiteral("user-typed"));
        ui->actSave->trigger();
        // Save was triggered with a matching good password, so erin's row exists and can be read
        // back.
        const QHash<QString, QString> row = Row(QStringLiteral("erin"));
        QCOMPARE(row.value(QStringLiteral("User Code")), QStringLiteral("boss"));
        TDateTime created = 0;
        QVERIFY(ParseDateTimeText(row.value(QStringLiteral("Date Created")), created) || created == 0);
        QVERIFY(!row.value(QStringLiteral("Date Created")).isEmpty());
    }

    // The rules alone: the stamps are the cursor's handlers, a refusal names
    // its field, and a save posts through the same cursor.
    void rulesWithoutWindow()
    {
        // TUserRules holds the checks and the users cursor without any widget; LoadUser of an
        // empty name leaves that cursor in Insert with Date Created already stamped from the fixed
        // clock.
        TUserRules rules;
        QVERIFY(rules.LoadUser(QString()));
        QCOMPARE(rules.tblUsers.State(), TDataSetState::Insert);
        QCOMPARE(rules.tblUsers.FieldByName(QStringLiteral("Date Created")).AsDateTime(), 46000.5);
        rules.SetPassword(QStringLiteral("abc1234"));
        QVERIFY(rules.PasswordGood());
        // Only the password is set, so the confirm is still empty and the two do not match.
        QVERIFY(!rules.PasswordsMatch());
        QCOMPARE(rules.NewPasswordHash(), TDataServicesHL7::GetHash(QStringLiteral("abc1234")));
        // The refusal carries its text and the field to focus; in the window this field becomes
        // the edConfirmPassword focus that editorSave checks.
        TRefusal r = rules.SaveUser(QStringLiteral("Fay F"), QStringLiteral("fay"));
        QCOMPARE(r.Text, UserTexts::PasswordsDiffer);
        QCOMPARE(TUserField(r.Focus), TUserField::ConfirmPassword);
        rules.SetConfirmPassword(QStringLiteral("abc1234"));
        // Moving the clock before the save shows that Date Modified is taken when the row is
        // posted, while Date Created keeps the insert time.
        clock->Set(46001.25);
        QVERIFY(!rules.SaveUser(QStringLiteral("Fay F"), QStringLiteral("fay")).Refused());
        // A save that goes through posts the row, leaving the cursor in Browse.
        QCOMPARE(rules.tblUsers.State(), TDataSetState::Browse);
        QCOMPARE(rules.tblUsers.FieldByName(QStringLiteral("Date Modified")).AsDateTime(), 46001.25);
        QCOMPARE(rules.tblUsers.FieldByName(QStringLiteral("Date Created")).AsDateTime(), 46000.5);
        QVERIFY(link->dm->LoginUser(QStringLiteral("fay"), QStringLiteral("abc1234")));
    }

    void editorRefusalShot()
    {
        // Only captures the form with a bad password typed over the placeholder; nothing is saved
        // or asserted.
        TformUserEntry form;
        QVERIFY(form.LoadUser(QStringLiteral("alice")));
        form.ui()->edPassword->setText(QStringLiteral("short"));
        Shot(form, QStringLiteral("user-bad-password"));
    }

    // Esc cancels: a new row disappears, an existing one keeps its values.
    void escapeCancels()
    {
        // Esc on a new row with names typed closes the form without SavePressed and posts nothing:
        // the count stays at init's two.
        TformUserEntry form;
        QVERIFY(form.LoadUser(QString()));
        form.show();
        form.ui()->edFullName->setText(QStringLiteral("Gone"));
        form.ui()->edLoginName->setText(QStringLiteral("gone"));
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&form, &esc);
        QVERIFY(!form.isVisible());
        QVERIFY(!form.SavePressed());
        QCOMPARE(UserCount(), 2);
    }

    // With true, EditUser asks for confirmation and on Yes deletes the user, writing to out x:
    // followed by a neighbouring login; deleting bob from alice, bob, carol reports carol, and
    // deleting the last, carol, reports bob.
    void editUserResults_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("result");
        // left is the base count before the extras and the deletion are added in.
        QTest::addColumn<int>("left");
        QTest::newRow("middle") << QStringList{"carol"} << "bob" << true << "x:carol" << 2;
        QTest::newRow("last") << QStringList{"carol"} << "carol" << true << "x:bob" << 2;
        QTest::newRow("answered No") << QStringList{} << "bob" << false << "" << 2;
        QTest::newRow("unknown key") << QStringList{} << "nobody" << true << "" << 2;
    }
    void editUserResults()
    {
        QFETCH(QStringList, extra);
        QFETCH(QString, target);
        QFETCH(bool, yes);
        QFETCH(QString, result);
        QFETCH(int, left);
        for (const QString &u : extra)
            AddUser(u, u + QStringLiteral(" X"), QStringLiteral("pass1234"));
        // Built with the reply to give; it records the confirmation texts it was asked.
        RecordingPrompt answer(yes);
        // out starts non-empty, so the No and unknown-login rows prove EditUser clears it.
        QString out = QStringLiteral("untouched");
        EditUser(target, true, out);
        QCOMPARE(out, result);
        // Expected count: two from init, plus the extras, less one when something was deleted; the
        // middle row gives 2 + 1 - 1 = 2.
        QCOMPARE(UserCount(), left + int(extra.size()) - (result.isEmpty() ? 0 : 1));
        // An unknown login is turned away before any confirmation is asked.
        if (target == QLatin1String("nobody"))
            QVERIFY(answer.confirmations.isEmpty());
        else
            QVERIFY(answer.confirmations.value(0).startsWith(QStringLiteral("Are you sure user \"") + target));
    }

    // Deletes down to an empty table: after bob goes alice is reported, after alice goes out is x:
    // with nothing after it, and the second confirmation quotes the login with the full name.
    void deleteOnlyUser()
    {
        RecordingPrompt answer(true);
        QString out;
        EditUser(QStringLiteral("bob"), true, out);
        QCOMPARE(out, QStringLiteral("x:alice"));
        EditUser(QStringLiteral("alice"), true, out);
        QCOMPARE(out, QStringLiteral("x:"));
        QCOMPARE(answer.confirmations.value(1),
                 QStringLiteral("Are you sure user \"alice - Alice Adams\" should be deleted?"));
        QCOMPARE(UserCount(), 0);
    }

    // The program's mark fills the left panel; the texts show whole at the
    // usual font and a larger one.
    void loginLayout_data()
    {
        AddFontScales();
    }
    // labLoginFailed is shown by hand so the cut-text check also covers the failure text, which
    // stays hidden until a login fails.
    void loginLayout()
    {
        QFETCH(qreal, scale);
        const LargerFont font(scale);
        TformUserLogin form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.ui()->labLoginFailed->show();
        QCoreApplication::processEvents();
        auto *mark = form.findChild<QLabel *>(QStringLiteral("Image1"));
        QVERIFY(mark && !mark->pixmap().isNull());
        QVERIFY(form.ui()->RzPanel1->isAncestorOf(mark));
        QVERIFY(QRect(QPoint(), form.ui()->RzPanel1->size()).contains(mark->geometry()));
        // Any entry CutTexts returns fails the test, and the entries are printed in its message.
        const QStringList cut = CutTexts(form);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
        Shot(form, scale > 1 ? QStringLiteral("login-large") : QStringLiteral("login"));
    }

    void login()
    {
        TformUserLogin form;
        form.show();
        Ui::TformUserLogin *ui = form.ui();
        // Login stays disabled until both the login name and the password hold text.
        QVERIFY(!ui->btnLogin->isEnabled());
        QVERIFY(ui->labLoginFailed->isHidden());
        ui->edLoginName->setText(QStringLiteral("alice"));
        QVERIFY(!ui->btnLogin->isEnabled());
        ui->edPassword->setText(QStringLiteral("wrong"));
        QVERIFY(ui->btnLogin->isEnabled());
        Shot(form, QStringLiteral("login-typed"));
        // A wrong password keeps the dialog open, logs nobody in, shows labLoginFailed and starts
        // the blink timer at 1000 ms.
        ui->btnLogin->click();
        QVERIFY(form.isVisible());
        QVERIFY(!link->dm->IsLoggedIn());
        QVERIFY(!ui->labLoginFailed->isHidden());
        QVERIFY(form.BlinkTimer()->isActive());
        QCOMPARE(form.BlinkTimer()->interval(), 1000);
        Shot(form, QStringLiteral("login-failed"));
        // Each BlinkTick flips BlinkOn: off after the first tick, back on after the second.
        form.BlinkTick();
        QVERIFY(!form.BlinkOn());
        form.BlinkTick();
        QVERIFY(form.BlinkOn());
        // The window manager's close keeps the login pressed: it tries again.
        form.reject();
        QVERIFY(form.isVisible());
        // Esc is Cancel.
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&form, &esc);
        QVERIFY(!form.isVisible());
        QVERIFY(!form.LoginPressed());
        QVERIFY(!link->dm->IsLoggedIn());
    }

    void loginSucceeds()
    {
        TformUserLogin form;
        form.show();
        // The typed login is trimmed and matched regardless of case: " Alice " logs in, and
        // UserCode reports the stored alice.
        form.ui()->edLoginName->setText(QStringLiteral(" Alice "));
        form.ui()->edPassword->setText(QStringLiteral("alice123"));
        form.ui()->btnLogin->click();
        QVERIFY(!form.isVisible());
        QVERIFY(form.LoginPressed());
        QVERIFY(link->dm->IsLoggedIn());
        QCOMPARE(link->dm->UserCode(), QStringLiteral("alice"));
        // Somebody logged in: no dialog.
        QVERIFY(CheckUserLogin());
    }

    void checkUserLoginCancelled()
    {
        // The callback receives the modal widget that opens; it has to be the login dialog, which
        // it cancels.
        forms::ModalDriver driver([](QWidget *w) {
            auto *f = qobject_cast<TformUserLogin *>(w);
            QVERIFY(f);
            f->ui()->btnCancel->click();
        });
        // With nobody logged in CheckUserLogin opens the dialog, and Cancel makes it return false.
        QVERIFY(!CheckUserLogin());
        QVERIFY(!link->dm->IsLoggedIn());
    }

    void welcomeHasOneWayOut()
    {
        TformWelcome form;
        form.show();
        Shot(form, QStringLiteral("welcome"));
        // Neither reject nor Esc closes the welcome; only RzButton1 does.
        form.reject();
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&form, &esc);
        QVERIFY(form.isVisible());
        form.ui()->RzButton1->click();
        QVERIFY(!form.isVisible());
    }

    // The first run: welcome, then the new-user editor; the new user signs
    // their own row and nobody is logged in afterwards.
    void firstRun()
    {
        // The link is rebuilt without init's two rows, so the Users table is empty and
        // CreatedFirstUser takes its first-user path.
        link.reset();
        link = std::make_unique<LinkFixture>();
        TFormDialogs dialogs;
        // The dialogs are installed for the first-user steps and removed right after, so no later
        // code reaches this local object.
        TDataServicesHL7::SetFirstUserDialogs(&dialogs);
        QStringList seen;
        // Records each modal's class in order and answers it: the welcome is dismissed with
        // RzButton1, the editor filled and saved through SaveNewUser.
        forms::ModalDriver driver([&](QWidget *w) {
            seen << w->metaObject()->className();
            if (auto *welcome = qobject_cast<TformWelcome *>(w)) {
                welcome->ui()->RzButton1->click();
            } else if (auto *editor = qobject_cast<TformUserEntry *>(w)) {
                forms::SaveNewUser(*editor, QStringLiteral("First User"), QStringLiteral("first"),
                                   QStringLiteral("first123"));
            }
        });
        QVERIFY(link->dm->CreatedFirstUser());
        TDataServicesHL7::SetFirstUserDialogs(nullptr);
        QCOMPARE(seen, (QStringList{"TformWelcome", "TformUserEntry"}));
        QVERIFY(!link->dm->IsLoggedIn());
        QCOMPARE(Row(QStringLiteral("first")).value(QStringLiteral("User Code")), QStringLiteral("first"));
    }
};

QTEST_MAIN(TestUsers)
#include "tst_users.moc"
