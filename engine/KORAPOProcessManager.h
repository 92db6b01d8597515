#pragma once
// The audio engine of one APO object: binds to an endpoint, loads its
// configuration and settings, builds three processing chains and rotates them
// through four roles (spare, pending, current, retired) so that a chain built
// on the worker thread fades in on the audio thread without the audio thread
// ever waiting.
//
// Threads:
// - set-up (SetEndpoint, SetEndpointInfo, Initialize, SetMeterMode,
//   destruction): the APO's configuration thread, while no period runs;
// - Process and what it calls: the audio thread, once per period; after the
//   first period at a steady format it allocates nothing and never waits (a
//   zero time-out poll of the fade-pending event, a try of the chain lock);
// - Run: the worker thread, which builds the spare chain and hands it over;
// - the notifications (OnEndpointNotify, OnModeChanged, OnSettingChanged,
//   OnMutexFound): watcher threads; they store a flag and signal the work
//   event, nothing else.
//
// Units: frames per channel at the stream's rate; latencies are ChainLatency
// (10 ns units).

#include <windows.h>

#include <mmdeviceapi.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/ChainLatency.h"
#include "engine/IKORAPOProcessChainPipeHook.h"
#include "engine/IKORFindMutexNotify.h"
#include "engine/KORAPOProcessChain.h"
#include "engine/KORAPOSharedMeter.h"
#include "engine/KORAudioDataFloat.h"
#include "engine/KORFindMutex.h"
#include "engine/KORNamedPipeMarshall.h"
#include "engine/KORXFadeFunction.h"
#include "engine/TimeDelta.h"
#include "platform/KorAtlBase.h"
#include "platform/KorRealtime.h"
#include "platform/ScopedHandle.h"
#include "settings/KORAPOConfigurationFile.h"
#include "settings/KORAPOEndpointInfo.h"
#include "settings/IKORAPOEndpointNotify.h"
#include "settings/IKORAPOModeSelectorNotify.h"
#include "settings/IKORAPOPublicSettingsNotify.h"
#include "settings/KORAPOEndpointTools.h"
#include "settings/KORAPOGlobalSettings.h"
#include "settings/KORAPOModeSelector.h"
#include "settings/KORAPOPublicSettings.h"
#include "settings/KORThreadBasic.h"

class KORAPOProcessManager : public IKORAPOEndpointNotify,
                             public IKORAPOModeSelectorNotify,
                             public IKORAPOPublicSettingsNotify,
                             public IKORFindMutexNotify,
                             public IKORThreadBasicWorker,
                             public IKORAPOProcessChainPipeHook {
public:
    // Swap states.
    static constexpr int32_t kSwapFadePending = 0;
    static constexpr int32_t kSwapIdle = 1;
    static constexpr int32_t kSwapUnset = 2;

    static constexpr uint32_t kStaleGapMs = 300;
    static constexpr uint32_t kDebounceMs = 100;
    static constexpr uint32_t kTunedPollMs = 200;

    // The counter source of the period timer: the performance counter unless
    // a test gives another.
    explicit KORAPOProcessManager(TimeDelta::CounterRead counter = &QueryPerformanceCounter,
                                  TimeDelta::CounterRead frequency = &QueryPerformanceFrequency);
    ~KORAPOProcessManager() override;
    KORAPOProcessManager(const KORAPOProcessManager&) = delete;
    KORAPOProcessManager& operator=(const KORAPOProcessManager&) = delete;

    // kEndpointSysFxChanged: the endpoint's disable-system-effects property
    // changed; other codes do nothing.
    void OnEndpointNotify(EndpointEventCode code) override;
    // Binds to the endpoint, render or capture, whose GUID the effects store
    // holds. False when the GUID cannot be read or the configuration does not
    // load; an endpoint not found leaves the manager unbound and is no error.
    virtual bool SetEndpoint(const CComPtr<IMMDevice>& device, const CComPtr<IPropertyStore>& fxStore,
                             uint32_t apoLocation);
    virtual bool SetEndpointInfo(const KORAPOEndpointInfo& info, uint32_t apoLocation);
    // 0 follows "VELQ3-Process Enable", 1 disables, anything else enables.
    virtual void SetEnableOverride(uint32_t value);
    virtual void SetMute(bool mute);
    virtual ChainLatency GetLatency() KOR_RT_SAFE;
    // Prepares for a stream format; always true.
    virtual bool Initialize(uint32_t inputChannels, uint32_t outputChannels, uint32_t sampleRate, uint32_t apoLocation);
    // One period. input holds *inputFrames interleaved frames; output has
    // room for *outputFrames; on return *outputFrames holds the frames
    // written, at most that room.
    virtual void Process(const float* input, uint32_t* inputFrames, float* output, uint32_t* outputFrames) KOR_RT_SAFE;
    virtual void ResetChains();
    // Phase 0 (worker): the spare becomes pending. Phase 1 (audio thread):
    // the pending chain becomes current; it never waits for the lock and
    // answers false when the lock is taken. True when the swap state now
    // equals the phase.
    virtual bool SwapChains(uint32_t phase) KOR_RT_SAFE;
    virtual int32_t GetSwapState();
    // 0 none, 1 input meter, 2 output meter, 3 both.
    virtual void SetMeterMode(uint32_t mode);
    virtual void BuildChain(KORAPOProcessChain* chain);

    void OnModeChanged() override;
    void OnSettingChanged(KORAPOPublicSettings* settings, const KORUTSValue& value) override;
    void OnMutexFound(KORFindMutex* finder, bool found) override;
    bool Run(KORThreadBasic* thread, HANDLE stopEvent) override;
    void OnPipeHook(bool isRender, IKORAudioData<float>* block) KOR_RT_SAFE override;

    // Per-channel peaks of the block into peaks, raised, never lowered.
    void MeterPeaks(IKORAudioData<float>& block, std::vector<float>& peaks) KOR_RT_SAFE;
    // Runs latency + 30 ms of silence through the chains after a gap.
    void FlushWithSilence() KOR_RT_SAFE;
    // Once per process: the technology library's path and the init count.
    void WriteRegistryMetrics();

private:
    bool FadePending() const KOR_RT_SAFE;
    // The roles filled for the swap state name the three chains once each.
    // Under the chain lock.
    bool RolesHold() const KOR_RT_SAFE;
    // SwapChains' work, with the chain lock held.
    bool SwapLocked(uint32_t phase) KOR_RT_SAFE;
    bool IsRender() const { return endpointInfo_.isRender; }
    void StopThreads();

    uint32_t inputChannels_ = 0;
    uint32_t outputChannels_ = 0;
    uint32_t sampleRate_ = 0;
    CComPtr<IMMDevice> endpointDevice_;
    CComPtr<IPropertyStore> fxStore_;
    KORAPOEndpointTools endpointTools_;
    KORAPOEndpointInfo endpointInfo_;
    KORAPOConfigurationFile configuration_;
    KORAPOGlobalSettings globalSettings_;
    KORAPOModeSelector modeSelector_;
    uint32_t apoLocation_ = 0;
    KORAPOProcessChain chains_[3];
    KORAPOProcessChain* spare_ = nullptr;
    KORAPOProcessChain* pending_ = nullptr;
    KORAPOProcessChain* current_ = nullptr;
    KORAPOProcessChain* retired_ = nullptr;
    CRITICAL_SECTION chainLock_;
    ScopedHandle fadePendingEvent_;
    ScopedHandle noFadeEvent_;
    int32_t swapState_ = kSwapUnset;
    TimeDelta periodTimer_;
    bool flushGuard_ = false;
    KORNamedPipeMarshall marshaller_;
    bool pipeWanted_ = false;
    bool autoMic_ = false;
    std::atomic<uint32_t> captureMutexFound_{0};
    KORFindMutex mutexWatcher_;
    KORAudioDataFloat sidechainCopy_;
    bool pendingPass_ = false;
    ChainLatency latency_ = 0;
    KORXFadeFunction crossfade_;
    bool swapOwed_ = false;
    uint32_t meterMode_ = 0;
    KORAPOSharedMeter inputMeter_;
    KORAPOSharedMeter outputMeter_;
    ScopedHandle captureMutex_;
    bool mute_ = false;
    std::atomic<uint32_t> enableOverride_{0};
    std::atomic<uint32_t> processDisabled_{0};
    std::atomic<uint32_t> sysFxDisabled_{0};
    ScopedHandle workEvent_;
    KORThreadBasic worker_;

    // Period storage, sized at set-up and reused.
    KORAudioDataFloat input_;         // A: the period's input
    KORAudioDataFloat output_;        // B: the chains' output
    KORAudioDataFloat pendingInput_;  // D: the input kept for the pending chain
    KORAudioDataFloat currentOut_;    // E: the current chain's output during a fade
    std::vector<float> inputPeaks_;
    std::vector<float> outputPeaks_;
    std::vector<float> flushBuffer_;
};
