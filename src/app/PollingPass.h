#pragma once
// One polling pass: for every partner (in code order) the transfer, then for
// every partner the import, each announced in the activity log. The window's
// timer and the headless pass runner both run exactly this.

#include "app/PassJobs.h"

#include <functional>

class TDataServicesHL7;

// skipRest is asked before each partner: true ends the pass there.
// Errors of the jobs or the log escape to the caller.
void RunPollingPass(TDataServicesHL7 &dm, IPassJobs &jobs, ITransferProgress *transferProgress,
                    IImportProgress *importProgress, const std::function<bool()> &skipRest = {});

// Milliseconds of the polling timer for "Polling Interval" seconds: 60 s for
// none or less, at most what the timer can hold (2147483 s).
int PollingIntervalMs(qint64 seconds);
