#pragma once
// Whether a polling pass is under way, as the main window knows it (windows
// that move a shared cursor of the link data module ask it first), and what
// the window tells about its passes: status line, box and log in agreement.

#include "core/TevixDateTime.h"
#include "core/UserPrompt.h"
#include "data/dmHL7Server.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class TDataServicesHL7;

class IPassState {
public:
    virtual ~IPassState() = default;
    virtual bool PassUnderWay() const = 0;
};

// A pass state read through a function (the main window's control).
class TFunctionPassState : public IPassState {
public:
    explicit TFunctionPassState(std::function<bool()> query) : m_query(std::move(query)) {}
    bool PassUnderWay() const override { return m_query && m_query(); }

private:
    std::function<bool()> m_query;
};

// The installed state; by default (no main window) no pass is under way.
IPassState &PassState();
bool PassUnderWay();
void SetPassState(IPassState *state); // not owned; null restores the default

// ---------------------------------------------------------------------------
// What the window tells about its passes, kept in agreement: the status line
// while the server runs, the one notice box, and the activity log. A pass
// that fails, and a partner's transfer, import or workstation notice that
// fails pass after pass, are logged once with the reason (again when the
// reason changes) and once more when they work again.

enum class TPassJob { Pass, Transfer, Import, Notice };

class TPassReport {
public:
    // What the caller does with the box after a pass.
    enum class TBoxAction {
        None,
        Show,    // a failure the box tells began: show (or raise) it
        Restate, // what it tells changed: the box still open says so, none opens
    };

    // A new run of the server: every failure is news again.
    void Reset();
    // The server stopped: what was failing is history; the box still open
    // says until when it failed.
    void Stopped(TDateTime now);

    // Each returns the activity-log entries to write now, in order.
    QStringList PassFailed(const QString &reason, TDateTime now);
    QStringList PassSucceeded(TDateTime now);
    // partner: its name. boxText: what the box says of this failure (empty:
    // the box does not tell it; the status line and the log do).
    QStringList JobFailed(const QString &partner, TPassJob job, const QString &reason, const QString &boxText,
                          TDateTime now);
    QStringList JobWorked(const QString &partner, TPassJob job, TDateTime now);

    // "Server is running" when all is well; otherwise the failing pass and
    // partners, one sentence each.
    QString RunningStatus() const;
    // The same with every reason whole, one line each; empty when all is well.
    QString RunningDetail() const;
    int FailedPasses() const;
    QString LastFailure() const; // of the pass

    TNoticeKind BoxKind() const;
    QString BoxText() const;
    TBoxAction TakeBoxAction();

private:
    struct TFailure {
        QString Partner; // empty for the pass
        TPassJob Job = TPassJob::Pass;
        QString Reason;
        QString BoxText;
        TDateTime Since = 0;
        int Passes = 0;
    };
    TFailure *Find(const QString &partner, TPassJob job);
    QStringList Failed(const QString &partner, TPassJob job, const QString &reason, const QString &boxText,
                       TDateTime now);
    QStringList Worked(const QString &partner, TPassJob job, TDateTime now);
    void Want(TBoxAction action);

    QVector<TFailure> m_failing; // in the order they began
    QStringList m_recovered;     // box notes of what works again since the box was shown
    TBoxAction m_action = TBoxAction::None;
    QString m_lastBox;
};

