/*
 * A server-search window that mirrors its controller and forwards to it. Changed copies the
 * controller's TFindServerForm into the widgets, and user actions go to m_rules as calls. While
 * Changed writes the widgets, m_updating is set, so the signals those writes raise are not passed
 * back as user input. The window shows or hides itself from the form's Transparent flag and runs
 * its own event loop from RunModal until EndModal. Every close request goes to the controller
 * instead of closing the window. InstallDiscoveryWindow registers a platform whose views are these
 * windows.
 */
#include "app/FindDatabaseServer.h"
#include "ui_FindDatabaseServer.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QRegularExpressionValidator>
#include <QScreen>

namespace {

// The window's client area, as stored.
constexpr int kWidth = 437;
constexpr int kHeight = 212;

void setLines(QListWidget *list, const QStringList &lines, int selected)
{
    QStringList current;
    for (int i = 0; i < list->count(); ++i)
        current << list->item(i)->text();
    // The list is rebuilt only when its lines differ, so an unchanged list keeps its scroll
    // position and selection.
    if (current != lines) {
        list->clear();
        list->addItems(lines);
    }
    if (selected >= 0) {
        // The selection is set again only when it differs, which avoids needless selection
        // changes.
        if (list->currentRow() != selected || !list->item(selected)->isSelected())
            list->setCurrentRow(selected, QItemSelectionModel::ClearAndSelect);
    } else {
        // No choice: neither a selection nor a current line that focus
        // could later turn into one.
        list->clearSelection();
        list->setCurrentRow(-1, QItemSelectionModel::NoUpdate);
    }
}

// The line the user chose (clicked, or selected with the keyboard); -1 when
// none is selected. The current line alone is no choice: the list makes its
// first line current when it gets the focus.
int chosenRow(const QListWidget *list)
{
    const QList<QListWidgetItem *> items = list->selectedItems();
    return items.isEmpty() ? -1 : list->row(items.constFirst());
}

} // namespace

TformFindDatabaseServer::TformFindDatabaseServer(TFindServerController &controller, QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::TformFindDatabaseServer>()), m_controller(controller), m_rules(controller)
{
    m_ui->setupUi(this);
    // Only a title is asked for, so no close or minimize buttons are requested; the window stays
    // above others.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    // Digits and dots only; the controller tells a bad address when it is used.
    m_ui->edComputerIP->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]{0,15}")), m_ui->edComputerIP));
    m_ui->lbAdapters->setStyleSheet(QString());
    // Filters catch the double-click on the message and the press on the server page's free area;
    // see eventFilter.
    m_ui->labMessage1->installEventFilter(this);
    m_ui->tsServerList->installEventFilter(this);

    // The button lambdas skip the m_updating check, because Changed never clicks a button.
    auto &c = m_rules;
    connect(m_ui->lbServers, &QListWidget::itemSelectionChanged, this, [this] {
        if (!m_updating)
            m_rules.lbServersClick(chosenRow(m_ui->lbServers));
    });
    connect(m_ui->lbServers, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        if (!m_updating)
            m_rules.lbServersDblClick(m_ui->lbServers->row(item));
    });
    connect(m_ui->lbAdapters, &QListWidget::itemSelectionChanged, this, [this] {
        if (!m_updating)
            m_rules.lbAdaptersClick(chosenRow(m_ui->lbAdapters));
    });
    connect(m_ui->btnClose, &QPushButton::clicked, this, [&c] { c.btnCloseClick(); });
    connect(m_ui->btnAbort, &QPushButton::clicked, this, [&c] { c.btnAbortClick(); });
    connect(m_ui->btnSearchAgain, &QPushButton::clicked, this, [&c] { c.btnSearchAgainClick(); });
    connect(m_ui->btnStopSearching, &QPushButton::clicked, this, [&c] { c.btnStopSearchingClick(); });
    connect(m_ui->btnSelectAdapter, &QPushButton::clicked, this, [&c] { c.btnSelectAdapterClick(); });
    connect(m_ui->btnContinue, &QPushButton::clicked, this, [&c] { c.btnContinueClick(); });
    connect(m_ui->edComputerIP, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!m_updating)
            m_rules.SetComputerIP(text);
    });
    connect(m_ui->ckDoNotClear, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_updating)
            m_rules.SetDoNotClear(on);
    });
    connect(m_ui->ckSaveDefault, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_updating)
            m_rules.SetSaveDefault(on);
    });
    // The first Changed sizes the window and shows it unless the form is transparent.
    Changed();
}

TformFindDatabaseServer::~TformFindDatabaseServer() = default;

void TformFindDatabaseServer::Changed()
{
    const TFindServerForm &f = m_controller.Form();
    m_updating = true;
    setWindowTitle(f.Caption);
    // The form numbers pages 1 to 3 and the stack numbers them 0 to 2; any other value leaves the
    // page as it is.
    if (f.ActivePage >= 1 && f.ActivePage <= 3)
        m_ui->pageControl->setCurrentIndex(f.ActivePage - 1);
    m_ui->meterRetry->setValue(f.Meter);
    m_ui->labMessage1->setText(f.Message1);
    m_ui->labMessage2->setText(f.Message2);
    setLines(m_ui->lbServers, f.Servers, f.SelectedServer);
    m_ui->lbServers->setVisible(f.ServersVisible);
    m_ui->btnClose->setVisible(f.CloseVisible);
    m_ui->panelServerIP->setVisible(f.ServerIPVisible);
    if (m_ui->edComputerIP->text() != f.ComputerIP)
        m_ui->edComputerIP->setText(f.ComputerIP);
    m_ui->ckDoNotClear->setVisible(f.DoNotClearVisible);
    m_ui->ckDoNotClear->setChecked(f.DoNotClear);
    m_ui->ckSaveDefault->setVisible(f.SaveDefaultVisible);
    m_ui->ckSaveDefault->setChecked(f.SaveDefault);
    m_ui->btnSelectAdapter->setVisible(f.SelectAdapterVisible);
    setLines(m_ui->lbAdapters, f.Adapters, f.SelectedAdapter);
    m_ui->labName->setText(f.AdapterName);
    m_ui->labIP->setText(f.AdapterIP);
    m_ui->labMAC->setText(f.AdapterMAC);
    m_ui->btnContinue->setEnabled(f.ContinueEnabled);
    // A busy bar: it moves while the search runs.
    m_ui->Animate1->setMaximum(f.Animating ? 0 : 1);
    // Cleared before the layout events below are sent and the window is shown.
    m_updating = false;
    fitContents();

    // After EndModal the window is not shown again, whatever the form says.
    if (m_ended)
        return;
    if (f.Transparent) {
        hide();
    } else if (!isVisible()) {
        placeOnScreen();
        show();
        raise();
        activateWindow();
    }
}

void TformFindDatabaseServer::fitContents()
{
    // The stored size where the texts fit in it; larger where the font or the
    // texts need more, never cutting a line. Nested layouts pass a new text's
    // size up through layout requests: let them through first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QSize least = minimumSizeHint();
    const int width = qMax(kWidth, least.width());
    // If the texts need 500x180, the window is fixed at 500x212.
    int height = qMax(kHeight, least.height());
    // Wrapped labels make the height depend on the width, so the height for the chosen width is
    // also taken.
    if (layout()->hasHeightForWidth())
        height = qMax(height, layout()->heightForWidth(width));
    setFixedSize(width, height);
}

void TformFindDatabaseServer::placeOnScreen()
{
    // The window is placed once only, so showing it again keeps its position.
    if (m_placed)
        return;
    m_placed = true;
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect free = screen->availableGeometry();
        // Centred across and a fifth of the free height from the top: with 1000 pixels free and a
        // 200-pixel window, the top lies 160 below the area's top.
        move(free.left() + (free.width() - width()) / 2, free.top() + (free.height() - height()) / 5);
    }
}

void TformFindDatabaseServer::RunModal()
{
    // If EndModal came first, RunModal returns at once.
    if (m_ended)
        return;
    setWindowModality(Qt::ApplicationModal);
    // A local event loop stands in for exec(), so the window can hide and show itself while the
    // caller waits.
    m_loop.exec(QEventLoop::DialogExec);
    hide();
}

void TformFindDatabaseServer::EndModal()
{
    m_ended = true;
    hide();
    // quit() ends a running loop only; with none running, m_ended stops the next RunModal instead.
    m_loop.quit();
}

void TformFindDatabaseServer::FocusAddress()
{
    m_ui->edComputerIP->setFocus();
    m_ui->edComputerIP->selectAll();
}

void TformFindDatabaseServer::reject()
{
    // Esc does not close the window; it closes only when the controller ends it.
    m_controller.CloseDialog();
}

void TformFindDatabaseServer::closeEvent(QCloseEvent *event)
{
    // The window never closes itself; once it has ended, a further close does not ask the
    // controller again.
    event->ignore();
    if (!m_ended)
        m_controller.CloseDialog();
}

bool TformFindDatabaseServer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_ui->labMessage1 && event->type() == QEvent::MouseButtonDblClick) {
        m_rules.labMessage1DblClick();
        // Consumed, so the label does nothing else with the double-click.
        return true;
    }
    if (watched == m_ui->tsServerList && event->type() == QEvent::MouseButtonPress) {
        // Only the page's free area: a press on the heading (its double-click
        // shows the address box) or a label reaches the page too.
        const QPoint at = static_cast<QMouseEvent *>(event)->position().toPoint();
        // A press on any child widget is left to that child.
        if (m_ui->tsServerList->childAt(at))
            return false;
        m_rules.tsServerListClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

std::unique_ptr<IFindServerView> TWidgetDiscoveryPlatform::CreateView(TFindServerController &controller)
{
    // Created without a parent; the returned pointer owns the window.
    return std::make_unique<TformFindDatabaseServer>(controller);
}

void InstallDiscoveryWindow()
{
    // A function static, so the pointer handed over stays valid for the program's life.
    static TWidgetDiscoveryPlatform platform;
    SetDiscoveryPlatform(&platform);
    InstallServerDiscovery();
}
