#pragma once
// The dialogs and viewers the main window opens, named after their calls.
// Each window that gets built overrides its entry in the program's set; an
// entry that nobody has built yet says so in a box.

#include "data/dmHL7Server.h"

#include <QString>
#include <QStringList>

class TTable;

class IAppDialogs {
public:
    virtual ~IAppDialogs() = default;
    // True when somebody is logged in afterwards.
    virtual bool CheckUserLogin() = 0;
    virtual void ShowSettings() = 0;
    virtual void ShowMessageList() = 0;
    virtual void ShowDocumentView(qint64 messageNumber) = 0;
    virtual void ShowTransmissionLog(const QStringList &lines) = 0;
    virtual void ShowAbout(bool flag) = 0;
    // Builds a message for the partner on which partner stands.
    virtual void CreatePartnerMessage(TTable &partner) = 0;
};

// Every entry shows "<caption> is not built yet."; CheckUserLogin is true only
// when somebody is already logged in.
class TNotBuiltDialogs : public IAppDialogs {
public:
    bool CheckUserLogin() override;
    void ShowSettings() override;
    void ShowMessageList() override;
    void ShowDocumentView(qint64 messageNumber) override;
    void ShowTransmissionLog(const QStringList &lines) override;
    void ShowAbout(bool flag) override;
    void CreatePartnerMessage(TTable &partner) override;

    static QString NotBuiltText(const QString &caption);
};

// The first-run dialogs until the welcome dialog and the user editor exist:
// the welcome says so, and no user is saved.
class TNotBuiltFirstUserDialogs : public IFirstUserDialogs {
public:
    void ShowWelcome() override;
    QString EditUser(const QString &loginName, bool allowDelete) override;
};

// The installed set, or a TNotBuiltDialogs.
IAppDialogs &AppDialogs();
void SetAppDialogs(IAppDialogs *dialogs); // not owned; null restores the default
