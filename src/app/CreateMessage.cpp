/*
 * Shows a partner's encounters in a grid and builds a billing message for the chosen one.
 * TEncounterModel holds the list the builder reads once, and OpenForPartner fills it, sizes the
 * columns and selects the last row. actCreateMessageExecute disables input and runs the builder,
 * which calls back SetMaximum and Step through the form's IBuildProgress. Step pumps the event
 * loop, so a close asked for during a build is only recorded in m_closePending and carried out
 * once the build ends. Each close path releases the builder's encounters.
 */
#include "app/CreateMessage.h"
#include "ui_CreateMessage.h"

#include "core/UserPrompt.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>

// ---------------------------------------------------------------------------
// TEncounterModel

void TEncounterModel::SetList(TEncounterList list)
{
    beginResetModel();
    m_list = std::move(list);
    endResetModel();
}

int TEncounterModel::rowCount(const QModelIndex &parent) const
{
    // Only the invisible root has rows; a child index reports none.
    return parent.isValid() ? 0 : static_cast<int>(m_list.Rows.size());
}

int TEncounterModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_list.Columns.size());
}

QVariant TEncounterModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    // Only display text is served; every other role gives an empty value.
    if (role == Qt::DisplayRole)
        return m_list.Rows[static_cast<size_t>(index.row())].value(index.column());
    return QVariant();
}

QVariant TEncounterModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return m_list.Columns.value(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// ---------------------------------------------------------------------------
// TformCreateMessage

TformCreateMessage::TformCreateMessage(QWidget *parent) : QDialog(parent), m_ui(std::make_unique<Ui::TformCreateMessage>())
{
    m_ui->setupUi(this);
    m_ui->ProgressBar->hide();
    m_ui->wwDBGrid1->setModel(&m_model);
    m_ui->wwDBGrid1->horizontalHeader()->setStretchLastSection(true);
    connect(m_ui->actCreateMessage, &QAction::triggered, this, &TformCreateMessage::actCreateMessageExecute);
    connect(m_ui->actClose, &QAction::triggered, this, &TformCreateMessage::actCloseExecute);
    connect(m_ui->btnCreateMessage, &QPushButton::clicked, m_ui->actCreateMessage, &QAction::trigger);
    connect(m_ui->btnClose, &QPushButton::clicked, m_ui->actClose, &QAction::trigger);
    m_builder.SetProgress(this);
}

TformCreateMessage::~TformCreateMessage() = default;

bool TformCreateMessage::OpenForPartner(TTable &partnerTable)
{
    if (!m_builder.OpenForPartner(partnerTable))
        return false;
    try {
        // EncounterList may throw; the builder is then released, so no open connection stays
        // behind a window that will not be shown.
        m_model.SetList(m_builder.EncounterList());
    } catch (const std::exception &e) {
        m_builder.CloseEncounters();
        const auto *ours = dynamic_cast<const Exception *>(&e);
        // An error of the program's own Exception type shows its message; any other shows what().
        UserPrompt().Error(ours ? ours->message() : QString::fromUtf8(e.what()));
        return false;
    }
    const TEncounterList &list = m_model.List();
    const int charWidth = m_ui->wwDBGrid1->fontMetrics().averageCharWidth();
    for (size_t i = 0; i < list.Widths.size(); ++i)
        m_ui->wwDBGrid1->setColumnWidth(static_cast<int>(i), list.Widths[i] * charWidth + 12);
    if (m_model.rowCount() > 0) {
        // The last row is preselected and scrolled into view, so Create works without a click.
        m_ui->wwDBGrid1->selectRow(m_model.rowCount() - 1);
        m_ui->wwDBGrid1->scrollToBottom();
    }
    return true;
}

void TformCreateMessage::CloseEncounters()
{
    m_builder.CloseEncounters();
}

qint64 TformCreateMessage::SelectedEncounter() const
{
    const QModelIndex current = m_ui->wwDBGrid1->selectionModel()->currentIndex();
    QModelIndexList rows = m_ui->wwDBGrid1->selectionModel()->selectedRows();
    // A selected row wins over the current index; with neither, row is -1 and 0 is returned.
    const int row = !rows.isEmpty() ? rows.first().row() : current.isValid() ? current.row() : -1;
    if (row < 0 || row >= m_model.rowCount())
        return 0;
    // Numbers is indexed by the same row as Rows.
    return m_model.List().Numbers[static_cast<size_t>(row)];
}

void TformCreateMessage::actCreateMessageExecute()
{
    // One build at a time: a second one would pull the tables from under the first.
    if (m_builder.Building() || m_closePending)
        return;
    // Both read now: the walk yields, and the user may touch the grid meanwhile.
    const qint64 encounter = SelectedEncounter();
    if (encounter <= 0)
        return;
    const TMessageDirection direction =
        m_ui->rbIncoming->isChecked() ? TMessageDirection::Incoming : TMessageDirection::Outgoing;

    // Input is switched off during the build, because Step runs the event loop and clicks would
    // otherwise reach the grid and buttons.
    SetInputEnabled(false);
    m_ui->lblStatus->clear();
    m_ui->ProgressBar->setValue(0);
    m_ui->ProgressBar->show();
    try {
        m_lastMessage = m_builder.BuildEncounterMessage(encounter, direction);
        QStringList status{QStringLiteral("Message %1 stored for Encounter %2.").arg(m_lastMessage).arg(encounter)};
        status += m_builder.Notes();
        m_ui->lblStatus->setText(status.join(QLatin1Char('\n')));
    } catch (const std::exception &e) {
        const auto *ours = dynamic_cast<const Exception *>(&e);
        const QString text = ours ? ours->message() : QString::fromUtf8(e.what());
        m_ui->ProgressBar->hide();
        m_ui->lblStatus->setText(text);
        UserPrompt().Error(text);
    }
    // Reached after a success and after a caught error alike, so input comes back on in both
    // cases.
    m_ui->ProgressBar->hide();
    SetInputEnabled(true);
    // A close asked for during the build is carried out now, as a reject.
    if (m_closePending) {
        m_closePending = false;
        done(QDialog::Rejected);
    }
}

void TformCreateMessage::actCloseExecute()
{
    close();
}

void TformCreateMessage::closeEvent(QCloseEvent *event)
{
    if (m_builder.Building()) {
        // The close waits for the build: the tables stay until it is stored.
        m_closePending = true;
        // Ignoring the event keeps the window open; actCreateMessageExecute closes it once the
        // build returns.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TformCreateMessage::done(int result)
{
    // The same guard covers closes that reach done() without closeEvent, such as accept or reject.
    if (m_builder.Building()) {
        m_closePending = true;
        return;
    }
    CloseEncounters();
    QDialog::done(result);
}

void TformCreateMessage::SetMaximum(int maximum)
{
    m_ui->ProgressBar->setMaximum(maximum);
}

void TformCreateMessage::Step()
{
    const int value = m_ui->ProgressBar->value() + 1;
    // The bar stops at its maximum, but the signal still reports every step, so value can run past
    // the maximum.
    if (value <= m_ui->ProgressBar->maximum())
        m_ui->ProgressBar->setValue(value);
    emit BuildStepped(value);
    // Lets the window repaint and take input during the build; this is why the build start,
    // closeEvent and done check for a running build.
    QCoreApplication::processEvents();
}

void TformCreateMessage::SetInputEnabled(bool enabled)
{
    m_ui->wwDBGrid1->setEnabled(enabled);
    m_ui->rbIncoming->setEnabled(enabled);
    m_ui->rbOutgoing->setEnabled(enabled);
    m_ui->actCreateMessage->setEnabled(enabled);
    m_ui->btnCreateMessage->setEnabled(enabled);
}

// ---------------------------------------------------------------------------

void CreatePartnerMessage(TTable &partnerTable)
{
    TformCreateMessage form(QApplication::activeWindow());
    if (form.OpenForPartner(partnerTable))
        form.exec();
    // Runs whether or not the window was shown.
    form.CloseEncounters();
}
