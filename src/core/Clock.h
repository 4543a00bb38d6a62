#pragma once
// The clock seam: everything that stamps a time asks Clock(), so tests can
// set the time (a clock set back, a fixed server time) without touching rows.
//
// Every seam of the system follows this one pattern (core/Seam.h): an interface, an
// accessor that returns the installed object or a stated default, and
// SetX(pointer) to install (not owned; null restores the default).

#include "core/TevixDateTime.h"

class IClock {
public:
    virtual ~IClock() = default;
    virtual TDateTime Now() = 0; // local wall clock
};

// The installed clock, or the system clock.
IClock &Clock();
void SetClock(IClock *clock);
