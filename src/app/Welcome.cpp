/*
 * The modal first-run welcome dialog, on a white background and at a fixed size. Continue accepts
 * it; the header's empty reject() ignores Esc and the window's close, so accepting is the only way
 * out.
 */
#include "app/Welcome.h"
#include "ui_Welcome.h"

#include "app/ErrorGuard.h"

#include <QPushButton>

TformWelcome::TformWelcome(QWidget *parent) : QDialog(parent), m_ui(std::make_unique<Ui::TformWelcome>())
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    // The minimum width has to come before the size hint is read, because setFixedSize freezes the
    // size computed from it.
    m_ui->Label1->setMinimumWidth(380);
    setFixedSize(sizeHint());
    connect(m_ui->RzButton1, &QPushButton::clicked, this, [this] { Guarded([this] { RzButton1Click(); }); });
}

TformWelcome::~TformWelcome() = default;

void TformWelcome::RzButton1Click()
{
    accept();
}

void ShowWelcome()
{
    // The form has no parent, so it runs as its own top-level window.
    TformWelcome form;
    form.exec();
}
