/*
 * Shows a server's practice databases in a list and reports which one the user chose.
 * LoadDatabaseList fills the list and preselects a row. Select or a double click sets FOKPressed
 * and accepts. The update-data button clears FOKPressed and rejects. Every close passes through
 * done(), where FormCloseQuery refuses an accept that has no selected line. SelectPracticeDatabase
 * builds the dialog and gives up at once on an empty list. Otherwise it falls back to the first
 * row, runs the dialog modally and copies the chosen name back.
 */
#include "app/SelectDatabase.h"
#include "ui_SelectDatabase.h"

#include "data/SelectTevixDatabase.h"
#include "data/TevixDataServices.h"
#include "core/UserPrompt.h"

TformSelectDatabase::TformSelectDatabase(QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::TformSelectDatabase>())
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    connect(m_ui->btnSelect, &QPushButton::clicked, this, [this] { btnSelectClick(); });
    connect(m_ui->lbDatabases, &QListWidget::itemDoubleClicked, this, [this] { btnSelectClick(); });
    connect(m_ui->btnUpdateData, &QPushButton::clicked, this, [this] { btnUpdateDataClick(); });
}

TformSelectDatabase::~TformSelectDatabase() = default;

void TformSelectDatabase::LoadDatabaseList(const QString &sCurrent, const QString &sServerIP, int adminPort)
{
    m_ui->lbDatabases->clear();
    const QStringList names = ListPracticeDatabases(sServerIP, adminPort);
    m_ui->lbDatabases->addItems(names);
    // The list starts with no current row and no selection. If PreselectedDatabase returns -1,
    // nothing stays selected, and SelectPracticeDatabase then picks row 0.
    m_ui->lbDatabases->setCurrentRow(-1);
    m_ui->lbDatabases->clearSelection();
    if (names.isEmpty())
        return;
    // Select is only ever enabled here, never disabled. With an empty list it keeps the state the
    // form gave it.
    m_ui->btnSelect->setEnabled(true);
    const int row = PreselectedDatabase(names, sCurrent);
    if (row >= 0)
        m_ui->lbDatabases->setCurrentRow(row);
}

QString TformSelectDatabase::SelectedName() const
{
    const QList<QListWidgetItem *> selected = m_ui->lbDatabases->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

void TformSelectDatabase::btnSelectClick()
{
    FOKPressed = true;
    accept();
}

void TformSelectDatabase::btnUpdateDataClick()
{
    FOKPressed = false;
    reject();
}

bool TformSelectDatabase::FormCloseQuery() const
{
    // Only Select pressed with no selected line refuses the close. Every path that clears
    // FOKPressed may always close.
    return !(FOKPressed && m_ui->lbDatabases->selectedItems().isEmpty());
}

void TformSelectDatabase::done(int result)
{
    // Escape and the window manager's close count as Cancel.
    if (result != QDialog::Accepted)
        FOKPressed = false;
    // Returning without QDialog::done keeps the dialog open, and exec() goes on waiting.
    if (!FormCloseQuery())
        return;
    QDialog::done(result);
}

bool SelectPracticeDatabase(QString &sDatabase, const QString &sServerIP)
{
    TformSelectDatabase dlg;
    dlg.LoadDatabaseList(sDatabase, sServerIP, TevixDataService().SessionSettings().AdminPort);
    // An empty list never shows the dialog: the user gets the information box, sDatabase stays
    // unchanged, and the result is false.
    if (dlg.ui()->lbDatabases->count() == 0) {
        UserPrompt().Information(NoPracticeDatabasesText);
        return false;
    }
    if (dlg.ui()->lbDatabases->selectedItems().isEmpty())
        dlg.ui()->lbDatabases->setCurrentRow(0);
    dlg.exec();
    if (dlg.OKPressed() && !dlg.SelectedName().isEmpty())
        sDatabase = dlg.SelectedName();
    return dlg.OKPressed();
}
