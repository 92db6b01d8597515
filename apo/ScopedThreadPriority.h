#pragma once
// Raises the calling thread's priority for a scope and gives the earlier
// priority back on every way out, exceptions included.

#include <windows.h>

class ScopedThreadPriority {
public:
    explicit ScopedThreadPriority(int priority) : previous_(GetThreadPriority(GetCurrentThread())) {
        SetThreadPriority(GetCurrentThread(), priority);
    }
    ~ScopedThreadPriority() {
        if (previous_ != THREAD_PRIORITY_ERROR_RETURN) SetThreadPriority(GetCurrentThread(), previous_);
    }
    ScopedThreadPriority(const ScopedThreadPriority&) = delete;
    ScopedThreadPriority& operator=(const ScopedThreadPriority&) = delete;

private:
    int previous_;
};
