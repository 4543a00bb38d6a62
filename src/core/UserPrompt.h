#pragma once
// Message boxes without a window toolkit: the data and processing code asks
// through this interface; the program installs the real boxes, tests answer.

#include <QString>

enum class TNoticeKind { Information, Warning, Error };

class IUserPrompt {
public:
    virtual ~IUserPrompt() = default;
    virtual void Information(const QString &text) = 0; // one OK button
    virtual void Warning(const QString &text) = 0;     // one OK button
    virtual void Error(const QString &text) = 0;       // one OK button
    virtual bool Confirm(const QString &text) = 0;     // Yes/No; true for Yes
    // A question box with OK and Cancel; true for OK. Prompts that have no
    // such box ask through Confirm.
    virtual bool ConfirmOkCancel(const QString &text) { return Confirm(text); }
    // A warning box with Yes and No; true for Yes.
    virtual bool WarningYesNo(const QString &text) { return Confirm(text); }
    // An error box that does not wait for its answer: the caller (the
    // polling loop) goes on while it is open. Prompts that cannot show one
    // show the ordinary error box.
    virtual void ErrorNotice(const QString &text) { Error(text); }
    // A warning box that does not wait for its answer, alike.
    virtual void WarningNotice(const QString &text) { Warning(text); }
    virtual void InformationNotice(const QString &text) { Information(text); }
    // The notice box still open (of the three above) now says text, with the
    // icon of kind; when none is open nothing is shown. Prompts that keep no
    // box open do nothing.
    virtual void RestateNotice(TNoticeKind kind, const QString &text)
    {
        (void)kind;
        (void)text;
    }
};

// The notice of that kind, through prompt.
void ShowNotice(IUserPrompt &prompt, TNoticeKind kind, const QString &text);

// The installed prompt, or a default that writes to stderr and answers No
// (Cancel for OK/Cancel).
IUserPrompt &UserPrompt();
// Installs a prompt (not owned); null restores the default.
void SetUserPrompt(IUserPrompt *prompt);
