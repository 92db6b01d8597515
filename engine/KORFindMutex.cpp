#include "engine/KORFindMutex.h"

#include <aclapi.h>

#include "settings/DebugTrace.h"

namespace {

// Room for a TOKEN_USER or TOKEN_OWNER with the largest SID.
struct TokenSidBuffer {
    alignas(8) BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
};

bool TokenSidEquals(HANDLE token, TOKEN_INFORMATION_CLASS kind, PSID sid) {
    TokenSidBuffer buffer;
    DWORD size = 0;
    if (!GetTokenInformation(token, kind, buffer.bytes, sizeof(buffer.bytes), &size)) return false;
    const PSID tokenSid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.bytes)->User.Sid
                                            : reinterpret_cast<TOKEN_OWNER*>(buffer.bytes)->Owner;
    return tokenSid && EqualSid(tokenSid, sid);
}

// This process's account: its user, or the default owner it gives the objects
// it creates (an elevated administrator's objects belong to Administrators).
bool IsProcessAccount(PSID sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    const bool ours = TokenSidEquals(token, TokenUser, sid) || TokenSidEquals(token, TokenOwner, sid);
    CloseHandle(token);
    return ours;
}

// The object's owner is an account the audio engine runs under. Windows
// gives every named object an owner; Wine leaves one created with default
// security without, and such an object can only be of this machine's own
// making, so it counts as ours.
bool OwnedByEngineAccount(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool engine = !owner || IsWellKnownSid(owner, WinLocalSystemSid) ||
                        IsWellKnownSid(owner, WinLocalServiceSid) || IsProcessAccount(owner);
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
