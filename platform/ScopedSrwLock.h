#pragma once
// Holds a slim reader/writer lock exclusively for the lifetime of a scope.
// The lock itself is a plain SRWLOCK, which SRWLOCK_INIT initialises as a
// constant: no construction order, no thread-library state.

#include <windows.h>

class ScopedSrwLockExclusive {
public:
    explicit ScopedSrwLockExclusive(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~ScopedSrwLockExclusive() { ReleaseSRWLockExclusive(&lock_); }
    ScopedSrwLockExclusive(const ScopedSrwLockExclusive&) = delete;
    ScopedSrwLockExclusive& operator=(const ScopedSrwLockExclusive&) = delete;

private:
    SRWLOCK& lock_;
};
