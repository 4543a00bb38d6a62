#include "app/TransferWindow.h"

#include "app/ElidedLabel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QWindow>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

namespace {
int g_startInterval = 1000;
}

TformTransferHL7Message::TformTransferHL7Message(QWidget *owner)
    // No frame from the window manager: several (openbox among them) keep a
    // close and a minimise button on any title bar they draw, whatever the
    // window asks. The window draws its own border and caption instead.
    : QDialog(owner ? owner : QApplication::activeWindow(), Qt::Dialog | Qt::FramelessWindowHint)
{
    setWindowTitle(QStringLiteral("Transfer File"));
    constexpr int kCaption = 22;
    setFixedSize(449 + 2, 407 + kCaption + 2);
    auto *frame = new QFrame(this);
    frame->setFrameShape(QFrame::Box);
    frame->setGeometry(rect());
    Caption = new QLabel(windowTitle(), this);
    Caption->setGeometry(1, 1, 449, kCaption);
    Caption->setIndent(6);
    Caption->setAutoFillBackground(true);
    QPalette pal = Caption->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Highlight));
    pal.setColor(QPalette::WindowText, pal.color(QPalette::HighlightedText));
    Caption->setPalette(pal);
    QFont bold = Caption->font();
    bold.setBold(true);
    Caption->setFont(bold);
    Caption->installEventFilter(this); // dragging the caption moves the window
    ClientArea = new QWidget(this);
    ClientArea->setGeometry(1, 1 + kCaption, 449, 407);
    // One line, cut with an ellipsis; the log below holds each line whole.
    labProgress = new TElidedLabel(ClientArea);
    labProgress->move(22, 5);
    labProgress->resize(405, 14);
    ProgressBar = new QProgressBar(ClientArea);
    ProgressBar->setGeometry(22, 20, 405, 16);
    ProgressBar->setTextVisible(false);
    lbLog = new QListWidget(ClientArea);
    lbLog->setGeometry(8, 44, 433, 318);
    // A long line (a damaged definition's reason) wraps inside the window
    // and reads without scrolling sideways.
    lbLog->setWordWrap(true);
    lbLog->setTextElideMode(Qt::ElideNone);
    lbLog->setResizeMode(QListView::Adjust);
    lbLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    btnClose = new QPushButton(QStringLiteral("Close"), ClientArea);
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

bool TformTransferHL7Message::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Caption && event->type() == QEvent::MouseButtonPress && windowHandle())
        windowHandle()->startSystemMove();
    return QDialog::eventFilter(watched, event);
}

void TformTransferHL7Message::closeEvent(QCloseEvent *event)
{
    // No close box: only Close (Enter, Esc) ends the window, never the
    // window manager's close (Alt+F4) in the middle of a job.
    event->ignore();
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
    labProgress->setToolTip(text);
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
