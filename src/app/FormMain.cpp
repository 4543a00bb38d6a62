/*
 * Main control-panel window. The constructor builds named actions whose handlers call
 * TServerControl through Guarded, mirrors each action onto a push button, fills the activity-log
 * grid from the ActivityLog table when the HL7 data services exist, and starts a one-second clock.
 * The controller's changed signal reruns ShowState, and closeRequested closes the window on a
 * queued call. The log's own notices keep the grid current, while the clock tick checks for writes
 * from other processes; both paths swallow errors. TStatusProgress lends the status bar's label
 * and bar to the controller until the destructor takes them back.
 */
#include "app/FormMain.h"
#include "ui_FormMain.h"

#include "app/ErrorGuard.h"
#include "app/TableGridModel.h"
#include "core/Clock.h"
#include "data/dmHL7Server.h"
#include "processing/InternationalFormats.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>

namespace {
// Link cells of the log grid: blue, underlined.
class TLinkDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Only cells whose model reports LinkRole true are restyled; HighlightedText gets a light
        // blue so a link stays readable on the selection colour.
        if (index.data(TTableGridModel::LinkRole).toBool()) {
            option->font.setUnderline(true);
            option->palette.setColor(QPalette::Text, QColor(0, 70, 200));
            option->palette.setColor(QPalette::HighlightedText, QColor(180, 210, 255));
        }
    }
};
} // namespace

// The progress label and bar in panelStatus, for the transfer and the import.
class TformMain::TStatusProgress : public ITransferProgress, public IImportProgress {
public:
    explicit TStatusProgress(Ui::TformMain &ui) : m_ui(ui) {}
    void SetCaption(const QString &text) override
    {
        m_ui.labProgress->setText(text);
        m_ui.labProgress->setToolTip(text);
        m_ui.labProgress->setVisible(true);
    }
    void SetMaximum(int maximum) override
    {
        // A new maximum also restarts the bar at 0 and shows it.
        m_ui.barProgress->setRange(0, maximum);
        m_ui.barProgress->setValue(0);
        m_ui.barProgress->setVisible(true);
    }
    void SetPosition(int position) override { m_ui.barProgress->setValue(position); }
    // Past the maximum the bar keeps its value, because QProgressBar ignores values outside its
    // range.
    void Step() override { m_ui.barProgress->setValue(m_ui.barProgress->value() + 1); }
    void Hide() override
    {
        m_ui.labProgress->setVisible(false);
        m_ui.barProgress->setVisible(false);
    }
    void SetBusy(bool busy) override
    {
        // The busy cursor is set on panelStatus only, not on the whole application.
        if (busy)
            m_ui.panelStatus->setCursor(Qt::BusyCursor);
        else
            m_ui.panelStatus->unsetCursor();
    }

private:
    // Refers into the window's UI; the destructor detaches this object from the controller before
    // it goes away.
    Ui::TformMain &m_ui;
};

QPixmap TevixLogo(int width)
{
    const int height = width * 3 / 4;
    QPixmap pm(width, height);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Two linked rings: the practice and its partner.
    const int r = width / 5;
    // The centres lie 24% of the width apart, less than the 40% that two radii add up to, so the
    // rings overlap.
    const QPointF a(width * 0.38, height * 0.40), b(width * 0.62, height * 0.40);
    p.setPen(QPen(QColor(0, 94, 160), width / 22.0));
    p.drawEllipse(a, r, r);
    p.setPen(QPen(QColor(0, 150, 136), width / 22.0));
    p.drawEllipse(b, r, r);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(qMax(10, width / 8));
    p.setFont(f);
    p.setPen(QColor(40, 40, 40));
    p.drawText(QRectF(0, height * 0.70, width, height * 0.30), Qt::AlignCenter, QStringLiteral("Tevix Link"));
    return pm;
}

TformMain::TformMain(TServerControl *control, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::TformMain>())
{
    ui->setupUi(this);
    // Without a control passed in, the window makes and owns one, so m_control is never null
    // afterwards.
    if (!control) {
        m_ownControl = std::make_unique<TServerControl>();
        control = m_ownControl.get();
    }
    m_control = control;
    m_progress = std::make_unique<TStatusProgress>(*ui);
    // The same object serves as both the transfer progress and the import progress.
    m_control->SetProgress(m_progress.get(), m_progress.get());

    m_actionList = new QObject(this);
    m_actionList->setObjectName(QStringLiteral("ActionListMain"));
    actExit = MakeAction("actExit", QStringLiteral("E&xit"), [this] { m_control->actExitExecute(); });
    actStartStop = MakeAction("actStartStop", QStringLiteral("&Start"), [this] { m_control->actStartStopExecute(); });
    actAbout = MakeAction("actAbout", QStringLiteral("About"), [this] { m_control->actAboutExecute(); });
    actSettings = MakeAction("actSettings", QStringLiteral("Settings"), [this] { m_control->actSettingsExecute(); });
    actClearLog = MakeAction("actClearLog", QStringLiteral("Clear Activity Log"), [this] { m_control->actClearLogExecute(); });
    // actShow is built by hand because its handler is the window's own Activate rather than a
    // controller call.
    actShow = new QAction(QStringLiteral("Show"), m_actionList);
    actShow->setObjectName(QStringLiteral("actShow"));
    connect(actShow, &QAction::triggered, this, [this] { Activate(); });
    actCreateMessage = MakeAction("actCreateMessage", QStringLiteral("Create Message"), [this] { m_control->actCreateMessageExecute(); });
    actMessageList = MakeAction("actMessageList", QStringLiteral("Message List"), [this] { m_control->actMessageListExecute(); });
    actLogInOut = MakeAction("actLogInOut", QStringLiteral("Login"), [this] { m_control->actLogInOutExecute(); });

    Bind(ui->btnAbout, actAbout);
    Bind(ui->btnSettings, actSettings);
    Bind(ui->btnMessageList, actMessageList);
    Bind(ui->btnClearLog, actLogInOut);
    Bind(ui->btnCreateMessage, actCreateMessage);
    Bind(ui->btnStart, actStartStop);
    Bind(ui->btnExit, actExit);
    // Hidden at first; ShowState then sets its visibility from CreateMessageVisible.
    ui->btnCreateMessage->setVisible(false);

    // The tray icon is disabled; its menu exists but is never reachable.
    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName(QStringLiteral("PopupMenuTray"));
    m_trayMenu->addAction(actShow);
    m_trayMenu->addAction(actStartStop);
    m_trayMenu->addAction(actAbout);
    m_trayMenu->addAction(actExit);

    m_gridMenu = new QMenu(this);
    m_gridMenu->setObjectName(QStringLiteral("PopupMenuGrid"));
    m_gridMenu->addAction(actClearLog);
    connect(ui->gridLog, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { m_gridMenu->popup(ui->gridLog->viewport()->mapToGlobal(pos)); });

    ui->Image1->setPixmap(TevixLogo(165));
    // The filter catches the logo's double-click and passes it to Image1DblClick.
    ui->Image1->installEventFilter(this);

    // Without the HL7 data services no model is set, so m_logModel stays null and FitColumns,
    // SyncLog, CatchUpLog and LinkClicked all return early.
    if (DataServicesHL7) {
        QVector<TGridColumn> columns;
        TGridColumn date;
        date.Title = QStringLiteral("Date - Time");
        date.Text = [](TDataSet &ds) {
            const TField &f = ds.FieldByName(QStringLiteral("Date Created"));
            // A null creation date shows as empty text instead of being formatted.
            return f.IsNull() ? QString() : FormatDateTime(QStringLiteral("mm/dd/yyyy   h:nn am/pm"), f.AsDateTime());
        };
        columns << date << TGridColumn::Field(QStringLiteral("Description"), QStringLiteral("Description"));
        TGridColumn log;
        log.Title = QStringLiteral("Log");
        log.Link = true;
        // The link text is built from the transmit log and the message number, and this column's
        // Link flag is what LinkRole reports to the delegate and to LinkClicked.
        log.Text = [](TDataSet &ds) {
            return TDataServicesHL7::ActivityLogLink(ds.FieldByName(QStringLiteral("Transmit Log")).AsString(),
                                                     ds.FieldByName(QStringLiteral("Message Number")).AsLargeInt());
        };
        columns << log;
        m_logModel = new TTableGridModel(DataServicesHL7->HL7Database(), QStringLiteral("ActivityLog"),
                                         QStringLiteral("By Date Created"), columns, this);
        ui->gridLog->setModel(m_logModel);
        // Loaded in full once here; later changes arrive through Sync.
        Guarded([this] { m_logModel->Reload(); });
        ui->gridLog->scrollToBottom();
        // Rows that Sync appends keep the newest entry in view.
        connect(m_logModel, &QAbstractItemModel::rowsInserted, ui->gridLog, &QTableView::scrollToBottom);
        // The grid follows the log's own notices; the clock tick only looks
        // for entries another process wrote.
        TActivityLogNotice &notice = DataServicesHL7->LogNotice();
        connect(&notice, &TActivityLogNotice::Appended, this, &TformMain::SyncLog);
        connect(&notice, &TActivityLogNotice::Trimmed, this, &TformMain::SyncLog);
        connect(&notice, &TActivityLogNotice::Cleared, this, &TformMain::SyncLog);
        connect(&notice, &TActivityLogNotice::ChangedElsewhere, this, &TformMain::SyncLog);
    }
    // Parented to the grid, so the delegate is deleted with it.
    ui->gridLog->setItemDelegate(new TLinkDelegate(ui->gridLog));
    ui->gridLog->verticalHeader()->setVisible(false);
    ui->gridLog->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ui->gridLog->horizontalHeader()->setHighlightSections(false);
    // Viewport resizes refit the columns. Status-label resizes redo the tooltip, because whether
    // the text is cut depends on the label's width.
    ui->gridLog->viewport()->installEventFilter(this);
    ui->labStatus->installEventFilter(this);
    connect(ui->gridLog, &QTableView::clicked, this, [this](const QModelIndex &index) {
        Guarded([this, index] { LinkClicked(index); });
    });

    connect(m_control, &TServerControl::changed, this, &TformMain::ShowState);
    // Queued, so the close runs after the controller's current call has returned rather than
    // inside it.
    connect(m_control, &TServerControl::closeRequested, this, [this] { close(); }, Qt::QueuedConnection);

    m_clock = new QTimer(this);
    m_clock->setObjectName(QStringLiteral("TimerClock"));
    m_clock->setInterval(1000);
    connect(m_clock, &QTimer::timeout, this, [this] {
        // Each tick refreshes the clock label and then looks for log entries written elsewhere.
        ui->RzClockStatus1->setText(FormatDateTime(QStringLiteral("mm/dd/yyyy  h:nn:ss am/pm"), Clock().Now()));
        CatchUpLog();
    });
    m_clock->start();
    // Set once now so the label is not blank for the first second.
    ui->RzClockStatus1->setText(FormatDateTime(QStringLiteral("mm/dd/yyyy  h:nn:ss am/pm"), Clock().Now()));

    // FormCreate runs after every connection is made, so any changed signal it emits already
    // reaches ShowState; ShowState and FitColumns then run directly for the starting state.
    Guarded([this] { m_control->FormCreate(); });
    ShowState();
    FitColumns();
}

TformMain::~TformMain()
{
    // The progress object dies with this window while a control passed in may live on, so the
    // controller is told to drop it first.
    m_control->SetProgress(nullptr, nullptr);
}

QAction *TformMain::MakeAction(const char *name, const QString &caption, std::function<void()> handler)
{
    auto *action = new QAction(caption, m_actionList);
    action->setObjectName(QLatin1String(name));
    // The handler is moved into the slot and run through Guarded on each trigger.
    connect(action, &QAction::triggered, this, [handler = std::move(handler)] { Guarded(handler); });
    return action;
}

void TformMain::Bind(QPushButton *button, QAction *action)
{
    // The button copies the action's text and enabled state now and on every QAction::changed, and
    // a click triggers the action, so button and menu share one handler.
    const auto mirror = [button, action] {
        button->setText(action->text());
        button->setEnabled(action->isEnabled());
    };
    mirror();
    connect(action, &QAction::changed, button, mirror);
    connect(button, &QPushButton::clicked, action, &QAction::trigger);
}

void TformMain::ShowState()
{
    // Everything shown is read again from the controller on every change.
    const TServerControl &c = *m_control;
    ui->labStatus->setText(c.Status());
    const TStatusText &parts = c.StatusParts();
    ui->labStatus->SetParts(parts.DropLength, parts.CutFrom, parts.CutLength);
    ShowStatusTip();
    actStartStop->setText(c.StartStopCaption());
    actSettings->setEnabled(c.SettingsEnabled());
    actCreateMessage->setEnabled(c.CreateMessageEnabled());
    ui->btnCreateMessage->setVisible(c.CreateMessageVisible());
    ui->labAutoStartMessage->setText(c.AutoStartText());
    ui->labAutoStartMessage->setVisible(c.AutoStartTextVisible());
    ui->labUser->setText(c.UserText());
    actLogInOut->setText(c.LogInOutCaption());
    // Whenever no pass is running the progress is hidden, so a bar left over from a finished pass
    // disappears.
    if (!c.PassRunning())
        m_progress->Hide();
}

void TformMain::ShowStatusTip()
{
    // The status line is one line, cut to its width; on hover, the whole of
    // it with every reason in full.
    const QString detail = m_control->StatusDetail();
    // A detail from the controller wins; otherwise the full text appears only when the label had
    // to cut it, and the tooltip is cleared when the text fits.
    if (!detail.isEmpty())
        ui->labStatus->setToolTip(detail);
    else
        ui->labStatus->setToolTip(ui->labStatus->Elided() ? ui->labStatus->text() : QString());
}

void TformMain::SyncLog()
{
    if (!m_logModel)
        return;
    try {
        m_logModel->Sync();
    } catch (...) {
        // The grid catches up on the next change; a refresh never raises a box.
    }
}

void TformMain::CatchUpLog()
{
    if (!m_logModel || !DataServicesHL7)
        return;
    try {
        // Only the check is made here; any grid refresh arrives through the notice connections,
        // not from this call.
        DataServicesHL7->CheckChangedElsewhere();
    } catch (...) {
        // Tried again on the next tick.
    }
}

void TformMain::FitColumns()
{
    // Columns share the width in the proportions 21 : 55 : 5.
    const int w = ui->gridLog->viewport()->width();
    // Skipped before layout, when the width is zero, or when no model is set.
    if (!ui->gridLog->model() || w <= 0)
        return;
    ui->gridLog->setColumnWidth(0, w * 21 / 81);
    ui->gridLog->setColumnWidth(1, w * 55 / 81);
    ui->gridLog->setColumnWidth(2, w - w * 21 / 81 - w * 55 / 81);
}

void TformMain::LinkClicked(const QModelIndex &index)
{
    if (!m_logModel || !index.isValid() || !index.data(TTableGridModel::LinkRole).toBool())
        return;
    // Only link cells act; the row id taken from RowIdRole tells the controller which log entry
    // was clicked.
    m_control->gridLogURLOpen(index.data().toString(), QStringLiteral("Log"),
                              index.data(TTableGridModel::RowIdRole).toLongLong());
}

void TformMain::Activate()
{
    // A minimized window is restored first, then shown, raised and activated.
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void TformMain::closeEvent(QCloseEvent *event)
{
    bool accept = false;
    // accept starts false, so the window closes only when FormCloseQuery returns true.
    Guarded([&] { accept = m_control->FormCloseQuery(); });
    if (accept) {
        event->accept();
        // closed is emitted only for a close that was accepted.
        emit closed();
    } else {
        event->ignore();
    }
}

bool TformMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->Image1 && event->type() == QEvent::MouseButtonDblClick) {
        Guarded([this] { m_control->Image1DblClick(); });
        // Consumed, so the logo gets no further double-click handling.
        return true;
    }
    if (watched == ui->gridLog->viewport() && event->type() == QEvent::Resize)
        FitColumns();
    if (watched == ui->labStatus && event->type() == QEvent::Resize)
        ShowStatusTip();
    // Resize events are still passed on after handling, so the widgets resize as usual.
    return QWidget::eventFilter(watched, event);
}
