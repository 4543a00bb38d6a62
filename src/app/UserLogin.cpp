/*
 * Login dialog. Login stays disabled until both boxes have text. Pressing it lets the dialog close
 * only when the data module accepts the name and password. On a failure, a red label appears and
 * blinks by a one-second timer until the dialog closes. CheckUserLogin shows the dialog only when
 * nobody is logged in.
 */
#include "app/UserLogin.h"
#include "ui_UserLogin.h"

#include "app/ErrorGuard.h"
#include "app/FormMain.h"
#include "data/dmHL7Server.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QTimer>

namespace {
const QString kShown = QStringLiteral("color: rgb(255, 0, 0);");
// Transparent text hides the label's words while it stays shown, so the layout does not move
// between blinks.
const QString kHidden = QStringLiteral("color: transparent;");
constexpr int kMarkWidth = 96;
constexpr int kMarkMargin = 4;
} // namespace

TformUserLogin::TformUserLogin(QWidget *parent) : TClosingDialog(parent), m_ui(std::make_unique<Ui::TformUserLogin>())
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    m_ui->btnLogin->setEnabled(false);
    // The program's mark, as on the main window.
    auto *mark = new QLabel(m_ui->RzPanel1);
    mark->setObjectName(QStringLiteral("Image1"));
    mark->setPixmap(TevixLogo(kMarkWidth));
    auto *panel = new QVBoxLayout(m_ui->RzPanel1);
    panel->setContentsMargins(kMarkMargin, kMarkMargin, kMarkMargin, kMarkMargin);
    panel->addWidget(mark, 0, Qt::AlignHCenter | Qt::AlignTop);
    panel->addStretch();
    // The panel is fixed to the mark plus both margins: 96 + 2 × 4 = 104 pixels.
    m_ui->RzPanel1->setFixedWidth(kMarkWidth + 2 * kMarkMargin);
    // Hidden, but its room is kept so the dialog does not jump when it shows.
    QSizePolicy keep = m_ui->labLoginFailed->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_ui->labLoginFailed->setSizePolicy(keep);
    m_ui->labLoginFailed->hide();
    m_blink = new QTimer(this);
    m_blink->setInterval(1000);
    connect(m_blink, &QTimer::timeout, this, [this] { Guarded([this] { BlinkTick(); }); });
    connect(m_ui->btnLogin, &QPushButton::clicked, this, [this] { Guarded([this] { btnLoginClick(); }); });
    connect(m_ui->btnCancel, &QPushButton::clicked, this, [this] { Guarded([this] { btnCancelClick(); }); });
    // Both boxes share one handler that checks them together.
    for (QLineEdit *e : {m_ui->edLoginName, m_ui->edPassword})
        connect(e, &QLineEdit::textChanged, this, [this] { edLoginNameChange(); });
}

TformUserLogin::~TformUserLogin() = default;

void TformUserLogin::edLoginNameChange()
{
    m_ui->btnLogin->setEnabled(!m_ui->edLoginName->text().isEmpty() && !m_ui->edPassword->text().isEmpty());
}

void TformUserLogin::btnLoginClick()
{
    FLoginPressed = true;
    done(Accepted);
}

void TformUserLogin::btnCancelClick()
{
    FLoginPressed = false;
    done(Rejected);
}

void TformUserLogin::BlinkTick()
{
    m_blinkOn = !m_blinkOn;
    m_ui->labLoginFailed->setStyleSheet(m_blinkOn ? kShown : kHidden);
}

void TformUserLogin::Closing()
{
    // No ticks reach the label after the dialog has closed.
    m_blink->stop();
}

bool TformUserLogin::FormCloseQuery()
{
    if (!FLoginPressed)
        return true;
    // The name is trimmed, the password is used as typed.
    if (DataServicesHL7->LoginUser(m_ui->edLoginName->text().trimmed(), m_ui->edPassword->text()))
        return true;
    // Shown until the dialog closes, blinking once a second.
    m_blinkOn = true;
    m_ui->labLoginFailed->setStyleSheet(kShown);
    m_ui->labLoginFailed->show();
    if (!m_blink->isActive()) // start() would restart a running timer
        m_blink->start();
    return false;
}

bool CheckUserLogin()
{
    if (DataServicesHL7->IsLoggedIn())
        return true;
    TformUserLogin form(QApplication::activeWindow());
    form.exec();
    // Cancel closes without a login, so both the button and the login state are checked.
    return form.LoginPressed() && DataServicesHL7->IsLoggedIn();
}
