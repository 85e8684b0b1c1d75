#pragma once

#include "Timer.h"

// Reaches the timer's counters for tests.
class TimerTestAccess {
public:
    static int Period(const Timer& timer) { return timer.tima_period; }
    static int Accumulator(const Timer& timer) { return timer.tima_accumulator; }
};
