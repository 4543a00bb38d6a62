#include "app/PassState.h"

#include "core/Seam.h"
#include "data/TevixDbValues.h"
#include "data/dmHL7Server.h"
#include "processing/InternationalFormats.h"

#include <QRegularExpression>

namespace {
class TNoPass : public IPassState {
public:
    bool PassUnderWay() const override { return false; }
};
TNoPass noPass;
TSeam<IPassState> seam(noPass);
} // namespace

IPassState &PassState()
{
    return seam.Get();
}

bool PassUnderWay()
{
    return seam.Get().PassUnderWay();
}

void SetPassState(IPassState *state)
{
    seam.Set(state);
}

// ---------------------------------------------------------------------------

namespace {
const QString kRunning = QStringLiteral("Server is running");
const QString kPassFailed = QStringLiteral("Server is running, but the last pass failed: ");

// The status line has room for one sentence of each reason; the tooltip,
// the box and the log hold all of it.
QString FirstSentence(const QString &text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
        if ((text[i] == u'.' || text[i] == u'?' || text[i] == u'!') && text[i + 1] == u' ')
            return text.left(i + 1);
    return text;
}

// A time of the box: the clock time, with the date when it is not today's.
QString When(TDateTime t, TDateTime now)
{
    if (int(t) == int(now))
        return FormatDateTime(QStringLiteral("h:nn:ss am/pm"), t);
    return FormatDateTime(QStringLiteral("mm/dd/yyyy h:nn:ss am/pm"), t);
}

QString JobName(TPassJob job, const QString &partner)
{
    switch (job) {
    case TPassJob::Transfer:
        return QStringLiteral("The transfer for ") + partner;
    case TPassJob::Import:
        return QStringLiteral("The import for ") + partner;
    default:
        return QString();
    }
}

// A reason as compared with the one before: the durations and byte counts
// a network library puts in its text ("after 1 ms") differ from pass to pass
// while the failure stays the same.
QString Gist(const QString &reason)
{
    static const QRegularExpression measured(
        QStringLiteral("\\b\\d+(\\.\\d+)?\\s*(ms|milliseconds?|seconds?|bytes?)\\b"));
    return QString(reason).replace(measured, QStringLiteral("# \\2"));
}

QString Passes(int n)
{
    return QStringLiteral("%1 failed %2").arg(n).arg(n == 1 ? QStringLiteral("pass") : QStringLiteral("passes"));
}
} // namespace

void TPassReport::Reset()
{
    m_failing.clear();
    m_recovered.clear();
    m_action = TBoxAction::None;
    m_lastBox.clear();
}

void TPassReport::Stopped(TDateTime now)
{
    for (const TFailure &f : std::as_const(m_failing)) {
        if (f.BoxText.isEmpty())
            continue;
        const QString from = When(f.Since, now), to = When(now, now);
        if (f.Job == TPassJob::Pass)
            m_recovered << QStringLiteral("The polling passes failed from %1 until the server was stopped at %2. "
                                          "The last failure: ")
                                   .arg(from, to)
                               + f.BoxText;
        else if (f.Job == TPassJob::Notice)
            m_recovered << QStringLiteral("The network message after the import for %1 could not be sent from %2 "
                                          "until the server was stopped at %3.")
                               .arg(f.Partner, from, to);
        else
            m_recovered << QStringLiteral("%1 failed from %2 until the server was stopped at %3. The last failure: ")
                                   .arg(JobName(f.Job, f.Partner), from, to)
                               + f.BoxText;
        Want(TBoxAction::Restate);
    }
    m_failing.clear();
}

TPassReport::TFailure *TPassReport::Find(const QString &partner, TPassJob job)
{
    for (TFailure &f : m_failing)
        if (f.Job == job && f.Partner == partner)
            return &f;
    return nullptr;
}

void TPassReport::Want(TBoxAction action)
{
    if (int(action) > int(m_action))
        m_action = action;
}

QStringList TPassReport::Failed(const QString &partner, TPassJob job, const QString &reason, const QString &boxText,
                                TDateTime now)
{
    TFailure *f = Find(partner, job);
    const bool news = !f || Gist(f->Reason) != Gist(reason);
    if (!f) {
        TFailure fresh;
        fresh.Partner = partner;
        fresh.Job = job;
        fresh.Since = now;
        m_failing.append(fresh);
        f = &m_failing.last();
        if (!boxText.isEmpty()) {
            // The box tells the present: what worked again before is history.
            m_recovered.clear();
            Want(TBoxAction::Show);
        }
    } else if (Gist(f->BoxText) != Gist(boxText)) {
        Want(f->BoxText.isEmpty() ? TBoxAction::Show : TBoxAction::Restate);
    }
    f->Reason = reason;
    f->BoxText = boxText;
    ++f->Passes;
    if (!news)
        return {};
    switch (job) {
    case TPassJob::Pass:
        return {QStringLiteral("The polling pass failed: ") + reason};
    case TPassJob::Notice:
        return {QStringLiteral("    ") + reason + QStringLiteral(" after the import for ") + partner + u'.'};
    default:
        return {QStringLiteral("    ") + JobName(job, partner) + QStringLiteral(" fails: ") + reason};
    }
}

QStringList TPassReport::Worked(const QString &partner, TPassJob job, TDateTime now)
{
    TFailure *f = Find(partner, job);
    if (!f)
        return {};
    const TFailure was = *f;
    m_failing.removeAt(f - m_failing.data());
    const QString from = When(was.Since, now), to = When(now, now);
    QString line, note;
    switch (job) {
    case TPassJob::Pass:
        line = QStringLiteral("Polling passes succeed again after %1.").arg(Passes(was.Passes));
        note = QStringLiteral("The polling passes failed from %1 to %2 and succeeded again. The last failure: ")
                   .arg(from, to)
               + was.BoxText;
        break;
    case TPassJob::Notice:
        line = QStringLiteral("    The network message after the import for %1 is sent again.").arg(partner);
        note = QStringLiteral("The network message after the import for %1 could not be sent from %2 to %3; it is "
                              "sent again.")
                   .arg(partner, from, to);
        break;
    default:
        line = QStringLiteral("    %1 works again after %2.").arg(JobName(job, partner), Passes(was.Passes));
        note = QStringLiteral("%1 failed from %2 to %3 and works again. The last failure: ")
                   .arg(JobName(job, partner), from, to)
               + was.BoxText;
        break;
    }
    if (!was.BoxText.isEmpty()) {
        m_recovered.append(note);
        Want(TBoxAction::Restate);
    }
    return {line};
}

QStringList TPassReport::PassFailed(const QString &reason, TDateTime now)
{
    return Failed(QString(), TPassJob::Pass, reason, reason, now);
}

QStringList TPassReport::PassSucceeded(TDateTime now)
{
    return Worked(QString(), TPassJob::Pass, now);
}

QStringList TPassReport::JobFailed(const QString &partner, TPassJob job, const QString &reason,
                                   const QString &boxText, TDateTime now)
{
    return Failed(partner, job, reason, boxText, now);
}

QStringList TPassReport::JobWorked(const QString &partner, TPassJob job, TDateTime now)
{
    return Worked(partner, job, now);
}

QString TPassReport::RunningStatus() const
{
    QString status = kRunning;
    QStringList partners;
    for (const TFailure &f : m_failing) {
        if (f.Job == TPassJob::Pass)
            status = kPassFailed + FirstSentence(f.Reason);
        else
            partners << f.Partner + QStringLiteral(": ") + FirstSentence(f.Reason);
    }
    if (!partners.isEmpty())
        status += QStringLiteral(" \u2014 ") + partners.join(QStringLiteral("; "));
    return status;
}

QString TPassReport::RunningDetail() const
{
    QStringList lines;
    for (const TFailure &f : m_failing) {
        if (f.Job == TPassJob::Pass)
            lines.prepend(kPassFailed + f.Reason);
        else if (f.Job == TPassJob::Notice)
            lines << f.Partner + QStringLiteral(": ") + f.Reason + QStringLiteral(" after its import.");
        else
            lines << JobName(f.Job, f.Partner) + QStringLiteral(" fails: ") + f.Reason;
    }
    return lines.join(u'\n');
}

int TPassReport::FailedPasses() const
{
    for (const TFailure &f : m_failing)
        if (f.Job == TPassJob::Pass)
            return f.Passes;
    return 0;
}

QString TPassReport::LastFailure() const
{
    for (const TFailure &f : m_failing)
        if (f.Job == TPassJob::Pass)
            return f.Reason;
    return QString();
}

TNoticeKind TPassReport::BoxKind() const
{
    TNoticeKind kind = TNoticeKind::Information;
    for (const TFailure &f : m_failing) {
        if (f.BoxText.isEmpty())
            continue;
        const TNoticeKind k = f.Job == TPassJob::Pass     ? TNoticeKind::Error
                           : f.Job == TPassJob::Import ? TNoticeKind::Warning
                                                       : TNoticeKind::Information;
        if (int(k) > int(kind))
            kind = k;
    }
    return kind;
}

QString TPassReport::BoxText() const
{
    QStringList parts;
    for (const TFailure &f : m_failing)
        if (!f.BoxText.isEmpty())
            parts << f.BoxText;
    parts << m_recovered;
    return parts.join(QStringLiteral("\n\n"));
}

TPassReport::TBoxAction TPassReport::TakeBoxAction()
{
    TBoxAction action = m_action;
    m_action = TBoxAction::None;
    const QString text = BoxText();
    if (action == TBoxAction::Restate && text == m_lastBox)
        action = TBoxAction::None;
    if (action != TBoxAction::None)
        m_lastBox = text;
    return action;
}

