/*
 * Holds the one shared TRemoteSettings instance, parses port text with a range check, and names
 * the host-key store file in the base folder.
 */
#include "transfer/RemoteTransports.h"

#include "core/Convert.h"
#include "core/TevixPaths.h"

TRemoteSettings &RemoteSettings()
{
    static TRemoteSettings settings;
    return settings;
}

int PortFromText(const QString &text, int defaultPort)
{
    if (text.isEmpty())
        return defaultPort;
    const qint32 port = StrToInt(text);
    // Both ends are allowed: "1" and "65535" pass, while "0" and "65536" throw.
    if (port < 1 || port > 65535)
        throw EConvertError::invalid(text, "port number");
    return port;
}

QString HostKeyStoreFile()
{
    return BaseFolder() + QStringLiteral("/HostKeys.txt");
}
