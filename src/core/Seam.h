#pragma once
// A seam the program must install before it is needed (the first-user
// dialogs, the server finder). Its stated default raises this error at the
// point of need, naming the seam, instead of quietly doing nothing.

#include "core/TevixException.h"

class ENotInstalled : public Exception {
public:
    // "<what> is not installed"
    explicit ENotInstalled(const QString &what) : Exception(what + QStringLiteral(" is not installed")) {}
};
