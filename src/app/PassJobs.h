#pragma once
// The two jobs of a polling pass, behind an interface so tests can stand in
// for them (and act while a transfer yields).

#include "app/PassReport.h"
#include "processing/ProcessHL7Messages.h"
#include "transfer/TransferHL7Message.h"

#include <functional>

class IPassJobs {
public:
    virtual ~IPassJobs() = default;
    // Before any transfer of the pass: a first look at the partner's inbound
    // folder, so that the pass waits for files to settle once (TakeFirstLook).
    virtual void Look(TTable &partner) { Q_UNUSED(partner); }
    virtual bool Transfer(TTable &partner, ITransferProgress *panel) = 0;
    virtual bool Process(TTable &partner, IImportProgress *progress) = 0;
};

// The installed jobs, or the real transfer and import.
IPassJobs &PassJobs();
void SetPassJobs(IPassJobs *jobs); // not owned; null restores the default

// What one partner's job came to, as a pass can see it.
struct TJobOutcome {
    TPartnerRef Partner;
    TPassJob Job = TPassJob::Transfer;
    bool Failed = false;
    QString Reason;  // why it failed
    QString BoxText; // the notice it raised about it, shown by the caller
    bool Told = false; // the job told the reason in the log itself (once while it lasts)
};

// The partner the cursor stands on, as the window names it: its name, or its
// code when it has none; a name another partner also goes by gets its code
// beside it ("Lab (LAB2)").
TPartnerRef PartnerRefOf(TTable &partner);

// The jobs of a pass, telling what each partner's jobs came to: a transfer
// that ended "Transfer has failed!" (its reason is the last failure it
// logged), an import that left its received files waiting (its reason is
// what kept them), a workstation notice that could not be sent or went out. The
// notices an import raises are kept from the screen and told through the
// outcome, so that the window shows them with the rest, after the pass.
class TWatchedJobs : public IPassJobs {
public:
    using TTell = std::function<void(const TJobOutcome &)>;
    TWatchedJobs(IPassJobs &jobs, TTell tell) : m_jobs(jobs), m_tell(std::move(tell)) {}
    void Look(TTable &partner) override { m_jobs.Look(partner); }
    bool Transfer(TTable &partner, ITransferProgress *panel) override;
    bool Process(TTable &partner, IImportProgress *progress) override;

private:
    IPassJobs &m_jobs;
    TTell m_tell;
};
