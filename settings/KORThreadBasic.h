#pragma once
// One background thread with a manual-reset stop event. The owner embeds it
// and implements IKORThreadBasicWorker; Stop asks the worker to end through
// the event and terminates it when it has not ended in time. Start, Stop and
// destruction are called by the owner only, never concurrently, never from
// the worker thread; the object has no lock of its own.

#include <windows.h>

#include "platform/ScopedHandle.h"

class KORThreadBasic;

class IKORThreadBasicWorker {
public:
    virtual ~IKORThreadBasicWorker() = default;
    // The thread's body. Must return once stopEvent is signalled: true for a
    // normal end, false for a failure.
    virtual bool Run(KORThreadBasic* thread, HANDLE stopEvent) = 0;
};

class KORThreadBasic {
public:
    static constexpr DWORD kDefaultStopTimeoutMs = 5000;

    KORThreadBasic();
    virtual ~KORThreadBasic();
    KORThreadBasic(const KORThreadBasic&) = delete;
    KORThreadBasic& operator=(const KORThreadBasic&) = delete;

    // Runs the worker on a new thread. A null worker keeps the one set before.
    // False, and nothing changes, when a thread still runs, when there is no
    // worker, when the stop event is missing or when the thread cannot be made.
    virtual bool Start(IKORThreadBasicWorker* worker);
    // Signals the stop event and waits timeoutMs (0: 5000 ms), then terminates
    // the thread on time-out. Forgets the worker. Does nothing when idle.
    virtual void Stop(DWORD timeoutMs);

    bool IsRunning() const { return thread_.is_valid(); }
    DWORD GetThreadId() const { return threadId_; }
    HANDLE GetStopEvent() const { return stopEvent_.get(); }

private:
    static unsigned __stdcall ThreadProc(void* self);

    ScopedHandle stopEvent_;
    ScopedHandle thread_;
    DWORD threadId_ = 0;
    IKORThreadBasicWorker* worker_ = nullptr;
};
