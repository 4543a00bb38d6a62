#pragma once
// Every slot, timer handler and action of the program runs inside Guarded():
// whatever escapes becomes the standard error box, never a dead program.

#include <QString>

#include <exception>
#include <functional>

// The text a user sees for an escaped error.
QString ErrorText(const std::exception &e);
QString CurrentErrorText(); // inside a catch block

// Runs f; an escaping error goes to UserPrompt().Error. False when one escaped.
bool Guarded(const std::function<void()> &f);
