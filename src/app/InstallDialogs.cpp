/*
 * Adapts the free login, settings, welcome and user-editor functions to TFormDialogs, and installs
 * one static instance both as the program's dialogs and as the first run's dialogs.
 */
#include "app/InstallDialogs.h"

#include "app/Settings.h"
#include "app/UserEntry.h"
#include "app/UserLogin.h"
#include "app/Welcome.h"

bool TFormDialogs::CheckUserLogin() { return ::CheckUserLogin(); }
void TFormDialogs::ShowSettings() { ::ShowSettings(); }
void TFormDialogs::ShowWelcome() { ::ShowWelcome(); }

QString TFormDialogs::EditUser(const QString &loginName, bool allowDelete)
{
    QString result;
    ::EditUser(loginName, allowDelete, result);
    return result;
}

void InstallFormDialogs()
{
    static TFormDialogs dialogs;
    SetAppDialogs(&dialogs);
    TDataServicesHL7::SetFirstUserDialogs(&dialogs);
}
