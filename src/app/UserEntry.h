#pragma once
// The user editor: a new user, an existing one, or the delete of one. The
// rules live in TUserRules; this window binds its boxes to them.

#include "app/UserRules.h"

#include "app/ClosingDialog.h"

#include <memory>

namespace Ui {
class TformUserEntry;
}

class TformUserEntry : public TClosingDialog {
    Q_OBJECT
public:
    explicit TformUserEntry(QWidget *parent = nullptr);
    ~TformUserEntry() override;

    Ui::TformUserEntry *ui() const { return m_ui.get(); }
    TUserRules &Rules() { return *m_rules; }
    bool SavePressed() const { return FSavePressed; }

    bool LoadUser(const QString &loginName);
    void actSaveExecute();
    void actCancelExecute();
protected:
    // Save closes only when the row is stored; anything else drops the edit.
    bool FormCloseQuery() override;
    void EscapePressed() override;

private:
    bool SaveUser();
    void ShowPasswordStatus();

    std::unique_ptr<Ui::TformUserEntry> m_ui;
    std::unique_ptr<TUserRules> m_rules;
    bool FSavePressed = false;
};

// Edits (or with an empty name enters, or with boDelete deletes) a user.
// sResult: the saved login name, "x:" + the login name now current after a
// delete, or empty when nothing changed.
void EditUser(const QString &sLoginName, bool boDelete, QString &sResult);

// "Good"/"Bad", "Matches"/"Does not match" colours.
QString StatusStyle(bool good);
