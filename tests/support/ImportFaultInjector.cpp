/*
 * Swaps one of the test program's import entries for a hook that can fail a chosen call. A hook
 * has no object to reach, so the state of each function lives in a static slot that the injector
 * and its hook share. The constructor finds the target and patches the entry, FailNth arms the
 * slot for the calling thread, and the hook asks ShouldFail whether to report a failure or forward
 * through the slot's original pointer. The destructor disarms the slot and puts the pointer back.
 */
#include "tests/support/ImportFaultInjector.h"

#include "standins/rtcounter/RtCallCounter.h"

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {

struct Slot {
    const char* dll;
    const char* function;
    // Where the hook forwards to. It stays set after the entry is restored, so a call already
    // inside the hook can still be passed on.
    void* original = nullptr;
    std::atomic<DWORD> thread{0};
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> failAt{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> patched{false};
};

// Indexed by the value of FaultedCall, so the order must match the enumerators. A new enumerator
// needs an entry here and a case in HookOf.
Slot g_slots[] = {
    {"msvcrt.dll", "malloc"},
    {"ole32.dll", "CoTaskMemAlloc"},
    {"kernel32.dll", "CreateThread"},
    {"msvcrt.dll", "_beginthreadex"},
};

Slot& SlotOf(FaultedCall call) { return g_slots[static_cast<int>(call)]; }

// Counts a call of the armed thread; true when it is the one to fail. No
// allocation, no lock: it runs inside malloc.
bool ShouldFail(Slot& slot) {
    // No running thread has id 0, so a slot whose thread is 0 passes calls on uncounted.
    if (slot.thread.load(std::memory_order_relaxed) != GetCurrentThreadId()) return false;
    const uint64_t n = ++slot.calls;
    // The count starts at 1, so failAt 0 matches nothing. With failAt 3, calls 1 and 2 pass, call
    // 3 fails and call 4 passes again.
    if (n != slot.failAt.load(std::memory_order_relaxed)) return false;
    slot.failed = true;
    return true;
}

void* __cdecl MallocHook(size_t size) {
    Slot& slot = SlotOf(FaultedCall::kMalloc);
    if (ShouldFail(slot)) {
        errno = ENOMEM;
        return nullptr;
    }
    return reinterpret_cast<void*(__cdecl*)(size_t)>(slot.original)(size);
}

void* WINAPI CoTaskMemAllocHook(SIZE_T size) {
    Slot& slot = SlotOf(FaultedCall::kCoTaskMemAlloc);
    if (ShouldFail(slot)) return nullptr;
    return reinterpret_cast<void*(WINAPI*)(SIZE_T)>(slot.original)(size);
}

using CreateThreadFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);
HANDLE WINAPI CreateThreadHook(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                               LPVOID parameter, DWORD flags, LPDWORD id) {
    Slot& slot = SlotOf(FaultedCall::kCreateThread);
    if (ShouldFail(slot)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<CreateThreadFn>(slot.original)(attributes, stack, start, parameter, flags, id);
}

using BeginThreadExFn = uintptr_t(__cdecl*)(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*);
uintptr_t __cdecl BeginThreadExHook(void* security, unsigned stack, unsigned(__stdcall* start)(void*), void* argument,
                                    unsigned flags, unsigned* id) {
    Slot& slot = SlotOf(FaultedCall::kBeginThreadEx);
    if (ShouldFail(slot)) {
        errno = EAGAIN;
        return 0;
    }
    return reinterpret_cast<BeginThreadExFn>(slot.original)(security, stack, start, argument, flags, id);
}

void* HookOf(FaultedCall call) {
    switch (call) {
    case FaultedCall::kMalloc:
        return reinterpret_cast<void*>(&MallocHook);
    case FaultedCall::kCoTaskMemAlloc:
        return reinterpret_cast<void*>(&CoTaskMemAllocHook);
    case FaultedCall::kCreateThread:
        return reinterpret_cast<void*>(&CreateThreadHook);
    case FaultedCall::kBeginThreadEx:
        return reinterpret_cast<void*>(&BeginThreadExHook);
    }
    return nullptr;
}

}  // namespace

ImportFaultInjector::ImportFaultInjector(FaultedCall call) : call_(call) {
    Slot& slot = SlotOf(call);
    // ok_ stays false here, so the destructor of a second injector leaves the first one's patch in
    // place.
    if (slot.patched) return;  // one injector per function
    slot.thread = 0;
    slot.failAt = 0;
    slot.calls = 0;
    slot.failed = false;
    // A call on another thread may reach the hook as soon as the entry is
    // written: the target is known before.
    slot.original = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(slot.dll), slot.function));
    if (!slot.original) return;
    void* original = nullptr;
    ok_ = kor_rtcounter::PatchImport(GetModuleHandleW(nullptr), slot.dll, slot.function, HookOf(call), &original);
    if (!ok_) return;
    // The pointer PatchImport hands back replaces the looked-up one, and both forwarding and the
    // destructor's restore use it.
    slot.original = original;
    slot.patched = true;
}

ImportFaultInjector::~ImportFaultInjector() {
    if (!ok_) return;
    Slot& slot = SlotOf(call_);
    slot.failAt = 0;
    slot.thread = 0;
    kor_rtcounter::PatchImport(GetModuleHandleW(nullptr), slot.dll, slot.function, slot.original, nullptr);
    slot.patched = false;
}

void ImportFaultInjector::FailNth(uint64_t n) {
    Slot& slot = SlotOf(call_);
    // Zero goes in first so that no call can match while the count and thread change; n goes in
    // last, once the slot is ready.
    slot.failAt = 0;
    slot.calls = 0;
    slot.failed = false;
    slot.thread = GetCurrentThreadId();
    slot.failAt = n;
}

void ImportFaultInjector::Disarm() { SlotOf(call_).failAt = 0; }

uint64_t ImportFaultInjector::Calls() const { return SlotOf(call_).calls.load(); }

bool ImportFaultInjector::Failed() const { return SlotOf(call_).failed.load(); }
