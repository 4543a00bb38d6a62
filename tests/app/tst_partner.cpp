// The partner editor: the save checks and their focus, the definition copied
// at save, the transport pages, the new row posted only by Save, the test
// transfer on the row as shown, the chooser, the browse and the delete.

#include "AppFixture.h"
#include "FormsFixture.h"
#include "LayoutCheck.h"
#include "RecordingPrompt.h"

#include "app/FileDialogs.h"
#include "app/PartnerEntry.h"
#include "app/TransferWindow.h"
#include "core/TevixPaths.h"
#include "engine/HL7Message.h"
#include "transfer/TransferHL7Message.h"
#include "ui_PartnerEntry.h"

#include <QBuffer>
#include <QComboBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QScopeGuard>
#include <QTemporaryDir>

using forms::Shot;

namespace {
// Builds definition bytes by saving a THL7MessageList that has only its DefinitionName set.
// initTestCase writes these bytes to the definition files, and the tests compare stored "Message
// Definition" values against a fresh call for the same name, so the output for a given name is
// expected to repeat.
QByteArray validDefinition(const QString &name)
{
    THL7MessageList doc;
    doc.DefinitionName = name;
    QByteArray out;
    QBuffer buffer(&out);
    // QBuffer writes through to the QByteArray it was given, so whatever SaveDefToStream writes
    // ends up in out once the buffer is open for writing.
    buffer.open(QIODevice::WriteOnly);
    doc.SaveDefToStream(buffer);
    return out;
}

// Writes the given bytes to the file at path. QVERIFY inside this helper records a failed open and
// returns from the helper only; the calling test keeps running.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // Truncate makes each run replace what an earlier run left in the definitions folder.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Registers itself as the folder dialog provider for as long as it lives and clears the
// registration when destroyed, so it must outlive every dialog the test triggers. Each folder
// request is logged as "title @ start" and returns answer; the browse test shows that an empty
// answer leaves the box unchanged.
class FakeFolders : public IFileDialogs {
public:
    FakeFolders() { SetFileDialogs(this); }
    ~FakeFolders() override { SetFileDialogs(nullptr); }
    QString ChooseFolder(QWidget *, const QString &title, const QString &start) override
    {
        asked << title + QStringLiteral(" @ ") + start;
        return answer;
    }
    // Answers every save-file request with an empty string.
    QString ChooseSaveFile(QWidget *, const QString &, const QString &, const QString &, const QString &) override
    {
        return QString();
    }
    QString answer;
    QStringList asked;
};
} // namespace

class TestPartner : public QObject {
    Q_OBJECT

    std::unique_ptr<LinkFixture> link;
    // Recreated in init for each test; errors collects the text of every error box the code under
    // test shows.
    std::unique_ptr<RecordingPrompt> prompt;
    // The partner services as they were before any test ran, copied once in initTestCase. cleanup
    // assigns them back so that one test's substituted Transfer or SelectDatabase cannot leak into
    // the next, and tests that need the real transfer job take saved.Transfer.
    TPartnerServices saved;
    // One line per call of the fake Transfer installed in init, as "Name|FTP URL|FTP
    // Password|no-progress|testMode|state", with the two flags written as 1 or 0.
    QStringList transferSeen;

    // Appends and posts a partner whose FTP settings are the same whatever the mode. The folders
    // come from the code: "MID" gives "/in/MID" and "/out/MID". The definition bytes are the
    // literal "stored", so a test can tell a kept definition from one loaded from a file.
    void AddPartner(const QString &code, const QString &name, const QString &mode = QStringLiteral("Folder"))
    {
        TTable &p = link->dm->tblPartner;
        p.Append();
        p.FieldByName(QStringLiteral("Code")).SetAsString(code);
        p.FieldByName(QStringLiteral("Name")).SetAsString(name);
        p.FieldByName(QStringLiteral("Transport Mode")).SetAsString(mode);
        p.FieldByName(QStringLiteral("Use TLS")).SetAsString(QStringLiteral("Explicit"));
        p.FieldByName(QStringLiteral("FTP URL")).SetAsString(QStringLiteral("ftp.example.test"));
        p.FieldByName(QStringLiteral("FTP Port")).SetAsString(QStringLiteral("2121"));
        p.FieldByName(QStringLiteral("FTP Inbound Folder")).SetAsString(QStringLiteral("/in/") + code);
        p.FieldByName(QStringLiteral("FTP Outbound Folder")).SetAsString(QStringLiteral("/out/") + code);
        p.FieldByName(QStringLiteral("Message Definition")).SetAsBytes(QByteArrayLiteral("stored"));
        p.Post();
    }

    // Reads a partner through its own table on the "By Code" index, so it sees what was posted
    // rather than the editor's pending row. The bytes of "Message Definition" are returned as hex
    // so they compare as text. An unknown code gives an empty hash, so every value() then reads as
    // empty.
    QHash<QString, QString> Row(const QString &code)
    {
        TTable t(link->dm->HL7Database(), QStringLiteral("HL7Partner"), QStringLiteral("By Code"));
        t.Open();
        QHash<QString, QString> row;
        if (t.FindKey({code}))
            for (const QString &f : t.FieldNames())
                row[f] = f == QLatin1String("Message Definition") ? QString::fromLatin1(t.FieldByName(f).AsBytes().toHex())
                                                                  : t.FieldByName(f).AsString();
        return row;
    }

    // The transfer log of the newest activity-log entry.
    QString TransmitLog()
    {
        // Ordering on the "By Date Created" index and moving to Last yields the most recently
        // created entry.
        TTable t(link->dm->HL7Database(), QStringLiteral("ActivityLog"), QStringLiteral("By Date Created"));
        t.Open();
        t.Last();
        return t.FieldByName(QStringLiteral("Transmit Log")).AsString();
    }

    // Stores texts in a partner's row as another program would.
    bool Store(const QString &code, const QList<std::pair<QString, QString>> &values)
    {
        // Edits through the shared tblPartner rather than through the editor. It returns false
        // when the code is absent, and callers wrap the call in QVERIFY.
        TTable &p = link->dm->tblPartner;
        if (!p.FindKey({code}))
            return false;
        p.Edit();
        for (const auto &[field, value] : values)
            p.FieldByName(field).SetAsString(value);
        p.Post();
        return true;
    }

    // Counts the stored rows through a separate table. It is three after init, so a count of 3
    // after a cancel or a test transfer shows that nothing was posted.
    int PartnerCount()
    {
        TTable t(link->dm->HL7Database(), QStringLiteral("HL7Partner"));
        t.Open();
        return t.RecordCount();
    }

private slots:
    // Rebuilds the definitions folder once for the whole run. It holds two valid definitions whose
    // extensions differ in case, one .hl7 file that cannot be loaded, and one file with another
    // extension.
    void initTestCase()
    {
        saved = PartnerServices();
        const QString defs = DefinitionsFolder();
        QDir(defs).removeRecursively();
        QVERIFY(QDir().mkpath(defs));
        writeFile(defs + QStringLiteral("/beta.HL7"), validDefinition(QStringLiteral("Beta")));
        writeFile(defs + QStringLiteral("/Alpha.hl7"), validDefinition(QStringLiteral("Alpha")));
        writeFile(defs + QStringLiteral("/Broken.hl7"), QByteArrayLiteral("this is not a definition at all......"));
        writeFile(defs + QStringLiteral("/notes.txt"), QByteArrayLiteral("x"));
    }
    // Each test gets a new fixture, so the partners and logs of one test never carry into the
    // next. The user code "boss" is what saveNew expects in a new row's "User Code" column.
    void init()
    {
        link = std::make_unique<LinkFixture>();
        prompt = std::make_unique<RecordingPrompt>();
        link->dm->SetUserCode(QStringLiteral("boss"));
        // Acme is the only partner in FTP mode; MID and ZED use Folder mode and are the ones the
        // deletion tests remove.
        AddPartner(QStringLiteral("Acme"), QStringLiteral("Acme Billing"), QStringLiteral("FTP"));
        AddPartner(QStringLiteral("MID"), QStringLiteral("Middle"));
        AddPartner(QStringLiteral("ZED"), QStringLiteral("Zed Rehab"));
        transferSeen.clear();
        PartnerServices().Transfer = [this](TTable &t, ITransferProgress *progress, bool testMode) {
            transferSeen << QStringLiteral("%1|%2|%3|%4|%5|%6")
                                .arg(t.FieldByName(QStringLiteral("Name")).AsString(),
                                     t.FieldByName(QStringLiteral("FTP URL")).AsString(),
                                     t.FieldByName(QStringLiteral("FTP Password")).AsString())
                                .arg(progress == nullptr)
                                .arg(testMode)
                                .arg(int(t.State()));
            return true;
        };
        PartnerServices().ServerAddress = [] { return QStringLiteral("127.0.0.1"); };
    }
    void cleanup()
    {
        // The services are restored first, then the prompt and the fixture are released, so the
        // next init starts from the original services.
        PartnerServices() = saved;
        prompt.reset();
        link.reset();
    }

    void definitionNames()
    {
        // The names come back without extensions, in case-insensitive order. "beta.HL7" shows that
        // the extension is matched regardless of case, notes.txt is left out, and Broken is listed
        // even though it cannot be loaded. A folder that does not exist gives an empty list rather
        // than a failure.
        QCOMPARE(DefinitionNames(DefinitionsFolder()), (QStringList{"Alpha", "beta", "Broken"}));
        QCOMPARE(DefinitionNames(DefinitionsFolder() + QStringLiteral("/missing")), QStringList());
    }

    // A new partner through the window: each refusal, its focus, and that
    // nothing was stored.
    void saveNew_data()
    {
        // Each row gives the typed code, the transport mode, the text put in both port boxes, an
        // optional definition name to choose, the expected error prefix and the object name of the
        // widget expected to hold focus after a refusal.
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("definition");
        QTest::addColumn<QString>("error"); // a prefix of the one error box, empty: saved
        QTest::addColumn<QString>("focus");
        QTest::newRow("blank code") << "" << "FTP" << "" << "" << PartnerTexts::CodeBlank << "edCode";
        QTest::newRow("blank-only code") << "   " << "FTP" << "" << "" << PartnerTexts::CodeBlank << "edCode";
        QTest::newRow("dot") << "." << "FTP" << "" << "" << PartnerTexts::CodeUnusable << "edCode";
        QTest::newRow("dot dot") << ".." << "FTP" << "" << "" << PartnerTexts::CodeUnusable << "edCode";
        QTest::newRow("slash") << "A/B" << "FTP" << "" << "" << PartnerTexts::CodeUnusable << "edCode";
        QTest::newRow("backslash") << "A\\B" << "FTP" << "" << "" << PartnerTexts::CodeUnusable << "edCode";
        QTest::newRow("control") << "A\tB" << "FTP" << "" << "" << PartnerTexts::CodeUnusable << "edCode";
        // The typed "acme" collides with the stored "Acme", and the message names "ACME", so codes
        // are compared without regard to case. Focus then goes to the Save button, not to the code
        // box.
        QTest::newRow("another's code, other case") << "acme" << "FTP" << "" << "" << PartnerTexts::CodeUsed("ACME")
                                                    << "btnSave";
        // An empty port is accepted and stored empty, and blanks around a port are trimmed before
        // it is stored: " 21 " is saved as "21".
        QTest::newRow("port empty") << "NEW" << "FTP" << "" << "" << "" << "";
        QTest::newRow("port blanks trimmed") << "NEW" << "FTP" << " 21 " << "" << "" << "";
        // 0 and 65536 are both refused, so an accepted port lies in 1..65535. A leading "+" is
        // refused as well, even though "+21" would otherwise read as 21.
        QTest::newRow("port 0") << "NEW" << "FTP" << "0" << "" << PartnerTexts::PortBad << "edFTPPort";
        QTest::newRow("port 65536") << "NEW" << "FTP" << "65536" << "" << PartnerTexts::PortBad << "edFTPPort";
        QTest::newRow("port abc") << "NEW" << "FTP" << "abc" << "" << PartnerTexts::PortBad << "edFTPPort";
        QTest::newRow("port sign") << "NEW" << "FTP" << "+21" << "" << PartnerTexts::PortBad << "edFTPPort";
        // In SFTP mode the refusal puts focus on the SFTP port box rather than the FTP one.
        QTest::newRow("sftp port 0") << "NEW" << "SFTP" << "0" << "" << PartnerTexts::PortBad << "edSFTPPort";
        // In Folder mode the port is not checked at all: "abc" is saved and stored as typed.
        QTest::newRow("folder ignores port") << "NEW" << "Folder" << "abc" << "" << "" << "";
        QTest::newRow("definition loaded") << "NEW" << "FTP" << "" << "Alpha" << "" << "";
        // The error text names the full path, built from the definitions folder, the chosen name
        // and ".hl7". Only this prefix is compared, because the reason after it comes from the
        // loader.
        QTest::newRow("damaged definition") << "NEW" << "FTP" << "" << "Broken"
                                            << "The definition file \"" + DefinitionsFolder() + "/Broken.hl7\" cannot be loaded: "
                                            << "btnSave";
    }
    void saveNew()
    {
        QFETCH(QString, code);
        QFETCH(QString, mode);
        QFETCH(QString, port);
        QFETCH(QString, definition);
        QFETCH(QString, error);
        QFETCH(QString, focus);
        TformPartnerEntry form;
        // An empty code opens the editor on a new, unposted record.
        QVERIFY(form.OpenPartnerRecord(QString()));
        form.show();
        // Not stored before Save: a crash here leaves no blank partner.
        QCOMPARE(PartnerCount(), 3);
        Ui::TformPartnerEntry *ui = form.ui();
        QCOMPARE(form.focusWidget(), ui->edCode);
        ui->edCode->setText(code);
        ui->edName->setText(QStringLiteral("New Partner"));
        ui->cbTransportMode->setCurrentText(mode);
        // Both port boxes get the same text, so the check applies whichever mode's page is shown.
        ui->edFTPPort->setText(port);
        ui->edSFTPPort->setText(port);
        if (!definition.isEmpty())
            ui->cbMessageDefinition->setCurrentText(definition);
        // Save runs the checks. The save-only cases follow it in the first branch, and the refusal
        // cases follow it in the second.
        ui->actSave->trigger();
        if (error.isEmpty()) {
            QCOMPARE(prompt->errors, QStringList());
            // A successful save closes the editor. Row then reads the posted values through its
            // own table.
            QVERIFY(!form.isVisible());
            const QHash<QString, QString> row = Row(code);
            QCOMPARE(row.value(QStringLiteral("Name")), QStringLiteral("New Partner"));
            QCOMPARE(row.value(QStringLiteral("FTP Port")), port.trimmed());
            QCOMPARE(row.value(QStringLiteral("User Code")), QStringLiteral("boss"));
            QCOMPARE(row.value(QStringLiteral("Active")), QStringLiteral("True"));
            // The stored definition equals the bytes of the chosen file, which shows the file's
            // content is copied into the row at save.
            if (!definition.isEmpty())
                QCOMPARE(row.value(QStringLiteral("Message Definition")),
                         QString::fromLatin1(validDefinition(definition).toHex()));
        } else {
            // Exactly one error box per refused save, and the editor stays open with focus on the
            // field named in the data row.
            QCOMPARE(prompt->errors.size(), 1);
            QVERIFY2(prompt->errors[0].startsWith(error), qPrintable(prompt->errors[0]));
            QVERIFY(form.isVisible());
            QCOMPARE(form.focusWidget()->objectName(), focus);
            // Cancel after a refusal closes the editor and posts nothing, which the count of 3
            // confirms.
            ui->actCancel->trigger();
            QVERIFY(!form.isVisible());
            QCOMPARE(PartnerCount(), 3);
        }
    }

    // The rules alone: the new row's defaults, a refusal naming its field,
    // and the code stored in upper case.
    void rulesWithoutWindow()
    {
        // The same rules without a window. Opening an empty code leaves tblPartner in Insert state
        // until a save posts it.
        TPartnerRules rules;
        QVERIFY(rules.OpenPartnerRecord(QString()));
        QCOMPARE(rules.tblPartner.State(), TDataSetState::Insert);
        TPartnerInput in = rules.Input();
        QCOMPARE(in.TransportMode, QStringLiteral("FTP"));
        QCOMPARE(in.UseTLS, QStringLiteral("Implicit"));
        QVERIFY(in.Active);
        // "Date Created" is filled in when the new record is opened, before any save.
        QVERIFY(rules.tblPartner.FieldByName(QStringLiteral("Date Created")).AsDateTime() > 0);
        // The code is given with surrounding blanks and in lower case, and it is later found as
        // "NEW1", so it is trimmed and upper-cased on save.
        in.Code = QStringLiteral(" new1 ");
        in.FTPPort = QStringLiteral("99999");
        // 99999 is above 65535, so the save is refused with PortBad and a focus value that
        // converts to TPartnerField::Port, and nothing is posted yet.
        const TRefusal r = rules.ValidateAndSavePartner(in);
        QCOMPARE(r.Text, PartnerTexts::PortBad);
        QCOMPARE(TPartnerField(r.Focus), TPartnerField::Port);
        in.FTPPort = QStringLiteral("990");
        QVERIFY(!rules.ValidateAndSavePartner(in).Refused());
        QCOMPARE(Row(QStringLiteral("NEW1")).value(QStringLiteral("FTP Port")), QStringLiteral("990"));
        // An unknown code makes OpenPartnerRecord return false instead of opening a new record.
        QVERIFY(!rules.OpenPartnerRecord(QStringLiteral("NOPE")));
    }

    void newPartnerDefaultsAndCodeCase()
    {
        TformPartnerEntry form;
        QVERIFY(form.OpenPartnerRecord(QString()));
        Ui::TformPartnerEntry *ui = form.ui();
        QCOMPARE(ui->cbTransportMode->currentText(), QStringLiteral("FTP"));
        QCOMPARE(ui->cbUseTLS->currentText(), QStringLiteral("Implicit"));
        QVERIFY(ui->ckActive->isChecked());
        QVERIFY(!ui->ckPassiveMode->isChecked());
        // No definition is preselected for a new partner: an index of -1 means an empty choice.
        QCOMPARE(ui->cbMessageDefinition->currentIndex(), -1);
        QCOMPARE(ui->edFTPPassword->echoMode(), QLineEdit::Password);
        QCOMPARE(ui->edCode->maxLength(), 10);
        // Typed letters appear in upper case in the code box, whose maximum length is 10.
        QTest::keyClicks(ui->edCode, QStringLiteral("ab1"));
        QCOMPARE(ui->edCode->text(), QStringLiteral("AB1"));
        Shot(form, QStringLiteral("partner-new"));
    }

    void existingPartner()
    {
        TformPartnerEntry form;
        QVERIFY(form.OpenPartnerRecord(QStringLiteral("MID")));
        Ui::TformPartnerEntry *ui = form.ui();
        // For an existing partner the code cannot be changed, and focus starts on the name
        // instead.
        QVERIFY(ui->edCode->isReadOnly());
        QCOMPARE(form.focusWidget(), ui->edName);
        // Its mode's page, its folders intact.
        QCOMPARE(ui->PageControlTransport->currentWidget(), ui->tsFolder);
        QCOMPARE(ui->GroupBoxTransport->title(), QStringLiteral("Folder Transport Settings"));
        QCOMPARE(ui->edFolderInbound->text(), QStringLiteral("/in/MID"));
        QCOMPARE(ui->edFolderOutbound->text(), QStringLiteral("/out/MID"));
        Shot(form, QStringLiteral("partner-folder"));
        // Saved unchanged: accepted, and the stored definition kept (no file named).
        form.show();
        ui->actSave->trigger();
        QCOMPARE(prompt->errors, QStringList());
        // Saving with no definition file chosen keeps the stored bytes "stored" rather than
        // clearing them.
        QCOMPARE(Row(QStringLiteral("MID")).value(QStringLiteral("Message Definition")),
                 QString::fromLatin1(QByteArrayLiteral("stored").toHex()));
    }

    // A partner's folder paths show from their start, and every text whole,
    // at the usual font and a larger one.
    void folderPageLayout_data()
    {
        // Adds the rows that supply the qreal "scale" fetched below, one at the usual font size
        // and one larger.
        AddFontScales();
    }
    void folderPageLayout()
    {
        QFETCH(qreal, scale);
        // The larger font lasts only while font is in scope, so the next data row starts at its
        // own scale.
        const LargerFont font(scale);
        // Paths longer than the usual ones, written straight into the row, so the folder page has
        // to show long texts from their start.
        QVERIFY(Store(QStringLiteral("MID"),
                      {{"FTP Inbound Folder", "/srv/tevix/partners/midland-laboratory/inbound/hl7-results"},
                       {"FTP Outbound Folder", "/srv/tevix/partners/midland-laboratory/outbound/hl7-orders"}}));
        TformPartnerEntry form;
        QVERIFY(form.OpenPartnerRecord(QStringLiteral("MID")));
        form.show();
        // Waiting for the window to be exposed and then processing pending events lets the layout
        // settle before any text is measured.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.ui()->PageControlTransport->currentWidget(), form.ui()->tsFolder);
        QCoreApplication::processEvents();
        // CutTexts lists the texts shown cut; the list is joined into the failure message so it
        // names each one.
        const QStringList cut = CutTexts(form);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
        Shot(form, scale > 1 ? QStringLiteral("partner-folder-long-large") : QStringLiteral("partner-folder-long"));
        form.ui()->actCancel->trigger();
    }

    // Only a change of mode empties the folders; "Use TLS" does not, and
    // the FTP and SFTP pages share host, login, password and port.
    void modeAndTls()
    {
        // Acme is stored in FTP mode, so the FTP page opens first and shows the stored inbound
        // folder.
        TformPartnerEntry form;
        QVERIFY(form.OpenPartnerRecord(QStringLiteral("ACME")));
        Ui::TformPartnerEntry *ui = form.ui();
        QCOMPARE(ui->PageControlTransport->currentWidget(), ui->tsFTP);
        QCOMPARE(ui->edFTPInboundFolder->text(), QStringLiteral("/in/Acme"));
        Shot(form, QStringLiteral("partner-ftp"));
        // Changing "Use TLS" leaves the folder boxes as they were.
        ui->cbUseTLS->setCurrentText(QStringLiteral("None"));
        QCOMPARE(ui->edFTPInboundFolder->text(), QStringLiteral("/in/Acme"));
        // Typed on the FTP page, the login name then shows on the SFTP page, because the two pages
        // share host, login, password and port.
        QTest::keyClicks(ui->edFTPLoginName, QStringLiteral("user1"));
        // Switching the mode to SFTP shows the SFTP page and empties its inbound folder.
        ui->cbTransportMode->setCurrentText(QStringLiteral("SFTP"));
        QCOMPARE(ui->PageControlTransport->currentWidget(), ui->tsSFTP);
        QCOMPARE(ui->GroupBoxTransport->title(), QStringLiteral("SFTP Transport Settings"));
        QCOMPARE(ui->edSFTPInboundFolder->text(), QString());
        QCOMPARE(ui->edSFTPURL->text(), QStringLiteral("ftp.example.test"));
        QCOMPARE(ui->edSFTPLoginName->text(), QStringLiteral("user1"));
        QCOMPARE(ui->edSFTPPort->text(), QStringLiteral("2121"));
        Shot(form, QStringLiteral("partner-sftp"));
        form.show();
        ui->actSave->trigger();
        const QHash<QString, QString> row = Row(QStringLiteral("ACME"));
        QCOMPARE(row.value(QStringLiteral("Use TLS")), QStringLiteral("None"));
        QCOMPARE(row.value(QStringLiteral("Transport Mode")), QStringLiteral("SFTP"));
        // After saving, the row keeps the new TLS choice and login name, and its inbound folder is
        // stored empty, as the mode change left it.
        QCOMPARE(row.value(QStringLiteral("FTP Inbound Folder")), QString());
        QCOMPARE(row.value(QStringLiteral("FTP Login Name")), QStringLiteral("user1"));
    }

    // A name stored with its extension is the same file: offered once, saved
    // as the base name.
    void storedNameWithExtension()
    {
        // The stored name carries the extension, yet the list holds exactly one entry per file
        // with none added for "Alpha.hl7", and the choice shows the base name.
        QVERIFY(Store(QStringLiteral("ZED"), {{"Definition File Name", "Alpha.hl7"}}));
        TformPartnerEntry form;
        QVERIFY(form.OpenPartnerRecord(QStringLiteral("ZED")));
        QComboBox *names = form.ui()->cbMessageDefinition;
        QCOMPARE(names->currentText(), QStringLiteral("Alpha"));
        QCOMPARE(names->count(), DefinitionNames(DefinitionsFolder()).size());
        form.show();
        form.ui()->actSave->trigger();
        QCOMPARE(prompt->errors, QStringList());
        // Save writes the base name back and copies in the bytes of Alpha.hl7.
        QCOMPARE(Row(QStringLiteral("ZED")).value(QStringLiteral("Definition File Name")), QStringLiteral("Alpha"));
        QCOMPARE(Row(QStringLiteral("ZED")).value(QStringLiteral("Message Definition")),
                 QString::fromLatin1(validDefinition(QStringLiteral("Alpha")).toHex()));
    }

    // A stored name whose file is gone shows as it stands; it cannot be saved.
    void definitionFileGone()
    {
        // "Gone" has no file in the definitions folder.
        QVERIFY(Store(QStringLiteral("ZED"), {{"Definition File Name", "Gone"}}));
        TformPartnerEntry form;
        QVERIFY(form.OpenPartnerRecord(QStringLiteral("ZED")));
        // The stored name still shows in the list even though no file matches it.
        QCOMPARE(form.ui()->cbMessageDefinition->currentText(), QStringLiteral("Gone"));
        form.show();
        form.ui()->actSave->trigger();
        QCOMPARE(prompt->errors.size(), 1);
        // The refusal names the path the editor tried, which is the definitions folder plus
        // "/Gone.hl7".
        QVERIFY(prompt->errors[0].contains(DefinitionsFolder() + QStringLiteral("/Gone.hl7")));
        QVERIFY(form.isVisible());
        // The failed save stays pressed: the window manager's close tries again.
        form.reject();
        QVERIFY(form.isVisible());
        QCOMPARE(prompt->errors.size(), 2);
        // An Escape key press, unlike the direct reject() call above, ends with the editor hidden.
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&form, &esc);
        QVERIFY(!form.isVisible());
    }

    // The test transfer sees the boxes, in test mode, without a panel; the
    // stored row stays as it was.
    void testTransferSeesUnsavedEdits()
    {
        // Acme in its stored state, then edited in the boxes without saving.
        TformPartnerEntry form;
        QVERIFY(form.OpenPartnerRecord(QStringLiteral("ACME")));
        form.ui()->edName->setText(QStringLiteral("Edited Name"));
        form.ui()->edFTPPassword->setText(QStringLiteral("s3cret"));
        // The expected line shows the edited name and password, the stored URL, no progress panel
        // (1), test mode (1) and the row still in Edit state, so the transfer ran on the unposted
        // edits.
        form.ui()->btnTestFTP->click();
        QCOMPARE(transferSeen, QStringList{"Edited Name|ftp.example.test|s3cret|1|1|" +
                                           QString::number(int(TDataSetState::Edit))});
        form.ui()->actCancel->trigger();
        // Cancel after the test leaves the stored name as it was.
        QCOMPARE(Row(QStringLiteral("ACME")).value(QStringLiteral("Name")), QStringLiteral("Acme Billing"));

        // A new partner: the unposted row, and nothing stored by the test.
        TformPartnerEntry fresh;
        QVERIFY(fresh.OpenPartnerRecord(QString()));
        fresh.ui()->edCode->setText(QStringLiteral("TRY"));
        fresh.ui()->edName->setText(QStringLiteral("Trial"));
        // findText looks up the row holding "Alpha" in the list, and that index becomes the
        // choice.
        fresh.ui()->cbMessageDefinition->setCurrentIndex(fresh.ui()->cbMessageDefinition->findText(QStringLiteral("Alpha")));
        fresh.ui()->btnTestSFTP->click();
        // value(1) returns an empty string when no second call was recorded, so a missing call
        // fails the comparison instead of reading past the end of the list.
        QCOMPARE(transferSeen.value(1).section(QLatin1Char('|'), 0, 0), QStringLiteral("Trial"));
        // Section 5 is the state column: the new partner is tested while its row is still being
        // inserted.
        QCOMPARE(transferSeen.value(1).section(QLatin1Char('|'), 5), QString::number(int(TDataSetState::Insert)));
        fresh.ui()->actCancel->trigger();
        QCOMPARE(PartnerCount(), 3);
    }

    // The real job in test mode, on the row as the boxes hold it: both
    // folders listed, nothing taken, the outcome in the activity log.
    void realTestTransfer()
    {
        PartnerServices().Transfer = saved.Transfer;
        QTemporaryDir folders;
        const QString in = folders.path() + QStringLiteral("/in");
        const QString out = folders.path() + QStringLiteral("/out");
        QVERIFY(QDir().mkpath(in) && QDir().mkpath(out));
        // A waiting file in the inbound folder, so the test can check that a test run takes
        // nothing.
        writeFile(in + QStringLiteral("/waiting.hl7"), QByteArrayLiteral("MSH|^~\\&|\r"));
        TformPartnerEntry form;
        QVERIFY(form.OpenPartnerRecord(QStringLiteral("MID")));
        form.ui()->edFolderInbound->clear(); // typed, not saved
        QTest::keyClicks(form.ui()->edFolderInbound, in);
        form.ui()->edFolderOutbound->clear();
        QTest::keyClicks(form.ui()->edFolderOutbound, out);
        form.ui()->btnBrowse->setFocus();
        // The action's handler is called directly instead of through the button.
        form.actTestFTPExecute();
        QCOMPARE(prompt->errors, QStringList());
        // On failure, the message shows the newest activity-log entry's transmit log.
        QVERIFY2(link->Log().contains(QStringLiteral("    Test Complete.")), qPrintable(TransmitLog()));
        QVERIFY(QFile::exists(in + QStringLiteral("/waiting.hl7")));
        // After the test the editor's row is still in Edit state, not posted.
        QCOMPARE(form.Rules().tblPartner.State(), TDataSetState::Edit);
        form.ui()->actCancel->trigger();
        // Cancel leaves the stored inbound folder as init wrote it, not the typed path.
        QCOMPARE(Row(QStringLiteral("MID")).value(QStringLiteral("FTP Inbound Folder")), QStringLiteral("/in/MID"));

        // A new partner with no definition chosen cannot be tested.
        TformPartnerEntry fresh;
        QVERIFY(fresh.OpenPartnerRecord(QString()));
        fresh.ui()->edName->setText(QStringLiteral("Trial"));
        // With no definition chosen, the run stops and its reason goes to the log.
        fresh.actTestFTPExecute();
        QVERIFY(link->Log().contains(QStringLiteral("The message definition for Trial is not set.")));
        fresh.ui()->actCancel->trigger();
        QCOMPARE(PartnerCount(), 3);
    }

    // Every test ends with its reason in the test window (and the activity
    // log): a new partner not yet saved is tested with the definition the
    // editor shows.
    void testWindowSaysWhy_data()
    {
        // Each row gives an existing code or empty for a new partner, the definition to choose for
        // a new partner, whether the folder boxes are left empty, and a text the last window line
        // must contain.
        QTest::addColumn<QString>("code"); // empty: a new partner
        QTest::addColumn<QString>("definition");
        QTest::addColumn<bool>("blankFolders");
        QTest::addColumn<QString>("reason");
        // MID with both folder boxes emptied is refused for its blank folders.
        QTest::newRow("blank folders") << "MID" << "" << true << "The Export and Import folders cannot be blank!";
        QTest::newRow("new, definition chosen") << "" << "Alpha" << false << "    Test Complete.";
        QTest::newRow("new, none chosen") << "" << "" << false << "The message definition for Trial is not set.";
        // A chosen definition that cannot be loaded ends the test with a line containing "cannot
        // be loaded".
        QTest::newRow("new, damaged definition chosen") << "" << "Broken" << false << "cannot be loaded";
    }
    void testWindowSaysWhy()
    {
        QFETCH(QString, code);
        QFETCH(QString, definition);
        QFETCH(bool, blankFolders);
        QFETCH(QString, reason);
        // The real job is needed here, since the reasons under test come from it.
        PartnerServices().Transfer = saved.Transfer;
        // A test window that is also its own progress sink. Run counts each call and starts the
        // job at once on the same thread, so the job has finished by the time actTestFTPExecute
        // returns.
        struct Window : ITransferWindow, ITransferProgress {
            QStringList &lines;
            int &runs;
            Window(QStringList &l, int &r) : lines(l), runs(r) {}
            ITransferProgress &Progress() override { return *this; }
            void AddLogLine(const QString &line) override { lines << line; }
            void ClearLog() override { lines.clear(); }
            void Run(const std::function<void()> &start) override
            {
                ++runs;
                start();
            }
            void SetCaption(const QString &) override {}
            void SetMaximum(int) override {}
            void SetPosition(int) override {}
            void Hide() override {}
            void SetBusy(bool) override {}
        };
        // Registers itself as the window factory for the test's duration. It owns the lines and
        // the run count, and each created Window only refers to them, so they remain readable
        // after the window is gone.
        struct Windows : ITransferWindowFactory {
            QStringList lines;
            int runs = 0;
            Windows() { SetTransferWindowFactory(this); }
            ~Windows() override { SetTransferWindowFactory(nullptr); }
            std::unique_ptr<ITransferWindow> Create() override { return std::make_unique<Window>(lines, runs); }
        } windows;
        QTemporaryDir folders;
        TformPartnerEntry form;
        QVERIFY(form.OpenPartnerRecord(code));
        if (code.isEmpty()) {
            form.ui()->edCode->setText(QStringLiteral("TRY"));
            form.ui()->edName->setText(QStringLiteral("Trial"));
            form.ui()->cbTransportMode->setCurrentIndex(2); // Folder
            // When definition is empty, findText finds no match and returns -1, so the choice is
            // cleared.
            form.ui()->cbMessageDefinition->setCurrentIndex(form.ui()->cbMessageDefinition->findText(definition));
        }
        // Each folder box is emptied by a keystroke, as a user would do it. Unless blankFolders is
        // set, the box is then refilled by typing a new subfolder created under the temporary
        // directory.
        for (QLineEdit *box : {form.ui()->edFolderInbound, form.ui()->edFolderOutbound}) {
            box->selectAll();
            QTest::keyClick(box, Qt::Key_Delete); // typed, as the user empties it
            if (!blankFolders) {
                const QString folder = folders.path() + (box == form.ui()->edFolderInbound ? "/in" : "/out");
                QVERIFY(QDir().mkpath(folder));
                QTest::keyClicks(box, folder);
            }
        }
        // The log size before the run, so that only the lines this run adds are checked below.
        const int before = int(link->Log().size());
        form.actTestFTPExecute();
        // Exactly one window run per test, and its last line carries the reason.
        QCOMPARE(windows.runs, 1);
        QVERIFY2(!windows.lines.isEmpty() && windows.lines.last().contains(reason),
                 qPrintable(windows.lines.join(QLatin1Char('|'))));
        QVERIFY2(link->Log().mid(before).last().contains(reason), qPrintable(link->Log().mid(before).join(QLatin1Char('|'))));
        // The reason appears in the window and the log, not in an error box.
        QVERIFY(prompt->errors.isEmpty());
        form.ui()->actCancel->trigger();
        QCOMPARE(PartnerCount(), 3); // the test stored nothing
    }

    // The real test window of a new partner with no definition: it opens
    // with the reason, instead of blank.
    void testWindowShowsTheReason()
    {
        PartnerServices().Transfer = saved.Transfer;
        TTransferWindows windows;
        // A short start interval keeps the real window from delaying the test. The guard puts back
        // 1000 when the function exits, including when a QVERIFY returns early.
        TformTransferHL7Message::SetStartInterval(10);
        const auto restore = qScopeGuard([] { TformTransferHL7Message::SetStartInterval(1000); });
        TformPartnerEntry form;
        QVERIFY(form.OpenPartnerRecord(QString()));
        form.ui()->edName->setText(QStringLiteral("Trial"));
        QStringList shown;
        // Called with each modal widget that opens. It copies the window's log lines, checks that
        // Close is showing and clicks it, which lets btnTestFTP->click() return.
        forms::ModalDriver driver([&](QWidget *w) {
            auto *window = qobject_cast<TformTransferHL7Message *>(w);
            QVERIFY(window);
            for (int i = 0; i < window->lbLog->count(); ++i)
                shown << window->lbLog->item(i)->text();
            QVERIFY(window->btnClose->isVisible());
            window->btnClose->click();
        });
        form.ui()->btnTestFTP->click();
        // The window shows exactly the one reason line.
        QCOMPARE(shown, QStringList{QStringLiteral("The message definition for Trial is not set.")});
        form.ui()->actCancel->trigger();
    }

    void selectDatabase()
    {
        QStringList asked;
        PartnerServices().SelectDatabase = [&](QString &name, const QString &server) {
            asked << name + QStringLiteral(" @ ") + server;
            name = QStringLiteral("Practice B");
            return true;
        };
        TformPartnerEntry form;
        QVERIFY(form.OpenPartnerRecord(QStringLiteral("MID")));
        form.ui()->btnSelectDatabase->click();
        // MID has no stored database name, so the request shows an empty name before " @ ".
        QCOMPARE(asked, QStringList{" @ 127.0.0.1"});
        QCOMPARE(form.ui()->txDatabaseName->text(), QStringLiteral("Practice B"));
        // A server that cannot be reached: the error box, the name unchanged.
        PartnerServices().SelectDatabase = [](QString &, const QString &) -> bool {
            throw EDatabaseError(QStringLiteral("could not connect to server"));
        };
        form.ui()->btnSelectDatabase->click();
        QCOMPARE(prompt->errors, QStringList{"could not connect to server"});
        QCOMPARE(form.ui()->txDatabaseName->text(), QStringLiteral("Practice B"));
        form.show();
        form.ui()->actSave->trigger();
        // The chosen name is saved to the "Data Name" column.
        QCOMPARE(Row(QStringLiteral("MID")).value(QStringLiteral("Data Name")), QStringLiteral("Practice B"));
    }

    void browse()
    {
        // Every folder dialog in this test goes to the fake until the test ends.
        FakeFolders folders;
        TformPartnerEntry form;
        QVERIFY(form.OpenPartnerRecord(QStringLiteral("MID")));
        folders.answer = QStringLiteral("/data/in");
        form.ui()->btnBrowse->click();
        folders.answer = QString(); // cancelled: unchanged
        form.ui()->btnBrowseOutbound->click();
        // Each request starts at the folder currently in its box.
        QCOMPARE(folders.asked, (QStringList{"Select Folder for Messages @ /in/MID", "Select Folder for Messages @ /out/MID"}));
        QCOMPARE(form.ui()->edFolderInbound->text(), QStringLiteral("/data/in"));
        // Choosing the inbound folder in Folder mode also fills the FTP inbound box.
        QCOMPARE(form.ui()->edFTPInboundFolder->text(), QStringLiteral("/data/in"));
        // A cancelled request leaves the outbound folder as it was.
        QCOMPARE(form.ui()->edFolderOutbound->text(), QStringLiteral("/out/MID"));
    }

    // The engine refuses the post: its text in the box, the editor open, and
    // a second Save after the cause is gone stores the row.
    void engineFailureAtPost()
    {
        // A trigger that aborts every UPDATE of HL7Partner with its own message, so the save fails
        // at the post itself.
        link->dm->HL7Database().ExecText(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE UPDATE ON HL7Partner BEGIN SELECT RAISE(ABORT, 'partner table is locked'); END"));
        TformPartnerEntry form;
        QVERIFY(form.OpenPartnerRecord(QStringLiteral("MID")));
        form.show();
        form.ui()->edName->setText(QStringLiteral("Changed"));
        form.ui()->actSave->trigger();
        QCOMPARE(prompt->errors.size(), 1);
        // The database's message reaches the error box, and the editor stays open.
        QVERIFY2(prompt->errors[0].contains(QStringLiteral("partner table is locked")), qPrintable(prompt->errors[0]));
        QVERIFY(form.isVisible());
        // Once the trigger is gone, a second Save from the same open editor posts the row and
        // closes the window.
        link->dm->HL7Database().ExecText(QStringLiteral("DROP TRIGGER refuse"));
        form.ui()->actSave->trigger();
        QVERIFY(!form.isVisible());
        QCOMPARE(Row(QStringLiteral("MID")).value(QStringLiteral("Name")), QStringLiteral("Changed"));
    }

    // Each row gives the code to delete, the answer to the confirmation, the expected out text and
    // the number of rows left.
    void editResults_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("left");
        // Deleting MID gives "x:ZED", the next code. Deleting ZED, the last code, gives "x:MID",
        // the one before it.
        QTest::newRow("middle") << "MID" << true << "x:ZED" << 2;
        QTest::newRow("last") << "ZED" << true << "x:MID" << 2;
        // Answering No and giving an unknown code both give an empty out, and nothing is deleted.
        QTest::newRow("answered No") << "MID" << false << "" << 3;
        QTest::newRow("unknown code") << "NONE" << true << "" << 3;
    }
    void editResults()
    {
        QFETCH(QString, code);
        QFETCH(bool, yes);
        QFETCH(QString, result);
        QFETCH(int, left);
        RecordingPrompt answer(yes);
        QString out = QStringLiteral("untouched");
        // Called with true, EditHL7Partner asks for confirmation and deletes here, overwriting out
        // with its result.
        EditHL7Partner(code, true, out);
        QCOMPARE(out, result);
        QCOMPARE(PartnerCount(), left);
        if (code == QLatin1String("NONE"))
            QVERIFY(answer.all.isEmpty());
        else
            QCOMPARE(answer.confirmations.value(0).left(32), QStringLiteral("Are you sure HL7 partner \"") + code + " - ");
    }

    void deleteEveryPartner()
    {
        RecordingPrompt answer(true);
        QString out;
        EditHL7Partner(QStringLiteral("ACME"), true, out);
        // After ACME is deleted the result names MID, the next code.
        QCOMPARE(out, QStringLiteral("x:MID"));
        EditHL7Partner(QStringLiteral("MID"), true, out);
        EditHL7Partner(QStringLiteral("ZED"), true, out);
        // Deleting the last partner left gives "x:" with no code after it.
        QCOMPARE(out, QStringLiteral("x:"));
        // The third confirmation, for ZED, shows the full form with the code, the name and the
        // closing question.
        QCOMPARE(answer.confirmations.value(2), QStringLiteral("Are you sure HL7 partner \"ZED - Zed Rehab\" should be deleted?"));
        QCOMPARE(PartnerCount(), 0);
    }

    // Through the modal entry: Save gives the code, Cancel the empty text and no row.
    void editHL7PartnerModal()
    {
        // Called with the modal editor. A read-only code box means an existing partner, which is
        // renamed and saved; a new one gets a code typed in and is cancelled.
        forms::ModalDriver driver([](QWidget *w) {
            auto *f = qobject_cast<TformPartnerEntry *>(w);
            QVERIFY(f);
            if (f->ui()->edCode->isReadOnly()) {
                f->ui()->edName->setText(QStringLiteral("Renamed"));
                f->ui()->btnSave->click();
            } else {
                f->ui()->edCode->setText(QStringLiteral("DROPPED"));
                f->ui()->btnCancel->click();
            }
        });
        QString out;
        // With false, the editor opens modally, and after a Save out holds the partner's code.
        EditHL7Partner(QStringLiteral("ZED"), false, out);
        QCOMPARE(out, QStringLiteral("ZED"));
        QCOMPARE(Row(QStringLiteral("ZED")).value(QStringLiteral("Name")), QStringLiteral("Renamed"));
        // For a new partner that is cancelled, out is empty and the typed code is never stored, so
        // the count stays at 3.
        EditHL7Partner(QString(), false, out);
        QCOMPARE(out, QString());
        QCOMPARE(PartnerCount(), 3);
    }
};

// Creates the application object and runs every private slot of TestPartner as a test.
QTEST_MAIN(TestPartner)
#include "tst_partner.moc"
