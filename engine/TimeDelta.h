#pragma once
// A stop watch on a high-resolution counter: Stamp() marks a start,
// ElapsedMs() answers the whole milliseconds since, with the frequency read
// afresh at every reading. The counter source is the performance counter
// unless the owner passes another (tests count exact milliseconds with one).
// Readings take no lock and allocate nothing, so the audio thread may use it;
// an instance is used by one thread at a time.

#include <windows.h>

#include <cstdint>

#include "platform/KorRealtime.h"

class TimeDelta {
public:
    // A source answers like QueryPerformanceCounter and -Frequency: FALSE on
    // failure.
    using CounterRead = BOOL(WINAPI*)(LARGE_INTEGER* value);

    // Stamps at once.
    explicit TimeDelta(CounterRead counter = &QueryPerformanceCounter,
                       CounterRead frequency = &QueryPerformanceFrequency);
    virtual ~TimeDelta() = default;

    // Takes the counter as the new start. A failed reading keeps the old one.
    void Stamp() KOR_RT_SAFE;
    // Whole milliseconds since the stamp, truncated; fallback when the counter
    // or its frequency cannot be read. Saturates at the largest u32 value, and
    // a counter behind the stamp reads as 0.
    uint32_t ElapsedMs(uint32_t fallback) KOR_RT_SAFE;

private:
    CounterRead counter_;
    CounterRead frequency_;
    int64_t stamp_ = 0;
};
