#include "app/PassJobs.h"

#include "core/Seam.h"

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

TRealJobs realJobs;
TSeam<IPassJobs> seam(realJobs);
} // namespace

IPassJobs &PassJobs()
{
    return seam.Get();
}

void SetPassJobs(IPassJobs *jobs)
{
    seam.Set(jobs);
}
