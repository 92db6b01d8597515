#pragma once
// Counts, per thread, the calls that the real-time contract forbids in the
// steady state of a period: heap allocations, blocking waits, and (apart)
// zero-time-out waits and SetEvent calls. It works by patching the import
// address entries of every loaded module that is not a system DLL (the
// program, the stand-ins, the module under test): statically linked
// binaries import malloc and its siblings from msvcrt and the heap, wait and
// lock functions from kernel32, so every such call of theirs, on any thread,
// passes a counting hook first. Nothing here depends on GoogleTest.
//
// Counted calls:
// - allocations: malloc, calloc, realloc (to a size above 0), HeapAlloc,
//   HeapReAlloc, VirtualAlloc, CoTaskMemAlloc, CoTaskMemRealloc;
// - frees: free, realloc to size 0, HeapFree, VirtualFree, CoTaskMemFree;
// - blocking waits: WaitForSingleObject(Ex), WaitForMultipleObjects(Ex),
//   SignalObjectAndWait, Sleep(Ex) with a time-out above 0, and a lock entry
//   (EnterCriticalSection, AcquireSRWLockExclusive/Shared) that finds the
//   lock taken;
// - zero-time-out waits: the same waits with a time-out of 0;
// - SetEvent calls.
// A call made while the thread has a set-up exception scope open
// (KorSetupInPeriodScope, platform/KorRealtime.h) is counted in the setUp*
// fields instead, so the contract's named exceptions stay visible but apart;
// setUpScopes is how many such scopes the thread has opened.
//
// Each call is also attributed to the patched module whose code made it (by
// the hook's return address), so a caller can tell its own module's calls
// from an outside component's on the same thread: SnapshotModule(base). A
// module's statically linked runtime counts as the module's own.
//
// Use: Install() once the modules of interest are loaded (after a first
// period, say), then Snapshot() before and after the periods, on the thread
// that runs them; the difference is that thread's calls. Install again after
// loading another module (entries already hooked stay as they are). Install from
// one thread at a time. The hooks themselves allocate nothing after a
// thread's first counted call.

#include <windows.h>

#include <cstdint>

namespace kor_rtcounter {

struct Counts {
    uint64_t allocations = 0;
    uint64_t frees = 0;
    uint64_t blockingWaits = 0;
    uint64_t zeroTimeoutWaits = 0;
    uint64_t setEvents = 0;
    // Inside set-up exception scopes.
    uint64_t setUpAllocations = 0;
    uint64_t setUpBlockingWaits = 0;
    uint64_t setUpScopes = 0;
};

// Counts after minus counts before, field by field.
Counts operator-(const Counts& after, const Counts& before);

// Patches every loaded non-system module not yet patched; answers how many
// modules are patched in all (0 when nothing could be patched).
int Install();
// Whether the module at this base address has been patched.
bool IsPatched(const void* moduleBase);
// The calling thread's counts so far.
Counts Snapshot();
// The calling thread's counts of calls made from code inside the patched
// module at this base address (the first 32 modules patched are tracked;
// another base gives all zeros).
Counts SnapshotModule(const void* moduleBase);

// Replaces the module's import entry of functionName (imported by name from
// dllName, compared ignoring case) by hook and stores the entry's previous
// target in *original (when not null) before the entry changes, so a hook
// that other threads reach at once can pass calls on. False when the module
// does not import it. Restore by patching the previous target back. For
// tests that make a platform call fail; independent of Install.
bool PatchImport(HMODULE module, const char* dllName, const char* functionName, void* hook, void** original);

}  // namespace kor_rtcounter
