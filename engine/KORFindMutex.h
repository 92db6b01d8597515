#pragma once
// Watches whether a named mutex exists: one probe on request (CheckNow), then
// one every poll interval on its own thread, and tells a listener each time the
// answer changes. A running capture stream shows itself to render managers
// through kKorCaptureMutexName.
//
// A mutex counts only when its owner is an account the audio engine runs
// under (SYSTEM, LocalService) or this process's own account, read with
// READ_CONTROL: any local process could otherwise create the global name. A
// mutex that cannot be opened for that counts as absent.
//
// The owner sets name, interval, listener and state while the thread is
// stopped; once it runs, only the watcher thread probes and touches the
// state. Probes never run on the audio thread.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/IKORFindMutexNotify.h"
#include "settings/KORThreadBasic.h"

// Held by every capture stream of this system that feeds the capture pipe.
constexpr wchar_t kKorCaptureMutexName[] = L"Global\\korvex.captureapo3mutex";

class KORFindMutex : public IKORThreadBasicWorker {
public:
    // Probe results and states.
    static constexpr uint32_t kNone = 0;       // state: nothing probed yet
    static constexpr uint32_t kUnchanged = 1;  // result: same answer as before
    static constexpr uint32_t kExists = 2;
    static constexpr uint32_t kAbsent = 3;

    static constexpr uint32_t kDefaultPollIntervalMs = 300;

    KORFindMutex() = default;
    ~KORFindMutex() override;
    KORFindMutex(const KORFindMutex&) = delete;
    KORFindMutex& operator=(const KORFindMutex&) = delete;

    void SetName(const std::wstring& name) { name_ = name; }
    void SetPollInterval(uint32_t milliseconds) { pollIntervalMs_ = milliseconds; }
    void SetListener(IKORFindMutexNotify* listener) { listener_ = listener; }
    // kNone makes the next probe notify whatever it finds.
    void SetState(uint32_t state) { state_.store(state); }
    uint32_t GetState() const { return state_.load(); }
    KORThreadBasic& Thread() { return thread_; }

    // One probe on the caller's thread: kExists or kAbsent when the answer
    // changed (the listener is told), kUnchanged otherwise.
    uint32_t CheckNow();

    // The watcher thread: probes one interval after the start and every
    // interval after, until the stop event is set (true). A failed wait is
    // traced and ends the thread (false).
    bool Run(KORThreadBasic* thread, HANDLE stopEvent) override;

private:
    uint32_t Probe();
    bool Exists() const;

    std::atomic<uint32_t> state_{kNone};
    std::wstring name_;
    uint32_t pollIntervalMs_ = kDefaultPollIntervalMs;
    IKORFindMutexNotify* listener_ = nullptr;
    KORThreadBasic thread_;
};
