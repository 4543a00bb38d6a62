/*
 * Supplies the process-wide prompt: a default that writes to stderr sits behind a seam,
 * SetUserPrompt swaps it, and UserPrompt returns whichever is installed. ShowNotice turns a notice
 * kind into the matching non-waiting box of the prompt it is given.
 */
#include "core/UserPrompt.h"
#include "core/Seam.h"

#include <QTextStream>

namespace {
class StderrPrompt : public IUserPrompt {
public:
    void Information(const QString &text) override { write(QStringLiteral("Information"), text); }
    void Warning(const QString &text) override { write(QStringLiteral("Warning"), text); }
    void Error(const QString &text) override { write(QStringLiteral("Error"), text); }
    // Each question is answered false, and the written line names that answer, so whoever reads
    // stderr knows which branch the code took.
    bool Confirm(const QString &text) override
    {
        write(QStringLiteral("Confirm (answered No)"), text);
        return false;
    }
    bool ConfirmOkCancel(const QString &text) override
    {
        write(QStringLiteral("Confirm (answered Cancel)"), text);
        return false;
    }
    bool WarningYesNo(const QString &text) override
    {
        write(QStringLiteral("Warning (answered No)"), text);
        return false;
    }

private:
    static void write(const QString &kind, const QString &text)
    {
        QTextStream(stderr) << kind << ": " << text << Qt::endl;
    }
};

StderrPrompt defaultPrompt;
TSeam<IUserPrompt> seam(defaultPrompt);
} // namespace

IUserPrompt &UserPrompt()
{
    return seam.Get();
}

void SetUserPrompt(IUserPrompt *prompt)
{
    seam.Set(prompt);
}

void ShowNotice(IUserPrompt &prompt, TNoticeKind kind, const QString &text)
{
    switch (kind) {
    case TNoticeKind::Error:
        prompt.ErrorNotice(text);
        break;
    case TNoticeKind::Warning:
        prompt.WarningNotice(text);
        break;
    // Any kind other than Error or Warning, which here is Information, shows the information
    // notice.
    default:
        prompt.InformationNotice(text);
        break;
    }
}
