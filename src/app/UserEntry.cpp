/*
 * Edits one user row through TUserRules. Each keystroke in a password box goes into the rules, and
 * both status labels are redrawn from the rules' flags. LoadUser puts the row's names and password
 * placeholders into the boxes. When the dialog is asked to close, FormCloseQuery saves through the
 * rules if Save was pressed and cancels the edit otherwise. A refused save shows the reason and
 * focuses the field it names. EditUser runs the whole flow and hands back the result in sResult.
 */
#include "app/UserEntry.h"
#include "ui_UserEntry.h"

#include "app/ErrorGuard.h"
#include "core/UserPrompt.h"

#include <QAction>
#include <QApplication>

QString StatusStyle(bool good)
{
    // Green for good, red otherwise. Both status labels use it.
    return good ? QStringLiteral("color: rgb(0, 128, 0);") : QStringLiteral("color: rgb(255, 0, 0);");
}

TformUserEntry::TformUserEntry(QWidget *parent)
    : TClosingDialog(parent), m_ui(std::make_unique<Ui::TformUserEntry>()), m_rules(std::make_unique<TUserRules>())
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Added to the dialog so any shortcuts they carry fire while it is open.
    addAction(m_ui->actSave);
    addAction(m_ui->actCancel);
    connect(m_ui->actSave, &QAction::triggered, this, [this] { Guarded([this] { actSaveExecute(); }); });
    connect(m_ui->actCancel, &QAction::triggered, this, [this] { Guarded([this] { actCancelExecute(); }); });
    // The buttons only trigger the actions, so a click and a shortcut take one path.
    connect(m_ui->btnSave, &QPushButton::clicked, m_ui->actSave, &QAction::trigger);
    connect(m_ui->btnCancel, &QPushButton::clicked, m_ui->actCancel, &QAction::trigger);
    connect(m_ui->edPassword, &QLineEdit::textChanged, this, [this](const QString &t) {
        m_rules->SetPassword(t);
        ShowPasswordStatus();
    });
    connect(m_ui->edConfirmPassword, &QLineEdit::textChanged, this, [this](const QString &t) {
        m_rules->SetConfirmPassword(t);
        ShowPasswordStatus();
    });
    m_ui->edPassword->setMaxLength(PasswordMaxLength);
    m_ui->edConfirmPassword->setMaxLength(PasswordMaxLength);
    // Room for the longest status, so the boxes keep one width.
    const int statusWidth = fontMetrics().horizontalAdvance(QStringLiteral("Does not match")) * 6 / 5;
    m_ui->labPasswordStatus->setMinimumWidth(statusWidth);
    m_ui->labConfirmPasswordStatus->setMinimumWidth(statusWidth);
    // Shows a status before any user is loaded.
    ShowPasswordStatus();
}

TformUserEntry::~TformUserEntry() = default;

void TformUserEntry::ShowPasswordStatus()
{
    const bool good = m_rules->PasswordGood();
    const bool match = m_rules->PasswordsMatch();
    m_ui->labPasswordStatus->setText(good ? QStringLiteral("Good") : QStringLiteral("Bad"));
    m_ui->labPasswordStatus->setStyleSheet(StatusStyle(good));
    // No text while the rules report the boxes blank. The colour still follows the match flag.
    m_ui->labConfirmPasswordStatus->setText(m_rules->PasswordsBlank() ? QString()
                                            : match                     ? QStringLiteral("Matches")
                                                                        : QStringLiteral("Does not match"));
    m_ui->labConfirmPasswordStatus->setStyleSheet(StatusStyle(match));
}

bool TformUserEntry::LoadUser(const QString &loginName)
{
    if (!m_rules->LoadUser(loginName))
        return false;
    TTable &t = m_rules->tblUsers;
    m_ui->edFullName->setText(t.FieldByName(QStringLiteral("Full Name")).AsString());
    m_ui->edLoginName->setText(t.FieldByName(QStringLiteral("Login Name")).AsString());
    {
        // Blocked so the handlers do not feed the values back into the rules one box at a time.
        // The status is drawn once afterwards.
        const QSignalBlocker a(m_ui->edPassword);
        const QSignalBlocker b(m_ui->edConfirmPassword);
        m_ui->edPassword->setText(m_rules->Password());
        m_ui->edConfirmPassword->setText(m_rules->ConfirmPassword());
    }
    ShowPasswordStatus();
    m_ui->edFullName->setFocus();
    return true;
}

void TformUserEntry::actSaveExecute()
{
    // Set before done, so the close check knows to save.
    FSavePressed = true;
    done(Accepted);
}

void TformUserEntry::actCancelExecute()
{
    FSavePressed = false;
    done(Rejected);
}

void TformUserEntry::EscapePressed()
{
    m_ui->actCancel->trigger();
}

bool TformUserEntry::FormCloseQuery()
{
    if (FSavePressed)
        return SaveUser();
    m_rules->Cancel();
    return true;
}

bool TformUserEntry::SaveUser()
{
    m_ui->btnSave->setFocus();
    const TRefusal refusal = m_rules->SaveUser(m_ui->edFullName->text(), m_ui->edLoginName->text());
    if (!refusal.Refused())
        return true;
    UserPrompt().Error(refusal.Text);
    // The refusal names its field as an int. The matching box gets the focus, and None leaves it
    // where it is.
    switch (TUserField(refusal.Focus)) {
    case TUserField::FullName: m_ui->edFullName->setFocus(); break;
    case TUserField::LoginName: m_ui->edLoginName->setFocus(); break;
    case TUserField::Password: m_ui->edPassword->setFocus(); break;
    case TUserField::ConfirmPassword: m_ui->edConfirmPassword->setFocus(); break;
    case TUserField::None: break;
    }
    return false;
}

void EditUser(const QString &sLoginName, bool boDelete, QString &sResult)
{
    sResult.clear();
    TformUserEntry form(QApplication::activeWindow());
    if (form.LoadUser(sLoginName)) {
        // A delete never shows the window. The confirmed delete's result goes to sResult.
        if (boDelete) {
            if (UserPrompt().Confirm(form.Rules().DeleteQuestion()))
                sResult = form.Rules().DeleteUser();
        } else {
            form.exec();
        }
    }
    // True only when Save was the last button pressed, so a refused save followed by Cancel
    // reports nothing.
    if (form.SavePressed())
        sResult = form.Rules().tblUsers.FieldByName(QStringLiteral("Login Name")).AsString();
    // Drops whatever edit is still open: after a delete, a failed load or a cancel.
    form.Rules().Cancel();
}
