/*
 * Keeps the program's current IAppDialogs behind a seam whose default is a TNotBuiltDialogs. Each
 * entry of that default shows an information box naming the window that is not built.
 */
#include "app/AppDialogs.h"

#include "core/Seam.h"
#include "core/UserPrompt.h"
#include "data/dmHL7Server.h"

namespace {
TNotBuiltDialogs notBuiltDialogs;
TSeam<IAppDialogs> seam(notBuiltDialogs);

void notBuilt(const QString &caption)
{
    UserPrompt().Information(TNotBuiltDialogs::NotBuiltText(caption));
}
} // namespace

QString TNotBuiltDialogs::NotBuiltText(const QString &caption)
{
    return caption + QStringLiteral(" is not built yet.");
}

bool TNotBuiltDialogs::CheckUserLogin()
{
    // Login passes only when the data services exist and report a login; otherwise the box is
    // shown and false is returned.
    if (DataServicesHL7 && DataServicesHL7->IsLoggedIn())
        return true;
    notBuilt(QStringLiteral("Login"));
    return false;
}

void TNotBuiltDialogs::ShowSettings() { notBuilt(QStringLiteral("Settings")); }
void TNotBuiltDialogs::ShowMessageList() { notBuilt(QStringLiteral("Message List")); }
void TNotBuiltDialogs::ShowDocumentView(qint64) { notBuilt(QStringLiteral("Message Viewer")); }
void TNotBuiltDialogs::ShowTransmissionLog(const QStringList &) { notBuilt(QStringLiteral("Transmission Log")); }
void TNotBuiltDialogs::ShowAbout(bool) { notBuilt(QStringLiteral("About")); }
void TNotBuiltDialogs::CreatePartnerMessage(TTable &) { notBuilt(QStringLiteral("Create Message")); }

void TNotBuiltFirstUserDialogs::ShowWelcome() { notBuilt(QStringLiteral("Welcome")); }
// Returns an empty name whatever the arguments are.
QString TNotBuiltFirstUserDialogs::EditUser(const QString &, bool) { return QString(); }

IAppDialogs &AppDialogs()
{
    return seam.Get();
}

void SetAppDialogs(IAppDialogs *dialogs)
{
    seam.Set(dialogs);
}
