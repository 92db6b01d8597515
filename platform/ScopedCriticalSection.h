#pragma once
// Holds a critical section for the lifetime of a scope; the try form takes
// it only when it is free at once, for an audio thread, which must not wait.

#include <windows.h>

#include "platform/KorRealtime.h"

class ScopedCriticalSection {
public:
    explicit ScopedCriticalSection(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
    ~ScopedCriticalSection() { LeaveCriticalSection(&section_); }
    ScopedCriticalSection(const ScopedCriticalSection&) = delete;
    ScopedCriticalSection& operator=(const ScopedCriticalSection&) = delete;

private:
    CRITICAL_SECTION& section_;
};

class ScopedTryCriticalSection {
public:
    explicit ScopedTryCriticalSection(CRITICAL_SECTION& section) KOR_RT_SAFE
        : section_(section),
          owned_(TryEnterCriticalSection(&section) != FALSE) {}
    ~ScopedTryCriticalSection() KOR_RT_SAFE {
        if (owned_) LeaveCriticalSection(&section_);
    }
    ScopedTryCriticalSection(const ScopedTryCriticalSection&) = delete;
    ScopedTryCriticalSection& operator=(const ScopedTryCriticalSection&) = delete;
    bool Owned() const KOR_RT_SAFE { return owned_; }

private:
    CRITICAL_SECTION& section_;
    bool owned_;
};
