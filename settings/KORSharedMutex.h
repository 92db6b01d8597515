#pragma once
// The named mutex that guards a block of named shared memory against other
// processes, possibly of other users. Created with the sharing security
// attributes (every user may wait for and release it, nobody may change its
// security); one that another account created is opened with those use
// rights, since the create call's full access is refused by that same list.
//
// A process that ends holding the mutex abandons it: the next wait owns it,
// and it counts as obtained (the block may be half written, which its readers
// bound), so that one dead reader cannot lock every later one out.
//
// Acquire runs at set-up (it allocates the security descriptor). Wait with a
// zero time-out and Release never block and may run on the audio thread.

#include <windows.h>

#include <string>

#include "platform/KorRealtime.h"
#include "platform/ScopedHandle.h"
#include "settings/DebugTrace.h"

class KORSharedMutex {
public:
    KORSharedMutex() = default;
    KORSharedMutex(const KORSharedMutex&) = delete;
    KORSharedMutex& operator=(const KORSharedMutex&) = delete;

    // Creates or opens the mutex when none is held; true when one is held.
    // An access-denied create traces "Access denied acquiring mutex during
    // create.\n" at the caller's site before it opens the existing mutex.
    bool Acquire(const std::wstring& name, const TraceSite& site);
    bool IsOpen() const KOR_RT_SAFE { return static_cast<bool>(mutex_); }
    void Close() { mutex_.reset(); }

    // Waits up to the time-out; true when the mutex is now owned, abandoned
    // included. False without a mutex.
    bool Wait(DWORD milliseconds) KOR_RT_SAFE;
    // Ends an ownership that Wait obtained.
    void Release() KOR_RT_SAFE;

private:
    ScopedHandle mutex_;
};
