/*
 * Supplies the system clock as the default of the clock seam. Clock() returns the installed clock
 * or the system clock, and SetClock swaps it.
 */
#include "core/Clock.h"
#include "core/Seam.h"

#include <QDateTime>

namespace {
class SystemClock : public IClock {
public:
    // Reads the local wall-clock time and converts it to the program's TDateTime.
    TDateTime Now() override { return DateTimeFromQDateTime(QDateTime::currentDateTime()); }
};

SystemClock systemClock;
TSeam<IClock> seam(systemClock);
} // namespace

IClock &Clock()
{
    return seam.Get();
}

void SetClock(IClock *clock)
{
    seam.Set(clock);
}
