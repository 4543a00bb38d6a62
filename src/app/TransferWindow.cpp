#include "app/TransferWindow.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

namespace {
int g_startInterval = 1000;
}

TformTransferHL7Message::TformTransferHL7Message(QWidget *owner)
    : QDialog(owner ? owner : QApplication::activeWindow(),
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) // no close box
{
    setWindowTitle(QStringLiteral("Transfer File"));
    setFixedSize(449, 407);
    labProgress = new QLabel(this);
    labProgress->move(22, 5);
    labProgress->resize(405, 14);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setGeometry(22, 20, 405, 16);
    ProgressBar->setTextVisible(false);
    lbLog = new QListWidget(this);
    lbLog->setGeometry(8, 44, 433, 318);
    btnClose = new QPushButton(QStringLiteral("Close"), this);
    btnClose->setGeometry(449 - 8 - 90, 407 - 8 - 30, 90, 30);
    btnClose->setDefault(true); // Enter; Esc rejects the dialog
    btnClose->setAutoDefault(true);
    btnClose->hide();
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    TimerStart.setSingleShot(true);
    TimerStart.setInterval(g_startInterval);
    connect(&TimerStart, &QTimer::timeout, this, [this] {
        TimerStart.stop();
        if (m_start)
            m_start();
    });
}

void TformTransferHL7Message::SetStartInterval(int ms)
{
    g_startInterval = ms;
}

void TformTransferHL7Message::AddLogLine(const QString &line)
{
    lbLog->addItem(line);
    lbLog->scrollToBottom();
}

void TformTransferHL7Message::ClearLog()
{
    lbLog->clear();
}

void TformTransferHL7Message::Run(const std::function<void()> &start)
{
    m_start = start;
    btnClose->show();
    TimerStart.start();
    exec();
    TimerStart.stop();
    m_start = nullptr;
    SetBusy(false);
}

void TformTransferHL7Message::SetCaption(const QString &text)
{
    labProgress->setText(text);
}

void TformTransferHL7Message::SetMaximum(int maximum)
{
    ProgressBar->setMinimum(0);
    ProgressBar->setMaximum(maximum);
}

void TformTransferHL7Message::SetPosition(int position)
{
    ProgressBar->setValue(position);
}

void TformTransferHL7Message::Hide()
{
    ProgressBar->hide();
}

void TformTransferHL7Message::SetBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

std::unique_ptr<ITransferWindow> TTransferWindows::Create()
{
    return std::make_unique<TformTransferHL7Message>();
}
