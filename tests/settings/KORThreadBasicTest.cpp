/*
 * Runs KORThreadBasic with small workers that end in different ways, then checks the running
 * state, thread id, stop event and exit code. Start has a new thread call the worker's Run with
 * the stop event; Stop signals that event, waits up to its time-out and terminates a thread that
 * is still running. The workers are locals of the tests and reach the thread by pointer, so the
 * thread has to be stopped before its worker goes out of scope. Atomic members carry a worker's
 * progress back to the test thread.
 */
#include "settings/KORThreadBasic.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Waits for the stop event and answers the configured result.
class StoppableWorker : public IKORThreadBasicWorker {
public:
    explicit StoppableWorker(bool result = true) : result_(result) {}
    bool Run(KORThreadBasic*, HANDLE stopEvent) override {
        // Counted before the wait, so a run is counted even when Stop has set the event before Run
        // gets here.
        runs.fetch_add(1);
        started.store(true);
        WaitForSingleObject(stopEvent, INFINITE);
        return result_;
    }
    std::atomic<int> runs{0};
    std::atomic<bool> started{false};

private:
    bool result_;
};

// Returns at once with the configured result.
class QuickWorker : public IKORThreadBasicWorker {
public:
    explicit QuickWorker(bool result) : result_(result) {}
    bool Run(KORThreadBasic*, HANDLE) override { return result_; }

private:
    bool result_;
};

// Ignores the stop event until released.
class StubbornWorker : public IKORThreadBasicWorker {
public:
    StubbornWorker() : release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~StubbornWorker() override { CloseHandle(release_); }
    bool Run(KORThreadBasic*, HANDLE) override {
        // Far longer than the 300 ms the test gives Stop, so the thread can't end by itself in
        // time.
        WaitForSingleObject(release_, 60000);
        return true;
    }

private:
    HANDLE release_;
};

// Needs about a second after its stop event to finish.
class SlowToStopWorker : public IKORThreadBasicWorker {
public:
    bool Run(KORThreadBasic*, HANDLE stopEvent) override {
        started.store(true);
        WaitForSingleObject(stopEvent, INFINITE);
        Sleep(1000);
        // Reached only if the thread survives the second after the stop signal, so false after
        // Stop means that it was terminated.
        finished.store(true);
        return true;
    }
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
};

// Opens a separate handle by thread id and waits before reading, because GetExitCodeThread answers
// STILL_ACTIVE for a running thread. Call it before Stop, after which the id is 0.
DWORD ExitCodeOf(KORThreadBasic& thread, DWORD waitMs = 5000) {
    HANDLE copy = OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, thread.GetThreadId());
    EXPECT_NE(copy, nullptr);
    EXPECT_EQ(WaitForSingleObject(copy, waitMs), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(copy, &code);
    CloseHandle(copy);
    return code;
}

// Stop(0) waits the default 5000 ms: a worker that needs a second to end
// finishes on its own instead of being terminated at once; with a time-out
// shorter than that second it is terminated.
TEST(KORThreadBasicTest, StopZeroWaitsTheDefaultTime) {
    for (const DWORD timeout : {0ul, 100ul}) {
        SCOPED_TRACE(timeout);
        SlowToStopWorker worker;
        KORThreadBasic thread;
        ASSERT_TRUE(thread.Start(&worker));
        while (!worker.started.load()) Sleep(1);
        const DWORD start = GetTickCount();
        thread.Stop(timeout);
        const DWORD elapsed = GetTickCount() - start;
        EXPECT_FALSE(thread.IsRunning());
        EXPECT_EQ(worker.finished.load(), timeout == 0);
        if (timeout == 0) {
            // The worker sleeps 1000 ms after the signal; 900 leaves room for the coarse steps of
            // GetTickCount. Staying below 5000 shows that Stop returns when the thread ends and
            // does not sit out its whole time-out.
            EXPECT_GE(elapsed, 900u);
            EXPECT_LT(elapsed, 5000u);
        }
    }
}

TEST(KORThreadBasicTest, StopOnIdleObjectLeavesEventAlone) {
    KORThreadBasic thread;
    EXPECT_FALSE(thread.IsRunning());
    thread.Stop(0);
    // A wait of 0 ms only polls: WAIT_TIMEOUT means that Stop, with no thread to end, did not set
    // the event.
    EXPECT_EQ(WaitForSingleObject(thread.GetStopEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(KORThreadBasicTest, ExitCodeFollowsRunResult) {
    struct Case {
        bool result;
        DWORD exitCode;
    } cases[] = {{true, 1}, {false, 0xFFFFFFFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result ? "Run true" : "Run false");
        KORThreadBasic thread;
        QuickWorker worker(c.result);
        ASSERT_TRUE(thread.Start(&worker));
        EXPECT_EQ(ExitCodeOf(thread), c.exitCode);
        // Stop also accepts a thread that has already ended by itself, and leaves the id at 0.
        thread.Stop(0);
        EXPECT_FALSE(thread.IsRunning());
        EXPECT_EQ(thread.GetThreadId(), 0u);
    }
}

TEST(KORThreadBasicTest, StopSignalsEventAndWorkerEnds) {
    KORThreadBasic thread;
    StoppableWorker worker;
    ASSERT_TRUE(thread.Start(&worker));
    while (!worker.started.load()) Sleep(1);
    const DWORD before = GetTickCount();
    thread.Stop(0);
    // Well below the default 5000 ms, so the worker ended on the signal and not by termination.
    EXPECT_LT(GetTickCount() - before, 2000u);
    EXPECT_FALSE(thread.IsRunning());
    // The event stays set until the next Start.
    EXPECT_EQ(WaitForSingleObject(thread.GetStopEvent(), 0), WAIT_OBJECT_0);
}

TEST(KORThreadBasicTest, RestartResetsStopEventAndNeedsWorkerAgain) {
    KORThreadBasic thread;
    StoppableWorker worker;
    ASSERT_TRUE(thread.Start(&worker));
    thread.Stop(0);
    // Stop forgot the worker: a null worker now has nothing to run.
    EXPECT_FALSE(thread.Start(nullptr));
    ASSERT_TRUE(thread.Start(&worker));
    Sleep(50);
    EXPECT_TRUE(thread.IsRunning());
    // Start has cleared the event that the first Stop left set; otherwise the worker's wait would
    // return at once and the second run would end immediately.
    EXPECT_EQ(WaitForSingleObject(thread.GetStopEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    thread.Stop(0);
    EXPECT_EQ(worker.runs.load(), 2);
}

TEST(KORThreadBasicTest, StartWhileRunningKeepsRunningThread) {
    KORThreadBasic thread;
    StoppableWorker first;
    StoppableWorker second;
    ASSERT_TRUE(thread.Start(&first));
    const DWORD id = thread.GetThreadId();
    // The refused Start must not replace the running thread or its worker: the id stays the same
    // and the second worker never runs.
    EXPECT_FALSE(thread.Start(&second));
    EXPECT_EQ(thread.GetThreadId(), id);
    thread.Stop(0);
    EXPECT_EQ(second.runs.load(), 0);
}

TEST(KORThreadBasicTest, StartWithoutAnyWorkerFails) {
    KORThreadBasic thread;
    EXPECT_FALSE(thread.Start(nullptr));
    EXPECT_FALSE(thread.IsRunning());
}

TEST(KORThreadBasicTest, WorkerIgnoringStopIsTerminatedAfterTimeout) {
    KORThreadBasic thread;
    StubbornWorker worker;
    ASSERT_TRUE(thread.Start(&worker));
    const DWORD id = thread.GetThreadId();
    // Opened before Stop, while the id is still known; the open handle keeps the exit code
    // readable after the thread is gone.
    HANDLE copy = OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, id);
    ASSERT_NE(copy, nullptr);
    const DWORD before = GetTickCount();
    thread.Stop(300);
    const DWORD waited = GetTickCount() - before;
    // The lower bound allows for the clock's coarse steps. The upper one lies below the default
    // 5000 ms, which shows that the given 300 ms was used.
    EXPECT_GE(waited, 250u);
    EXPECT_LT(waited, 3000u);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(WaitForSingleObject(copy, 2000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(copy, &code);
    // The same code as for a Run that returns false, so the exit code alone does not tell
    // termination from a failed run.
    EXPECT_EQ(code, 0xFFFFFFFFu);
    CloseHandle(copy);
}

}  // namespace
