#pragma once
// The change watcher of a render APO's effects list: a thread that signals
// the engine's event whenever the system's registry key "Software\Korvant\APO"
// (under HKLM, whole subtree) changes or another party signals
// "Global\DSPZAVControlChangeEvent". It waits without time-out and is joined
// without one: it never blocks anywhere but in that wait. Started and stopped
// by GetEffectsList under the object lock and by FinalRelease; the events it
// is handed belong to the APO object and outlive the thread.

#include "platform/ScopedHandle.h"

class ControlChangeWatcher {
public:
    ControlChangeWatcher() = default;
    ~ControlChangeWatcher() { Stop(); }
    ControlChangeWatcher(const ControlChangeWatcher&) = delete;
    ControlChangeWatcher& operator=(const ControlChangeWatcher&) = delete;

    // Resets stopEvent (manual-reset) and starts the thread, which signals
    // clientEvent (may be null) on every change. False when the thread
    // cannot be started (GetLastError tells why); a running watcher is
    // stopped first.
    bool Start(HANDLE stopEvent, HANDLE clientEvent);
    // Signals the stop event and joins the thread; nothing when none runs.
    void Stop();
    // The thread, or null: for a test to see it end.
    HANDLE Thread() const { return thread_.get(); }

    // The thread's body: returns when the stop event is signalled, a wait
    // fails, or the key cannot be opened or watched.
    static void WatchControlChanges(HANDLE stopEvent, HANDLE clientEvent);

private:
    static DWORD WINAPI ThreadProc(void* self);

    HANDLE stopEvent_ = nullptr;
    HANDLE clientEvent_ = nullptr;
    ScopedHandle thread_;
};
