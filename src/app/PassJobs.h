#pragma once
// The two jobs of a polling pass, behind an interface so tests can stand in
// for them (and act while a transfer yields).

#include "processing/ProcessHL7Messages.h"
#include "transfer/TransferHL7Message.h"

class IPassJobs {
public:
    virtual ~IPassJobs() = default;
    virtual bool Transfer(TTable &partner, ITransferProgress *panel) = 0;
    virtual bool Process(TTable &partner, IImportProgress *progress) = 0;
};

// The installed jobs, or the real transfer and import.
IPassJobs &PassJobs();
void SetPassJobs(IPassJobs *jobs); // not owned; null restores the default
