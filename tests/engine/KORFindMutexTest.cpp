/*
 * Probes for a named mutex and checks that its appearing and vanishing reach a listener once per
 * change. Some tests probe by hand with CheckNow, others start the finder's thread or call Run
 * directly with a stop event. Name, interval and listener are set before the thread starts; from
 * then on notifications arrive on that thread, so the recording listener guards its lists with a
 * lock and sets an event that the test waits on.
 */
#include "engine/KORFindMutex.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/ScopedHandle.h"
#include "tests/support/OtherOwnerSecurity.h"
#include "tests/support/TraceCapture.h"

namespace {

// Records every notification and signals an event for each.
class RecordingListener : public IKORFindMutexNotify {
public:
    // Auto-reset and initially unset, so a successful wait also clears it for the next change. Two
    // notifications before a wait would merge into one signal; the tests therefore wait after each
    // change and take the number of calls from the list.
    RecordingListener() : called_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

    void OnMutexFound(KORFindMutex* finder, bool found) override {
        {
            std::lock_guard<std::mutex> lock(lock_);
            finders_.push_back(finder);
            calls_.push_back(found);
        }
        // Set after the entry is stored and the lock released, so a woken test finds the call in
        // the list and does not run into a held lock.
        SetEvent(called_.get());
    }

    std::vector<bool> Calls() {
        // Returns a copy made under the lock, so the caller can compare it while the watcher goes
        // on adding entries.
        std::lock_guard<std::mutex> lock(lock_);
        return calls_;
    }
    std::vector<KORFindMutex*> Finders() {
        std::lock_guard<std::mutex> lock(lock_);
        return finders_;
    }
    // Waits for the next notification; generous, since the machine is shared.
    bool WaitForCall(DWORD timeoutMs = 10000) { return WaitForSingleObject(called_.get(), timeoutMs) == WAIT_OBJECT_0; }

private:
    std::mutex lock_;
    std::vector<bool> calls_;
    std::vector<KORFindMutex*> finders_;
    ScopedHandle called_;
};

// Name, interval and listener, as an owner sets them before a start.
void Prepare(KORFindMutex& finder, const std::wstring& name, uint32_t intervalMs, IKORFindMutexNotify* listener) {
    finder.SetName(name);
    finder.SetPollInterval(intervalMs);
    finder.SetListener(listener);
}

// Needs a running thread. It opens a handle of its own by thread id before the stop, so the exit
// code stays readable whatever Stop does with the finder's handle. The wait comes before
// GetExitCodeThread, which would report STILL_ACTIVE for a thread that has not ended yet.
DWORD ExitCodeOfStoppedThread(KORFindMutex& finder) {
    ScopedHandle thread(OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, finder.Thread().GetThreadId()));
    EXPECT_TRUE(thread.is_valid());
    finder.Thread().Stop(0);
    DWORD code = 0;
    EXPECT_EQ(WaitForSingleObject(thread.get(), 5000), WAIT_OBJECT_0);
    GetExitCodeThread(thread.get(), &code);
    return code;
}

TEST(KORFindMutexTest, StartsWithNothingProbed) {
    KORFindMutex finder;
    EXPECT_EQ(finder.GetState(), KORFindMutex::kNone);
    EXPECT_FALSE(finder.Thread().IsRunning());
}

// CheckNow answers the new state on a change and kUnchanged otherwise. The five probes give
// exists, unchanged, absent, unchanged, exists, so the listener gets true, false, true. The second
// pass leaves the listener unset and expects the same answers.
TEST(KORFindMutexTest, CheckNowReportsEachChangeOnce) {
    for (const bool withListener : {true, false}) {
        SCOPED_TRACE(withListener ? "listener" : "no listener");
        const std::wstring name = UniqueObjectName(L"FindMutex");
        RecordingListener listener;
        KORFindMutex finder;
        finder.SetName(name);
        if (withListener) finder.SetListener(&listener);

        ScopedHandle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
        ASSERT_TRUE(mutex.is_valid());
        EXPECT_EQ(finder.CheckNow(), KORFindMutex::kExists);
        EXPECT_EQ(finder.GetState(), KORFindMutex::kExists);
        EXPECT_EQ(finder.CheckNow(), KORFindMutex::kUnchanged);
        // Closing the last handle destroys the kernel object and frees its name. The next probe
        // can answer kAbsent only if the earlier probes left no handle of their own open.
        mutex.reset();
        EXPECT_EQ(finder.CheckNow(), KORFindMutex::kAbsent);
        EXPECT_EQ(finder.CheckNow(), KORFindMutex::kUnchanged);
        EXPECT_EQ(finder.GetState(), KORFindMutex::kAbsent);
        mutex.reset(CreateMutexW(nullptr, FALSE, name.c_str()));
        EXPECT_EQ(finder.CheckNow(), KORFindMutex::kExists);

        if (withListener) {
            EXPECT_EQ(listener.Calls(), (std::vector<bool>{true, false, true}));
            for (KORFindMutex* f : listener.Finders()) EXPECT_EQ(f, &finder);
        } else {
            EXPECT_TRUE(listener.Calls().empty());
        }
    }
}

TEST(KORFindMutexTest, ResetStateMakesTheNextProbeNotify) {
    const std::wstring name = UniqueObjectName(L"FindMutex");
    RecordingListener listener;
    KORFindMutex finder;
    finder.SetName(name);
    finder.SetListener(&listener);
    EXPECT_EQ(finder.CheckNow(), KORFindMutex::kAbsent);
    // With the state back at kNone the next result counts as a change again, so absent is reported
    // twice although no mutex was ever made.
    finder.SetState(KORFindMutex::kNone);
    EXPECT_EQ(finder.CheckNow(), KORFindMutex::kAbsent);
    EXPECT_EQ(listener.Calls(), (std::vector<bool>{false, false}));
}

// Only a mutex of an account the audio engine runs under counts; one that may
// not be read counts as absent.
TEST(KORFindMutexTest, OwnerDecidesWhetherTheMutexCounts) {
    // An owner or access list that is null selects how the mutex is made: neither gives default
    // security, a list alone keeps this process as owner, and both name a different owner. The
    // mask 0x100001 lacks READ_CONTROL (0x20000), so the owner of that mutex cannot be read, and
    // even an accepted account then counts as absent.
    struct Case {
        const char* what;
        const wchar_t* owner;  // null: created by this process with default security
        const wchar_t* dacl;
        uint32_t expected;
    } cases[] = {
        {"own, default security", nullptr, nullptr, KORFindMutex::kExists},
        {"own, access list only", nullptr, L"D:P(A;;GA;;;WD)", KORFindMutex::kExists},
        {"LocalService", L"S-1-5-19", L"D:P(A;;GA;;;WD)", KORFindMutex::kExists},
        {"SYSTEM", L"S-1-5-18", L"D:P(A;;GA;;;WD)", KORFindMutex::kExists},
        {"LocalService, unreadable", L"S-1-5-19", L"D:P(A;;0x100001;;;WD)", KORFindMutex::kAbsent},
        {"foreign user", L"S-1-5-21-1-2-3-1001", L"D:P(A;;GA;;;WD)", KORFindMutex::kAbsent},
        {"foreign user, no access", L"S-1-5-21-1-2-3-1001", L"D:P", KORFindMutex::kAbsent},
        {"NetworkService", L"S-1-5-20", L"D:P(A;;GA;;;WD)", KORFindMutex::kAbsent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring name = UniqueObjectName(L"FindMutexOwner");
        ScopedHandle mutex;
        if (c.owner) {
            OtherOwnerSecurity security(c.dacl, c.owner);
            // A null descriptor would mean default security, and the case would quietly test a
            // mutex owned by this process.
            ASSERT_NE(security.Get()->lpSecurityDescriptor, nullptr);
            mutex.reset(CreateMutexW(security.Get(), FALSE, name.c_str()));
        } else if (c.dacl) {
            PSECURITY_DESCRIPTOR descriptor = nullptr;
            ASSERT_TRUE(
                ConvertStringSecurityDescriptorToSecurityDescriptorW(c.dacl, SDDL_REVISION_1, &descriptor, nullptr));
            SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
            mutex.reset(CreateMutexW(&attributes, FALSE, name.c_str()));
            // The conversion allocates the descriptor with LocalAlloc. It is released after
            // CreateMutexW, since the attributes point to it until the object has been made.
            LocalFree(descriptor);
        } else {
            mutex.reset(CreateMutexW(nullptr, FALSE, name.c_str()));
        }
        ASSERT_TRUE(mutex.is_valid());

        KORFindMutex finder;
        finder.SetName(name);
        EXPECT_EQ(finder.CheckNow(), c.expected);
    }
}

// Events and mutexes share one namespace, so a name held by an event cannot be opened as a mutex.
// The probe must take that failure as absent.
TEST(KORFindMutexTest, OtherObjectOfTheNameIsNoMutex) {
    const std::wstring name = UniqueObjectName(L"FindMutexEvent");
    ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
    ASSERT_TRUE(event.is_valid());
    KORFindMutex finder;
    finder.SetName(name);
    EXPECT_EQ(finder.CheckNow(), KORFindMutex::kAbsent);
}

TEST(KORFindMutexTest, WatcherThreadReportsAppearAndVanish) {
    const std::wstring name = UniqueObjectName(L"FindMutexRun");
    RecordingListener listener;
    KORFindMutex finder;
    Prepare(finder, name, 20, &listener);
    // The first absent is reported here, on the test's own thread, so a zero time-out is enough
    // below. That wait also clears the event; otherwise the wait for the mutex to appear would be
    // met by this older signal.
    ASSERT_EQ(finder.CheckNow(), KORFindMutex::kAbsent);
    ASSERT_TRUE(listener.WaitForCall(0));
    ASSERT_TRUE(finder.Thread().Start(&finder));

    ScopedHandle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
    ASSERT_TRUE(listener.WaitForCall());
    mutex.reset();
    ASSERT_TRUE(listener.WaitForCall());
    mutex.reset(CreateMutexW(nullptr, FALSE, name.c_str()));
    ASSERT_TRUE(listener.WaitForCall());

    EXPECT_EQ(ExitCodeOfStoppedThread(finder), 1u);
    EXPECT_EQ(listener.Calls(), (std::vector<bool>{false, true, false, true}));
    for (KORFindMutex* f : listener.Finders()) EXPECT_EQ(f, &finder);
}

TEST(KORFindMutexTest, MutexMadeAndClosedWithinAnIntervalIsNeverSeen) {
    const std::wstring name = UniqueObjectName(L"FindMutexBrief");
    RecordingListener listener;
    KORFindMutex finder;
    Prepare(finder, name, 500, &listener);
    ASSERT_EQ(finder.CheckNow(), KORFindMutex::kAbsent);
    ASSERT_TRUE(listener.WaitForCall(0));
    ASSERT_TRUE(finder.Thread().Start(&finder));

    // The thread's first probe comes one interval after its start.
    CloseHandle(CreateMutexW(nullptr, FALSE, name.c_str()));
    // With an interval of 500 ms this sleep spans the probe due at about 500 ms and ends before
    // the one at about 1000 ms. The brief mutex is gone by then, so that probe finds no change.
    Sleep(750);
    // A mutex that stays is seen: the watcher was probing all along.
    ScopedHandle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
    ASSERT_TRUE(listener.WaitForCall());

    finder.Thread().Stop(0);
    EXPECT_EQ(listener.Calls(), (std::vector<bool>{false, true}));
}

TEST(KORFindMutexTest, StopEventEndsTheWatcherWithoutAProbe) {
    const std::wstring name = UniqueObjectName(L"FindMutexStop");
    ScopedHandle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
    RecordingListener listener;
    KORFindMutex finder;
    Prepare(finder, name, 60000, &listener);

    // Stop set before the body starts: it returns at once and probes nothing.
    ScopedHandle stop(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    EXPECT_TRUE(finder.Run(nullptr, stop.get()));
    EXPECT_EQ(finder.GetState(), KORFindMutex::kNone);

    // Stop during the interval wait: the thread ends by itself (exit code 1:
    // Run answered true) rather than being terminated after the stop time-out.
    ASSERT_TRUE(finder.Thread().Start(&finder));
    // Far shorter than the 60000 ms interval, so the stop arrives during the first wait.
    Sleep(50);
    EXPECT_EQ(ExitCodeOfStoppedThread(finder), 1u);
    // The mutex exists throughout, so a single probe would have left kExists here and a call in
    // the listener.
    EXPECT_EQ(finder.GetState(), KORFindMutex::kNone);
    EXPECT_TRUE(listener.Calls().empty());
}

TEST(KORFindMutexTest, FailedWaitIsTracedAndEndsTheWatcher) {
    TraceCapture trace;
    KORFindMutex finder;
    finder.SetName(UniqueObjectName(L"FindMutexFail"));
    finder.SetPollInterval(10);
    // A value that names no open handle: every wait on it fails at once.
    EXPECT_FALSE(finder.Run(nullptr, reinterpret_cast<HANDLE>(0x12345678)));
    // A single trace shows that the failed wait ended the loop instead of being retried every 10
    // ms.
    EXPECT_EQ(trace.Count("KORFindMutex::Run"), 1u);
    EXPECT_TRUE(trace.Contains("wait failed"));
    EXPECT_EQ(finder.GetState(), KORFindMutex::kNone);
}

TEST(KORFindMutexTest, DestructionStopsARunningWatcher) {
    const std::wstring name = UniqueObjectName(L"FindMutexDestroy");
    // Declared outside the finder's scope so that it outlives the watcher thread, which calls it.
    RecordingListener listener;
    {
        KORFindMutex finder;
        Prepare(finder, name, 10, &listener);
        ASSERT_TRUE(finder.Thread().Start(&finder));
        ASSERT_TRUE(listener.WaitForCall());  // the first probe: absent
    }
    // Counted after the destructor has returned. At a 10 ms interval a surviving thread would have
    // several chances in the next 100 ms to see the new mutex and add a call.
    const size_t calls = listener.Calls().size();
    ScopedHandle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
    Sleep(100);
    EXPECT_EQ(listener.Calls().size(), calls);
}

// The capture streams' own name; this entry holds the CTest resource lock of
// that name.
TEST(KORFindMutexTest, SeesTheCaptureMutex) {
    KORFindMutex finder;
    finder.SetName(kKorCaptureMutexName);
    // The name is fixed rather than unique, so this first answer depends on nobody else holding
    // the mutex at the time.
    EXPECT_EQ(finder.CheckNow(), KORFindMutex::kAbsent);
    ScopedHandle mutex(CreateMutexW(nullptr, FALSE, kKorCaptureMutexName));
    ASSERT_TRUE(mutex.is_valid());
    EXPECT_EQ(finder.CheckNow(), KORFindMutex::kExists);
    mutex.reset();
    EXPECT_EQ(finder.CheckNow(), KORFindMutex::kAbsent);
}

}  // namespace
