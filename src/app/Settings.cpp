/*
 * A modal settings dialog with general options and two grids, over the link database's partner
 * table and its user table. Each action is bound to a button and runs through Run, which guards
 * the handler and then refreshes which user actions are enabled. Selecting a grid row moves the
 * shared table cursor (tblPartner or tblUsers) onto that record. EditRow works from that cursor,
 * then reloads the model and puts the selection back on the cursor's row. ShowSettings sets up the
 * grids, loads the options, runs the dialog and saves the options on every close.
 */
#include "app/Settings.h"
#include "ui_Settings.h"

#include "app/Autostart.h"
#include "app/ErrorGuard.h"
#include "app/PartnerEntry.h"
#include "app/TableGridModel.h"
#include "app/UserEntry.h"
#include "core/UserPrompt.h"
#include "data/dmHL7Server.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>

#include <cstdio>

namespace {
struct TColumn {
    const char *field;
    // The width is counted in average character widths of the grid's font and turned into pixels
    // by applyWidths.
    int width; // characters
    const char *title;
};
// applyWidths sets column i from entry i, so each list's order must match the model's columns
// built by columnsOf.
const TColumn kPartnerColumns[] = {{"Code", 14, "Code"}, {"Name", 30, "Name"}, {"Data Name", 30, "Practice Data"}};
const TColumn kUserColumns[] = {{"Login Name", 14, "Login Name"}, {"Full Name", 40, "User Name"}};

template <size_t N>
QVector<TGridColumn> columnsOf(const TColumn (&list)[N])
{
    QVector<TGridColumn> out;
    for (const TColumn &c : list)
        out << TGridColumn::Field(QLatin1String(c.field), QLatin1String(c.title));
    return out;
}

template <size_t N>
void applyWidths(QTableView *grid, const TColumn (&list)[N])
{
    const int ch = grid->fontMetrics().averageCharWidth();
    for (size_t i = 0; i < N; ++i)
        grid->setColumnWidth(int(i), list[i].width * ch + 8);
}

void toStderr(const QString &text)
{
    // The text is written in the local 8-bit encoding and flushed at once, so it appears even if
    // the program ends soon after.
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}
} // namespace

TformSettings::TformSettings(QWidget *parent)
    : QDialog(parent), EditPartner(::EditHL7Partner), EditUserCall(::EditUser), m_ui(std::make_unique<Ui::TformSettings>())
{
    m_ui->setupUi(this);
    m_ui->PageControl1->setCurrentWidget(m_ui->tsGeneral);
    struct Binding {
        QAction *action;
        QPushButton *button;
        void (TformSettings::*handler)();
    };
    const Binding bindings[] = {{m_ui->actClose, m_ui->btnClose, &TformSettings::actCloseExecute},
                                {m_ui->actNewPartner, m_ui->btnNewPartner, &TformSettings::actNewPartnerExecute},
                                {m_ui->actEditPartner, m_ui->btnEditPartner, &TformSettings::actEditPartnerExecute},
                                {m_ui->actDeletePartner, m_ui->btnDeletePartner, &TformSettings::actDeletePartnerExecute},
                                {m_ui->actNewUser, m_ui->btnNewUser, &TformSettings::actNewUserExecute},
                                {m_ui->actEditUser, m_ui->btnEditUser, &TformSettings::actEditUserExecute},
                                {m_ui->actDeleteUser, m_ui->btnDeleteUser, &TformSettings::actDeleteUserExecute}};
    for (const Binding &b : bindings) {
        addAction(b.action);
        // Each handler runs through Run, and the button only triggers its action, so a click and a
        // shortcut take the same path.
        connect(b.action, &QAction::triggered, this, [this, h = b.handler] { Run(h); });
        connect(b.button, &QPushButton::clicked, b.action, &QAction::trigger);
        // The button follows its action's enabled state.
        connect(b.action, &QAction::changed, b.button, [a = b.action, btn = b.button] { btn->setEnabled(a->isEnabled()); });
    }

    // The menus are parented to the dialog, which owns and deletes them.
    auto *menuPartner = new QMenu(this);
    menuPartner->setObjectName(QStringLiteral("PopupMenuPartner"));
    menuPartner->addActions({m_ui->actNewPartner, m_ui->actEditPartner});
    menuPartner->addSeparator();
    menuPartner->addAction(m_ui->actDeletePartner);
    auto *menuUser = new QMenu(this);
    menuUser->setObjectName(QStringLiteral("PopupMenuUser"));
    menuUser->addActions({m_ui->actNewUser, m_ui->actEditUser});
    menuUser->addSeparator();
    menuUser->addAction(m_ui->actDeleteUser);

    // DataServicesHL7 must be set before the dialog is built, because it is dereferenced here
    // without a check.
    TDatabase &db = DataServicesHL7->HL7Database();
    m_partners = new TTableGridModel(db, QStringLiteral("HL7Partner"), QStringLiteral("By Code"),
                                     columnsOf(kPartnerColumns), this);
    m_users = new TTableGridModel(db, QStringLiteral("Users"), QStringLiteral("By Login Name"), columnsOf(kUserColumns),
                                  this);
    struct GridBinding {
        QTableView *grid;
        TTableGridModel *model;
        TTable *table;
        QMenu *menu;
        void (TformSettings::*edit)();
    };
    const GridBinding grids[] = {
        {m_ui->gridPartner, m_partners, &DataServicesHL7->tblPartner, menuPartner, &TformSettings::actEditPartnerExecute},
        {m_ui->gridUser, m_users, &DataServicesHL7->tblUsers, menuUser, &TformSettings::actEditUserExecute}};
    for (const GridBinding &g : grids) {
        g.grid->setModel(g.model);
        g.grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
        g.grid->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(g.grid, &QWidget::customContextMenuRequested, this,
                [grid = g.grid, menu = g.menu](const QPoint &at) { menu->popup(grid->viewport()->mapToGlobal(at)); });
        // A double click edits the current row through the same guarded path as the Edit action.
        connect(g.grid, &QAbstractItemView::doubleClicked, this, [this, h = g.edit] { Run(h); });
        // The shared cursor stands on the selected row.
        connect(g.grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [table = g.table, model = g.model](const QModelIndex &current) {
                    // Guarded, so a failing cursor move does not escape the selection signal.
                    Guarded([&] {
                        const qint64 id = model->RowId(current.row());
                        // An id of 0 leaves the cursor alone. Moving is also skipped when the
                        // cursor already stands on that record.
                        if (id && table->RecordId() != id)
                            table->GotoRecordId(id);
                    });
                });
    }
    // toggled also fires when LoadSettings calls setChecked, so loading a stored True rewrites the
    // autostart entry.
    connect(m_ui->ckLoadWithWindows, &QCheckBox::toggled, this,
            [this](bool checked) { Guarded([&] { ckLoadWithWindowsClick(checked); }); });
}

TformSettings::~TformSettings() = default;

void TformSettings::Run(void (TformSettings::*handler)())
{
    Guarded([&] { (this->*handler)(); });
    // This is a separate guard, so the enabled states are refreshed even when the handler throws.
    Guarded([&] { ActionList1Update(); });
}

void TformSettings::SetupGrids()
{
    // Widths come from the grid font at setup time, before the cursors are shown.
    applyWidths(m_ui->gridPartner, kPartnerColumns);
    applyWidths(m_ui->gridUser, kUserColumns);
    ShowCursor(DataServicesHL7->tblPartner, m_partners, m_ui->gridPartner);
    ShowCursor(DataServicesHL7->tblUsers, m_users, m_ui->gridUser);
}

void TformSettings::ShowCursor(TTable &table, TTableGridModel *model, QTableView *grid)
{
    model->Reload();
    // RowOfId gives -1 when the cursor's record is not among the reloaded rows, and then the
    // selection is cleared.
    const int row = model->RowOfId(table.RecordId());
    if (row >= 0)
        grid->setCurrentIndex(model->index(row, 0));
    else
        grid->clearSelection();
}

void TformSettings::LoadSettings()
{
    QString problem;
    // Any problem found while loading is reported only after every field has been filled from the
    // values.
    const TSettingsValues v = LoadSettingsValues(&problem);
    // A stored True fires the toggle: the entry is rewritten for this program.
    m_ui->ckLoadWithWindows->setChecked(v.LoadWithWindows);
    m_ui->ckStartProcessing->setChecked(v.AutoStart);
    m_ui->ckAllowEdit->setChecked(v.AllowEdit);
    m_ui->ckDontVerifyCertificate->setChecked(v.DontVerifyCertificate);
    m_ui->ckNoACK->setChecked(v.NoACK);
    m_ui->edPollingTimer->setValue(v.PollingInterval);
    ActionList1Update();
    if (!problem.isEmpty())
        UserPrompt().Error(problem);
}

void TformSettings::SaveSettings()
{
    TSettingsValues v;
    v.LoadWithWindows = m_ui->ckLoadWithWindows->isChecked();
    v.AutoStart = m_ui->ckStartProcessing->isChecked();
    v.AllowEdit = m_ui->ckAllowEdit->isChecked();
    v.DontVerifyCertificate = m_ui->ckDontVerifyCertificate->isChecked();
    v.NoACK = m_ui->ckNoACK->isChecked();
    v.PollingInterval = m_ui->edPollingTimer->value();
    SaveSettingsValues(v);
}

void TformSettings::ckLoadWithWindowsClick(bool checked)
{
    // No box: the option is saved from the check box all the same.
    QString error;
    // Both calls return false with a reason in error, which goes only to stderr.
    if (!(checked ? WriteAutostartEntry(&error) : RemoveAutostartEntry(&error)))
        toStderr(error);
}

// The editor receives the key (empty for a new row or an empty table), the delete flag and an out
// result. For a delete, only a result starting with "x:" counts as done, and the rest is the key
// to land on. For example, "x:P02" becomes "P02", the table is refreshed and the cursor finds P02.
// Any other delete result changes nothing. For new or edit, the result is the key to find, and an
// empty result leaves the cursor wherever Refresh puts it.
void TformSettings::EditRow(TTable &table, TTableGridModel *model, QTableView *grid, const QString &keyField,
                            const std::function<void(const QString &, bool, QString &)> &editor, bool isNew,
                            bool isDelete)
{
    QString key;
    // The key is read from the record under the shared cursor, which the grid selection keeps on
    // the chosen row.
    if (!isNew && table.RecordCount() > 0)
        key = table.FieldByName(keyField).AsString();
    // A delete on an empty table returns before the editor is ever called.
    if (isDelete && table.RecordCount() == 0)
        return;
    QString result;
    editor(key, isDelete, result);
    if (isDelete && result.startsWith(QLatin1String("x:")))
        result = result.mid(2);
    else if (isDelete)
        return;
    // The table is refreshed before FindKey, so a record the editor has just added or renamed can
    // be found.
    table.Refresh();
    if (!result.isEmpty())
        table.FindKey({result});
    // ShowCursor reloads the model and selects the cursor's row, so the grid follows the table.
    ShowCursor(table, model, grid);
}

void TformSettings::actNewPartnerExecute()
{
    EditRow(DataServicesHL7->tblPartner, m_partners, m_ui->gridPartner, QStringLiteral("Code"), EditPartner, true, false);
}

void TformSettings::actEditPartnerExecute()
{
    EditRow(DataServicesHL7->tblPartner, m_partners, m_ui->gridPartner, QStringLiteral("Code"), EditPartner, false, false);
}

void TformSettings::actDeletePartnerExecute()
{
    EditRow(DataServicesHL7->tblPartner, m_partners, m_ui->gridPartner, QStringLiteral("Code"), EditPartner, false, true);
}

void TformSettings::actNewUserExecute()
{
    EditRow(DataServicesHL7->tblUsers, m_users, m_ui->gridUser, QStringLiteral("Login Name"), EditUserCall, true, false);
}

void TformSettings::actEditUserExecute()
{
    EditRow(DataServicesHL7->tblUsers, m_users, m_ui->gridUser, QStringLiteral("Login Name"), EditUserCall, false, false);
}

void TformSettings::actDeleteUserExecute()
{
    // Never the last account: the action is off then, and a stray call too.
    if (DataServicesHL7->tblUsers.RecordCount() < 2)
        return;
    EditRow(DataServicesHL7->tblUsers, m_users, m_ui->gridUser, QStringLiteral("Login Name"), EditUserCall, false, true);
}

void TformSettings::actCloseExecute()
{
    accept();
}

void TformSettings::ActionList1Update()
{
    // The same rule holds as in actDeleteUserExecute: edit needs one user and delete needs two.
    // The buttons are set directly as well as through the changed signal.
    const int users = DataServicesHL7->tblUsers.RecordCount();
    m_ui->actEditUser->setEnabled(users >= 1);
    m_ui->actDeleteUser->setEnabled(users > 1);
    m_ui->btnEditUser->setEnabled(users >= 1);
    m_ui->btnDeleteUser->setEnabled(users > 1);
}

void ShowSettings()
{
    TformSettings form(QApplication::activeWindow());
    form.SetupGrids();
    form.LoadSettings();
    form.exec();
    // Options are saved after exec whatever the result, including Escape. A failed save is caught
    // by the guard, so the form is still destroyed normally.
    Guarded([&] { form.SaveSettings(); });
}
