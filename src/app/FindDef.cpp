/*
 * Search dialog for the message viewer. The constructor routes each button and the text box
 * through Guarded. Find and Cancel record the answer in FResultValue before closing. AskFindText
 * runs the dialog modally and copies the text and the unknown-segments tick back only when the
 * dialog closed through Find. The unknown-segments box starts unticked every time, whatever
 * boFindUnknown held.
 */
#include "app/FindDef.h"

#include "app/ErrorGuard.h"
#include "ui_FindDef.h"

TformFind::TformFind(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::TformFind>())
{
    ui->setupUi(this);
    // Only a title bar, with no close, minimize or maximize buttons, so the dialog is left through
    // Find, Cancel or Escape.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    ui->ckFindUnknownSegments->setChecked(false);
    connect(ui->btnFindOnly, &QPushButton::clicked, this, [this] { Guarded([this] { btnFindOnlyClick(); }); });
    connect(ui->btnCancel, &QPushButton::clicked, this, [this] { Guarded([this] { btnCancelClick(); }); });
    connect(ui->SpeedButton1, &QToolButton::clicked, this, [this] { Guarded([this] { SpeedButton1Click(); }); });
    connect(ui->edFind, &QLineEdit::textChanged, this, [this] { Guarded([this] { edFindChange(); }); });
}

TformFind::~TformFind() = default;

QString TformFind::FindText() const
{
    return ui->edFind->text();
}

void TformFind::SetFindText(const QString &text)
{
    ui->edFind->setText(text);
}

bool TformFind::FindUnknown() const
{
    return ui->ckFindUnknownSegments->isChecked();
}

void TformFind::btnFindOnlyClick()
{
    FResultValue = true;
    accept();
}

void TformFind::btnCancelClick()
{
    FResultValue = false;
    QDialog::reject();
}

void TformFind::reject()
{
    btnCancelClick();
}

void TformFind::edFindChange()
{
    // Runs on every text change, including the one SetFindText causes when it changes the text, so
    // Find is disabled exactly while the box is empty.
    ui->btnFindOnly->setEnabled(!ui->edFind->text().isEmpty());
}

void TformFind::SpeedButton1Click()
{
    ui->edFind->clear();
}

bool AskFindText(QString &text, bool &boFindUnknown, QWidget *parent)
{
    TformFind form(parent);
    form.SetFindText(text);
    form.exec();
    // FResultValue decides, not the value exec returns; it stays false unless Find was clicked,
    // and on false text and boFindUnknown are left untouched.
    if (!form.FResultValue)
        return false;
    text = form.FindText();
    boFindUnknown = form.FindUnknown();
    return true;
}
