#pragma once
// A clock the test sets; installed for the life of the object.

#include "core/Clock.h"

class FixedClock : public IClock {
public:
    explicit FixedClock(TDateTime now) : m_now(now) { SetClock(this); }
    ~FixedClock() override { SetClock(nullptr); }
    FixedClock(const FixedClock &) = delete;
    FixedClock &operator=(const FixedClock &) = delete;

    TDateTime Now() override { return m_now; }
    void Set(TDateTime now) { m_now = now; }
    void Advance(double days) { m_now += days; }

private:
    TDateTime m_now;
};
