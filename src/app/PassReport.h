#pragma once
// What the window tells about its passes, kept in agreement: the status line
// while the server runs, the one notice box, and the activity log. What fails
// now is kept per partner (known by its code, shown by its label) and per
// job, with its reason and since when. The status line and the box tell it
// after every pass while it lasts; the log tells it when it begins, when its
// reason changes and when it ends, with how many passes it lasted.

#include "core/TevixDateTime.h"
#include "core/UserPrompt.h"

#include <QString>
#include <QStringList>
#include <QVector>

enum class TPassJob { Pass, Transfer, Import, Notice };

// A partner as the report knows it: by its code, the key of its row; shown
// by its label (its name, with the code beside it where another partner
// goes by the same name).
struct TPartnerRef {
    QString Code;
    QString Label;
};

// A line of text and how it gives way where it does not fit: first the cut
// part (a reason) at its end, never before its start; then the text's first
// DropLength characters (what the line says anyway).
struct TStatusText {
    QString Text;
    qsizetype DropLength = 0;
    qsizetype CutFrom = -1; // none
    qsizetype CutLength = 0;
};

class TPassReport {
public:
    // What the caller does with the box after a pass.
    enum class TBoxAction {
        None,
        Show,    // a failure the box tells began: show (or raise) it
        Restate, // what it tells changed: the box still open says so, none opens
    };

    // A new run of the server: nothing is remembered as told.
    void Reset();
    // The server stopped: what was failing is history; the box still open
    // says until when it failed.
    void Stopped(TDateTime now);

    // Each returns the activity-log entries to write now, in order.
    QStringList PassFailed(const QString &reason, TDateTime now);
    QStringList PassSucceeded(TDateTime now);
    // boxText: what the job's own box said of it (empty: it raised none).
    // told: the job wrote the reason to the log itself.
    QStringList JobFailed(const TPartnerRef &partner, TPassJob job, const QString &reason, const QString &boxText,
                          bool told, TDateTime now);
    QStringList JobWorked(const TPartnerRef &partner, TPassJob job, TDateTime now);
    // The log entry of a pass that failed after the server was stopped.
    static QString PassFailureLine(const QString &reason);

    // "Server is running" when all is well; otherwise the failing pass, how
    // many partners fail and each by name, the first with its job and reason.
    TStatusText RunningStatus() const;
    // Every failure with its reason whole, one a line; empty when all is well.
    QString RunningDetail() const;
    int FailedPasses() const;
    QString LastFailure() const; // of the pass
    // Codes of the partners failing now, in the order their failures began.
    QStringList FailingPartners() const;

    TNoticeKind BoxKind() const;
    // Each failure now, then what ended since the box was shown (never for a
    // partner that still fails on another job).
    QString BoxText() const;
    TBoxAction TakeBoxAction();

private:
    struct TFailure {
        QString Partner; // its code; empty for the pass
        QString Label;
        TPassJob Job = TPassJob::Pass;
        QString Reason;
        QString BoxText;
        TDateTime Since = 0;
        int Passes = 0;
    };
    struct TNote {
        QString Partner;
        TPassJob Job = TPassJob::Pass;
        QString Text;
    };
    TFailure *Find(const QString &partner, TPassJob job);
    void Want(TBoxAction action);
    // One note of each partner's job: a failure that comes and goes keeps one.
    void Ended(const TFailure &was, const QString &note);

    QVector<TFailure> m_failing; // in the order they began
    QVector<TNote> m_ended;      // what ended since the box was shown, in order
    TBoxAction m_action = TBoxAction::None;
    QString m_lastBox;
};
