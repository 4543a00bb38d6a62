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

// How every seam is held: the installed object (not owned) or the seam's
// stated default. The accessor X() returns Get(), SetX(pointer) calls Set
// (null restores the default).
template <class Interface>
class TSeam {
public:
    explicit TSeam(Interface &fallback) : m_default(fallback) {}
    Interface &Get() const { return m_installed ? *m_installed : m_default; }
    void Set(Interface *installed) { m_installed = installed; }

private:
    Interface &m_default;
    Interface *m_installed = nullptr;
};
