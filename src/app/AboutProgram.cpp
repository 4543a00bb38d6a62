#include "app/AboutProgram.h"

#include "app/ErrorGuard.h"
#include "app/FormMain.h"
#include "app/ViewerRules.h"
#include "ui_AboutProgram.h"

#include <QApplication>

TformAbout::TformAbout(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::TformAbout>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    QFont big = ui->labProductName->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.6);
    ui->labProductName->setFont(big);
    ui->Image1->setPixmap(TevixLogo(165));
    ui->labAdditionalCopyright->hide();
    connect(ui->btnClose, &QPushButton::clicked, this, [this] { Guarded([this] { btnCloseClick(); }); });
}

TformAbout::~TformAbout() = default;

void TformAbout::LoadVersionInfo()
{
    LoadVersionInfo(VersionResource());
}

void TformAbout::LoadVersionInfo(const IVersionResource &resource)
{
    const TAboutTexts t = AboutTexts(resource);
    ui->labVersion->setText(t.Version);
    // When the values cannot be read, only the version label changes and the others keep their
    // designer text.
    if (!t.Readable)
        return;
    ui->labCompanyName->setText(t.CompanyName);
    ui->labProductName->setText(t.ProductName);
    setWindowTitle(t.Caption);
    ui->labCopyright->setText(t.Copyright);
    ui->labTradeMarks->setText(t.TradeMarks);
    ui->labBuild->setText(t.Build);
}

void TformAbout::btnCloseClick()
{
    close();
}

void ShowAbout(bool boShowAdditionalCopyright)
{
    TformAbout form(QApplication::activeWindow());
    form.LoadVersionInfo();
    // Overrides the hide done in the constructor.
    form.findChild<QWidget *>(QStringLiteral("labAdditionalCopyright"))->setVisible(boShowAdditionalCopyright);
    form.exec();
}
