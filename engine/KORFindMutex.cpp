#include "engine/KORFindMutex.h"

#include <aclapi.h>

#include "platform/ScopedHandle.h"
#include "settings/DebugTrace.h"
#include "settings/EngineAccountsSecurityAttributes.h"

namespace {

// The default owner this process gives the objects it creates: its account
// on Windows, or Administrators for an elevated administrator.
bool IsProcessDefaultOwner(PSID sid) {
    ScopedHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return false;
    alignas(8) BYTE record[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE];
    DWORD bytes = 0;
    if (!GetTokenInformation(token.get(), TokenOwner, record, sizeof(record), &bytes)) return false;
    const PSID owner = reinterpret_cast<TOKEN_OWNER*>(record)->Owner;
    return owner && EqualSid(owner, sid);
}

// The object's owner is an account the audio engine runs under. Windows
// gives every named object an owner; Wine leaves one created with default
// security without, and such an object counts as this process's own.
bool OwnedByEngineAccount(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool engine =
        !owner || EngineAccountsSecurityAttributes::IsEngineAccount(owner) || IsProcessDefaultOwner(owner);
    LocalFree(descriptor);
    return engine;
}

}  // namespace

KORFindMutex::~KORFindMutex() {
    thread_.Stop(KORThreadBasic::kDefaultStopTimeoutMs);
    listener_ = nullptr;
    state_.store(kNone);
}

uint32_t KORFindMutex::CheckNow() {
    return Probe();
}

bool KORFindMutex::Exists() const {
    HANDLE mutex = OpenMutexW(READ_CONTROL, FALSE, name_.c_str());
    if (!mutex) return false;  // absent, or not ours to read: neither counts
    const bool exists = OwnedByEngineAccount(mutex);
    CloseHandle(mutex);
    return exists;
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
