#include "standins/rtcounter/RtCallCounter.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "engine/KORAPOProcessWrapper.h"
#include "engine/KORAudioDataFloat.h"
#include "platform/KorRealtime.h"
#include "platform/ScopedHandle.h"
#include "tests/support/StandinLibraryTest.h"

namespace {

using kor_rtcounter::Counts;

class RtCallCounterTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_GT(kor_rtcounter::Install(), 0); }
};

TEST_F(RtCallCounterTest, PatchesTheProgramButNoSystemModule) {
    EXPECT_TRUE(kor_rtcounter::IsPatched(GetModuleHandleW(nullptr)));
    EXPECT_FALSE(kor_rtcounter::IsPatched(GetModuleHandleW(L"kernel32.dll")));
    EXPECT_FALSE(kor_rtcounter::IsPatched(GetModuleHandleW(L"msvcrt.dll")));
}

// Every heap entry counts once on the calling thread; the frees apart.
TEST_F(RtCallCounterTest, CountsEachHeapEntryOfThisThread) {
    const Counts before = kor_rtcounter::Snapshot();
    void* volatile crt = std::malloc(16);
    crt = std::realloc(crt, 32);
    std::free(crt);
    void* volatile cleared = std::calloc(4, 4);
    std::free(cleared);
    int* volatile object = new int(3);
    delete object;
    void* volatile heap = HeapAlloc(GetProcessHeap(), 0, 16);
    HeapFree(GetProcessHeap(), 0, heap);
    void* volatile task = CoTaskMemAlloc(16);
    CoTaskMemFree(task);
    void* volatile pages = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    VirtualFree(pages, 0, MEM_RELEASE);
    const Counts delta = kor_rtcounter::Snapshot() - before;
    // malloc, realloc, calloc, new, HeapAlloc, CoTaskMemAlloc, VirtualAlloc.
    EXPECT_EQ(delta.allocations, 7u);
    EXPECT_EQ(delta.frees, 6u);
    EXPECT_EQ(delta.blockingWaits, 0u);
}

TEST_F(RtCallCounterTest, OtherThreadsAreNotCountedHere) {
    const Counts before = kor_rtcounter::Snapshot();
    uint64_t theirs = 0;
    std::thread([&] {
        const Counts start = kor_rtcounter::Snapshot();
        void* volatile block = std::malloc(16);
        std::free(block);
        theirs = (kor_rtcounter::Snapshot() - start).allocations;
    }).join();
    EXPECT_EQ(theirs, 1u);
    // Starting and joining the thread may allocate and wait here; the other
    // thread's malloc is not among them.
    const Counts delta = kor_rtcounter::Snapshot() - before;
    void* volatile block = std::malloc(16);
    std::free(block);
    EXPECT_EQ((kor_rtcounter::Snapshot() - before).allocations, delta.allocations + 1);
}

// A wait with a time-out blocks, whatever the object's state; a zero
// time-out is a poll, counted apart; a lock entry blocks only when taken.
TEST_F(RtCallCounterTest, TellsBlockingWaitsFromPollsAndCountsSetEvent) {
    ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event.is_valid());
    const Counts before = kor_rtcounter::Snapshot();
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(event.get());
    EXPECT_EQ(WaitForSingleObject(event.get(), 10), WAIT_OBJECT_0);
    const HANDLE handles[] = {event.get()};
    EXPECT_EQ(WaitForMultipleObjects(1, handles, FALSE, 0), WAIT_OBJECT_0);
    Sleep(0);
    Sleep(1);
    Counts delta = kor_rtcounter::Snapshot() - before;
    EXPECT_EQ(delta.zeroTimeoutWaits, 3u);
    EXPECT_EQ(delta.blockingWaits, 2u);
    EXPECT_EQ(delta.setEvents, 1u);

    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    const Counts free = kor_rtcounter::Snapshot();
    EnterCriticalSection(&section);
    LeaveCriticalSection(&section);
    EXPECT_EQ((kor_rtcounter::Snapshot() - free).blockingWaits, 0u) << "a free lock does not block";

    ScopedHandle held(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ScopedHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    uint64_t blocked = 0;
    std::thread owner([&] {
        EnterCriticalSection(&section);
        SetEvent(held.get());
        WaitForSingleObject(release.get(), INFINITE);
        LeaveCriticalSection(&section);
    });
    WaitForSingleObject(held.get(), INFINITE);
    std::thread contender([&] {
        const Counts start = kor_rtcounter::Snapshot();
        EnterCriticalSection(&section);
        LeaveCriticalSection(&section);
        blocked = (kor_rtcounter::Snapshot() - start).blockingWaits;
    });
    Sleep(50);
    SetEvent(release.get());
    owner.join();
    contender.join();
    EXPECT_EQ(blocked, 1u) << "a taken lock blocks";
    DeleteCriticalSection(&section);
}

// Inside a named set-up exception the calls count apart, with the scope.
TEST_F(RtCallCounterTest, SetUpExceptionsAreCountedApart) {
    KorPeriodScope period;
    const Counts before = kor_rtcounter::Snapshot();
    {
        KorSetupInPeriodScope rebuild("test rebuild");
        void* volatile block = std::malloc(16);
        std::free(block);
        Sleep(1);
    }
    const Counts delta = kor_rtcounter::Snapshot() - before;
    EXPECT_EQ(delta.allocations, 0u);
    EXPECT_EQ(delta.blockingWaits, 0u);
    EXPECT_EQ(delta.setUpAllocations, 1u);
    EXPECT_EQ(delta.setUpBlockingWaits, 1u);
    EXPECT_EQ(delta.setUpScopes, 1u);
}

// Positive control: a process of the stand-in library that allocates inside
// the library (its own static runtime) is seen, once per period; the same
// process without the knob allocates nothing in its steady state.
class RtCallCounterStandinTest : public StandinLibraryTest {};

TEST_F(RtCallCounterStandinTest, SeesAllocationsInsideTheStandInLibrary) {
    KORAPOProcessWrapper wrapper;
    ASSERT_TRUE(wrapper.Create("KOR Gain", "gain", "", nullptr));
    ASSERT_TRUE(wrapper.Init(2, 48000));
    KORAudioDataFloat block;
    block.Init(480, 2, 48000);
    wrapper.Process(block);
    ASSERT_GT(kor_rtcounter::Install(), 1);
    EXPECT_TRUE(kor_rtcounter::IsPatched(knobs_.Module()));

    for (const bool allocate : {false, true}) {
        SCOPED_TRACE(allocate);
        ASSERT_TRUE(knobs_.SetKnob("allocateInProcess", allocate ? 1 : 0));
        const Counts before = kor_rtcounter::Snapshot();
        const Counts libraryBefore = kor_rtcounter::SnapshotModule(knobs_.Module());
        const Counts programBefore = kor_rtcounter::SnapshotModule(GetModuleHandleW(nullptr));
        for (int p = 0; p < 10; ++p) {
            KorPeriodScope period;
            block.Init(480, 2, 48000);
            wrapper.Process(block);
        }
        const Counts delta = kor_rtcounter::Snapshot() - before;
        EXPECT_EQ(delta.allocations, allocate ? 10u : 0u);
        EXPECT_EQ(delta.blockingWaits, 0u);
        // Attributed to the library, whose code made them, not to the program.
        EXPECT_EQ((kor_rtcounter::SnapshotModule(knobs_.Module()) - libraryBefore).allocations, allocate ? 10u : 0u);
        EXPECT_EQ((kor_rtcounter::SnapshotModule(GetModuleHandleW(nullptr)) - programBefore).allocations, 0u);
    }
}

TEST_F(RtCallCounterTest, AttributesCallsToTheCallingModule) {
    const HMODULE program = GetModuleHandleW(nullptr);
    const Counts before = kor_rtcounter::SnapshotModule(program);
    void* volatile block = std::malloc(8);
    std::free(block);
    const Counts delta = kor_rtcounter::SnapshotModule(program) - before;
    EXPECT_EQ(delta.allocations, 1u);
    EXPECT_EQ(delta.frees, 1u);
    // A module that is not patched has no counts.
    EXPECT_EQ(kor_rtcounter::SnapshotModule(GetModuleHandleW(L"kernel32.dll")).allocations, 0u);
}

DWORD WINAPI FakeProcessId() { return 4242; }

// Out of line: within one function g++ may load an import entry once and
// call through the loaded pointer for every later call.
__attribute__((noinline)) DWORD ProcessIdNow() { return GetCurrentProcessId(); }

TEST(RtCallCounterPatchImportTest, ReplacesOneImportEntryAndRestoresIt) {
    const HMODULE program = GetModuleHandleW(nullptr);
    const DWORD real = ProcessIdNow();
    void* original = nullptr;
    ASSERT_TRUE(kor_rtcounter::PatchImport(program, "KERNEL32.dll", "GetCurrentProcessId",
                                           reinterpret_cast<void*>(&FakeProcessId), &original));
    EXPECT_EQ(ProcessIdNow(), 4242u);
    void* hook = nullptr;
    ASSERT_TRUE(kor_rtcounter::PatchImport(program, "kernel32.dll", "GetCurrentProcessId", original, &hook));
    EXPECT_EQ(hook, reinterpret_cast<void*>(&FakeProcessId));
    EXPECT_EQ(ProcessIdNow(), real);

    EXPECT_FALSE(kor_rtcounter::PatchImport(program, "kernel32.dll", "NoSuchFunction",
                                            reinterpret_cast<void*>(&FakeProcessId), &original));
    EXPECT_FALSE(kor_rtcounter::PatchImport(program, "nosuch.dll", "GetCurrentProcessId",
                                            reinterpret_cast<void*>(&FakeProcessId), &original));
    EXPECT_EQ(ProcessIdNow(), real);
}

// Where PatchImport stores the entry's previous target, and how often the
// hook found it not stored yet while another thread called through the entry.
void* g_previous = nullptr;
std::atomic<int> g_hookCallsWithoutPrevious{0};

DWORD WINAPI HookReadingPrevious() {
    if (__atomic_load_n(&g_previous, __ATOMIC_ACQUIRE) == nullptr) ++g_hookCallsWithoutPrevious;
    return 4242;
}

// A call on another thread may reach the hook the moment the entry holds it;
// a hook that passes calls on needs the previous target by then.
TEST(RtCallCounterPatchImportTest, PreviousTargetIsStoredBeforeTheHookIsLive) {
    const HMODULE program = GetModuleHandleW(nullptr);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> loops{0};
    std::thread caller([&] {
        while (!stop.load()) {
            (void)ProcessIdNow();
            ++loops;
        }
    });
    // Until the caller has finished a call begun after the entry changed.
    const auto settle = [&] {
        const uint64_t from = loops.load();
        while (loops.load() < from + 2) std::this_thread::yield();
    };
    g_hookCallsWithoutPrevious = 0;
    bool patched = true;
    for (int i = 0; i < 300 && patched; ++i) {
        __atomic_store_n(&g_previous, nullptr, __ATOMIC_RELEASE);
        patched = kor_rtcounter::PatchImport(program, "kernel32.dll", "GetCurrentProcessId",
                                             reinterpret_cast<void*>(&HookReadingPrevious), &g_previous);
        if (!patched) break;
        settle();
        void* hook = nullptr;
        patched = kor_rtcounter::PatchImport(program, "kernel32.dll", "GetCurrentProcessId", g_previous, &hook);
        settle();
    }
    stop = true;
    caller.join();
    EXPECT_TRUE(patched);
    EXPECT_EQ(g_hookCallsWithoutPrevious.load(), 0);
    EXPECT_EQ(ProcessIdNow(), GetCurrentProcessId());
}

}  // namespace
