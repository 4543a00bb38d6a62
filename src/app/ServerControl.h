#pragma once
// The server's states, its three timers and the polling pass, apart from the
// window: the main window binds its controls to this object, tests drive it
// directly (handlers, actions and the close query), without waiting.

#include "app/PassReport.h"
#include "app/PassState.h"
#include "processing/ProcessHL7Messages.h"
#include "transfer/TransferHL7Message.h"

#include <QObject>
#include <QString>
#include <QTimer>

class TServerControl : public QObject {
    Q_OBJECT
public:
    static constexpr int LogoutIntervalMs = 300000;
    static constexpr int AutoStartIntervalMs = 1000;

    explicit TServerControl(QObject *parent = nullptr);
    ~TServerControl() override;

    // Where the jobs of a pass show their progress (null: nowhere).
    void SetProgress(ITransferProgress *transfer, IImportProgress *import);

    // --- handlers, each run inside the error guard ---------------------------
    void FormCreate();
    void TimerPollingTimer();
    void TimerAutoStartTimer();
    void TimerLogoutTimer();
    void actStartStopExecute();
    void actSettingsExecute();
    void actMessageListExecute();
    void actCreateMessageExecute();
    void actLogInOutExecute();
    void actAboutExecute();
    void actClearLogExecute();
    void actExitExecute(); // asks the window to close (closeRequested)
    void Image1DblClick();
    // A click on a link of the log grid, on the entry with that row id.
    void gridLogURLOpen(const QString &linkText, const QString &fieldName, qint64 logRowId);
    // True when the window may close now.
    bool FormCloseQuery();

    // --- state the window shows -------------------------------------------------
    bool IsStarted() const { return FIsStarted; }
    bool IsProcessing() const { return FProcessing; }
    bool PassRunning() const { return m_passRunning; }
    // Passes failed in a row (0 after a pass that succeeded), and why the last did.
    int FailedPasses() const { return m_report.FailedPasses(); }
    QString LastFailure() const { return m_report.LastFailure(); }
    // What the passes came to: failing pass and partners, the box.
    const TPassReport &Report() const { return m_report; }
    bool PollingActive() const { return TimerPolling.isActive(); }
    int PollingInterval() const { return TimerPolling.interval(); }
    bool AutoStartActive() const { return TimerAutoStart.isActive(); }
    bool LogoutActive() const { return TimerLogout.isActive(); }
    int StartCount() const { return FStartCount; }
    int ExitCount() const { return FExitCount; }
    const QString &Status() const { return m_status; }
    // How Status() gives way where it does not fit (its text is Status()).
    const TStatusText &StatusParts() const { return m_statusParts; }
    // Every failure behind the status, each reason in full, one a line;
    // empty when the status says all.
    QString StatusDetail() const;
    const QString &StartStopCaption() const { return m_startStopCaption; }
    bool SettingsEnabled() const { return !FIsStarted && !m_passRunning; }
    const QString &AutoStartText() const { return m_autoStartText; }
    bool AutoStartTextVisible() const { return m_autoStartVisible; }
    const QString &UserText() const { return m_userText; }
    const QString &LogInOutCaption() const { return m_logInOutCaption; }
    bool CreateMessageVisible() const { return m_createMessageVisible; }
    bool CreateMessageEnabled() const { return !m_passRunning && !m_builderOpen; }

    // The timers, for the window's bindings and for tests.
    QTimer TimerPolling;
    QTimer TimerAutoStart;
    QTimer TimerLogout;

signals:
    void changed();       // any shown state
    void closeRequested(); // the window is to close (Exit, or a close accepted during a pass)

private:
    void StartServer();
    void StopServer();
    void CancelAutoStart();
    void UpdateUserStatus();
    void SetStatus(const QString &text);
    void SetRunningStatus();
    void RunPass();
    // Writes the entries; a failing link database leaves the box and the status to tell.
    void LogQuietly(const QStringList &entries);
    void ShowBox();
    bool PausePolling();
    void ResumePolling(bool paused);
    static void SwitchOn(QTimer &timer);

    bool FIsStarted = false;
    bool FProcessing = false;
    int FStartCount = 0;
    int FExitCount = 0;

    // A pass is under way on the stack (FProcessing is also cleared by a Stop).
    bool m_passRunning = false;
    bool m_skipRest = false;
    bool m_closeAfterPass = false;
    bool m_closeAccepted = false;
    bool m_builderOpen = false;
    TPassReport m_report;
    // Each Start and Stop begins a new run; a pass tells only in its own.
    quint64 m_run = 0;

    QString m_status;
    TStatusText m_statusParts;
    QString m_startStopCaption;
    QString m_autoStartText;
    bool m_autoStartVisible = false;
    QString m_userText;
    QString m_logInOutCaption;
    bool m_createMessageVisible = false;

    ITransferProgress *m_transferProgress = nullptr;
    IImportProgress *m_importProgress = nullptr;
};
