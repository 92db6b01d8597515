#include "platform/KorRealtime.h"

#include <windows.h>

#include <cstdint>

namespace {

// Three Win32 TLS slots hold the scope state as plain values. g++'s
// thread_local goes through emutls, which allocates and takes a pthread mutex
// on a thread's first access; on a new period thread that mutex wait would
// run inside the real-time call counter's hooks, which ask the scope state in
// turn, and deadlock. TlsGetValue and TlsSetValue neither allocate nor wait.
struct Slots {
    DWORD depth = TlsAlloc();
    DWORD setupName = TlsAlloc();
    DWORD setupCount = TlsAlloc();
};

const Slots& TheSlots() noexcept {
    // Made at start-up (the static below), so a period thread only reads the
    // initialised guard and never takes the guard's lock.
    static const Slots slots;
    return slots;
}
[[maybe_unused]] const Slots& g_slotsAtStartup = TheSlots();

uintptr_t Get(DWORD slot) noexcept {
    if (slot == TLS_OUT_OF_INDEXES) return 0;
    // TlsGetValue sets the last error; keep the caller's.
    const DWORD error = GetLastError();
    const uintptr_t value = reinterpret_cast<uintptr_t>(TlsGetValue(slot));
    SetLastError(error);
    return value;
}

void Set(DWORD slot, uintptr_t value) noexcept {
    if (slot != TLS_OUT_OF_INDEXES) TlsSetValue(slot, reinterpret_cast<void*>(value));
}

}  // namespace

namespace kor_rt {

bool InPeriod() noexcept { return Get(TheSlots().depth) != 0; }
const char* SetupExceptionName() noexcept { return reinterpret_cast<const char*>(Get(TheSlots().setupName)); }
unsigned long SetupExceptionCount() noexcept { return static_cast<unsigned long>(Get(TheSlots().setupCount)); }

}  // namespace kor_rt

KorPeriodScope::KorPeriodScope() noexcept { Set(TheSlots().depth, Get(TheSlots().depth) + 1); }
KorPeriodScope::~KorPeriodScope() { Set(TheSlots().depth, Get(TheSlots().depth) - 1); }

KorSetupInPeriodScope::KorSetupInPeriodScope(const char* name) noexcept : previous_(kor_rt::SetupExceptionName()) {
    Set(TheSlots().setupName, reinterpret_cast<uintptr_t>(name ? name : "unnamed"));
    Set(TheSlots().setupCount, Get(TheSlots().setupCount) + 1);
}
KorSetupInPeriodScope::~KorSetupInPeriodScope() { Set(TheSlots().setupName, reinterpret_cast<uintptr_t>(previous_)); }
