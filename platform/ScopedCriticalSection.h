#pragma once
// Holds a critical section for the lifetime of a scope.

#include <windows.h>

class ScopedCriticalSection {
public:
    explicit ScopedCriticalSection(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
    ~ScopedCriticalSection() { LeaveCriticalSection(&section_); }
    ScopedCriticalSection(const ScopedCriticalSection&) = delete;
    ScopedCriticalSection& operator=(const ScopedCriticalSection&) = delete;

private:
    CRITICAL_SECTION& section_;
};
