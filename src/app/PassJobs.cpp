/*
 * Routes the pass's per-partner jobs through a replaceable IPassJobs, which starts on the real
 * jobs. TWatchedJobs reports each transfer and import outcome through m_tell, using a partner
 * label from PartnerRefOf that adds the code when another partner shows the same name. Process
 * installs a TNoticeCatcher as the user prompt while the import runs. It then sorts the caught
 * notices into an import outcome, a notice outcome, or notices shown as usual. Failure is decided
 * from the notices caught, the count of notices sent, and the received messages still waiting.
 */
#include "app/PassJobs.h"

#include "core/Seam.h"
#include "core/UserPrompt.h"
#include "data/NetworkNotices.h"
#include "data/TevixDataServices.h"
#include "data/dmHL7Server.h"

#include <QSqlQuery>

namespace {
class TRealJobs : public IPassJobs {
public:
    void Look(TTable &partner) override { TakeFirstLook(partner); }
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
// The seam starts on realJobs; SetPassJobs swaps in another implementation.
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

TPartnerRef PartnerRefOf(TTable &partner)
{
    const QString code = partner.FieldByName(QStringLiteral("Code")).AsString();
    const QString name = partner.FieldByName(QStringLiteral("Name")).AsString().trimmed();
    if (name.isEmpty())
        return {code, code};
    // Read apart from the cursor, which the pass iterates.
    QSqlQuery q = DataServicesHL7->HL7Database().Run(QStringLiteral("SELECT \"Code\", \"Name\" FROM HL7Partner"));
    bool shared = false;
    while (!shared && q.next()) {
        const QString otherCode = q.value(0).toString();
        if (otherCode == code)
            continue;
        const QString otherName = q.value(1).toString().trimmed();
        // Another partner's shown name is its name, or its code when the name is blank, compared
        // without case. With "Lab" on A1 and "LAB" on A2, A1 is labelled "Lab (A1)". The loop
        // stops at the first match and skips the partner's own code.
        shared = (otherName.isEmpty() ? otherCode : otherName).compare(name, Qt::CaseInsensitive) == 0;
    }
    q.finish();
    return {code, shared ? QStringLiteral("%1 (%2)").arg(name, code) : name};
}

namespace {

// Keeps the notices of a job from the screen while it lives; every other
// box goes to the prompt it found.
class TNoticeCatcher : public IUserPrompt {
public:
    // Installs itself as the prompt for its whole life and keeps the prompt it replaced.
    TNoticeCatcher() : m_outer(&UserPrompt()) { SetUserPrompt(this); }
    ~TNoticeCatcher() override { Release(); }
    TNoticeCatcher(const TNoticeCatcher &) = delete;
    TNoticeCatcher &operator=(const TNoticeCatcher &) = delete;

    void Release()
    {
        // m_installed makes the restore happen once, so Release followed by the destructor does
        // not restore twice.
        if (m_installed)
            SetUserPrompt(m_outer);
        m_installed = false;
    }
    // Shows what was caught after all (a job that did not end as usual).
    void PassOn()
    {
        for (const auto &[kind, text] : std::as_const(Caught))
            ShowNotice(*m_outer, kind, text);
        Caught.clear();
    }

    void Information(const QString &text) override { m_outer->Information(text); }
    void Warning(const QString &text) override { m_outer->Warning(text); }
    void Error(const QString &text) override { m_outer->Error(text); }
    bool Confirm(const QString &text) override { return m_outer->Confirm(text); }
    bool ConfirmOkCancel(const QString &text) override { return m_outer->ConfirmOkCancel(text); }
    bool WarningYesNo(const QString &text) override { return m_outer->WarningYesNo(text); }
    // Only the three notice kinds are held back; dialogs and RestateNotice still reach the outer
    // prompt at once.
    void ErrorNotice(const QString &text) override { Caught.append({TNoticeKind::Error, text}); }
    void WarningNotice(const QString &text) override { Caught.append({TNoticeKind::Warning, text}); }
    void InformationNotice(const QString &text) override { Caught.append({TNoticeKind::Information, text}); }
    void RestateNotice(TNoticeKind kind, const QString &text) override { m_outer->RestateNotice(kind, text); }

    QVector<QPair<TNoticeKind, QString>> Caught;

private:
    IUserPrompt *m_outer;
    bool m_installed = true;
};

qsizetype NoticesSent()
{
    // Zero when no data service instance exists. Only the growth between two calls is used.
    return TdcTevixDataServices::HasInstance() ? TevixDataService().Notices().Log().size() : 0;
}

qint64 ReceivedWaiting(const QString &partnerCode)
{
    QSqlQuery q = DataServicesHL7->HL7Database().Run(
        QStringLiteral("SELECT COUNT(*) FROM Messages WHERE \"Partner Code\" = ? AND \"Status\" = 'Received' "
                       "AND \"Direction\" = 'Incoming'"),
        {partnerCode});
    // Counts this partner's incoming messages still in Received status.
    const qint64 n = q.next() ? q.value(0).toLongLong() : 0;
    q.finish();
    return n;
}
} // namespace

bool TWatchedJobs::Transfer(TTable &partner, ITransferProgress *panel)
{
    // Named before it runs: a viewer opened while it yields may move the cursor.
    TJobOutcome outcome;
    outcome.Partner = PartnerRefOf(partner);
    const bool ok = m_jobs.Transfer(partner, panel);
    outcome.Job = TPassJob::Transfer;
    // No failure reason means the job never ran; nothing is reported for it.
    if (!ok && LastTransferFailure().isEmpty())
        return ok; // it could not run (no definition, no transport): how an unused partner stands
    outcome.Failed = !ok;
    outcome.Reason = LastTransferFailure();
    // Reported both when it succeeds and when it fails with a reason.
    m_tell(outcome);
    return ok;
}

bool TWatchedJobs::Process(TTable &partner, IImportProgress *progress)
{
    const TPartnerRef ref = PartnerRefOf(partner);
    // Counted before the catcher is installed, for the comparison after the run.
    const qsizetype sentBefore = NoticesSent();
    TNoticeCatcher catcher;
    bool ok = false;
    try {
        ok = m_jobs.Process(partner, progress);
    } catch (...) {
        // The real prompt is restored before the caught notices are shown on it, and the exception
        // then goes on up.
        catcher.Release();
        catcher.PassOn();
        throw;
    }
    catcher.Release();

    TJobOutcome import;
    import.Partner = ref;
    import.Job = TPassJob::Import;
    TJobOutcome notice;
    notice.Partner = ref;
    notice.Job = TPassJob::Notice;
    bool noticeTold = false;
    for (const auto &[kind, text] : std::as_const(catcher.Caught)) {
        // Only an Information notice with exactly NoticeFailedText becomes the failed notice
        // outcome.
        if (kind == TNoticeKind::Information && text == NoticeFailedText) {
            notice.Failed = noticeTold = true;
            notice.Reason = notice.BoxText = text;
        } else if (kind == TNoticeKind::Warning && import.BoxText.isEmpty()) {
            import.BoxText = text; // the practice database that cannot be opened
        } else {
            // Any later warnings and all other notices are shown on the restored prompt as usual.
            ShowNotice(UserPrompt(), kind, text);
        }
    }
    import.Failed = !import.BoxText.isEmpty() || (!ok && ReceivedWaiting(ref.Code) > 0);
    // A run failure reason wins and is marked as already told.
    if (import.Failed && !ImportRunFailure().isEmpty()) {
        import.Reason = ImportRunFailure();
        import.Told = true;
    } else if (import.Failed) {
        // Takes the last non-blank line of the run log, walking back from the end.
        for (qsizetype i = ImportRunLog().size() - 1; i >= 0 && import.Reason.isEmpty(); --i)
            import.Reason = ImportRunLog().at(i).trimmed();
        if (import.Reason.isEmpty())
            import.Reason = import.BoxText.isEmpty() ? QStringLiteral("Its received messages wait.") : import.BoxText;
    }
    m_tell(import);
    // Notices sent during the run give a notice outcome even without a caught failure, and Failed
    // then stays false.
    if (!noticeTold && NoticesSent() > sentBefore)
        noticeTold = true; // one went out
    if (noticeTold)
        m_tell(notice);
    return ok;
}
