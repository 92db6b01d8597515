/*
 * Turns the difference between two counter readings into milliseconds; the constructor takes the
 * first stamp, so ElapsedMs() may follow at once.
 */
#include "engine/TimeDelta.h"

#include <limits>

TimeDelta::TimeDelta(CounterRead counter, CounterRead frequency) : counter_(counter), frequency_(frequency) { Stamp(); }

void TimeDelta::Stamp() KOR_RT_SAFE {
    LARGE_INTEGER now;
    if (counter_(&now)) stamp_ = now.QuadPart;
}

uint32_t TimeDelta::ElapsedMs(uint32_t fallback) KOR_RT_SAFE {
    LARGE_INTEGER now;
    LARGE_INTEGER frequency;
    if (!counter_(&now) || !frequency_(&frequency) || frequency.QuadPart <= 0) return fallback;
    const int64_t ticksPerSecond = frequency.QuadPart;

    // At 10,000,000 ticks per second, 25,005,000 ticks give 2 x 1000 + 5,005,000 x 1000 /
    // 10,000,000 = 2500 ms, the half millisecond dropped.
    const int64_t ticks = now.QuadPart - stamp_;
    if (ticks <= 0) return 0;
    // Whole seconds and the remainder apart, so that ticks x 1000 cannot
    // overflow on a fast counter.
    const int64_t ms = ticks / ticksPerSecond * 1000 + ticks % ticksPerSecond * 1000 / ticksPerSecond;
    constexpr int64_t kMax = std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(ms < kMax ? ms : kMax);
}
