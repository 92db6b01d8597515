/*
 * Counts the allocations, frees, waits and SetEvent calls each thread makes, by redirecting import
 * table entries of the process's own modules to hooks. Install resolves the real functions, takes
 * a TLS slot, then tracks and patches every non-system module it finds. A hook passes its caller's
 * address to Count, which adds to the calling thread's block, and then calls the real function
 * through g_real. Snapshots read that same block, so they cover the calling thread only and need
 * no lock; the difference of two gives the calls made between them. The order matters: a hook must
 * not be reachable before g_real is filled.
 */
#include "standins/rtcounter/RtCallCounter.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <new>

#include "platform/KorRealtime.h"

namespace kor_rtcounter {
namespace {

// Per-thread state, in a TLS slot of its own: g++'s thread_local goes
// through emutls, which allocates on a thread's first access and would
// re-enter the hooks. The block comes from the real HeapAlloc.
// Calls are also counted per patched module, by the module that holds the
// caller's return address, for the first kTrackedModules patched.
constexpr int kTrackedModules = 32;

// One thread's block, touched by that thread alone, so the counters need no atomics. An index into
// perModule is the module's index in g_patched. While inHook is set, Enter refuses the thread,
// which keeps the counter's own work out of the counts.
struct ThreadCounts {
    Counts counts;
    Counts perModule[kTrackedModules];
    bool inHook = false;
};

// Stays at this value until Install has taken a slot; Enter then answers null and nothing is
// counted.
DWORD g_slot = TLS_OUT_OF_INDEXES;

// The real functions, resolved before any patching.
struct Real {
    // ResolveReal also uses this slot as its sign that the functions have been resolved already.
    void*(__cdecl* malloc)(size_t) = nullptr;
    void*(__cdecl* calloc)(size_t, size_t) = nullptr;
    void*(__cdecl* realloc)(void*, size_t) = nullptr;
    void(__cdecl* free)(void*) = nullptr;
    LPVOID(WINAPI* HeapAlloc)(HANDLE, DWORD, SIZE_T) = nullptr;
    LPVOID(WINAPI* HeapReAlloc)(HANDLE, DWORD, LPVOID, SIZE_T) = nullptr;
    BOOL(WINAPI* HeapFree)(HANDLE, DWORD, LPVOID) = nullptr;
    LPVOID(WINAPI* VirtualAlloc)(LPVOID, SIZE_T, DWORD, DWORD) = nullptr;
    BOOL(WINAPI* VirtualFree)(LPVOID, SIZE_T, DWORD) = nullptr;
    LPVOID(WINAPI* CoTaskMemAlloc)(SIZE_T) = nullptr;
    LPVOID(WINAPI* CoTaskMemRealloc)(LPVOID, SIZE_T) = nullptr;
    void(WINAPI* CoTaskMemFree)(LPVOID) = nullptr;
    DWORD(WINAPI* WaitForSingleObject)(HANDLE, DWORD) = nullptr;
    DWORD(WINAPI* WaitForSingleObjectEx)(HANDLE, DWORD, BOOL) = nullptr;
    DWORD(WINAPI* WaitForMultipleObjects)(DWORD, const HANDLE*, BOOL, DWORD) = nullptr;
    DWORD(WINAPI* WaitForMultipleObjectsEx)(DWORD, const HANDLE*, BOOL, DWORD, BOOL) = nullptr;
    DWORD(WINAPI* SignalObjectAndWait)(HANDLE, HANDLE, DWORD, BOOL) = nullptr;
    void(WINAPI* Sleep)(DWORD) = nullptr;
    DWORD(WINAPI* SleepEx)(DWORD, BOOL) = nullptr;
    void(WINAPI* EnterCriticalSection)(LPCRITICAL_SECTION) = nullptr;
    // Has no hook of its own, like the two SRW try functions below: the lock hooks use them to
    // learn whether an entry would block.
    BOOL(WINAPI* TryEnterCriticalSection)(LPCRITICAL_SECTION) = nullptr;
    void(WINAPI* AcquireSRWLockExclusive)(PSRWLOCK) = nullptr;
    void(WINAPI* AcquireSRWLockShared)(PSRWLOCK) = nullptr;
    BOOLEAN(WINAPI* TryAcquireSRWLockExclusive)(PSRWLOCK) = nullptr;
    BOOLEAN(WINAPI* TryAcquireSRWLockShared)(PSRWLOCK) = nullptr;
    BOOL(WINAPI* SetEvent)(HANDLE) = nullptr;
};
Real g_real;

// What a hook reports to Count. Lock entries that have to wait are reported as Wait too.
enum class Kind { Allocation, Free, Wait, SetEvent };

// The calling thread's counts, made on its first counted call; null inside
// a hook of this thread (re-entry passes uncounted) or when the block
// cannot be had.
ThreadCounts* Enter() {
    if (g_slot == TLS_OUT_OF_INDEXES) return nullptr;
    // TlsGetValue resets the last error even when it succeeds. The hooked program may be about to
    // read an error from an earlier call, so it is put back below.
    const DWORD error = GetLastError();
    auto* thread = static_cast<ThreadCounts*>(TlsGetValue(g_slot));
    if (thread == nullptr && g_real.HeapAlloc != nullptr) {
        // Goes through the real function, not the import, so that making the block is neither
        // counted nor sent back into a hook.
        void* block = g_real.HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ThreadCounts));
        if (block != nullptr) {
            thread = new (block) ThreadCounts();
            TlsSetValue(g_slot, thread);
        }
    }
    SetLastError(error);
    // Null here means the caller holds no guard. Only the call that set inHook gets the block, and
    // it must pass it to Leave, or this thread would never be counted again.
    if (thread == nullptr || thread->inHook) return nullptr;
    thread->inHook = true;
    return thread;
}

void Leave(ThreadCounts* thread) {
    if (thread != nullptr) thread->inHook = false;
}

// Declared ahead for Count; it is defined further down, next to the module table it searches.
int ModuleIndexOf(const void* address);

void Add(Counts& c, Kind kind, bool blocking, bool setUp) {
    // Copied, not incremented: kor_rt keeps this number, and Add only records where it stood at
    // the latest counted call.
    c.setUpScopes = kor_rt::SetupExceptionCount();
    switch (kind) {
    case Kind::Allocation:
        // Inside a set-up scope allocations and blocking waits go to counters of their own. Frees,
        // zero time-out waits and SetEvent calls are not split that way.
        ++(setUp ? c.setUpAllocations : c.allocations);
        break;
    case Kind::Free:
        ++c.frees;
        break;
    case Kind::Wait:
        // Tested before setUp, so a poll inside a set-up scope still counts as a zero time-out
        // wait.
        if (!blocking) {
            ++c.zeroTimeoutWaits;
        } else {
            ++(setUp ? c.setUpBlockingWaits : c.blockingWaits);
        }
        break;
    case Kind::SetEvent:
        ++c.setEvents;
        break;
    }
}

// Counts one call of the kind made from the caller's address; for waits, a
// zero time-out counts apart.
void Count(const void* caller, Kind kind, bool blocking = true) {
    ThreadCounts* thread = Enter();
    if (thread == nullptr) return;
    // Within the re-entry guard: the scope state may allocate on first use.
    const DWORD error = GetLastError();
    const bool setUp = kor_rt::SetupExceptionName() != nullptr;
    Add(thread->counts, kind, blocking, setUp);
    // A call is added twice, to the thread's totals and to its module's. A call from the module at
    // index 3 raises counts and perModule[3]; one from an address outside the tracked modules gets
    // -1 and raises only the totals. The per-module counts may therefore add up to less than the
    // total.
    const int module = ModuleIndexOf(caller);
    if (module >= 0) Add(thread->perModule[module], kind, blocking, setUp);
    SetLastError(error);
    Leave(thread);
}

// A macro, because the builtin answers the return address of the function it stands in. It must be
// expanded in the hook itself: inside Count it would give an address in the hook, not in the
// module that made the call.
#define KOR_CALLER __builtin_return_address(0)

// The pattern of the hooks: count first, then pass the arguments on unchanged. Failed allocations
// are therefore counted as well. The CRT's own HeapAlloc call underneath is not, since Install
// leaves system modules unpatched.
void* __cdecl HookMalloc(size_t size) {
    Count(KOR_CALLER, Kind::Allocation);
    return g_real.malloc(size);
}
void* __cdecl HookCalloc(size_t count, size_t size) {
    Count(KOR_CALLER, Kind::Allocation);
    return g_real.calloc(count, size);
}
void* __cdecl HookRealloc(void* block, size_t size) {
    // A size of zero frees the block in msvcrt. Any other size counts as one allocation, even if
    // the block shrinks or stays in place.
    Count(KOR_CALLER, size == 0 ? Kind::Free : Kind::Allocation);
    return g_real.realloc(block, size);
}
void __cdecl HookFree(void* block) {
    // Freeing null does nothing, so it is not counted; the real function still gets the call.
    if (block != nullptr) Count(KOR_CALLER, Kind::Free);
    g_real.free(block);
}
LPVOID WINAPI HookHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
    Count(KOR_CALLER, Kind::Allocation);
    return g_real.HeapAlloc(heap, flags, size);
}
LPVOID WINAPI HookHeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T size) {
    // Counts as an allocation whatever the size, unlike HookRealloc.
    Count(KOR_CALLER, Kind::Allocation);
    return g_real.HeapReAlloc(heap, flags, block, size);
}
BOOL WINAPI HookHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
    if (block != nullptr) Count(KOR_CALLER, Kind::Free);
    return g_real.HeapFree(heap, flags, block);
}
LPVOID WINAPI HookVirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
    // Reserving and committing are not told apart: doing them in two calls counts as two
    // allocations.
    Count(KOR_CALLER, Kind::Allocation);
    return g_real.VirtualAlloc(address, size, type, protect);
}
BOOL WINAPI HookVirtualFree(LPVOID address, SIZE_T size, DWORD type) {
    Count(KOR_CALLER, Kind::Free);
    return g_real.VirtualFree(address, size, type);
}
LPVOID WINAPI HookCoTaskMemAlloc(SIZE_T size) {
    Count(KOR_CALLER, Kind::Allocation);
    return g_real.CoTaskMemAlloc(size);
}
LPVOID WINAPI HookCoTaskMemRealloc(LPVOID block, SIZE_T size) {
    // The same rule as in HookRealloc: a size of zero frees.
    Count(KOR_CALLER, size == 0 ? Kind::Free : Kind::Allocation);
    return g_real.CoTaskMemRealloc(block, size);
}
void WINAPI HookCoTaskMemFree(LPVOID block) {
    if (block != nullptr) Count(KOR_CALLER, Kind::Free);
    g_real.CoTaskMemFree(block);
}
DWORD WINAPI HookWaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    // Judged by the time-out alone: 0 is a poll, while 5 or INFINITE counts as blocking even if
    // the handle is already signalled and the call returns at once.
    Count(KOR_CALLER, Kind::Wait, milliseconds != 0);
    return g_real.WaitForSingleObject(handle, milliseconds);
}
DWORD WINAPI HookWaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable) {
    Count(KOR_CALLER, Kind::Wait, milliseconds != 0);
    return g_real.WaitForSingleObjectEx(handle, milliseconds, alertable);
}
DWORD WINAPI HookWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all, DWORD milliseconds) {
    Count(KOR_CALLER, Kind::Wait, milliseconds != 0);
    return g_real.WaitForMultipleObjects(count, handles, all, milliseconds);
}
DWORD WINAPI HookWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL all, DWORD milliseconds,
                                          BOOL alertable) {
    Count(KOR_CALLER, Kind::Wait, milliseconds != 0);
    return g_real.WaitForMultipleObjectsEx(count, handles, all, milliseconds, alertable);
}
DWORD WINAPI HookSignalObjectAndWait(HANDLE signal, HANDLE wait, DWORD milliseconds, BOOL alertable) {
    // Counted once, as a wait; the signalling half does not add to setEvents.
    Count(KOR_CALLER, Kind::Wait, milliseconds != 0);
    return g_real.SignalObjectAndWait(signal, wait, milliseconds, alertable);
}
void WINAPI HookSleep(DWORD milliseconds) {
    // Sleep(0) only gives up the time slice, so it lands among the zero time-out waits.
    Count(KOR_CALLER, Kind::Wait, milliseconds != 0);
    g_real.Sleep(milliseconds);
}
DWORD WINAPI HookSleepEx(DWORD milliseconds, BOOL alertable) {
    Count(KOR_CALLER, Kind::Wait, milliseconds != 0);
    return g_real.SleepEx(milliseconds, alertable);
}
// A lock entry blocks only when the lock is taken: try first.
void WINAPI HookEnterCriticalSection(LPCRITICAL_SECTION section) {
    // Success means the section is now held, so the real entry must not follow: it would take the
    // section a second time and one leave would not release it. An owner entering again succeeds
    // here too and stays uncounted. Without the try function every entry is counted as blocking.
    if (g_real.TryEnterCriticalSection != nullptr && g_real.TryEnterCriticalSection(section)) return;
    Count(KOR_CALLER, Kind::Wait);
    g_real.EnterCriticalSection(section);
}
void WINAPI HookAcquireSRWLockExclusive(PSRWLOCK lock) {
    // Returning here is essential: an SRW lock is not recursive, so acquiring it again after a
    // successful try would deadlock the thread.
    if (g_real.TryAcquireSRWLockExclusive != nullptr && g_real.TryAcquireSRWLockExclusive(lock)) return;
    Count(KOR_CALLER, Kind::Wait);
    g_real.AcquireSRWLockExclusive(lock);
}
void WINAPI HookAcquireSRWLockShared(PSRWLOCK lock) {
    // Other readers do not make the try fail as a writer does, so plain sharing is normally not
    // counted.
    if (g_real.TryAcquireSRWLockShared != nullptr && g_real.TryAcquireSRWLockShared(lock)) return;
    Count(KOR_CALLER, Kind::Wait);
    g_real.AcquireSRWLockShared(lock);
}
BOOL WINAPI HookSetEvent(HANDLE event) {
    Count(KOR_CALLER, Kind::SetEvent);
    return g_real.SetEvent(event);
}

// Holds the address of the slot, not its value: the table is built before ResolveReal fills
// g_real, so PatchModule has to read the slot when it runs.
struct Patch {
    void** real;  // the slot in g_real
    void* hook;
};

// The address found serves twice: the hooks call through it, and PatchModule recognises import
// entries by comparing them with it. When the module is not loaded the slot stays null.
template <typename Fn>
void Resolve(HMODULE module, const char* name, Fn& slot) {
    if (module != nullptr) slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Relies on the naming rule that the hook of X is HookX: KOR_PATCH(Sleep) pairs g_real.Sleep with
// HookSleep.
#define KOR_PATCH(name) \
    Patch { reinterpret_cast<void**>(&g_real.name), reinterpret_cast<void*>(&Hook##name) }

// The four CRT functions are written out because their hooks are capitalised differently, as in
// malloc and HookMalloc. A new hook needs a slot in Real, a Resolve call and an entry here.
const Patch kPatches[] = {
    Patch{reinterpret_cast<void**>(&g_real.malloc), reinterpret_cast<void*>(&HookMalloc)},
    Patch{reinterpret_cast<void**>(&g_real.calloc), reinterpret_cast<void*>(&HookCalloc)},
    Patch{reinterpret_cast<void**>(&g_real.realloc), reinterpret_cast<void*>(&HookRealloc)},
    Patch{reinterpret_cast<void**>(&g_real.free), reinterpret_cast<void*>(&HookFree)},
    KOR_PATCH(HeapAlloc),
    KOR_PATCH(HeapReAlloc),
    KOR_PATCH(HeapFree),
    KOR_PATCH(VirtualAlloc),
    KOR_PATCH(VirtualFree),
    KOR_PATCH(CoTaskMemAlloc),
    KOR_PATCH(CoTaskMemRealloc),
    KOR_PATCH(CoTaskMemFree),
    KOR_PATCH(WaitForSingleObject),
    KOR_PATCH(WaitForSingleObjectEx),
    KOR_PATCH(WaitForMultipleObjects),
    KOR_PATCH(WaitForMultipleObjectsEx),
    KOR_PATCH(SignalObjectAndWait),
    KOR_PATCH(Sleep),
    KOR_PATCH(SleepEx),
    KOR_PATCH(EnterCriticalSection),
    KOR_PATCH(AcquireSRWLockExclusive),
    KOR_PATCH(AcquireSRWLockShared),
    KOR_PATCH(SetEvent),
};

#undef KOR_PATCH

bool ResolveReal() {
    // A later Install keeps the addresses of the first one.
    if (g_real.malloc != nullptr) return true;
    HMODULE crt = GetModuleHandleW(L"msvcrt.dll");
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    // GetModuleHandleW loads nothing. If ole32 is absent its slots stay null, and PatchModule
    // passes over null slots.
    HMODULE ole = GetModuleHandleW(L"ole32.dll");
    Resolve(crt, "malloc", g_real.malloc);
    Resolve(crt, "calloc", g_real.calloc);
    Resolve(crt, "realloc", g_real.realloc);
    Resolve(crt, "free", g_real.free);
    Resolve(kernel, "HeapAlloc", g_real.HeapAlloc);
    Resolve(kernel, "HeapReAlloc", g_real.HeapReAlloc);
    Resolve(kernel, "HeapFree", g_real.HeapFree);
    Resolve(kernel, "VirtualAlloc", g_real.VirtualAlloc);
    Resolve(kernel, "VirtualFree", g_real.VirtualFree);
    Resolve(ole, "CoTaskMemAlloc", g_real.CoTaskMemAlloc);
    Resolve(ole, "CoTaskMemRealloc", g_real.CoTaskMemRealloc);
    Resolve(ole, "CoTaskMemFree", g_real.CoTaskMemFree);
    Resolve(kernel, "WaitForSingleObject", g_real.WaitForSingleObject);
    Resolve(kernel, "WaitForSingleObjectEx", g_real.WaitForSingleObjectEx);
    Resolve(kernel, "WaitForMultipleObjects", g_real.WaitForMultipleObjects);
    Resolve(kernel, "WaitForMultipleObjectsEx", g_real.WaitForMultipleObjectsEx);
    Resolve(kernel, "SignalObjectAndWait", g_real.SignalObjectAndWait);
    Resolve(kernel, "Sleep", g_real.Sleep);
    Resolve(kernel, "SleepEx", g_real.SleepEx);
    Resolve(kernel, "EnterCriticalSection", g_real.EnterCriticalSection);
    Resolve(kernel, "TryEnterCriticalSection", g_real.TryEnterCriticalSection);
    Resolve(kernel, "AcquireSRWLockExclusive", g_real.AcquireSRWLockExclusive);
    Resolve(kernel, "AcquireSRWLockShared", g_real.AcquireSRWLockShared);
    Resolve(kernel, "TryAcquireSRWLockExclusive", g_real.TryAcquireSRWLockExclusive);
    Resolve(kernel, "TryAcquireSRWLockShared", g_real.TryAcquireSRWLockShared);
    Resolve(kernel, "SetEvent", g_real.SetEvent);
    // Only these two are required: HeapAlloc supplies the per-thread blocks, and malloc marks the
    // work as done. Any other function that is missing just goes unhooked.
    return g_real.malloc != nullptr && g_real.HeapAlloc != nullptr;
}

// The modules patched so far, by their image ranges; a fixed table, no
// allocation. Entries are filled before the count that publishes them.
constexpr int kMaxModules = 256;
// Half-open: base belongs to the module, end does not.
struct ModuleRange {
    const BYTE* base;
    const BYTE* end;
};
ModuleRange g_patched[kMaxModules];
// Only grows, so an index once given to a module stays valid, as the per-thread counts require.
// Readers load it with acquire and so see complete entries. Track loads and stores it in separate
// steps, which presumes one installing thread at a time.
std::atomic<int> g_patchedCount{0};

// Only the modules that get counts of their own are looked through: this runs
// in every counted call.
int ModuleIndexOf(const void* address) {
    const auto* at = static_cast<const BYTE*>(address);
    // With 40 modules patched only indices 0 to 31 are searched; calls from the other 8 appear in
    // the thread totals alone.
    const int count = std::min(g_patchedCount.load(std::memory_order_acquire), kTrackedModules);
    for (int i = 0; i < count; ++i) {
        if (at >= g_patched[i].base && at < g_patched[i].end) return i;
    }
    return -1;
}

// Searches the whole table, unlike ModuleIndexOf, and matches only the exact image base, not an
// address inside the module.
int ModuleIndexOfBase(const void* moduleBase) {
    const int count = g_patchedCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        if (g_patched[i].base == moduleBase) return i;
    }
    return -1;
}

bool IsSystemModule(HMODULE module) {
    wchar_t path[MAX_PATH];
    wchar_t system[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    const UINT systemLength = GetSystemDirectoryW(system, MAX_PATH);
    // A module whose path cannot be read in full is taken for a system one, so it is left
    // unpatched.
    if (length == 0 || length >= MAX_PATH || systemLength == 0 || systemLength >= MAX_PATH) return true;
    // Wine's own folder of builtin DLLs counts as the system's too.
    const wchar_t* const kWineBuiltins = L"\\windows\\";
    // Both tests compare prefixes and ignore case. The second skips the two characters of the
    // drive, so "C:\windows\" and "Z:\Windows\" both match on the 9 characters that follow.
    return _wcsnicmp(path, system, systemLength) == 0 || _wcsnicmp(path + 2, kWineBuiltins, 9) == 0;
}

// A module handle is the address of its mapped image, so the headers can be read in place. Answers
// null when either signature is wrong.
const IMAGE_NT_HEADERS32* NtHeaders(HMODULE module) {
    auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    return nt->Signature == IMAGE_NT_SIGNATURE ? nt : nullptr;
}

// Calls visit(dllName, importName or null when by ordinal, entry) for every
// import entry of the module until it answers true.
template <typename Visit>
void ForEachImport(HMODULE module, Visit visit) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const IMAGE_NT_HEADERS32* nt = NtHeaders(module);
    if (nt == nullptr) return;
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return;
    for (auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         descriptor->Name != 0; ++descriptor) {
        const auto* dll = reinterpret_cast<const char*>(base + descriptor->Name);
        // Two parallel tables: the loader overwrites FirstThunk with function addresses, while
        // OriginalFirstThunk keeps the names. Without the latter, entries are still visited but
        // with a null name, which is enough for PatchModule, since it goes by address.
        const auto* names = descriptor->OriginalFirstThunk != 0
                                ? reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + descriptor->OriginalFirstThunk)
                                : nullptr;
        for (auto* entry = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + descriptor->FirstThunk);
             entry->u1.Function != 0; ++entry) {
            const char* name = nullptr;
            // An import by ordinal has the top bit set and no name to point at.
            if (names != nullptr && !IMAGE_SNAP_BY_ORDINAL32(names->u1.Ordinal)) {
                name = reinterpret_cast<const char*>(
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name);
            }
            if (visit(dll, name, entry)) return;
            // Moves in step with entry; otherwise names would be paired with the wrong functions.
            if (names != nullptr) ++names;
        }
    }
}

// Answers the entry's previous address, or null when the page could not be made writable, in which
// case the entry is unchanged. The import table may lie in read-only memory, so the protection is
// lifted for the write and then restored.
void* Exchange(IMAGE_THUNK_DATA32* entry, void* target) {
    DWORD old = 0;
    if (!VirtualProtect(&entry->u1.Function, sizeof(DWORD), PAGE_READWRITE, &old)) return nullptr;
    void* previous = reinterpret_cast<void*>(entry->u1.Function);
    entry->u1.Function = reinterpret_cast<DWORD>(target);
    VirtualProtect(&entry->u1.Function, sizeof(DWORD), old, &old);
    return previous;
}

// Replaces every import entry of the module that holds a real function by
// its hook.
void PatchModule(HMODULE module) {
    ForEachImport(module, [](const char*, const char*, IMAGE_THUNK_DATA32* entry) {
        for (const Patch& patch : kPatches) {
            // Matching by address rather than by name also catches functions imported by ordinal
            // or under another DLL's name.
            if (*patch.real == nullptr || entry->u1.Function != reinterpret_cast<DWORD>(*patch.real)) continue;
            Exchange(entry, patch.hook);
            break;
        }
        // Never stops early: a module may import many of the functions, and the same one more than
        // once.
        return false;
    });
}

// Records the module's image range; answers its index, -1 when the table is full.
int Track(HMODULE module) {
    const IMAGE_NT_HEADERS32* nt = NtHeaders(module);
    const auto* base = reinterpret_cast<const BYTE*>(module);
    // Without valid headers the range is empty, so no caller's address will match it.
    const BYTE* end = base + (nt != nullptr ? nt->OptionalHeader.SizeOfImage : 0);
    int index = ModuleIndexOfBase(module);
    if (index >= 0) {
        // A module loaded again at an old address may differ in size.
        g_patched[index].end = end;
        return index;
    }
    index = g_patchedCount.load(std::memory_order_relaxed);
    // Install then leaves the module unpatched as well.
    if (index >= kMaxModules) return -1;
    g_patched[index] = ModuleRange{base, end};
    // Published only after the entry is written: hooks on other threads may be searching the table
    // at this moment.
    g_patchedCount.store(index + 1, std::memory_order_release);
    return index;
}

}  // namespace

// Subtracts field by field, for the calls between two snapshots: 13 allocations after and 10
// before give 3. A field added to Counts needs a line here, or it keeps its default in every
// difference.
Counts operator-(const Counts& after, const Counts& before) {
    Counts d;
    d.allocations = after.allocations - before.allocations;
    d.frees = after.frees - before.frees;
    d.blockingWaits = after.blockingWaits - before.blockingWaits;
    d.zeroTimeoutWaits = after.zeroTimeoutWaits - before.zeroTimeoutWaits;
    d.setEvents = after.setEvents - before.setEvents;
    d.setUpAllocations = after.setUpAllocations - before.setUpAllocations;
    d.setUpBlockingWaits = after.setUpBlockingWaits - before.setUpBlockingWaits;
    d.setUpScopes = after.setUpScopes - before.setUpScopes;
    return d;
}

// May be called again to reach modules loaded since; the functions and the slot are then kept.
// Answers how many modules are tracked in all, not how many this call added, and 0 when the
// functions or the slot cannot be had.
int Install() {
    if (!ResolveReal()) return 0;
    if (g_slot == TLS_OUT_OF_INDEXES) {
        g_slot = TlsAlloc();
        if (g_slot == TLS_OUT_OF_INDEXES) return 0;
    }
    HMODULE modules[kMaxModules];
    DWORD bytes = 0;
    if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof(modules), &bytes)) return g_patchedCount.load();
    const DWORD count = bytes / sizeof(HMODULE);
    // EnumProcessModules reports the bytes it would need, which may exceed the array: 300 modules
    // give 1200 bytes at 4 each and a count of 300, but only 256 handles were written.
    for (DWORD i = 0; i < count && i < static_cast<DWORD>(kMaxModules); ++i) {
        if (IsSystemModule(modules[i])) continue;
        // Tracked before patching, so its first counted calls are attributed.
        // Patching again is harmless (hooked entries no longer hold a real
        // function) and catches a module loaded again at an old address.
        if (Track(modules[i]) >= 0) PatchModule(modules[i]);
    }
    return g_patchedCount.load();
}

// True for any tracked module, including those past the first kTrackedModules, for which
// SnapshotModule answers zeros.
bool IsPatched(const void* moduleBase) { return ModuleIndexOfBase(moduleBase) >= 0; }

// Redirects one named import of one module to a hook of the caller's, apart from kPatches and
// without any counting. Only the first matching entry is changed. Answers false when there is none
// or it cannot be written.
bool PatchImport(HMODULE module, const char* dllName, const char* functionName, void* hook, void** original) {
    if (module == nullptr || dllName == nullptr || functionName == nullptr || hook == nullptr) return false;
    bool patched = false;
    ForEachImport(module, [&](const char* dll, const char* name, IMAGE_THUNK_DATA32* entry) {
        // Entries without a name cannot match. DLL names are compared without regard to case,
        // function names exactly.
        if (name == nullptr || _stricmp(dll, dllName) != 0 || std::strcmp(name, functionName) != 0) return false;
        // Stored before the entry changes: a call on another thread may reach
        // the hook at once, and the hook passes calls on through it.
        void* const kept = original != nullptr ? *original : nullptr;
        // This is whatever the entry holds now. After Install that may be one of the hooks above,
        // so passing calls on through it keeps them counted.
        if (original != nullptr) *original = reinterpret_cast<void*>(entry->u1.Function);
        if (Exchange(entry, hook) == nullptr) {
            // The entry still holds its old function, so the caller's pointer gets its old value
            // back too.
            if (original != nullptr) *original = kept;
            return true;
        }
        patched = true;
        return true;
    });
    return patched;
}

namespace {

// Copies the calling thread's totals for a negative index, else one module's counts. Enter guards
// the copy like a hook, so reading adds nothing to the counts. Answers all zeros when Enter gives
// no block, as before Install.
Counts Read(int module) {
    Counts counts;
    ThreadCounts* thread = Enter();
    if (thread == nullptr) return counts;
    if (module < 0) {
        counts = thread->counts;
    } else if (module < kTrackedModules) {
        counts = thread->perModule[module];
    }
    // Refreshed here because the stored value dates from the last counted call; scopes entered
    // since then would otherwise be missing.
    counts.setUpScopes = kor_rt::SetupExceptionCount();
    Leave(thread);
    return counts;
}

}  // namespace

Counts Snapshot() { return Read(-1); }

// Takes the module's image base and answers the calls made from that module by the calling thread
// only.
Counts SnapshotModule(const void* moduleBase) {
    const int module = ModuleIndexOfBase(moduleBase);
    // An untracked module has no counts of its own: all zero, scopes included.
    if (module < 0 || module >= kTrackedModules) return Counts{};
    return Read(module);
}

}  // namespace kor_rtcounter
