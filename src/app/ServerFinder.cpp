/*
 * Provides two ways for the practice data module to find its server, installed as its finder
 * callback, and keeps the outcome of the most recent search for the LastFinder accessors. The
 * discovery finder hands the search to ConnectToDataServer and sorts its message into refused or
 * aborted. The settings finder reads the address from the discovery settings file and writes it,
 * with the data port, into the session settings. It then opens the session itself.
 */
#include "app/ServerFinder.h"

#include "app/ErrorGuard.h"
#include "app/FindDatabaseServer.h"
#include "data/FindServer.h"
#include "data/TevixDataServices.h"

#include <QSettings>

namespace {
// The finder state is shared by both finders, and each search overwrites all three values, so they
// describe only the latest call.
QString lastMessage;
bool lastRefused = false;
bool lastAborted = false;
// The discovery's word for a dialog left without a server.
const QString kNoServerSelected = QStringLiteral("No Data Servers were selected.");

void remember(const QString &message, bool refused, bool aborted)
{
    lastMessage = message;
    lastRefused = refused;
    lastAborted = aborted;
}
} // namespace

QString ProgramDiscoverySettingsFile()
{
    return DiscoverySettingsFile(QStringLiteral("TVX"));
}

QString ConfiguredServerAddress()
{
    const QSettings ini(ProgramDiscoverySettingsFile(), QSettings::IniFormat);
    // LocalServer counts only as exactly "1" after trimming, and then it wins over ServerIP. Any
    // other value falls through to ServerIP.
    if (ini.value(QStringLiteral("Database/LocalServer")).toString().trimmed() == QLatin1String("1"))
        return QStringLiteral("127.0.0.1");
    return ini.value(QStringLiteral("Database/ServerIP")).toString().trimmed();
}

int ConfiguredServerPort()
{
    return DiscoveryDataPort(QStringLiteral("TVX"));
}

QString LastFinderMessage()
{
    return lastMessage;
}

bool LastFinderLoginRefused()
{
    return lastRefused;
}

bool LastFinderAborted()
{
    return lastAborted;
}

void InstallDiscoveryServerFinder()
{
    InstallDiscoveryWindow();
    TdcTevixDataServices::SetServerFinder([](TdcTevixDataServices &dm, QString &serverName, QString &message) {
        const bool ok = ConnectToDataServer(dm, serverName, message);
        // Refused and aborted are only ever true on failure. Aborted is an exact text match
        // against kNoServerSelected.
        remember(message, !ok && IsLoginRefused(message), !ok && message == kNoServerSelected);
        return ok;
    });
}

void InstallSettingsServerFinder()
{
    TdcTevixDataServices::SetServerFinder([](TdcTevixDataServices &dm, QString &serverName, QString &message) {
        // Cleared first, so an exception that is not a std::exception escaping OpenSession leaves
        // no outcome from an earlier search.
        remember(QString(), false, false);
        const QString address = ConfiguredServerAddress();
        if (address.isEmpty()) {
            message = QStringLiteral("No practice database server is set: name it as ServerIP in the [Database] "
                                     "section of \"%1\".")
                          .arg(ProgramDiscoverySettingsFile());
            remember(message, false, false);
            return false;
        }
        TPracticeSessionSettings settings = dm.SessionSettings();
        settings.RemoteAddress = address;
        settings.RemotePort = ConfiguredServerPort();
        // The administration port equals the data port, and this is the port
        // SelectPracticeDatabase reads through SessionSettings().AdminPort.
        settings.AdminPort = settings.RemotePort;
        dm.SetSessionSettings(settings);
        try {
            dm.OpenSession();
        } catch (const std::exception &e) {
            const QString text = ErrorText(e);
            message = QStringLiteral("The practice database server at %1 (port %2) cannot be reached:\n%3")
                          .arg(address, QString::number(settings.RemotePort), text);
            remember(message, IsLoginRefused(text), false);
            return false;
        }
        serverName = address;
        message = QStringLiteral("Connected to ") + address;
        remember(message, false, false);
        return true;
    });
}
