/*
 * Converts between the stored program options and the TSettingsValues the settings dialog shows,
 * using the shared link data module. LoadSettingsValues reads five flags and the polling interval,
 * and it keeps any stored interval inside 1..PollingIntervalMax. SaveSettingsValues writes the
 * same six options back.
 */
#include "app/SettingsRules.h"

#include "data/dmHL7Server.h"

QString PollingIntervalProblem(const QString &stored)
{
    return QStringLiteral("The stored \"Polling Interval\" \"%1\" is not a whole number of seconds; %2 seconds is shown.")
        .arg(stored, QString::number(PollingIntervalShown));
}

TSettingsValues LoadSettingsValues(QString *problem)
{
    TDataServicesHL7 &dm = *DataServicesHL7;
    TSettingsValues v;
    v.LoadWithWindows = dm.GetAppOptionBoolean(LinkOption::LoadWithWindows, false);
    v.AutoStart = dm.GetAppOptionBoolean(LinkOption::AutoStart, false);
    v.AllowEdit = dm.GetAppOptionBoolean(LinkOption::AllowDataEdit, false);
    v.DontVerifyCertificate = dm.GetAppOptionBoolean(LinkOption::NoVerifyCertificate, false);
    v.NoACK = dm.GetAppOptionBoolean(LinkOption::NoACK, false);

    // Read as text: a damaged value must not keep the dialog (or the server) from opening.
    const QString stored = dm.GetAppOptionString(LinkOption::PollingInterval);
    const QString t = stored.trimmed();
    // n stays 0 for an empty or missing value, so it shows 60 with no problem text. Only text that
    // is present but not a whole number fills *problem.
    qint64 n = 0;
    if (!t.isEmpty()) {
        bool ok = false;
        // Trimmed text such as " 1.5" or "abc" fails toLongLong and is reported with its original,
        // untrimmed spelling.
        n = t.toLongLong(&ok);
        if (!ok) {
            n = 0;
            if (problem)
                *problem = PollingIntervalProblem(stored);
        }
    }
    // For example, "0" or "-3" gives 60, "45" gives 45, and "5000000" gives 2147483, the largest
    // interval the timer can hold.
    v.PollingInterval = n < 1 ? PollingIntervalShown : int(std::min<qint64>(n, PollingIntervalMax));
    return v;
}

void SaveSettingsValues(const TSettingsValues &v)
{
    TDataServicesHL7 &dm = *DataServicesHL7;
    dm.SetAppOptionBoolean(LinkOption::LoadWithWindows, v.LoadWithWindows);
    dm.SetAppOptionBoolean(LinkOption::AutoStart, v.AutoStart);
    dm.SetAppOptionBoolean(LinkOption::AllowDataEdit, v.AllowEdit);
    dm.SetAppOptionBoolean(LinkOption::NoVerifyCertificate, v.DontVerifyCertificate);
    dm.SetAppOptionBoolean(LinkOption::NoACK, v.NoACK);
    // The interval is stored as an integer, so a value that was damaged when loaded is replaced by
    // the shown value once it is saved.
    dm.SetAppOptionInteger(LinkOption::PollingInterval, v.PollingInterval);
}
