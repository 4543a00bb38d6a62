#include "app/ServerFinder.h"

#include "app/ErrorGuard.h"
#include "core/TevixPaths.h"
#include "data/TevixDataServices.h"

#include <QSettings>

namespace {
QString lastMessage;
bool lastRefused = false;
constexpr int kDataPort = 22007;
} // namespace

QString DiscoverySettingsFile()
{
    return SettingsFolder() + QStringLiteral("/TVXDS.ini");
}

QString ConfiguredServerAddress()
{
    const QSettings ini(DiscoverySettingsFile(), QSettings::IniFormat);
    if (ini.value(QStringLiteral("Database/LocalServer")).toString().trimmed() == QLatin1String("1"))
        return QStringLiteral("127.0.0.1");
    return ini.value(QStringLiteral("Database/ServerIP")).toString().trimmed();
}

int ConfiguredServerPort()
{
    const QSettings ini(DiscoverySettingsFile(), QSettings::IniFormat);
    bool ok = false;
    const int port = ini.value(QStringLiteral("Database/ServerPort")).toString().trimmed().toInt(&ok);
    return ok && port > 0 && port < 65536 ? port : kDataPort;
}

QString LastFinderMessage()
{
    return lastMessage;
}

bool LastFinderLoginRefused()
{
    return lastRefused;
}

void InstallSettingsServerFinder()
{
    TdcTevixDataServices::SetServerFinder([](TdcTevixDataServices &dm, QString &serverName, QString &message) {
        lastRefused = false;
        const QString address = ConfiguredServerAddress();
        if (address.isEmpty()) {
            message = QStringLiteral("No practice database server is set: name it as ServerIP in the [Database] "
                                     "section of \"%1\".")
                          .arg(DiscoverySettingsFile());
            lastMessage = message;
            return false;
        }
        TPracticeSessionSettings settings = dm.SessionSettings();
        settings.RemoteAddress = address;
        settings.RemotePort = ConfiguredServerPort();
        settings.AdminPort = settings.RemotePort;
        dm.SetSessionSettings(settings);
        try {
            dm.OpenSession();
        } catch (const std::exception &e) {
            const QString text = ErrorText(e);
            lastRefused = IsLoginRefused(text);
            message = QStringLiteral("The practice database server at %1 (port %2) cannot be reached:\n%3")
                          .arg(address)
                          .arg(settings.RemotePort)
                          .arg(text);
            lastMessage = message;
            return false;
        }
        serverName = address;
        message = QStringLiteral("Connected to ") + address;
        lastMessage = message;
        return true;
    });
}
