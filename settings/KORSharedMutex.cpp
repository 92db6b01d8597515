/*
 * Obtains a named system mutex once, then pairs Wait with Release around each use of the guarded
 * block.
 */
#include "settings/KORSharedMutex.h"

#include "settings/SharingSecurityAttributes.h"

bool KORSharedMutex::Acquire(const std::wstring& name, const TraceSite& site) {
    if (mutex_) return true;
    SharingSecurityAttributes sharing(kSharedMutexUseRights);
    // FALSE leaves the mutex unowned, so a creator must call Wait just like an opener.
    mutex_.reset(CreateMutexW(sharing.Get(), FALSE, name.c_str()));
    if (!mutex_ && GetLastError() == ERROR_ACCESS_DENIED) {
        DebugTrace(site, "Access denied acquiring mutex during create.\n");
        // Another account created it; its list grants the use rights only.
        mutex_.reset(OpenMutexW(kSharedMutexUseRights, FALSE, name.c_str()));
    }
    return static_cast<bool>(mutex_);
}

bool KORSharedMutex::Wait(DWORD milliseconds) {
    if (!mutex_) return false;
    const DWORD wait = WaitForSingleObject(mutex_.get(), milliseconds);
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

void KORSharedMutex::Release() {
    // Windows accepts this only from the owning thread, once for each successful wait.
    if (mutex_) ReleaseMutex(mutex_.get());
}
