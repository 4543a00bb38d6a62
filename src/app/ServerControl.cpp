#include "app/ServerControl.h"

#include "app/AppDialogs.h"
#include "app/ErrorGuard.h"
#include "app/PassJobs.h"
#include "app/PollingPass.h"
#include "app/ViewerRules.h"
#include "core/Clock.h"
#include "core/ReadableText.h"
#include "core/UserPrompt.h"
#include "data/dmHL7Server.h"

namespace {
const QString kRunning = QStringLiteral("Server is running");
const QString kStopped = QStringLiteral("Server is stopped");
const QString kPaused = QStringLiteral("Server is paused");
const QString kCannotClose = QStringLiteral("Processing messages... The server cannot close right now");

TDataServicesHL7 &dm()
{
    if (!DataServicesHL7)
        throw Exception(QStringLiteral("The link database is not open."));
    return *DataServicesHL7;
}

template <class F>
struct OnExit {
    F f;
    ~OnExit() { f(); }
};
template <class F>
OnExit(F) -> OnExit<F>;
} // namespace

TServerControl::TServerControl(QObject *parent)
    : QObject(parent), TimerPolling(this), TimerAutoStart(this), TimerLogout(this)
{
    TimerPolling.setObjectName(QStringLiteral("TimerPolling"));
    TimerAutoStart.setObjectName(QStringLiteral("TimerAutoStart"));
    TimerLogout.setObjectName(QStringLiteral("TimerLogout"));
    TimerAutoStart.setInterval(AutoStartIntervalMs);
    TimerLogout.setInterval(LogoutIntervalMs);
    TimerLogout.setTimerType(Qt::PreciseTimer); // five minutes from the last action, not about
    connect(&TimerPolling, &QTimer::timeout, this, [this] { Guarded([this] { TimerPollingTimer(); }); });
    connect(&TimerAutoStart, &QTimer::timeout, this, [this] { Guarded([this] { TimerAutoStartTimer(); }); });
    connect(&TimerLogout, &QTimer::timeout, this, [this] { Guarded([this] { TimerLogoutTimer(); }); });
    m_status = kStopped;
    m_startStopCaption = QStringLiteral("&Start");
    m_userText = QStringLiteral("Not logged in");
    m_logInOutCaption = QStringLiteral("Login");
}

TServerControl::~TServerControl() = default;

void TServerControl::SetProgress(ITransferProgress *transfer, IImportProgress *import)
{
    m_transferProgress = transfer;
    m_importProgress = import;
}

void TServerControl::SwitchOn(QTimer &timer)
{
    // QTimer::start() restarts a running timer; switching on must not.
    if (!timer.isActive())
        timer.start();
}

void TServerControl::SetStatus(const QString &text)
{
    m_status = text;
    m_statusParts = {text};
    emit changed();
}

void TServerControl::SetRunningStatus()
{
    m_statusParts = m_report.RunningStatus();
    m_status = m_statusParts.Text;
    emit changed();
}

void TServerControl::FormCreate()
{
    FIsStarted = false;
    SetStatus(kStopped);
    TimerLogout.setInterval(LogoutIntervalMs);
    // Options read false while the link session is closed.
    if (DataServicesHL7 && DataServicesHL7->tblProgramOptions.Active()
        && DataServicesHL7->GetAppOptionBoolean(LinkOption::AutoStart, false)) {
        FStartCount = 10;
        m_autoStartText = QStringLiteral("Server will start in %1 seconds").arg(FStartCount);
        m_autoStartVisible = false;
        TimerAutoStart.start();
    }
    UpdateUserStatus();
}

void TServerControl::TimerAutoStartTimer()
{
    if (FStartCount != 0) {
        --FStartCount;
        m_autoStartVisible = true;
        m_autoStartText = QStringLiteral("Server will start in %1 seconds").arg(FStartCount);
        emit changed();
        return;
    }
    CancelAutoStart();
    StartServer();
}

void TServerControl::CancelAutoStart()
{
    TimerAutoStart.stop();
    m_autoStartVisible = false;
    emit changed();
}

void TServerControl::StartServer()
{
    // Read before anything changes: a bad interval leaves the server stopped.
    const int interval = PollingIntervalMs(dm().GetAppOptionInteger(LinkOption::PollingInterval));
    FIsStarted = true;
    m_startStopCaption = QStringLiteral("Stop");
    TimerPolling.setInterval(interval);
    TimerPolling.start();
    // A new run: nothing is remembered as told, what fails is told again.
    ++m_run;
    m_report.Reset();
    dm().ForgetLogTopics();
    SetStatus(kRunning);
    // The state is complete before the log line, which may fail.
    dm().AddToLog(QStringLiteral("Server started"), 0);
}

void TServerControl::StopServer()
{
    TimerPolling.stop();
    FIsStarted = false;
    FProcessing = false;
    m_startStopCaption = QStringLiteral("Start");
    SetStatus(kStopped);
    // A box still open about a failure must not read as the present; a pass
    // under way tells nothing more.
    ++m_run;
    m_report.Stopped(Clock().Now());
    ShowBox();
    dm().AddToLog(QStringLiteral("Server stopped"), 0);
}

void TServerControl::TimerPollingTimer()
{
    // One pass at a time, and none while the builder holds the practice connection.
    if (m_passRunning || m_builderOpen)
        return;
    RunPass();
}

void TServerControl::RunPass()
{
    TimerPolling.stop();
    FProcessing = true;
    m_passRunning = true;
    m_skipRest = false;
    emit changed();
    // An error that escapes ends this pass only: the rest of it is skipped,
    // the error is kept apart and shown once the pass is over. What each
    // partner's jobs come to is logged beside its entries.
    QString failure;
    bool failed = false;
    const quint64 run = m_run;
    try {
        TWatchedJobs jobs(PassJobs(), [this, run](const TJobOutcome &o) {
            if (run != m_run)
                return; // stopped meanwhile: what this pass meets is not told
            const TDateTime now = Clock().Now();
            LogQuietly(o.Failed ? m_report.JobFailed(o.Partner, o.Job, o.Reason, o.BoxText, o.Told, now)
                                : m_report.JobWorked(o.Partner, o.Job, now));
        });
        RunPollingPass(dm(), jobs, m_transferProgress, m_importProgress, [this] { return m_skipRest; });
    } catch (...) {
        failed = true;
        failure = ReadableText(CurrentErrorText());
        if (failure.isEmpty())
            failure = QStringLiteral("Unknown error");
    }
    // The pass is over before anything is shown: a box that runs a loop of
    // its own must find polling on and no pass under way.
    FProcessing = false;
    m_passRunning = false;
    const TDateTime now = Clock().Now();
    const bool sameRun = run == m_run;
    if (sameRun)
        LogQuietly(failed ? m_report.PassFailed(failure, now) : m_report.PassSucceeded(now));
    else if (failed)
        LogQuietly({TPassReport::PassFailureLine(failure)}); // history only: no box, no status
    if (FIsStarted) {
        SwitchOn(TimerPolling);
        SetRunningStatus();
    }
    emit changed();
    if (m_closeAfterPass) {
        // A close accepted during the pass happens now; the failure is in the log.
        m_closeAfterPass = false;
        m_closeAccepted = true;
        emit closeRequested();
        return;
    }
    if (sameRun)
        ShowBox();
}

void TServerControl::ShowBox()
{
    // One box for what the passes meet: shown when a failure it tells
    // begins, and saying what is true now whenever that changes. It does
    // not wait for its answer.
    switch (m_report.TakeBoxAction()) {
    case TPassReport::TBoxAction::Show:
        ShowNotice(UserPrompt(), m_report.BoxKind(), m_report.BoxText());
        break;
    case TPassReport::TBoxAction::Restate:
        UserPrompt().RestateNotice(m_report.BoxKind(), m_report.BoxText());
        break;
    case TPassReport::TBoxAction::None:
        break;
    }
}

void TServerControl::LogQuietly(const QStringList &entries)
{
    try {
        for (const QString &entry : entries)
            dm().AddToLog(entry, 0);
    } catch (...) {
        // The link database itself failing: the box and the status still tell.
    }
}

QString TServerControl::StatusDetail() const
{
    // Only while running (or paused) do the failures stand behind the status.
    if (!FIsStarted || (m_status != m_report.RunningStatus().Text && m_status != kPaused))
        return QString();
    const QString detail = m_report.RunningDetail();
    if (detail.isEmpty() || m_status != kPaused)
        return detail;
    return kPaused + u'\n' + detail;
}

bool TServerControl::PausePolling()
{
    if (!FIsStarted || m_passRunning || FProcessing || !TimerPolling.isActive())
        return false;
    TimerPolling.stop();
    SetStatus(kPaused);
    return true;
}

void TServerControl::ResumePolling(bool paused)
{
    if (!paused || !FIsStarted || m_passRunning || TimerPolling.isActive())
        return;
    TimerPolling.start();
    SetRunningStatus();
}

void TServerControl::UpdateUserStatus()
{
    if (DataServicesHL7 && DataServicesHL7->IsLoggedIn()) {
        m_userText = DataServicesHL7->UserFullName();
        m_logInOutCaption = QStringLiteral("Logout");
        SwitchOn(TimerLogout);
    } else {
        m_userText = QStringLiteral("Not logged in");
        m_logInOutCaption = QStringLiteral("Login");
        TimerLogout.stop();
    }
    emit changed();
}

void TServerControl::TimerLogoutTimer()
{
    if (DataServicesHL7)
        DataServicesHL7->LogoutUser();
    UpdateUserStatus();
}

void TServerControl::actStartStopExecute()
{
    CancelAutoStart();
    if (FIsStarted)
        StopServer();
    else
        StartServer();
}

void TServerControl::actSettingsExecute()
{
    if (!SettingsEnabled())
        return;
    TimerLogout.stop();
    CancelAutoStart();
    OnExit update{[this] { UpdateUserStatus(); }};
    if (AppDialogs().CheckUserLogin())
        AppDialogs().ShowSettings();
}

void TServerControl::actMessageListExecute()
{
    TimerLogout.stop();
    OnExit update{[this] { UpdateUserStatus(); }};
    if (AppDialogs().CheckUserLogin())
        AppDialogs().ShowMessageList();
}

void TServerControl::actCreateMessageExecute()
{
    CancelAutoStart();
    // The builder moves the partner cursor and holds the practice connection:
    // never during a pass, never twice.
    if (!CreateMessageEnabled())
        return;
    OnExit update{[this] { UpdateUserStatus(); }};
    if (!AppDialogs().CheckUserLogin())
        return;
    const bool paused = PausePolling();
    m_builderOpen = true;
    emit changed();
    OnExit resume{[this, paused] {
        m_builderOpen = false;
        ResumePolling(paused);
        emit changed();
    }};
    AppDialogs().CreatePartnerMessage(dm().tblPartner);
}

void TServerControl::actLogInOutExecute()
{
    TimerLogout.stop();
    OnExit update{[this] { UpdateUserStatus(); }};
    if (DataServicesHL7 && DataServicesHL7->IsLoggedIn())
        DataServicesHL7->LogoutUser();
    else
        AppDialogs().CheckUserLogin();
}

void TServerControl::actAboutExecute()
{
    AppDialogs().ShowAbout(false);
}

void TServerControl::actClearLogExecute()
{
    dm().ClearActivityLog();
}

void TServerControl::actExitExecute()
{
    emit closeRequested();
}

void TServerControl::Image1DblClick()
{
    m_createMessageVisible = !m_createMessageVisible;
    emit changed();
}

void TServerControl::gridLogURLOpen(const QString &linkText, const QString &fieldName, qint64 logRowId)
{
    if (linkText.isEmpty() || fieldName != QLatin1String("Log"))
        return;
    // The entry clicked, read by its id: the shared log cursor stays where it is.
    TTable entry(dm().HL7Database(), QStringLiteral("ActivityLog"));
    entry.Open();
    if (!entry.GotoRecordId(logRowId))
        return;
    const qint64 number = entry.FieldByName(QStringLiteral("Message Number")).AsLargeInt();
    const QString transmitLog = entry.FieldByName(QStringLiteral("Transmit Log")).AsString();
    entry.Close();

    const bool paused = PausePolling();
    OnExit resume{[this, paused] { ResumePolling(paused); }};
    if (number > 0) {
        AppDialogs().ShowDocumentView(number);
    } else {
        // Logs written by other programs may end their lines with LF or CR alone.
        AppDialogs().ShowTransmissionLog(SplitLogLines(transmitLog));
    }
}

bool TServerControl::FormCloseQuery()
{
    if (m_closeAccepted)
        return true;
    if (FProcessing && FExitCount < 2) {
        SetStatus(kCannotClose);
        ++FExitCount;
        return false;
    }
    // An accepted close: the log line of the stop may fail, the close goes on.
    Guarded([this] { StopServer(); });
    if (m_passRunning) {
        // Never tear down under a suspended pass: skip the rest, close after it.
        m_skipRest = true;
        m_closeAfterPass = true;
        return false;
    }
    m_closeAccepted = true;
    return true;
}
