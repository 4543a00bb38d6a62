#pragma once
// The visible window of a test transfer from the partner editor: progress
// label and bar, the transfer log and a Close button.

#include "transfer/TransferHL7Message.h"

#include <QDialog>
#include <QTimer>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

class TformTransferHL7Message : public QDialog, public ITransferWindow, private ITransferProgress {
    Q_OBJECT

public:
    explicit TformTransferHL7Message(QWidget *owner = nullptr);

    ITransferProgress &Progress() override { return *this; }
    void AddLogLine(const QString &line) override;
    void ClearLog() override;
    void Run(const std::function<void()> &start) override;

    // 1000 ms; tests shorten it.
    static void SetStartInterval(int ms);

    QLabel *Caption;       // the window's own title bar
    QWidget *ClientArea;   // 449 by 407 below it
    QLabel *labProgress;
    QProgressBar *ProgressBar;
    QListWidget *lbLog;
    QPushButton *btnClose;
    QTimer TimerStart;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void SetCaption(const QString &text) override;
    void SetMaximum(int maximum) override;
    void SetPosition(int position) override;
    void Hide() override;
    void SetBusy(bool busy) override;

    std::function<void()> m_start;
    bool m_busy = false;
};

// Installs the window as the test window of every transfer while it lives.
class TTransferWindows : public ITransferWindowFactory {
public:
    TTransferWindows() { SetTransferWindowFactory(this); }
    ~TTransferWindows() override { SetTransferWindowFactory(nullptr); }
    TTransferWindows(const TTransferWindows &) = delete;
    TTransferWindows &operator=(const TTransferWindows &) = delete;
    std::unique_ptr<ITransferWindow> Create() override;
};
