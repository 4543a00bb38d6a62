#include "app/SettingsRules.h"

#include "data/dmHL7Server.h"

namespace {
const QString kLoadWithWindows = QStringLiteral("Load With Windows");
const QString kAutoStart = QStringLiteral("Auto Start");
const QString kAllowEdit = QStringLiteral("Allow Data Edit");
const QString kNoVerify = QStringLiteral("No Verify Certificate");
const QString kNoACK = QStringLiteral("No ACK");
const QString kPolling = QStringLiteral("Polling Interval");
} // namespace

QString PollingIntervalProblem(const QString &stored)
{
    return QStringLiteral("The stored \"Polling Interval\" \"%1\" is not a whole number of seconds; %2 seconds is shown.")
        .arg(stored)
        .arg(PollingIntervalShown);
}

TSettingsValues LoadSettingsValues(QString *problem)
{
    TDataServicesHL7 &dm = *DataServicesHL7;
    TSettingsValues v;
    v.LoadWithWindows = dm.GetAppOptionBoolean(kLoadWithWindows, false);
    v.AutoStart = dm.GetAppOptionBoolean(kAutoStart, false);
    v.AllowEdit = dm.GetAppOptionBoolean(kAllowEdit, false);
    v.DontVerifyCertificate = dm.GetAppOptionBoolean(kNoVerify, false);
    v.NoACK = dm.GetAppOptionBoolean(kNoACK, false);

    // Read as text: a damaged value must not keep the dialog (or the server) from opening.
    const QString stored = dm.GetAppOptionString(kPolling);
    const QString t = stored.trimmed();
    qint64 n = 0;
    if (!t.isEmpty()) {
        bool ok = false;
        n = t.toLongLong(&ok);
        if (!ok) {
            n = 0;
            if (problem)
                *problem = PollingIntervalProblem(stored);
        }
    }
    v.PollingInterval = n < 1 ? PollingIntervalShown : int(std::min<qint64>(n, PollingIntervalMax));
    return v;
}

void SaveSettingsValues(const TSettingsValues &v)
{
    TDataServicesHL7 &dm = *DataServicesHL7;
    dm.SetAppOptionBoolean(kLoadWithWindows, v.LoadWithWindows);
    dm.SetAppOptionBoolean(kAutoStart, v.AutoStart);
    dm.SetAppOptionBoolean(kAllowEdit, v.AllowEdit);
    dm.SetAppOptionBoolean(kNoVerify, v.DontVerifyCertificate);
    dm.SetAppOptionBoolean(kNoACK, v.NoACK);
    dm.SetAppOptionInteger(kPolling, v.PollingInterval);
}
