/*
 * Builds the partner editor window over TPartnerRules. The constructor fills the combo boxes,
 * routes every action and button through Guarded, and links the matching boxes of the FTP, SFTP
 * and Folder pages. OpenPartnerRecord asks the rules to open or append the row, and ShowRow copies
 * its TPartnerInput into the boxes with m_loading set, so the mode change that causes does not
 * clear the folders. Input reads the boxes back, and both the save check and the test transfer
 * take that value. EditHL7Partner runs the whole open, edit or delete cycle and reports the
 * resulting code.
 */
#include "app/PartnerEntry.h"
#include "ui_PartnerEntry.h"

#include "app/ErrorGuard.h"
#include "app/FileDialogs.h"
#include "core/TevixPaths.h"
#include "core/UserPrompt.h"

#include <QAction>
#include <QApplication>
#include <QValidator>

namespace {
// The order is the page order. ShowPage uses the combo index as the page index, and
// ValidateAndSavePartner takes index 1 to mean SFTP.
const QStringList kModes = {QStringLiteral("FTP"), QStringLiteral("SFTP"), QStringLiteral("Folder")};
const QStringList kTLS = {QStringLiteral("None"), QStringLiteral("Explicit"), QStringLiteral("Implicit"),
                          QStringLiteral("Automatic")};

// Letters of the code are forced to upper case as they are typed.
class TUpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override
    {
        // Nothing typed is refused; only the case changes, so "ab1" becomes "AB1".
        input = input.toUpper();
        return Acceptable;
    }
};

// Selects the item that matches text exactly and with the same case.
void selectText(QComboBox *box, const QString &text)
{
    int i = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // An empty text with no match leaves the index at -1, so the box shows no selection and Input
    // reads it as an empty string. A stored "explicit" does not match "Explicit", so it is added
    // as a fifth item and selected.
    if (i < 0 && !text.isEmpty()) {
        // A stored value that is no longer offered shows as it stands.
        box->addItem(text);
        i = box->count() - 1;
    }
    box->setCurrentIndex(i);
}

constexpr int kPathChars = 40;
// A path shows from its start (the end is what a box shows after setText),
// and whole in its tip.
void showPath(QLineEdit *box, const QString &path)
{
    box->setText(path);
    box->setCursorPosition(0);
    box->setToolTip(path);
}
} // namespace

TformPartnerEntry::TformPartnerEntry(QWidget *parent)
    : TClosingDialog(parent), m_ui(std::make_unique<Ui::TformPartnerEntry>()), m_rules(std::make_unique<TPartnerRules>())
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    resize(529, 433);
    m_ui->cbTransportMode->addItems(kModes);
    m_ui->cbUseTLS->addItems(kTLS);
    // The validator is parented to edCode, so Qt deletes it with the box.
    m_ui->edCode->setValidator(new TUpperCaseValidator(m_ui->edCode));

    // Adding the action to the dialog lets its shortcut work anywhere in the window. The handler
    // runs through Guarded on every trigger.
    auto bind = [this](QAction *action, void (TformPartnerEntry::*handler)()) {
        addAction(action);
        connect(action, &QAction::triggered, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    };
    bind(m_ui->actSave, &TformPartnerEntry::actSaveExecute);
    bind(m_ui->actCancel, &TformPartnerEntry::actCancelExecute);
    bind(m_ui->actBrowse, &TformPartnerEntry::actBrowseExecute);
    bind(m_ui->actSelectDatabase, &TformPartnerEntry::actSelectDatabaseExecute);
    bind(m_ui->actTestFTP, &TformPartnerEntry::actTestFTPExecute);
    // Buttons trigger the actions instead of calling the handlers, so a click and a shortcut take
    // the same path.
    connect(m_ui->btnSave, &QPushButton::clicked, m_ui->actSave, &QAction::trigger);
    connect(m_ui->btnCancel, &QPushButton::clicked, m_ui->actCancel, &QAction::trigger);
    connect(m_ui->btnBrowse, &QPushButton::clicked, m_ui->actBrowse, &QAction::trigger);
    // The outbound browse has no action, so its click wraps the handler in Guarded directly.
    connect(m_ui->btnBrowseOutbound, &QPushButton::clicked, this,
            [this] { Guarded([this] { btnBrowseOutboundClick(); }); });
    connect(m_ui->btnSelectDatabase, &QPushButton::clicked, m_ui->actSelectDatabase, &QAction::trigger);
    connect(m_ui->btnTestFTP, &QPushButton::clicked, m_ui->actTestFTP, &QAction::trigger);
    // Both test buttons share one action; the mode the test uses comes from the row, which Input
    // fills.
    connect(m_ui->btnTestSFTP, &QPushButton::clicked, m_ui->actTestFTP, &QAction::trigger);
    // This also fires when ShowRow sets the index, which is why m_loading exists.
    connect(m_ui->cbTransportMode, &QComboBox::currentIndexChanged, this,
            [this] { Guarded([this] { cbTransportModeChange(); }); });

    // textEdited is emitted only for user edits, not for setText, so copying into the twins cannot
    // echo back and loop.
    Twin({m_ui->edFTPURL, m_ui->edSFTPURL});
    Twin({m_ui->edFTPLoginName, m_ui->edSFTPLoginName});
    Twin({m_ui->edFTPPassword, m_ui->edSFTPPassword});
    Twin({m_ui->edFTPPort, m_ui->edSFTPPort});
    Twin({m_ui->edFTPInboundFolder, m_ui->edSFTPInboundFolder, m_ui->edFolderInbound});
    Twin({m_ui->edFTPOutboundFolder, m_ui->edSFTPOutboundFolder, m_ui->edFolderOutbound});
    // Room for a usual path in the folder boxes.
    for (QLineEdit *e : {m_ui->edFTPInboundFolder, m_ui->edSFTPInboundFolder, m_ui->edFolderInbound,
                         m_ui->edFTPOutboundFolder, m_ui->edSFTPOutboundFolder, m_ui->edFolderOutbound})
        e->setMinimumWidth(e->fontMetrics().averageCharWidth() * kPathChars);
}

TformPartnerEntry::~TformPartnerEntry() = default;

void TformPartnerEntry::Twin(const QVector<QLineEdit *> &boxes)
{
    for (QLineEdit *box : boxes)
        connect(box, &QLineEdit::textEdited, this, [box, boxes](const QString &text) {
            for (QLineEdit *other : boxes)
                if (other != box)
                    other->setText(text);
        });
}


// setText does not reach the twins through textEdited, so each of the three boxes is set here.
void TformPartnerEntry::SetInbound(const QString &folder)
{
    for (QLineEdit *e : {m_ui->edFTPInboundFolder, m_ui->edSFTPInboundFolder, m_ui->edFolderInbound})
        showPath(e, folder);
}

void TformPartnerEntry::SetOutbound(const QString &folder)
{
    for (QLineEdit *e : {m_ui->edFTPOutboundFolder, m_ui->edSFTPOutboundFolder, m_ui->edFolderOutbound})
        showPath(e, folder);
}

void TformPartnerEntry::SetFolders(const QString &inbound, const QString &outbound)
{
    SetInbound(inbound);
    SetOutbound(outbound);
}

void TformPartnerEntry::LoadDefinitionNames()
{
    m_ui->cbMessageDefinition->clear();
    m_ui->cbMessageDefinition->addItems(DefinitionNames(DefinitionsFolder()));
}

bool TformPartnerEntry::OpenPartnerRecord(const QString &code)
{
    // The names are loaded before ShowRow, so selectText can find the stored definition among
    // them.
    LoadDefinitionNames();
    if (!m_rules->OpenPartnerRecord(code))
        return false;
    ShowRow();
    if (m_rules->NewPartner()) {
        m_ui->edCode->setFocus();
    } else {
        // The code of a stored partner cannot change, because Apply writes Code only for a new
        // one. The box takes the window colour so it looks inactive.
        m_ui->edCode->setReadOnly(true);
        QPalette p = m_ui->edCode->palette();
        p.setColor(QPalette::Base, palette().color(QPalette::Window));
        m_ui->edCode->setPalette(p);
        m_ui->edName->setFocus();
    }
    return true;
}

void TformPartnerEntry::ShowRow()
{
    const TPartnerInput in = m_rules->Input();
    m_loading = true;
    m_ui->edCode->setText(in.Code);
    m_ui->edName->setText(in.Name);
    m_ui->ckActive->setChecked(in.Active);
    m_dataName = in.DataName;
    m_ui->txDatabaseName->setText(in.DataName);
    selectText(m_ui->cbMessageDefinition, in.DefinitionFileName);
    m_storedMode = in.TransportMode;
    // An unknown stored mode gives indexOf -1, so no item is selected. m_storedMode keeps the
    // text, and Input writes it back unchanged.
    m_ui->cbTransportMode->setCurrentIndex(int(kModes.indexOf(in.TransportMode)));
    // Recorded so the first real change by the user is compared against the mode shown now.
    m_modeIndex = m_ui->cbTransportMode->currentIndex();
    for (QLineEdit *e : {m_ui->edFTPURL, m_ui->edSFTPURL})
        e->setText(in.FTPURL);
    for (QLineEdit *e : {m_ui->edFTPLoginName, m_ui->edSFTPLoginName})
        e->setText(in.FTPLoginName);
    for (QLineEdit *e : {m_ui->edFTPPassword, m_ui->edSFTPPassword})
        e->setText(in.FTPPassword);
    for (QLineEdit *e : {m_ui->edFTPPort, m_ui->edSFTPPort})
        e->setText(in.FTPPort);
    selectText(m_ui->cbUseTLS, in.UseTLS);
    m_ui->ckPassiveMode->setChecked(in.PassiveMode);
    SetFolders(in.InboundFolder, in.OutboundFolder);
    // Called directly because setting an index equal to the current one emits no change signal,
    // and the page and title would then stay unset.
    ShowPage();
    m_loading = false;
}

TPartnerInput TformPartnerEntry::Input() const
{
    TPartnerInput in;
    in.Code = m_ui->edCode->text();
    in.Name = m_ui->edName->text();
    in.Active = m_ui->ckActive->isChecked();
    in.DataName = m_dataName;
    // An empty selection stores an empty name instead of whatever text the combo may hold.
    in.DefinitionFileName = m_ui->cbMessageDefinition->currentIndex() < 0 ? QString()
                                                                          : m_ui->cbMessageDefinition->currentText();
    in.TransportMode = m_ui->cbTransportMode->currentIndex() < 0 ? m_storedMode : m_ui->cbTransportMode->currentText();
    in.FTPURL = m_ui->edFTPURL->text();
    in.FTPLoginName = m_ui->edFTPLoginName->text();
    in.FTPPassword = m_ui->edFTPPassword->text();
    in.UseTLS = m_ui->cbUseTLS->currentIndex() < 0 ? QString() : m_ui->cbUseTLS->currentText();
    in.PassiveMode = m_ui->ckPassiveMode->isChecked();
    // The FTP page's boxes stand for their twins, which the Twin links keep equal.
    in.InboundFolder = m_ui->edFTPInboundFolder->text();
    in.OutboundFolder = m_ui->edFTPOutboundFolder->text();
    in.FTPPort = m_ui->edFTPPort->text();
    return in;
}

void TformPartnerEntry::ShowPage()
{
    const int index = m_ui->cbTransportMode->currentIndex();
    // With no mode selected, the pages are hidden and the title reads only " Transport Settings".
    m_ui->PageControlTransport->setVisible(index >= 0);
    if (index >= 0)
        m_ui->PageControlTransport->setCurrentIndex(index);
    m_ui->GroupBoxTransport->setTitle(m_ui->cbTransportMode->currentText() + QStringLiteral(" Transport Settings"));
}

void TformPartnerEntry::cbTransportModeChange()
{
    ShowPage();
    const int index = m_ui->cbTransportMode->currentIndex();
    // Only another mode empties the folders: their meaning differs by mode.
    if (!m_loading && index != m_modeIndex)
        SetFolders(QString(), QString());
    m_modeIndex = index;
}

void TformPartnerEntry::actSaveExecute()
{
    // Set before done, so the close query sees which button closed the window.
    FSavePressed = true;
    done(Accepted);
}

void TformPartnerEntry::actCancelExecute()
{
    FSavePressed = false;
    done(Rejected);
}

void TformPartnerEntry::actBrowseExecute()
{
    const QString folder = FileDialogs().ChooseFolder(this, QStringLiteral("Select Folder for Messages"),
                                                      m_ui->edFTPInboundFolder->text());
    // An empty result leaves the boxes as they were; the chooser starts at the current inbound
    // folder.
    if (!folder.isEmpty())
        SetInbound(folder);
}

void TformPartnerEntry::btnBrowseOutboundClick()
{
    const QString folder = FileDialogs().ChooseFolder(this, QStringLiteral("Select Folder for Messages"),
                                                      m_ui->edFTPOutboundFolder->text());
    if (!folder.isEmpty())
        SetOutbound(folder);
}

void TformPartnerEntry::actSelectDatabaseExecute()
{
    // The chooser works on a copy, so m_dataName changes only when it returns true.
    QString name = m_dataName;
    if (m_rules->SelectDatabase(name)) {
        m_dataName = name;
        m_ui->txDatabaseName->setText(name);
    }
}

void TformPartnerEntry::actTestFTPExecute()
{
    // The outcome is not used here; the rules report a refused test themselves.
    m_rules->TestTransfer(Input());
}

void TformPartnerEntry::EscapePressed()
{
    // Escape takes the Cancel path, so FSavePressed is false and the edit is dropped.
    m_ui->actCancel->trigger();
}

bool TformPartnerEntry::FormCloseQuery()
{
    // A refused save returns false, keeping the row in edit or insert state for another try.
    if (FSavePressed)
        return ValidateAndSavePartner();
    m_rules->Cancel();
    return true;
}

bool TformPartnerEntry::ValidateAndSavePartner()
{
    m_ui->btnSave->setFocus();
    const TRefusal refusal = m_rules->ValidateAndSavePartner(Input());
    if (!refusal.Refused())
        return true;
    UserPrompt().Error(refusal.Text);
    // Focus travels as an int in TRefusal and is cast back here. Refusals with no box, such as a
    // duplicate code or a definition file, only show the message.
    switch (TPartnerField(refusal.Focus)) {
    case TPartnerField::Code: m_ui->edCode->setFocus(); break;
    case TPartnerField::Name: m_ui->edName->setFocus(); break;
    case TPartnerField::Port:
        (m_ui->cbTransportMode->currentIndex() == 1 ? m_ui->edSFTPPort : m_ui->edFTPPort)->setFocus();
        break;
    case TPartnerField::None: break;
    }
    return false;
}

void EditHL7Partner(const QString &sCode, bool bDelete, QString &sResult)
{
    // Cleared first, so every path that changes nothing returns empty.
    sResult.clear();
    TformPartnerEntry form(QApplication::activeWindow());
    if (form.OpenPartnerRecord(sCode)) {
        if (bDelete) {
            // The delete path never shows the window, so SavePressed stays false and the "x:"
            // result stands.
            if (UserPrompt().Confirm(form.Rules().DeleteQuestion()))
                sResult = form.Rules().DeletePartner();
        } else {
            form.exec();
        }
    }
    // Runs on every path, so a row opened only for the delete question, or left unposted, does not
    // stay in edit or insert state.
    form.Rules().Cancel();
    if (form.SavePressed())
        sResult = form.Rules().tblPartner.FieldByName(QStringLiteral("Code")).AsString();
}
