#pragma once
// The program's dialogs that are built, over the not-built set: login,
// settings, and the first run's welcome and user editor.

#include "app/AppDialogs.h"
#include "data/dmHL7Server.h"

class TFormDialogs : public TNotBuiltDialogs, public IFirstUserDialogs {
public:
    bool CheckUserLogin() override;
    void ShowSettings() override;
    void ShowWelcome() override;
    QString EditUser(const QString &loginName, bool allowDelete) override;
};

// Installs one TFormDialogs for the main window and the first run.
void InstallFormDialogs();
