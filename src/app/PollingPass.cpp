#include "app/PollingPass.h"

#include "data/dmHL7Server.h"

namespace {
const QString kName = QStringLiteral("Name");

// A job is given the partner row and must leave the cursor there; a viewer
// opened during a transfer's yields may have moved it, so put it back.
template <class Job>
void onPartner(TTable &partner, Job job)
{
    const qint64 id = partner.RecordId();
    job();
    if (partner.RecordId() != id)
        partner.GotoRecordId(id);
}
} // namespace

void RunPollingPass(TDataServicesHL7 &dm, IPassJobs &jobs, ITransferProgress *transferProgress,
                    IImportProgress *importProgress, const std::function<bool()> &skipRest)
{
    TTable &partner = dm.tblPartner;
    const auto skip = [&] { return skipRest && skipRest(); };

    // Partners another program wrote since the last pass take part too.
    partner.Refresh();
    // Every partner's first look before the first transfer: files settle
    // while the others are looked at and transferred, one wait a pass.
    TTransferRound round;
    for (partner.First(); !partner.Eof(); partner.Next()) {
        if (skip())
            return;
        onPartner(partner, [&] { jobs.Look(partner); });
    }
    partner.First();
    while (!partner.Eof()) {
        if (skip())
            return;
        dm.AddToLog(QStringLiteral("-Transfer messages for ") + partner.FieldByName(kName).AsString()
                        + QStringLiteral(" -----"),
                    0);
        onPartner(partner, [&] { jobs.Transfer(partner, transferProgress); });
        partner.Next();
    }

    partner.First();
    while (!partner.Eof()) {
        if (skip())
            return;
        dm.AddToLog(QStringLiteral(" Processing messages for ") + partner.FieldByName(kName).AsString(), 0);
        onPartner(partner, [&] { jobs.Process(partner, importProgress); });
        partner.Next();
    }
}

int PollingIntervalMs(qint64 seconds)
{
    constexpr qint64 maxSeconds = 2147483; // the timer holds at most 2^31-1 ms
    if (seconds <= 0)
        return 60000;
    if (seconds > maxSeconds)
        seconds = maxSeconds;
    return static_cast<int>(seconds * 1000);
}
