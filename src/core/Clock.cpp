#include "core/Clock.h"

#include <QDateTime>

namespace {
class SystemClock : public IClock {
public:
    TDateTime Now() override { return DateTimeFromQDateTime(QDateTime::currentDateTime()); }
};

SystemClock systemClock;
IClock *installed = nullptr;
} // namespace

IClock &Clock()
{
    return installed ? *installed : systemClock;
}

void SetClock(IClock *clock)
{
    installed = clock;
}
