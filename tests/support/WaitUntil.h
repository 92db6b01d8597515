#pragma once
// Polls with a short sleep until the condition holds or the time is up; true
// when it held. For results another thread delivers.

#include <windows.h>

#include <chrono>

template <typename Condition>
bool WaitUntil(Condition&& condition, int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Sleep(5);
    }
    return true;
}
