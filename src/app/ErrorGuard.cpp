/*
 * Turns escaped errors into text for the user and shows it. ErrorText prefers the program's
 * Exception message, and CurrentErrorText rethrows the active exception to sort it. Guarded runs a
 * function and reports anything it throws.
 */
#include "app/ErrorGuard.h"

#include "core/TevixException.h"
#include "core/UserPrompt.h"

QString ErrorText(const std::exception &e)
{
    if (const auto *ours = dynamic_cast<const Exception *>(&e))
        return ours->message();
    return QString::fromLocal8Bit(e.what());
}

QString CurrentErrorText()
{
    try {
        throw;
    } catch (const std::exception &e) {
        return ErrorText(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

bool Guarded(const std::function<void()> &f)
{
    try {
        f();
        return true;
    } catch (...) {
        const QString text = CurrentErrorText();
        try {
            UserPrompt().Error(text);
        } catch (...) {
            // A box that cannot be shown must not take the program down.
        }
        return false;
    }
}
