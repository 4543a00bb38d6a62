#include "transfer/TransferHL7Message.h"

#include "core/TevixException.h"

TmTransportMode TransportModeFromText(const QString &text)
{
    const QString t = text.trimmed().toUpper();
    if (t == QLatin1String("FTP"))
        return mtmFTP;
    if (t == QLatin1String("SFTP"))
        return mtmSFTP;
    if (t == QLatin1String("FOLDER"))
        return mtmFolder;
    return mtmNone;
}

bool TransferPartnerMessages(TTable &, ITransferProgress *, bool)
{
    throw Exception(QStringLiteral("The transfer is not built yet."));
}
