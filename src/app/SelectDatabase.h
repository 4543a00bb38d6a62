#pragma once
// The practice database chooser: lists the practice databases of a practice
// server and lets the user pick one for a partner's "Data Name".

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class TformSelectDatabase;
}

class TformSelectDatabase : public QDialog {
    Q_OBJECT
public:
    explicit TformSelectDatabase(QWidget *parent = nullptr);
    ~TformSelectDatabase() override;

    // Fills the list from the server at sServerIP (administration port
    // adminPort) and selects sCurrent without letter case. The engine's error
    // is raised.
    void LoadDatabaseList(const QString &sCurrent, const QString &sServerIP, int adminPort);

    Ui::TformSelectDatabase *ui() const { return m_ui.get(); }
    bool OKPressed() const { return FOKPressed; }
    // The selected name, empty when no line is selected.
    QString SelectedName() const;

    void done(int result) override;

private:
    void btnSelectClick();
    void btnUpdateDataClick();
    // Refuses to close while "Select Practice" was pressed without a line.
    bool FormCloseQuery() const;

    std::unique_ptr<Ui::TformSelectDatabase> m_ui;
    bool FOKPressed = false;
};

inline const QString NoPracticeDatabasesText = QStringLiteral(
    "There are no databases set up.  To create a new database, run the \"Create TVX Data\" program on the data server "
    "computer.");

// Shows the practice databases of the server at sServerIP, sDatabase
// preselected; true and the chosen name in sDatabase when the user chose one,
// false (sDatabase unchanged) on Cancel or when the server has none. The
// administration port is that of the practice data module's session.
// Raises EDatabaseError when the server cannot be reached or refuses the login.
bool SelectPracticeDatabase(QString &sDatabase, const QString &sServerIP);
