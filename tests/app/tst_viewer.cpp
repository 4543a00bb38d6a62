// The message viewer: a stored message shown against its partner's
// definition, its warnings, failures, the search, the partner cursor and the
// grid layout that outlives the window.

#include "AppFixture.h"
#include "ModalHelper.h"
#include "ViewerFixture.h"

#include "app/FindDef.h"
#include "app/HL7MessageView.h"
#include "app/PassState.h"
#include "app/ProgramDialogs.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

using namespace ViewerFixture;

namespace {
// Answers the find dialog from a script and records what it was shown.
class ScriptedAsker : public IFindTextAsker {
public:
    // One scripted reply: accept false acts as Cancel; otherwise text and unknown are handed back
    // as the typed text and the tick.
    struct Answer {
        bool accept;
        QString text;
        bool unknown;
    };
    // Replies are used in order, one per ask; once they run out every ask is a Cancel.
    QList<Answer> answers;
    // The text each ask opened with, recorded before any reply, so a test can see what the viewer
    // filled in.
    QStringList shown;
    bool AskFindText(QString &text, bool &findUnknown) override
    {
        shown << text;
        if (answers.isEmpty())
            return false;
        const Answer a = answers.takeFirst();
        // A refused reply leaves text and findUnknown exactly as they came in.
        if (!a.accept)
            return false;
        text = a.text;
        findUnknown = a.unknown;
        return true;
    }
};

// A pass state that reports whatever running holds, so a test can pretend a pass is under way.
class FixedPass : public IPassState {
public:
    bool running = false;
    bool PassUnderWay() const override { return running; }
};
} // namespace

// Each test gets a fresh scene with partner VIEW and one stored message, whose number is kept in
// number; the viewer's kept settings are cleared as well, so layout and geometry from an earlier
// test do not leak in.
class TestViewer : public AppTestBase {
    Q_OBJECT

    qint64 number = 0;

    // Index of the current top-level line in lbSegments, or -1 when none is current.
    static int Selected(QWidget &w)
    {
        auto *list = Child<QTreeWidget>(w, "lbSegments");
        return list->currentItem() ? list->indexOfTopLevelItem(list->currentItem()) : -1;
    }
    // The three columns of line i; in the checks below column 0 is empty and columns 1 and 2 hold
    // the segment ID and its name.
    static QStringList Line(QWidget &w, int i)
    {
        QTreeWidgetItem *item = Child<QTreeWidget>(w, "lbSegments")->topLevelItem(i);
        return {item->text(0), item->text(1), item->text(2)};
    }

private slots:
    void init()
    {
        SetUpScene();
        // Cleared before any viewer is built, since a viewer reads its kept layout and size when
        // it is constructed, as layoutOutlivesTheWindow shows.
        QSettings(QStringLiteral("Tevix"), QStringLiteral("HL7 Message Viewer")).clear();
        addPartner(*link->dm, QStringLiteral("VIEW"), definitionBytes());
        number = addMessage(*link->dm, StoredMessage{});
    }
    void cleanup() { TearDownScene(); }

    void componentsCarryTheirNames()
    {
        TformDocumentView w;
        for (const char *name : {"lbSegments", "labTotalSegments", "gridElements", "edRawSegment", "labPos",
                                 "panelButtons", "btnFind", "btnViewWarnings", "labWarningCount", "btnValidateData",
                                 "btnClose"})
            QVERIFY2(w.findChild<QWidget *>(QLatin1String(name)), name);
        QCOMPARE(Child<QAction>(w, "actFind")->shortcut(), QKeySequence(QStringLiteral("Ctrl+F")));
        QCOMPARE(Child<QAction>(w, "actFindNext")->shortcut(), QKeySequence(Qt::Key_F3));
        // labPos starts at 1 because the caret position is shown counting from 1.
        QCOMPARE(Child<QLabel>(w, "labPos")->text(), QStringLiteral("1"));
        TformFind f;
        QCOMPARE(f.windowTitle(), QStringLiteral("Find Segment or Element"));
        for (const char *name : {"edFind", "SpeedButton1", "ckFindUnknownSegments", "btnFindOnly", "btnCancel"})
            QVERIFY2(f.findChild<QWidget *>(QLatin1String(name)), name);
    }

    void showsSegmentsAndElements()
    {
        TformDocumentView w;
        QVERIFY(w.LoadStoredMessage(number));
        // The stored name holds the extension (as older tools stored it): the
        // caption names the definition by its base name.
        QCOMPARE(w.windowTitle(), QStringLiteral("View HL7 Message - viewer v7"));
        // The default stored message has three segments: MSH, PID and ZZZ, the last absent from
        // the definition and listed as Unknown Segment.
        QCOMPARE(Child<QLabel>(w, "labTotalSegments")->text(), QStringLiteral("3"));
        QCOMPARE(Line(w, 0), (QStringList{QString(), QStringLiteral("MSH"), QStringLiteral("Message Header")}));
        QCOMPARE(Line(w, 1),
                 (QStringList{QString(), QStringLiteral("PID"), QStringLiteral("Patient IDentification")}));
        QCOMPARE(Line(w, 2), (QStringList{QString(), QStringLiteral("ZZZ"), QStringLiteral("Unknown Segment")}));
        // Loading makes the first line current and shows its raw text.
        QCOMPARE(Selected(w), 0);
        QVERIFY(Child<QLineEdit>(w, "edRawSegment")->text().startsWith(QStringLiteral("MSH|^~\\&|SENDAPP")));
        // No log: no label, no button.
        QVERIFY(Child<QLabel>(w, "labWarningCount")->isHidden());
        QVERIFY(!Child<QPushButton>(w, "btnViewWarnings")->isEnabled());
        Shot(w, QStringLiteral("viewer-msh"));

        // Arrow keys select like a click.
        auto *list = Child<QTreeWidget>(w, "lbSegments");
        list->setFocus();
        // keyClick goes through the list's own key handling, so the element grid and
        // Search.FLastSegIndex follow the current line just as they do for a click.
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(Selected(w), 1);
        QCOMPARE(w.Search.FLastSegIndex, 1);
        // The element grid's rows for the current segment; PID gives three, the first mapped to
        // Patient.Patient Code.
        const auto &rows = w.Elements().Rows();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].Seq, QStringLiteral("0"));
        QCOMPARE(rows[0].ID, QStringLiteral("PID-3"));
        QCOMPARE(rows[0].Name, QStringLiteral("Patient Account"));
        QCOMPARE(rows[0].DataSource, QStringLiteral("Patient.Patient Code"));
        QCOMPARE(rows[0].Value, QStringLiteral("PAT77"));
        QCOMPARE(rows[1].Value, QStringLiteral("Smith"));
        QCOMPARE(Child<QLineEdit>(w, "edRawSegment")->text(), QStringLiteral("PID|1||PAT77||Smith^John"));
        Shot(w, QStringLiteral("viewer-pid"));

        // The unknown segment still gets rows, named Unknown, with no sequence, HL7 value or data
        // source.
        QTest::keyClick(list, Qt::Key_Down);
        const auto &unknown = w.Elements().Rows();
        QVERIFY(!unknown.isEmpty());
        QCOMPARE(unknown[0].Name, QStringLiteral("Unknown"));
        QVERIFY(unknown[0].Seq.isEmpty() && unknown[0].HL7Value.isEmpty() && unknown[0].DataSource.isEmpty());

        // Constant and system sources show their name alone.
        list->setCurrentItem(list->topLevelItem(0));
        QCOMPARE(w.Elements().Rows()[0].DataSource, QStringLiteral("Constant"));
        QCOMPARE(w.Elements().Rows().last().DataSource, QStringLiteral("System"));

        // The caret position counts from 1.
        auto *raw = Child<QLineEdit>(w, "edRawSegment");
        // Caret position 4, counted from 0, is shown as 5.
        raw->setCursorPosition(4);
        QCOMPARE(Child<QLabel>(w, "labPos")->text(), QStringLiteral("5"));
    }

    void valuesAreCutToTheirFieldSize()
    {
        StoredMessage m;
        // PID-3 carries 100 X's; both Value and HL7Value come out cut to 60, the size of that
        // element's field.
        m.text = "MSH|^~\\&|SENDAPP|FAC|||20260101||ADT^A04|CTRL1|P|2.3\rPID|1||" + QByteArray(100, 'X') + "||Smith\r";
        TformDocumentView w;
        QVERIFY(w.LoadStoredMessage(addMessage(*link->dm, m)));
        Child<QTreeWidget>(w, "lbSegments")->setCurrentItem(Child<QTreeWidget>(w, "lbSegments")->topLevelItem(1));
        QCOMPARE(w.Elements().Rows()[0].Value, QString(60, QLatin1Char('X')));
        QCOMPARE(w.Elements().Rows()[0].HL7Value, QString(60, QLatin1Char('X')));
    }

    // CR LF, LF or mixed line ends all split the same way; a final line end adds no empty line,
    // but an empty line between others is kept.
    void warnings_data()
    {
        QTest::addColumn<QString>("log");
        QTest::addColumn<QStringList>("lines");
        const QStringList three{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")};
        QTest::newRow("CR LF") << QStringLiteral("one\r\ntwo\r\nthree\r\n") << three;
        QTest::newRow("LF, last unended") << QStringLiteral("one\ntwo\nthree") << three;
        QTest::newRow("mixed") << QStringLiteral("one\r\ntwo\nthree") << three;
        QTest::newRow("empty line kept") << QStringLiteral("one\r\n\r\nthree\r\n")
                                         << QStringList{QStringLiteral("one"), QString(), QStringLiteral("three")};
        // An empty log gives no warnings, so the label stays hidden and the button disabled.
        QTest::newRow("empty") << QString() << QStringList();
    }
    void warnings()
    {
        QFETCH(QString, log);
        QFETCH(QStringList, lines);
        StoredMessage m;
        m.log = log;
        TformDocumentView w;
        QVERIFY(w.LoadStoredMessage(addMessage(*link->dm, m)));
        QCOMPARE(w.FWarnings, lines);
        QCOMPARE(Child<QLabel>(w, "labWarningCount")->isHidden(), lines.isEmpty());
        QCOMPARE(Child<QPushButton>(w, "btnViewWarnings")->isEnabled(), !lines.isEmpty());
        if (lines.isEmpty())
            return;
        QCOMPARE(Child<QLabel>(w, "labWarningCount")->text(), QStringLiteral("There are Warnings"));
        Shot(w, QStringLiteral("viewer-warnings"));
        // The warnings open in the text viewer, unwrapped.
        QStringList seen;
        // The text viewer opens modal; the watch splits RichEdit1's plain text at LF and closes
        // the viewer so the click returns.
        const ModalWatch watch([&](QWidget *modal) {
            seen << modal->findChild<QTextEdit *>(QStringLiteral("RichEdit1"))->toPlainText().split(QLatin1Char('\n'));
            modal->close();
        });
        Child<QPushButton>(w, "btnViewWarnings")->click();
        QCOMPARE(seen, lines);
    }

    // Three ways ShowDocumentView fails before any window opens: no message 999, a partner code
    // with no row, and a partner row whose definition is empty.
    void failures_data()
    {
        QTest::addColumn<QString>("partner");
        QTest::addColumn<QByteArray>("definition");
        QTest::addColumn<QString>("error");
        QTest::newRow("message not found") << QString() << QByteArray() << QStringLiteral("Message 999 is not found.");
        QTest::newRow("partner not found") << QStringLiteral("NOPE") << QByteArray()
                                           << QStringLiteral("HL7 Partner \"NOPE\" not found.");
        QTest::newRow("no definition") << QStringLiteral("BARE") << QByteArray()
                                       << QStringLiteral("The message definition for Partner BARE is not set.");
    }
    void failures()
    {
        QFETCH(QString, partner);
        QFETCH(QByteArray, definition);
        QFETCH(QString, error);
        // No message is added for the first row, so 999 names a message that does not exist.
        qint64 n = 999;
        if (!partner.isEmpty()) {
            // NOPE is written on the message but never added as a partner.
            if (partner != QLatin1String("NOPE"))
                addPartner(*link->dm, partner, definition);
            StoredMessage m;
            m.partner = partner;
            n = addMessage(*link->dm, m);
        }
        const ModalWatch noWindow = ModalWatch::None();
        TProgramDialogs().ShowDocumentView(n);
        // Each failure gives exactly one error box with the quoted text.
        QCOMPARE(prompt->errors, QStringList{error});
    }

    // A definition that is plain text or cut after 40 bytes; the test only needs exactly one error
    // box with some text, whatever the engine says.
    void damagedDefinitionOrMessageShowsTheEngineText_data()
    {
        QTest::addColumn<QByteArray>("definition");
        QTest::newRow("garbage definition") << QByteArray("not a definition at all");
        QTest::newRow("cut definition") << definitionBytes().left(40);
    }
    void damagedDefinitionOrMessageShowsTheEngineText()
    {
        QFETCH(QByteArray, definition);
        addPartner(*link->dm, QStringLiteral("BAD"), definition);
        StoredMessage m;
        m.partner = QStringLiteral("BAD");
        const qint64 n = addMessage(*link->dm, m);
        const ModalWatch noWindow = ModalWatch::None();
        TProgramDialogs().ShowDocumentView(n);
        QCOMPARE(prompt->errors.size(), 1);
        QVERIFY(!prompt->errors[0].isEmpty());
    }

    void search_data()
    {
        // Steps: "find TEXT", "findu TEXT" (unknown segments ticked), "cancel",
        // "next", "click N". found: the selected line after each step.
        QTest::addColumn<QStringList>("steps");
        // selected is the current line after each step.
        QTest::addColumn<QList<int>>("selected");
        // boxes lists the warning texts, then the information texts, shown over the whole run.
        QTest::addColumn<QStringList>("boxes");
        // lastFind and lastIndex are Search.FLastFindValue and Search.FLastSegIndex after the last
        // step.
        QTest::addColumn<QString>("lastFind");
        QTest::addColumn<int>("lastIndex");

        // The search text is kept in upper case and matched regardless of case against the segment
        // names.
        QTest::newRow("segment name in mixed case")
            << QStringList{QStringLiteral("find identification")} << QList<int>{1} << QStringList()
            << QStringLiteral("IDENTIFICATION") << 1;
        // With the unknown tick, reaching ZZZ stops the search there with a warning, even without
        // a match.
        QTest::newRow("unknown segment stops the search")
            << QStringList{QStringLiteral("findu nowhere")} << QList<int>{2}
            << QStringList{QStringLiteral("Segment ZZZ is unknown")} << QStringLiteral("NOWHERE") << 2;
        // smith matches in PID before ZZZ is reached, so no warning is shown.
        QTest::newRow("a match before the unknown segment wins")
            << QStringList{QStringLiteral("findu smith")} << QList<int>{1} << QStringList() << QStringLiteral("SMITH")
            << 1;
        QTest::newRow("serialised text: the ID and the placeholder")
            << QStringList{QStringLiteral("find ZZZ"), QStringLiteral("click 0"), QStringLiteral("find element def")}
            << QList<int>{2, 0, 2} << QStringList() << QStringLiteral("ELEMENT DEF") << 2;
        // secretvalue finds nothing, and a fruitless search leaves FLastFindValue empty.
        QTest::newRow("serialised text: no field values")
            << QStringList{QStringLiteral("find secretvalue")} << QList<int>{0}
            << QStringList{QStringLiteral("No matches found.")} << QString() << 1;
        QTest::newRow("first segment only when the current is the last")
            << QStringList{QStringLiteral("find sendapp"), QStringLiteral("click 2"), QStringLiteral("find sendapp")}
            << QList<int>{0, 2, 0} << QStringList{QStringLiteral("No matches found.")} << QStringLiteral("SENDAPP") << 0;
        QTest::newRow("fruitless searches start one segment apart")
            << QStringList{QStringLiteral("find nomatch"), QStringLiteral("find nomatch")} << QList<int>{0, 0}
            << QStringList{QStringLiteral("No matches found."), QStringLiteral("No matches found.")} << QString() << 2;
        QTest::newRow("find next continues, then wraps once at the last")
            << QStringList{QStringLiteral("find e"), QStringLiteral("next"), QStringLiteral("next")}
            << QList<int>{1, 2, 0} << QStringList() << QStringLiteral("E") << 0;
        // The one fruitless step empties the remembered text, so a later next asks again, and the
        // script's pat77 answer ends up as FLastFindValue.
        QTest::newRow("find next after a fruitless search asks again")
            << QStringList{QStringLiteral("find a"), QStringLiteral("next"), QStringLiteral("next")}
            << QList<int>{1, 1, 1} << QStringList{QStringLiteral("No matches found.")} << QStringLiteral("PAT77") << 1;
        QTest::newRow("find next with nothing found asks")
            << QStringList{QStringLiteral("next")} << QList<int>{1} << QStringList() << QStringLiteral("PAT77") << 1;
        QTest::newRow("cancel keeps everything") << QStringList{QStringLiteral("find pid"), QStringLiteral("cancel")}
                                                 << QList<int>{1, 1} << QStringList() << QString() << 1;
        QTest::newRow("empty text finds nothing")
            << QStringList{QStringLiteral("find ")} << QList<int>{0} << QStringList{QStringLiteral("No matches found.")}
            << QString() << 1;
    }
    // Every step queues the asker's reply before triggering the action, so the viewer's ask pops
    // exactly that reply; the current line is recorded after each step.
    void search()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<int>, selected);
        QFETCH(QStringList, boxes);
        QFETCH(QString, lastFind);
        QFETCH(int, lastIndex);
        TformDocumentView w;
        ScriptedAsker asker;
        w.SetFindAsker(&asker);
        QVERIFY(w.LoadStoredMessage(number));
        auto *list = Child<QTreeWidget>(w, "lbSegments");
        QList<int> seen;
        for (const QString &step : steps) {
            // section splits at the first blank: "find element def" gives the verb find and the
            // argument element def.
            const QString verb = step.section(QLatin1Char(' '), 0, 0);
            const QString arg = step.section(QLatin1Char(' '), 1);
            if (verb == QLatin1String("click")) {
                list->setCurrentItem(list->topLevelItem(arg.toInt()));
            } else if (verb == QLatin1String("next")) {
                // next needs a reply only when there is no remembered text, since only then does
                // it ask like Find.
                if (w.Search.FLastFindValue.isEmpty())
                    asker.answers << ScriptedAsker::Answer{true, QStringLiteral("pat77"), false};
                Child<QAction>(w, "actFindNext")->trigger();
            } else if (verb == QLatin1String("cancel")) {
                asker.answers << ScriptedAsker::Answer{false, QString(), false};
                Child<QAction>(w, "actFind")->trigger();
            } else {
                asker.answers << ScriptedAsker::Answer{true, arg, verb == QLatin1String("findu")};
                Child<QAction>(w, "actFind")->trigger();
            }
            seen << Selected(w);
        }
        QCOMPARE(seen, selected);
        QCOMPARE(prompt->warnings + prompt->information, boxes);
        QCOMPARE(w.Search.FLastFindValue, lastFind);
        QCOMPARE(w.Search.FLastSegIndex, lastIndex);
    }

    // The dialog opens empty the first time and then with the last text in upper case; the second
    // trigger has no reply queued, so the asker cancels it.
    void findShowsTheRememberedTextInUpperCase()
    {
        TformDocumentView w;
        ScriptedAsker asker;
        w.SetFindAsker(&asker);
        QVERIFY(w.LoadStoredMessage(number));
        asker.answers << ScriptedAsker::Answer{true, QStringLiteral("identification"), false};
        Child<QAction>(w, "actFind")->trigger();
        Child<QAction>(w, "actFind")->trigger(); // cancelled
        QCOMPARE(asker.shown, (QStringList{QString(), QStringLiteral("IDENTIFICATION")}));
    }

    void findDialog()
    {
        // Find: the box's text and the tick come back.
        QString text = QStringLiteral("old");
        bool unknown = false;
        // The watch acts on the dialog AskFindText opens; Return accepts it, handing back the
        // box's text and the tick.
        const ModalWatch findWatch([](QWidget *modal) {
            auto *ed = modal->findChild<QLineEdit *>(QStringLiteral("edFind"));
            QCOMPARE(ed->text(), QStringLiteral("old"));
            QVERIFY(!modal->findChild<QCheckBox *>(QStringLiteral("ckFindUnknownSegments"))->isChecked());
            ed->setText(QStringLiteral("pid"));
            modal->findChild<QCheckBox *>(QStringLiteral("ckFindUnknownSegments"))->setChecked(true);
            Shot(*modal, QStringLiteral("viewer-find"));
            QTest::keyClick(ed, Qt::Key_Return);
        });
        QVERIFY(AskFindText(text, unknown));
        QCOMPARE(text, QStringLiteral("pid"));
        QVERIFY(unknown);

        // Esc cancels and changes nothing.
        unknown = false;
        const ModalWatch escapeWatch([](QWidget *modal) {
            modal->findChild<QLineEdit *>(QStringLiteral("edFind"))->setText(QStringLiteral("changed"));
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        QVERIFY(!AskFindText(text, unknown));
        QCOMPARE(text, QStringLiteral("pid"));
        QVERIFY(!unknown);

        // Find starts enabled on an empty box; it follows the text once it changes.
        TformFind f;
        auto *find = Child<QPushButton>(f, "btnFindOnly");
        // A new dialog's Find is enabled even though its box is empty; only after the text changes
        // does the button track it, so clearing with SpeedButton1 disables it.
        QVERIFY(find->isEnabled());
        Child<QLineEdit>(f, "edFind")->setText(QStringLiteral("x"));
        QVERIFY(find->isEnabled());
        Child<QToolButton>(f, "SpeedButton1")->click();
        QVERIFY(Child<QLineEdit>(f, "edFind")->text().isEmpty());
        QVERIFY(!find->isEnabled());
    }

    void partnerCursor_data()
    {
        QTest::addColumn<bool>("passRunning");
        QTest::newRow("no pass: on the viewed partner") << false;
        QTest::newRow("during a pass: left alone") << true;
    }
    // tblPartner is the data module's partner cursor; First lands it on AAA, away from the viewed
    // partner VIEW.
    void partnerCursor()
    {
        QFETCH(bool, passRunning);
        addPartner(*link->dm, QStringLiteral("AAA"), definitionBytes());
        link->dm->tblPartner.Refresh();
        link->dm->tblPartner.First();
        QCOMPARE(link->dm->tblPartner.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("AAA"));
        FixedPass pass;
        pass.running = passRunning;
        // Installs the fake pass state for the viewer to ask, and it is removed right after the
        // viewer closes so later tests see none.
        SetPassState(&pass);
        const ModalWatch watch([&](QWidget *modal) {
            // The viewer never moves the shared cursor while it is open.
            QCOMPARE(link->dm->tblPartner.FieldByName(QStringLiteral("Code")).AsString(), QStringLiteral("AAA"));
            modal->close();
        });
        TProgramDialogs().ShowDocumentView(number);
        SetPassState(nullptr);
        QVERIFY(watch.Seen());
        // After the viewer closes, the cursor is moved to the viewed partner VIEW only when no
        // pass is running; during a pass it stays on AAA.
        QCOMPARE(link->dm->tblPartner.FieldByName(QStringLiteral("Code")).AsString(),
                 passRunning ? QStringLiteral("AAA") : QStringLiteral("VIEW"));
    }

    void layoutOutlivesTheWindow()
    {
        {
            TformDocumentView w;
            QCOMPARE(w.CurrentLayout(), DefaultElementLayout());
            QHeaderView *header = Child<QTableView>(w, "gridElements")->horizontalHeader();
            // Value, logical section 4, moves to the front and is given a width of 32 through
            // GridColumnPixels; when the block ends the window is gone, and the next one built
            // reads the changed layout.
            header->moveSection(header->visualIndex(4), 0); // Value first
            header->resizeSection(4, GridColumnPixels(*header, 32));
        }
        // Expected: the default list with Value taken from index 4, its width set to 32, and put
        // first.
        QVector<TColumnLayout> expected = DefaultElementLayout();
        TColumnLayout value = expected.takeAt(4);
        value.Width = 32;
        expected.prepend(value);
        {
            TformDocumentView w;
            QCOMPARE(w.CurrentLayout(), expected);
            // The model's sixth column, the HL7 Value field, is titled EDI Value.
            QCOMPARE(w.Elements().headerData(5, Qt::Horizontal).toString(), QStringLiteral("EDI Value"));
        }
        // The window's size comes back once it has been shown.
        {
            TformDocumentView w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.resize(720, 430);
        }
        {
            TformDocumentView w;
            QCOMPARE(w.size(), QSize(720, 430));
        }
        // A damaged stored value gives the default list.
        QSettings(QStringLiteral("Tevix"), QStringLiteral("HL7 Message Viewer"))
            .setValue(QStringLiteral("HL7MessageView/Columns"), QStringLiteral("\x01garbage;;,,;;Nope,3,X"));
        // The damaged Columns value is thrown away whole, and the default list is used.
        TformDocumentView w;
        QCOMPARE(w.CurrentLayout(), DefaultElementLayout());
    }

    // The kept position and size come back as they were: a window closed and
    // reopened again and again stays where it was. Under a window manager the
    // window is framed and placed after it shows; loading the message (which
    // sets the window's flags) comes after the kept area is put back, as in
    // the program.
    void geometryRoundTrips()
    {
        QWidget owner; // the message list the viewer opens from
        owner.setGeometry(40, 40, 700, 500);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        // Set by hand only in round 0; rounds 1 and 2 must get it back from what the previous
        // viewer kept.
        const QRect placed(60, 70, 600, 400);
        for (int round = 0; round < 3; ++round) {
            TformDocumentView w(&owner);
            if (round == 0)
                w.setGeometry(placed);
            QVERIFY(w.LoadStoredMessage(number));
            QRect seen;
            // As the program shows it: modal, closed by the user.
            QTimer::singleShot(0, &w, [&] {
                QVERIFY(QTest::qWaitForWindowExposed(&w));
                // Waits up to 10 s for the window manager to frame and place the window before its
                // geometry is read.
                QTRY_COMPARE_WITH_TIMEOUT(w.geometry(), placed, 10000);
                seen = w.geometry();
                QTest::keyClick(&w, Qt::Key_Escape);
            });
            // Rejects after 30 s so exec returns even if the first timer stops before sending Esc.
            QTimer::singleShot(30000, &w, [&] { w.reject(); });
            w.exec();
            QCOMPARE(seen, placed);
        }
        // A kept area off the screen (a screen since removed) comes back on it.
        QSettings(QStringLiteral("Tevix"), QStringLiteral("HL7 Message Viewer"))
            .setValue(QStringLiteral("Documents/Geometry"), QRect(30000, 20000, 700, 450));
        TformDocumentView w;
        // A kept area off every screen is moved onto the primary screen's available area when the
        // viewer is built.
        QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(w.geometry()));
    }

    void storedLayout_data()
    {
        // Stored text holds entries split at ;; each as Field,Width,Title; a title may contain
        // commas, since only the first two commas split an entry.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("firstTitle");
        const QStringList all{QStringLiteral("Seq"), QStringLiteral("ID"), QStringLiteral("Name"),
                              QStringLiteral("Data Source"), QStringLiteral("Value"), QStringLiteral("HL7 Value")};
        QTest::newRow("nothing") << QString() << all << QStringLiteral("Seq");
        // Fields missing from the text are appended after the given ones, in default order.
        QTest::newRow("missing fields appended")
            << QStringLiteral("Value,10,The Value, with comma;;ID,4,Id")
            << QStringList{QStringLiteral("Value"), QStringLiteral("ID"), QStringLiteral("Seq"), QStringLiteral("Name"),
                           QStringLiteral("Data Source"), QStringLiteral("HL7 Value")}
            << QStringLiteral("The Value, with comma");
        // Dropped are Bogus, an unknown field, the width x, the zero width, and the repeat Name,13
        // after the good Name,12,N, which is kept, so the first title is N.
        QTest::newRow("unknown, repeated and bad widths dropped")
            << QStringLiteral("Bogus,5,B;;Name,x,N;;Name,0,N;;Name,12,N;;Name,13,Again") 
            << QStringList{QStringLiteral("Name"), QStringLiteral("Seq"), QStringLiteral("ID"),
                           QStringLiteral("Data Source"), QStringLiteral("Value"), QStringLiteral("HL7 Value")}
            << QStringLiteral("N");
    }
    void storedLayout()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, fields);
        QFETCH(QString, firstTitle);
        const QVector<TColumnLayout> layout = ParseElementLayout(stored);
        QStringList got;
        for (const auto &c : layout)
            got << c.Field;
        QCOMPARE(got, fields);
        QCOMPARE(layout[0].Title, firstTitle);
        // ElementLayoutText writes a list that ParseElementLayout reads back equal.
        QCOMPARE(ParseElementLayout(ElementLayoutText(layout)), layout);
    }

    void demoMessagesOpen()
    {
        // Each sample message is read against the sample definition under partner DEMO.
        QFile def(QStringLiteral(TEVIX_SAMPLE_DEFINITIONS_DIR) + QStringLiteral("/summit-rehab.hl7"));
        QVERIFY2(def.open(QIODevice::ReadOnly), qPrintable(def.fileName()));
        addPartner(*link->dm, QStringLiteral("DEMO"), def.readAll());
        const QDir messages(qEnvironmentVariable("TEVIX_SOURCE_DIR") + QStringLiteral("/samples/messages"));
        const QStringList files = messages.entryList({QStringLiteral("*.msg")}, QDir::Files, QDir::Name);
        // Exactly three sample .msg files, taken in name order.
        QCOMPARE(files.size(), 3);
        for (const QString &name : files) {
            QFile f(messages.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            StoredMessage m;
            m.partner = QStringLiteral("DEMO");
            m.text = f.readAll();
            TformDocumentView w;
            QVERIFY2(w.LoadStoredMessage(addMessage(*link->dm, m)), qPrintable(name));
            // The expected count is the number of non-empty lines split at CR or LF.
            const int segments = QString::fromLatin1(m.text).split(QRegularExpression(QStringLiteral("[\r\n]+")),
                                                                    Qt::SkipEmptyParts).size();
            QCOMPARE(Child<QLabel>(w, "labTotalSegments")->text(), QString::number(segments));
            QCOMPARE(Line(w, 0)[1], QStringLiteral("MSH"));
            QVERIFY(Line(w, 0)[2] != QLatin1String("Unknown Segment"));
            QVERIFY(!w.Elements().Rows().isEmpty());
            if (name == files.first())
                Shot(w, QStringLiteral("viewer-demo"));
        }
        // No box of any kind may have appeared for any sample.
        QVERIFY(prompt->all.isEmpty());
    }

    // An acknowledgement as the program writes it (MSH-9 holds the type
    // alone) is read against the definition's ACK message type.
    void ownAcknowledgementShowsItsSegments()
    {
        QFile def(QStringLiteral(TEVIX_SAMPLE_DEFINITIONS_DIR) + QStringLiteral("/summit-rehab.hl7"));
        QVERIFY2(def.open(QIODevice::ReadOnly), qPrintable(def.fileName()));
        const QByteArray definition = def.readAll();
        addPartner(*link->dm, QStringLiteral("DEMO"), definition);
        // Built the builder's way: the required segments of the ACK type,
        // their values set, written by the engine.
        THL7MessageList build;
        {
            QByteArray bytes = definition;
            QBuffer in(&bytes);
            in.open(QIODevice::ReadOnly);
            // The same definition bytes go into a separate message list that is used only to build
            // the ACK text.
            build.LoadDefFromStream(in);
        }
        const int ackIndex = build.FindMessageTypeByName(QStringLiteral("ACK"));
        QVERIFY(ackIndex >= 0);
        THL7MessageDef *ack = build.MessageDefList.Items(ackIndex);
        for (const char *id : {"MSH", "MSA"}) {
            THL7SegmentDef *segmentDef = nullptr;
            // When several defs share the ID the last one wins; MSH and MSA both have to be in the
            // ACK type.
            for (THL7SegmentDef *d : ack->SegmentDefList)
                if (d->SegmentID() == QLatin1String(id))
                    segmentDef = d;
            QVERIFY(segmentDef);
            THL7SegmentData *segment = build.AddSegmentUsingDef(ack, segmentDef);
            for (THL7ElementData *v : segment->ElementDataList)
                v->SetAsString(v->ElementDef->FieldName);
        }
        QByteArray text;
        {
            QBuffer out(&text);
            out.open(QIODevice::WriteOnly);
            build.SaveDataToStream(out);
        }
        // The written text must hold the type bare between separators, the form the viewer must
        // still map to the ACK type.
        QVERIFY2(text.contains("|ACK|"), text.constData());
        StoredMessage m;
        m.partner = QStringLiteral("DEMO");
        m.text = text;
        TformDocumentView w;
        QVERIFY(w.LoadStoredMessage(addMessage(*link->dm, m)));
        QCOMPARE(Child<QLabel>(w, "labTotalSegments")->text(), QStringLiteral("2"));
        QCOMPARE(Line(w, 0).mid(1), (QStringList{QStringLiteral("MSH"), QStringLiteral("Message Header")}));
        QCOMPARE(Line(w, 1).mid(1), (QStringList{QStringLiteral("MSA"), QStringLiteral("Message Acknowledgment")}));
        QVERIFY(!w.Elements().Rows().isEmpty());
        QCOMPARE(w.Elements().Rows()[0].ID, QStringLiteral("MSH-1"));
    }

    // A stored file that declares UTF-8 is shown as sent; its lead is no segment.
    void declaredUtf8IsShownAsSent()
    {
        StoredMessage m;
        m.text = "\xEF\xBB\xBF" + QByteArray(kMessage).replace("Smith^John", "M\xC3\xBCller^Jos\xC3\xA9");
        TformDocumentView w;
        QVERIFY(w.LoadStoredMessage(addMessage(*link->dm, m)));
        QCOMPARE(Child<QLabel>(w, "labTotalSegments")->text(), QStringLiteral("3"));
        QCOMPARE(Line(w, 0)[1], QStringLiteral("MSH"));
        Child<QTreeWidget>(w, "lbSegments")->setCurrentItem(Child<QTreeWidget>(w, "lbSegments")->topLevelItem(1));
        // The multi-byte name comes through whole, as typed in the message.
        QCOMPARE(w.Elements().Rows()[1].Value, QStringLiteral("Müller"));
        QCOMPARE(Child<QLineEdit>(w, "edRawSegment")->text(), QStringLiteral("PID|1||PAT77||Müller^José"));
    }

    void validateButtonToggles()
    {
        TformDocumentView w;
        auto *panel = Child<QWidget>(w, "panelButtons");
        // btnValidateData starts hidden, and each double click on panelButtons flips it.
        QVERIFY(Child<QPushButton>(w, "btnValidateData")->isHidden());
        QTest::mouseDClick(panel, Qt::LeftButton);
        QVERIFY(!Child<QPushButton>(w, "btnValidateData")->isHidden());
        QTest::mouseDClick(panel, Qt::LeftButton);
        QVERIFY(Child<QPushButton>(w, "btnValidateData")->isHidden());
    }
};

QTEST_MAIN(TestViewer)
#include "tst_viewer.moc"
