#include "app/PassJobs.h"

namespace {
class TRealJobs : public IPassJobs {
public:
    bool Transfer(TTable &partner, ITransferProgress *panel) override
    {
        return TransferPartnerMessages(partner, panel, false);
    }
    bool Process(TTable &partner, IImportProgress *progress) override
    {
        return ProcessPartnerMessages(partner, progress);
    }
};

IPassJobs *installed = nullptr;
} // namespace

IPassJobs &PassJobs()
{
    static TRealJobs real;
    return installed ? *installed : real;
}

void SetPassJobs(IPassJobs *jobs)
{
    installed = jobs;
}
