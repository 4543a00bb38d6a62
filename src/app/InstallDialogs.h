#pragma once
// The program's dialogs with login, settings, and the first run's welcome
// and user editor added.

#include "app/ProgramDialogs.h"
#include "data/dmHL7Server.h"

class TFormDialogs : public TProgramDialogs, public IFirstUserDialogs {
public:
    bool CheckUserLogin() override;
    void ShowSettings() override;
    void ShowWelcome() override;
    QString EditUser(const QString &loginName, bool allowDelete) override;
};

// Installs one TFormDialogs for the main window and the first run.
void InstallFormDialogs();
