#pragma once
// The settings dialog's options, without a window: what LoadSettings shows and
// what SaveSettings stores.

#include <QString>

// The main window's ceiling: the polling timer holds at most 2^31-1 ms.
constexpr int PollingIntervalMax = 2147483;
constexpr int PollingIntervalShown = 60; // shown for a stored 0, negative or missing value

struct TSettingsValues {
    bool LoadWithWindows = false;
    bool AutoStart = false;
    bool AllowEdit = false;
    bool DontVerifyCertificate = false;
    bool NoACK = false;
    int PollingInterval = PollingIntervalShown;
};

// Reads the options. A stored interval that is not a whole number shows 60
// and its text goes to *problem (for one error box); a larger one than the
// timer holds shows the ceiling.
TSettingsValues LoadSettingsValues(QString *problem = nullptr);
void SaveSettingsValues(const TSettingsValues &values);

QString PollingIntervalProblem(const QString &stored);
