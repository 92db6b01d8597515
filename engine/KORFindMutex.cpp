#include "engine/KORFindMutex.h"

#include "platform/ScopedHandle.h"
#include "settings/DebugTrace.h"
#include "settings/EngineAccountsSecurityAttributes.h"

KORFindMutex::~KORFindMutex() {
    thread_.Stop(KORThreadBasic::kDefaultStopTimeoutMs);
    listener_ = nullptr;
    state_.store(kNone);
}

uint32_t KORFindMutex::CheckNow() { return Probe(); }

bool KORFindMutex::Exists() const {
    const ScopedHandle mutex(OpenMutexW(READ_CONTROL, FALSE, name_.c_str()));
    if (!mutex) return false;  // absent, or not ours to read: neither counts
    // Wine leaves a mutex made with default security without an owner.
    return EngineAccountsSecurityAttributes::OwnedByEngineAccount(mutex.get(), true);
}

uint32_t KORFindMutex::Probe() {
    const uint32_t found = Exists() ? kExists : kAbsent;
    if (state_.exchange(found) == found) return kUnchanged;
    if (listener_) listener_->OnMutexFound(this, found == kExists);
    return found;
}

bool KORFindMutex::Run(KORThreadBasic*, HANDLE stopEvent) {
    try {
        for (;;) {
            const DWORD wait = WaitForSingleObject(stopEvent, pollIntervalMs_);
            if (wait == WAIT_OBJECT_0) return true;
            if (wait != WAIT_TIMEOUT) {
                // Waiting again would fail again at once: end instead of spinning.
                DebugTrace(KOR_TRACE_SITE("KORFindMutex::Run"), "wait failed (%lu, error %lu), watcher ends\n", wait,
                           GetLastError());
                return false;
            }
            Probe();
        }
    } catch (...) {
        DebugTrace(KOR_TRACE_SITE("KORFindMutex::Run"), "exception, watcher ends\n");
        return false;
    }
}
