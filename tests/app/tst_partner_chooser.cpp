// The partner editor's "Select Database" against a throw-away practice server:
// the chooser lists its practice databases and the pick lands in "Data Name".

#include "AppFixture.h"
#include "FormsFixture.h"
#include "PracticeTestServer.h"
#include "RecordingPrompt.h"

#include "app/PartnerEntry.h"
#include "app/SelectDatabase.h"
#include "data/TevixDataServices.h"
#include "ui_PartnerEntry.h"

#include <QListWidget>
#include <QPushButton>

class TestPartnerChooser : public QObject {
    Q_OBJECT

private slots:
    void chooseIntoDataName()
    {
        // The practice server is one shared instance; the data service takes its session settings
        // before the two practice databases are made, and the chooser is expected to list them in
        // this order.
        PracticeTestServer &server = PracticeTestServer::Instance();
        TevixDataService().SetSessionSettings(server.SessionSettings());
        server.CreatePracticeDatabase(QStringLiteral("North Practice"));
        server.CreatePracticeDatabase(QStringLiteral("South Practice"));
        LinkFixture link;
        RecordingPrompt prompt;
        link.AddPartner(QStringLiteral("MID"), QStringLiteral("Middle"));
        // The partner services are copied whole so that ServerAddress, replaced here by a lambda
        // giving the practice server's host, can be put back at the restore below, ahead of the
        // comparisons.
        const TPartnerServices saved = PartnerServices();
        PartnerServices().ServerAddress = [&server] { return server.Host(); };

        QStringList shown;
        forms::ModalDriver driver([&](QWidget *w) {
            auto *dlg = qobject_cast<TformSelectDatabase *>(w);
            QVERIFY(dlg);
            auto *list = dlg->findChild<QListWidget *>();
            QVERIFY(list);
            for (int i = 0; i < list->count(); ++i)
                shown << list->item(i)->text();
            // Row 1 is the second entry, South Practice, which the last checks expect in Data
            // Name.
            list->setCurrentRow(1);
            dlg->findChild<QPushButton *>(QStringLiteral("btnSelect"))->click();
        });
        TformPartnerEntry form;
        QVERIFY(form.OpenPartnerRecord(QStringLiteral("MID")));
        form.show();
        // The click opens the chooser modally; the driver's callback fills shown and picks the
        // row, so both are set by the time the checks run.
        form.ui()->btnSelectDatabase->click();
        PartnerServices() = saved;
        QCOMPARE(prompt.errors, QStringList());
        QCOMPARE(shown, (QStringList{"North Practice", "South Practice"}));
        QCOMPARE(form.ui()->txDatabaseName->text(), QStringLiteral("South Practice"));
        form.ui()->actSave->trigger();
        QVERIFY(!form.isVisible());
        // After saving closes the form, the table is refreshed and searched by the key MID, so the
        // check reads the stored row rather than the editor's field.
        link.dm->tblPartner.Refresh();
        QVERIFY(link.dm->tblPartner.FindKey({QStringLiteral("MID")}));
        QCOMPARE(link.dm->tblPartner.FieldByName(QStringLiteral("Data Name")).AsString(), QStringLiteral("South Practice"));
    }
};

QTEST_MAIN(TestPartnerChooser)
#include "tst_partner_chooser.moc"
