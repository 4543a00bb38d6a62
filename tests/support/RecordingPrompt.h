#pragma once
// A message-box stand-in for tests: records every box by kind (and, in
// buttons, each box's buttons) and answers questions with a chosen answer.
// Installs itself while it lives.

#include "core/UserPrompt.h"

#include <QStringList>

class RecordingPrompt : public IUserPrompt {
public:
    explicit RecordingPrompt(bool confirmAnswer = true) : m_answer(confirmAnswer) { SetUserPrompt(this); }
    ~RecordingPrompt() override { SetUserPrompt(nullptr); }
    RecordingPrompt(const RecordingPrompt &) = delete;
    RecordingPrompt &operator=(const RecordingPrompt &) = delete;

    void Information(const QString &text) override { information << text; all << text; }
    void Warning(const QString &text) override { warnings << text; all << text; }
    void Error(const QString &text) override { errors << text; all << text; }
    void ErrorNotice(const QString &text) override { Notice(errors, text); }
    void WarningNotice(const QString &text) override { Notice(warnings, text); }
    void InformationNotice(const QString &text) override { Notice(information, text); }
    bool Confirm(const QString &text) override
    {
        confirmations << text;
        all << text;
        buttons << QStringLiteral("Yes/No");
        return m_answer;
    }
    bool ConfirmOkCancel(const QString &text) override
    {
        confirmations << text;
        all << text;
        buttons << QStringLiteral("OK/Cancel");
        return m_answer;
    }
    bool WarningYesNo(const QString &text) override
    {
        warnings << text;
        all << text;
        buttons << QStringLiteral("Yes/No");
        return m_answer;
    }
    void SetAnswer(bool answer) { m_answer = answer; }
    // A box that did not wait, recorded also by its kind.
    void Notice(QStringList &kind, const QString &text)
    {
        notices << text;
        kind << text;
        all << text;
    }
    void clear()
    {
        information.clear();
        warnings.clear();
        errors.clear();
        notices.clear();
        confirmations.clear();
        all.clear();
        buttons.clear();
    }

    QStringList information, warnings, errors, confirmations, all;
    QStringList notices; // boxes that did not wait (also in errors or warnings)
    QStringList buttons; // "Yes/No" or "OK/Cancel", one per question box

private:
    bool m_answer;
};
