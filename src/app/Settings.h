#pragma once
// The settings dialog: the program options, the autostart entry, and the
// partner and user lists with their editors. The grids show the link data
// module's shared cursors; the selected row and the cursor follow each other.

#include "app/SettingsRules.h"

#include <QDialog>

#include <functional>
#include <memory>

class TTable;
class TTableGridModel;
class QTableView;
namespace Ui {
class TformSettings;
}

class TformSettings : public QDialog {
    Q_OBJECT
public:
    explicit TformSettings(QWidget *parent = nullptr);
    ~TformSettings() override;

    Ui::TformSettings *ui() const { return m_ui.get(); }
    TTableGridModel *PartnerModel() const { return m_partners; }
    TTableGridModel *UserModel() const { return m_users; }

    // The editors (code or login name, delete flag, out result); tests install fakes.
    std::function<void(const QString &, bool, QString &)> EditPartner;
    std::function<void(const QString &, bool, QString &)> EditUserCall;

    void SetupGrids();
    void LoadSettings();
    void SaveSettings();

    void actNewPartnerExecute();
    void actEditPartnerExecute();
    void actDeletePartnerExecute();
    void actNewUserExecute();
    void actEditUserExecute();
    void actDeleteUserExecute();
    void actCloseExecute();
    void ckLoadWithWindowsClick(bool checked);
    void ActionList1Update();

private:
    void EditRow(TTable &table, TTableGridModel *model, QTableView *grid, const QString &keyField,
                 const std::function<void(const QString &, bool, QString &)> &editor, bool isNew, bool isDelete);
    void ShowCursor(TTable &table, TTableGridModel *model, QTableView *grid);
    void Run(void (TformSettings::*handler)());

    std::unique_ptr<Ui::TformSettings> m_ui;
    TTableGridModel *m_partners = nullptr;
    TTableGridModel *m_users = nullptr;
};

// Opens the dialog modally; the options are stored however it is closed.
void ShowSettings();
