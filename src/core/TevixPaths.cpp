#include "core/TevixPaths.h"

#include <QDir>

QString BaseFolder()
{
    const QString env = qEnvironmentVariable("TEVIX_LINK_HOME");
    if (!env.isEmpty())
        return QDir::cleanPath(env);
    return QDir::homePath() + QStringLiteral("/Tevix/Tevix Link");
}

QString DataFolder()
{
    return BaseFolder() + QStringLiteral("/Data");
}

QString DefinitionsFolder()
{
    return BaseFolder() + QStringLiteral("/Definitions");
}

bool ForceFolder(const QString &path)
{
    return QDir().mkpath(path);
}

QString SettingsFolder()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(config) + QStringLiteral("/Tevix Link");
}
