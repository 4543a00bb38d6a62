// The billing-message window, offscreen, on a real practice database: what it
// shows, what it reads when a build starts, and how it guards a running build.

#include "app/CreateMessage.h"
#include "../processing/builder_fixture.h"
#include "ModalHelper.h"
#include "RecordingPrompt.h"

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QHeaderView>
#include <QtTest>

using namespace BuilderFixture;

namespace {

// The window's parts, found by the names the program gives them.
struct Widgets {
    // Every widget is looked up at once, and find aborts the whole run with qFatal if any name is
    // missing.
    explicit Widgets(QWidget *form)
        : wwDBGrid1(find<QTableView>(form, "wwDBGrid1")), rbIncoming(find<QRadioButton>(form, "rbIncoming")),
          rbOutgoing(find<QRadioButton>(form, "rbOutgoing")),
          btnCreateMessage(find<QPushButton>(form, "btnCreateMessage")), btnClose(find<QPushButton>(form, "btnClose")),
          ProgressBar(find<QProgressBar>(form, "ProgressBar")), lblStatus(find<QLabel>(form, "lblStatus")),
          actCreateMessage(find<QAction>(form, "actCreateMessage")), actClose(find<QAction>(form, "actClose"))
    {
    }
    template <typename T>
    static T *find(QWidget *form, const char *name)
    {
        T *w = form->findChild<T *>(QString::fromLatin1(name));
        if (!w)
            qFatal("no %s in the window", name);
        return w;
    }
    QTableView *wwDBGrid1;
    QRadioButton *rbIncoming, *rbOutgoing;
    QPushButton *btnCreateMessage, *btnClose;
    QProgressBar *ProgressBar;
    QLabel *lblStatus;
    QAction *actCreateMessage, *actClose;
};

} // namespace

class TestCreateMessage : public QObject {
    Q_OBJECT

    Fixture fx;
    // Numbers of the two encounters added in init.
    qint64 first = 0, last = 0;

    // Stores partner "ABC" with the given definition. Returns null when OpenForPartner refuses,
    // and the caller checks for that.
    std::unique_ptr<TformCreateMessage> openForm(const THL7MessageList &def)
    {
        fx.addPartner("ABC", defBytes(def));
        auto form = std::make_unique<TformCreateMessage>();
        if (!form->OpenForPartner(fx.link->tblPartner))
            return nullptr;
        form->show();
        return form;
    }

    QString lastNameOf(const Fixture::MessageRow &row)
    {
        // PID field 5 of the stored text, which the tests compare with the encounter's "Last
        // Name".
        return fieldOf(segmentText(row.Message, "PID"), 5);
    }

private slots:
    void initTestCase()
    {
        QString why;
        // The server is started once for all the tests; why carries the reason when it cannot
        // start.
        QVERIFY2(Fixture::StartServer(why), qPrintable(why));
    }

    void init()
    {
        fx.setUp(QString::fromLatin1(QTest::currentTestFunction()));
        // The first encounter's charges of 95 show as "95.00" in column 5 of row 0.
        first = fx.addEncounter({{"Last Name", "First"}, {"Total Charges", 95.0}});
        last = fx.addEncounter({{"Last Name", "Last"}});
    }

    void cleanup() { fx.tearDown(); }

    void layoutAndBuild()
    {
        RecordingPrompt prompt;
        auto form = openForm(*walkDefinition());
        QVERIFY(form);
        Widgets ui(form.get());
        QCOMPARE(form->windowTitle(), QStringLiteral("Create HL7 Message"));
        QCOMPARE(form->Encounters().columnCount(), 11);
        QCOMPARE(form->Encounters().rowCount(), 2);
        QCOMPARE(form->Encounters().headerData(6, Qt::Horizontal).toString(), QStringLiteral("Date of Service"));
        QCOMPARE(form->Encounters().data(form->Encounters().index(0, 5)).toString(), QStringLiteral("95.00"));
        // By default the window selects the encounter added last and the outgoing direction.
        QCOMPARE(form->SelectedEncounter(), last);
        QVERIFY(ui.rbOutgoing->isChecked());
        QVERIFY(ui.ProgressBar->isHidden());

        QTest::mouseClick(ui.btnCreateMessage, Qt::LeftButton);
        auto rows = fx.messages();
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(lastNameOf(rows[0]), QStringLiteral("Last"));
        QCOMPARE(rows[0].Direction, QStringLiteral("Outgoing"));
        // The status line names the new message's Number.
        QVERIFY(ui.lblStatus->text().contains(QString::number(rows[0].Number)));
        QVERIFY(ui.ProgressBar->isHidden());

        // An incoming build of row 0 stores a message for "First" with status "Received".
        ui.wwDBGrid1->selectRow(0);
        ui.rbIncoming->setChecked(true);
        ui.actCreateMessage->trigger();
        rows = fx.messages();
        QCOMPARE(rows.size(), size_t(2));
        QCOMPARE(lastNameOf(rows[1]), QStringLiteral("First"));
        QCOMPARE(rows[1].Status, QStringLiteral("Received"));
        QVERIFY(prompt.all.isEmpty());
        QVERIFY(form->isVisible());
    }

    // The encounter and the direction are those of the moment "Create Message"
    // was pressed, whatever the user does while the build yields.
    void inputDuringBuild()
    {
        RecordingPrompt prompt;
        auto form = openForm(*walkDefinition());
        QVERIFY(form);
        Widgets ui(form.get());
        bool disabled = false, progressShown = false;
        // At step 2 the handler records that every input control is disabled and the progress bar
        // is shown. It then changes the row and direction and asks for a second build; the single
        // stored message must still reflect the original choices.
        connect(form.get(), &TformCreateMessage::BuildStepped, this, [&](int step) {
            if (step != 2)
                return;
            disabled = !ui.wwDBGrid1->isEnabled() && !ui.rbIncoming->isEnabled() && !ui.rbOutgoing->isEnabled()
                && !ui.actCreateMessage->isEnabled() && !ui.btnCreateMessage->isEnabled();
            progressShown = ui.ProgressBar->isVisible();
            ui.wwDBGrid1->selectRow(0);
            ui.rbIncoming->setChecked(true);
            form->actCreateMessageExecute(); // a second build: refused
        });
        ui.actCreateMessage->trigger();
        QVERIFY(disabled);
        QVERIFY(progressShown);
        const auto rows = fx.messages();
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(lastNameOf(rows[0]), QStringLiteral("Last"));
        QCOMPARE(rows[0].Direction, QStringLiteral("Outgoing"));
        QVERIFY(ui.wwDBGrid1->isEnabled() && ui.btnCreateMessage->isEnabled());
        QVERIFY(prompt.all.isEmpty());
    }

    // A close asked for during a build waits for it: the message is stored,
    // then the window closes and lets the practice connection go.
    void closeDuringBuild()
    {
        auto form = openForm(*walkDefinition());
        QVERIFY(form);
        bool stillOpen = false;
        // At step 3 the handler tries three ways of closing. stillOpen records that, in the middle
        // of the build, the window and the practice connection are both still open.
        connect(form.get(), &TformCreateMessage::BuildStepped, this, [&](int step) {
            if (step != 3)
                return;
            form->close();
            Widgets(form.get()).actClose->trigger();
            form->reject();
            stillOpen = form->isVisible() && TevixDataService().DataConnection().IsOpen();
        });
        Widgets(form.get()).actCreateMessage->trigger();
        QVERIFY(stillOpen);
        QCOMPARE(fx.messages().size(), size_t(1));
        // After the build returns, the deferred close has hidden the window and released the
        // connection.
        QVERIFY(!form->isVisible());
        QVERIFY(!TevixDataService().DataConnection().IsOpen());
    }

    void failureKeepsWindowUsable()
    {
        RecordingPrompt prompt;
        auto def = walkDefinition();
        // Gives one element the data field "Surname". The build then stores nothing and shows
        // exactly one error that names element "PV1-7.2" and that field.
        def->MessageDefList[0]->SegmentDefList[2]->ElementDefList[1]->FieldName = "Surname";
        auto form = openForm(*def);
        QVERIFY(form);
        Widgets ui(form.get());
        ui.btnCreateMessage->click();
        QVERIFY(fx.messages().empty());
        QCOMPARE(prompt.errors.size(), 1);
        QVERIFY2(prompt.errors[0].contains("\"PV1-7.2\"") && prompt.errors[0].contains("\"Surname\""),
                 qPrintable(prompt.errors[0]));
        QVERIFY(ui.ProgressBar->isHidden());
        QVERIFY(ui.btnCreateMessage->isEnabled() && ui.wwDBGrid1->isEnabled());
        QVERIFY(form->isVisible());
        ui.btnClose->click();
        QVERIFY(!form->isVisible());
        QVERIFY(!TevixDataService().DataConnection().IsOpen());
    }

    void noEncounters()
    {
        RecordingPrompt prompt;
        // With no encounters the grid is empty, and pressing Create Message stores nothing and
        // shows no prompt.
        fx.practice->ExecSQL("DELETE FROM encounter");
        auto form = openForm(*walkDefinition());
        QVERIFY(form);
        QCOMPARE(form->Encounters().rowCount(), 0);
        Widgets(form.get()).btnCreateMessage->click();
        QVERIFY(fx.messages().empty());
        QVERIFY(prompt.all.isEmpty());
    }

    void createPartnerMessage()
    {
        RecordingPrompt prompt;
        fx.addPartner("ABC", defBytes(*walkDefinition()));
        bool connected = false;
        // CreatePartnerMessage shows the window modally. While it is shown the practice connection
        // is open, and clicking Close ends the call with the connection closed.
        const ModalWatch watch([&](QWidget *modal) {
            auto *form = qobject_cast<TformCreateMessage *>(modal);
            QVERIFY(form);
            connected = TevixDataService().DataConnection().IsOpen();
            Widgets(form).btnClose->click();
        });
        CreatePartnerMessage(fx.link->tblPartner);
        QVERIFY(watch.Seen());
        QVERIFY(connected);
        QVERIFY(!TevixDataService().DataConnection().IsOpen());
        QVERIFY(prompt.all.isEmpty());

        // Without a definition there is no window at all.
        fx.link->tblPartner.Edit();
        fx.link->tblPartner.FieldByName("Message Definition").SetAsBytes(QByteArray());
        fx.link->tblPartner.Post();
        // With the definition cleared, no modal window may appear, and the only output is the
        // error prompt.
        const ModalWatch noWindow = ModalWatch::None();
        CreatePartnerMessage(fx.link->tblPartner);
        QCOMPARE(prompt.errors, QStringList{"The Message Definition has not been set for the HL7 Partner."});
    }
};

QTEST_MAIN(TestCreateMessage)
#include "tst_createmessage.moc"
