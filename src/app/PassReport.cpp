/*
 * Keeps one failure record per partner code and job in m_failing, ordered by when each began, and
 * turns what a pass reports (JobFailed, JobWorked, PassFailed, PassSucceeded, Stopped) into
 * activity-log lines while updating that list. A failure that ends becomes a note in m_ended, one
 * per partner and job, which BoxText lists after the current failures. Each change requests a box
 * action through Want, and TakeBoxAction hands the caller the strongest request since its last
 * call. The status line, the detail text and the box all read the same list, so they agree with
 * the log.
 */
#include "app/PassReport.h"

#include "processing/InternationalFormats.h"

#include <QRegularExpression>

#include <algorithm>

namespace {
const QString kRunning = QStringLiteral("Server is running");
const QString kPassFailed = QStringLiteral("Server is running, but the last pass failed: ");
const QString kDash = QStringLiteral(" \u2014 ");

// A time of the box: the clock time, with the date when it is not today's.
QString When(TDateTime t, TDateTime now)
{
    // The whole parts of both values are compared to decide whether t falls on the same day as
    // now.
    if (int(t) == int(now))
        return FormatDateTime(QStringLiteral("h:nn:ss am/pm"), t);
    return FormatDateTime(QStringLiteral("mm/dd/yyyy h:nn:ss am/pm"), t);
}

QString Capital(QString text)
{
    // Indexing an empty string would be out of range, so empty text comes back as it is.
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// The job of a partner, as a sentence names it after its start.
QString JobOf(TPassJob job, const QString &label)
{
    switch (job) {
    case TPassJob::Transfer:
        return QStringLiteral("the transfer for ") + label;
    case TPassJob::Import:
        return QStringLiteral("the import for ") + label;
    case TPassJob::Notice:
        return QStringLiteral("the network message after the import for ") + label;
    // Reached for TPassJob::Pass.
    default:
        return QStringLiteral("the polling pass");
    }
}

// A reason as compared with the one before: the durations and byte counts
// a network library puts in its text ("after 1 ms") differ from pass to pass
// while the failure stays the same.
QString Gist(const QString &reason)
{
    // Static, so the pattern is built once: "timed out after 1500 ms" and "after 2.5 seconds"
    // become "timed out after # ms" and "after # seconds".
    static const QRegularExpression measured(
        QStringLiteral("\\b\\d+(\\.\\d+)?\\s*(ms|milliseconds?|seconds?|bytes?)\\b"));
    return QString(reason).replace(measured, QStringLiteral("# \\2"));
}

QString Passes(int n)
{
    // Passes(1) gives "1 failed pass", Passes(3) gives "3 failed passes".
    return QStringLiteral("%1 failed %2").arg(n).arg(n == 1 ? QStringLiteral("pass") : QStringLiteral("passes"));
}

// A failure of the moment as one sentence: the pass's reason as it stands,
// a partner's job named with it.
QString Telling(TPassJob job, const QString &label, const QString &text)
{
    switch (job) {
    case TPassJob::Pass:
        return text;
    case TPassJob::Notice:
        return text + QStringLiteral(" after the import for ") + label + u'.';
    default:
        // For example "The transfer for Lab fails: timeout".
        return Capital(JobOf(job, label)) + QStringLiteral(" fails: ") + text;
    }
}

// The import names its partner by code at the start of its reasons ("Import
// of partner SUM: ...", "Import of partner SUM paused at ..."); where the
// partner is named already, that start says nothing more.
QString WithoutImportPrefix(const QString &reason, const QString &code)
{
    const QString prefix = QStringLiteral("Import of partner ") + code;
    // A shorter code such as "SU" also matches "Import of partner SUM", but then neither gap
    // follows and the reason stays whole.
    if (!reason.startsWith(prefix))
        return reason;
    for (const QLatin1String gap : {QLatin1String(": "), QLatin1String(" ")})
        if (reason.mid(prefix.size()).startsWith(gap) && reason.size() > prefix.size() + gap.size())
            return reason.mid(prefix.size() + gap.size());
    return reason;
}
} // namespace

QString TPassReport::PassFailureLine(const QString &reason)
{
    return QStringLiteral("The polling pass failed: ") + reason;
}

void TPassReport::Reset()
{
    m_failing.clear();
    m_ended.clear();
    m_action = TBoxAction::None;
    m_lastBox.clear();
}

void TPassReport::Stopped(TDateTime now)
{
    const QString to = When(now, now);
    for (const TFailure &f : std::as_const(m_failing)) {
        const QString from = When(f.Since, now);
        // The box's text is preferred to the reason, and a notice's note carries neither.
        const QString last = f.BoxText.isEmpty() ? f.Reason : f.BoxText;
        QString note;
        if (f.Job == TPassJob::Pass)
            note = QStringLiteral("The polling passes failed from %1 until the server was stopped at %2. "
                                  "The last failure: ")
                       .arg(from, to)
                   + last;
        else if (f.Job == TPassJob::Notice)
            note = QStringLiteral("%1 could not be sent from %2 until the server was stopped at %3.")
                       .arg(Capital(JobOf(f.Job, f.Label)), from, to);
        else
            note = QStringLiteral("%1 failed from %2 until the server was stopped at %3. The last failure: ")
                       .arg(Capital(JobOf(f.Job, f.Label)), from, to)
                   + last;
        Ended(f, note);
    }
    // Cleared after the loop; Ended only touches m_ended, so the iteration is not disturbed.
    m_failing.clear();
}

void TPassReport::Ended(const TFailure &was, const QString &note)
{
    // A failure that ended, began again and ended again replaces its earlier note, and the new
    // note goes last.
    m_ended.removeIf([&was](const TNote &n) { return n.Partner == was.Partner && n.Job == was.Job; });
    m_ended.append({was.Partner, was.Job, note});
    Want(TBoxAction::Restate);
}

TPassReport::TFailure *TPassReport::Find(const QString &partner, TPassJob job)
{
    // The returned pointer points into m_failing and lasts only until that vector changes.
    for (TFailure &f : m_failing)
        if (f.Job == job && f.Partner == partner)
            return &f;
    return nullptr;
}

void TPassReport::Want(TBoxAction action)
{
    // Showing says what restating would, and raises the box.
    const auto rank = [](TBoxAction a) { return a == TBoxAction::Show ? 2 : a == TBoxAction::Restate ? 1 : 0; };
    // Requests never lower the action: Show followed by Restate stays Show.
    if (rank(action) > rank(m_action))
        m_action = action;
}

QStringList TPassReport::JobFailed(const TPartnerRef &partner, TPassJob job, const QString &reason,
                                   const QString &boxText, bool told, TDateTime now)
{
    TFailure *f = Find(partner.Code, job);
    const bool begins = !f;
    const int before = f ? f->Passes : 0;
    // Gists are compared, so a reason that differs only in a duration or byte count does not count
    // as changed.
    const bool changed = f && Gist(f->Reason) != Gist(reason);
    if (begins) {
        TFailure fresh;
        fresh.Partner = partner.Code;
        fresh.Job = job;
        fresh.Since = now;
        m_failing.append(fresh);
        // Taken after the append, which may move the vector's storage.
        f = &m_failing.last();
        if (!boxText.isEmpty()) {
            // The box tells the present: what ended before is history.
            m_ended.clear();
            Want(TBoxAction::Show);
        }
        // Has no effect when Show was just requested, since Want never lowers the action.
        Want(TBoxAction::Restate);
    } else if (Gist(f->BoxText) != Gist(boxText)) {
        // A box appearing where there was none is shown; a changed box is restated.
        Want(f->BoxText.isEmpty() ? TBoxAction::Show : TBoxAction::Restate);
    } else if (changed || f->Label != partner.Label) {
        Want(TBoxAction::Restate);
    }
    f->Label = partner.Label;
    f->Reason = reason;
    f->BoxText = boxText;
    // Passes counts this pass too; before holds the count up to the last one.
    ++f->Passes;
    // Once a failure has begun, the log is written only when its reason changes.
    if (!begins && !changed)
        return {};

    // Example: a pass failed on 3 passes and now fails differently: "The polling pass still fails
    // after 3 failed passes, now: " followed by the new reason.
    if (job == TPassJob::Pass)
        return {begins ? PassFailureLine(reason)
                       : QStringLiteral("The polling pass still fails after %1, now: ").arg(Passes(before)) + reason};
    // A notice that fails again is told as on its first failure, again only when the job did not
    // log it itself.
    if (begins || job == TPassJob::Notice)
        return told ? QStringList() : QStringList{QStringLiteral("    ") + Telling(job, partner.Label, reason)};
    // A reason the job told itself stands just above.
    const QString subject = Capital(JobOf(job, partner.Label));
    if (told)
        return {QStringLiteral("    %1 still fails after %2.").arg(subject, Passes(before))};
    // Example: an import that failed on 2 passes and now has a new reason gives "    The import
    // for Lab still fails after 2 failed passes, now: " followed by the reason.
    return {QStringLiteral("    %1 still fails after %2, now: ").arg(subject, Passes(before)) + reason};
}

QStringList TPassReport::JobWorked(const TPartnerRef &partner, TPassJob job, TDateTime now)
{
    TFailure *f = Find(partner.Code, job);
    // A job with no failure on record was already working, so nothing is logged.
    if (!f)
        return {};
    // Copied before removeAt, because f points into the vector being shrunk.
    const TFailure was = *f;
    m_failing.removeAt(f - m_failing.data());
    const QString from = When(was.Since, now), to = When(now, now);
    const QString subject = Capital(JobOf(job, partner.Label));
    const QString last = was.BoxText.isEmpty() ? was.Reason : was.BoxText;
    QString line, note;
    switch (job) {
    case TPassJob::Pass:
        line = QStringLiteral("Polling passes succeed again after %1.").arg(Passes(was.Passes));
        note = QStringLiteral("The polling passes failed from %1 to %2 and succeeded again. The last failure: ")
                   .arg(from, to)
               + last;
        break;
    case TPassJob::Notice:
        line = QStringLiteral("    %1 is sent again.").arg(subject);
        note = QStringLiteral("%1 could not be sent from %2 to %3; it is sent again.").arg(subject, from, to);
        break;
    default:
        // Example: after 4 failed passes, "    The import for Lab works again after 4 failed
        // passes."
        line = QStringLiteral("    %1 works again after %2.").arg(subject, Passes(was.Passes));
        note = QStringLiteral("%1 failed from %2 to %3 and works again. The last failure: ").arg(subject, from, to)
               + last;
        break;
    }
    Ended(was, note);
    return {line};
}

QStringList TPassReport::PassFailed(const QString &reason, TDateTime now)
{
    // The pass's box text is its reason, which is never empty in practice, so a pass failure
    // raises the box when it begins and clears the notes of what ended.
    return JobFailed({}, TPassJob::Pass, reason, reason, false, now);
}

QStringList TPassReport::PassSucceeded(TDateTime now)
{
    return JobWorked({}, TPassJob::Pass, now);
}

QStringList TPassReport::FailingPartners() const
{
    QStringList codes;
    // The pass record is skipped, and a partner failing in two jobs is listed once.
    for (const TFailure &f : m_failing)
        if (f.Job != TPassJob::Pass && !codes.contains(f.Partner))
            codes << f.Partner;
    return codes;
}

TStatusText TPassReport::RunningStatus() const
{
    TStatusText s;
    s.Text = kRunning;
    const auto cut = [&s](const QString &reason) {
        // Only one cut range exists; each call replaces the previous one.
        s.CutFrom = s.Text.size();
        s.CutLength = reason.size();
        s.Text += reason;
    };
    const TFailure *pass = nullptr;
    QVector<const TFailure *> partners; // the first failure of each
    for (const TFailure &f : m_failing) {
        if (f.Job == TPassJob::Pass) {
            pass = &f;
            continue;
        }
        // Partners are matched by code, so each partner's earliest failure represents it.
        if (std::none_of(partners.cbegin(), partners.cend(), [&f](const TFailure *p) { return p->Partner == f.Partner; }))
            partners << &f;
    }
    if (pass) {
        s.Text = kPassFailed;
        cut(pass->Reason);
    }
    if (partners.isEmpty())
        return s;
    s.Text += kDash;
    // Example: one partner failing alone gives "Server is running — the transfer for Lab fails:
    // timeout", with DropLength covering "Server is running — " and the cut range covering
    // "timeout".
    if (!pass)
        s.DropLength = s.Text.size(); // "Server is running" goes first
    const TFailure &first = *partners.first();
    if (partners.size() == 1) {
        if (first.Job == TPassJob::Notice) {
            s.Text += JobOf(first.Job, first.Label) + QStringLiteral(" could not be sent");
        } else {
            s.Text += JobOf(first.Job, first.Label) + QStringLiteral(" fails");
            // The reason is added only when the pass's reason does not already hold the cut range.
            if (!pass) {
                s.Text += QStringLiteral(": ");
                cut(WithoutImportPrefix(first.Reason, first.Partner));
            }
        }
        return s;
    }
    // Each by name, the first with its job and (unless the pass's is shown) its reason.
    s.Text += QStringLiteral("%1 partners fail: ").arg(partners.size()) + first.Label;
    if (!pass) {
        const QString job = first.Job == TPassJob::Transfer ? QStringLiteral("transfer")
                            : first.Job == TPassJob::Import ? QStringLiteral("import")
                                                            : QStringLiteral("network message");
        s.Text += QStringLiteral(" (") + job + QStringLiteral(": ");
        cut(first.Job == TPassJob::Notice ? QStringLiteral("not sent") : WithoutImportPrefix(first.Reason, first.Partner));
        s.Text += u')';
    }
    for (qsizetype i = 1; i < partners.size(); ++i)
        s.Text += QStringLiteral(", ") + partners.at(i)->Label;
    return s;
}

QString TPassReport::RunningDetail() const
{
    QStringList lines;
    for (const TFailure &f : m_failing) {
        if (f.Job == TPassJob::Pass)
            lines.prepend(kPassFailed + f.Reason);
        else
            lines << Telling(f.Job, f.Label, f.Reason);
    }
    return lines.join(u'\n');
}

int TPassReport::FailedPasses() const
{
    // Zero means no pass failure is on record.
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
        const TNoticeKind k = f.Job == TPassJob::Pass     ? TNoticeKind::Error
                           : f.Job == TPassJob::Notice ? TNoticeKind::Information
                                                       : TNoticeKind::Warning;
        // Keeps the kind with the largest enum value among the failures, and Information when
        // there are none.
        if (int(k) > int(kind))
            kind = k;
    }
    return kind;
}

QString TPassReport::BoxText() const
{
    QStringList parts;
    QStringList failing;
    for (const TFailure &f : m_failing) {
        failing << f.Partner;
        parts << Telling(f.Job, f.Label, f.BoxText.isEmpty() ? f.Reason : f.BoxText);
    }
    for (const TNote &n : m_ended)
        if (n.Partner.isEmpty() || !failing.contains(n.Partner))
            parts << n.Text;
    return parts.join(QStringLiteral("\n\n"));
}

TPassReport::TBoxAction TPassReport::TakeBoxAction()
{
    TBoxAction action = m_action;
    // The request is cleared on every call, whatever is returned.
    m_action = TBoxAction::None;
    const QString text = BoxText();
    // A restatement of exactly the text last shown is dropped, and so is an empty box.
    if (text.isEmpty() || (action == TBoxAction::Restate && text == m_lastBox))
        return TBoxAction::None;
    if (action != TBoxAction::None)
        m_lastBox = text;
    return action;
}
