// The first start of the program with the real dialogs: the welcome, the
// new-user editor, the settings, then the main window; nobody logged in, and
// the new user's row signed with their own login name.

#include "FormsFixture.h"
#include "RecordingPrompt.h"

#include "app/FormMain.h"
#include "app/InstallDialogs.h"
#include "app/Settings.h"
#include "app/Startup.h"
#include "app/UserEntry.h"
#include "app/Welcome.h"
#include "data/TevixDataServices.h"
#include "ui_Settings.h"
#include "ui_UserEntry.h"
#include "ui_Welcome.h"

#include <QTemporaryDir>
#include <QTest>

class TestFirstRun : public QObject {
    Q_OBJECT

private slots:
    void welcomeEditorSettingsMainWindow()
    {
        // A base folder of its own: a first run needs an empty link database.
        QTemporaryDir home;
        qputenv("TEVIX_LINK_HOME", (home.path() + QStringLiteral("/Tevix Link")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
        RecordingPrompt prompt;
        InstallFormDialogs();
        QStringList seen;
        forms::ModalDriver driver([&](QWidget *w) {
            seen << w->metaObject()->className();
            if (auto *welcome = qobject_cast<TformWelcome *>(w)) {
                welcome->ui()->RzButton1->click();
            } else if (auto *editor = qobject_cast<TformUserEntry *>(w)) {
                forms::SaveNewUser(*editor, QStringLiteral("Practice Manager"), QStringLiteral("manager"),
                                   QStringLiteral("manage42"));
            } else if (auto *settings = qobject_cast<TformSettings *>(w)) {
                // The new account is listed, and it alone: it cannot be deleted.
                QCOMPARE(settings->ui()->gridUser->model()->rowCount(), 1);
                QVERIFY(!settings->ui()->actDeleteUser->isEnabled());
                settings->ui()->btnClose->click();
            }
        });
        TStartup startup;
        startup.InstallFinder = [] {
            TdcTevixDataServices::SetServerFinder([](TdcTevixDataServices &, QString &name, QString &) {
                name = QStringLiteral("fake");
                return true;
            });
        };
        QCOMPARE(startup.Run({QStringLiteral("tevixlink")}), -1);
        QCOMPARE(seen, (QStringList{"TformWelcome", "TformUserEntry", "TformSettings"}));
        QCOMPARE(prompt.all, QStringList());
        TDataServicesHL7 &dm = *startup.LinkData();
        QVERIFY(!dm.IsLoggedIn());
        dm.tblUsers.Refresh();
        QVERIFY(dm.tblUsers.FindKey({QStringLiteral("manager")}));
        QCOMPARE(dm.tblUsers.FieldByName(QStringLiteral("User Code")).AsString(), QStringLiteral("manager"));
        // The settings were stored on the way out.
        QCOMPARE(dm.GetAppOptionString(QStringLiteral("Polling Interval")), QStringLiteral("60"));
        {
            TformMain window;
            window.show();
            QVERIFY(window.isVisible());
            // The main window's login and settings are the real dialogs now.
            QVERIFY(dynamic_cast<TFormDialogs *>(&AppDialogs()));
            QVERIFY(dm.LoginUser(QStringLiteral("manager"), QStringLiteral("manage42")));
        }
        SetAppDialogs(nullptr);
        TDataServicesHL7::SetFirstUserDialogs(nullptr);
        TdcTevixDataServices::SetServerFinder({});
        TdcTevixDataServices::FreeInstance();
    }
};

QTEST_MAIN(TestFirstRun)
#include "tst_users_firstrun.moc"
