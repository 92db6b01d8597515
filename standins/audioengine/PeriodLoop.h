#pragma once
// Runs periods on a thread of their own at THREAD_PRIORITY_TIME_CRITICAL, as
// the engine's audio thread runs: body(0) to body(count - 1), back to back,
// then the thread ends. A before hook runs first on that thread (the real-time
// call counter's start, for one). Run returns when the thread has ended.

#include <cstdint>
#include <functional>

class PeriodLoop {
public:
    // False when the thread could not be started or given its priority, or
    // when before or body threw (the loop then stops).
    static bool Run(uint32_t count, const std::function<void(uint32_t period)>& body,
                    const std::function<void()>& before = {});
};
