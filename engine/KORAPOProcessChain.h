#pragma once
// One chain of processes, built for one ChainKey from the operating mode's
// chain entry for the key's layouts and direction. The processes run inside a
// resample chain at an internal rate (NearestRate), behind a compensating
// delay that pads the chain to the owner's target latency, so every chain of
// one owner has the same latency and two of them can be crossfaded
// sample-aligned. A bypassed or unconstructed chain only adapts channels
// (folds 5.1 and 7.1 to stereo, stereo to mono, mono to stereo, else keeps
// the channels both sides have) and delays by the target at the endpoint's
// rate.
//
// Threads: one thread at a time, no lock. The owner builds a chain
// (SetStreamFormat, SetTargetLatency, ConstructChain, SetBypass,
// UpdateLatency, ApplySettings, TuningChanged) where the audio thread does
// not run it, and runs Process once per period on the audio thread (and
// TransferState in the period a crossfade starts).
// Allocation: construction, UpdateLatency and settings allocate (and may
// throw std::bad_alloc from the standard containers: the owner catches it in
// its thread procedure and runs the chain bypassed); Process, ProcessBypassed,
// OnWrapperHook and TransferState allocate nothing after the first period at
// a steady format (the scratch block and the delay lines are members).
// Units: frame counts are frames of the rate named with them; latencies are
// ChainLatency (10 ns units).

#include "engine/ChainKey.h"
#include "engine/ChainLatency.h"
#include "engine/IKORAPOProcessChainPipeHook.h"
#include "engine/IKORAPOProcessWrapperHook.h"
#include "engine/KORAudioDataFloat.h"
#include "engine/KORAudioProcessDelay.h"
#include "engine/KORAudioProcessResampleChain.h"
#include "settings/GuidText.h"
#include "settings/IKORUTSController.h"
#include "settings/KORAPOEndpointInfo.h"
#include "settings/KORAPOOperatingMode.h"
#include "settings/KORAPOPublicSettingsReader.h"
#include "settings/KORAPOTunedSettings.h"
#include "settings/KORUTSValueList.h"
#include "settings/OperatingModeKey.h"

#include <cstdint>
#include <memory>
#include <vector>

class KORAPOProcessWrapper;

class KORAPOProcessChain : public IKORAPOProcessWrapperHook {
public:
    // ApplySettings results.
    static constexpr int32_t kSettingsUnchanged = 0;
    static constexpr int32_t kSettingsPushed = 1;
    static constexpr int32_t kSettingsNotConstructed = 2;

    KORAPOProcessChain();
    // Clear, then the members.
    ~KORAPOProcessChain() override;
    KORAPOProcessChain(const KORAPOProcessChain&) = delete;
    KORAPOProcessChain& operator=(const KORAPOProcessChain&) = delete;

    // A wrapper's sidechain block, during Process: handed to the pipe hook of
    // the current Process call (receive for a render chain, send for a
    // capture chain); nothing without a hook.
    void OnWrapperHook(KORAPOProcessWrapper* sender, IKORAudioData<float>* block) KOR_RT_SAFE override;
    // Merges the mode's values, the public settings, the tuned values and the
    // chain entry's values by the tuning mode, pushes what changed and
    // updates the latency: kSettingsPushed, kSettingsUnchanged, or
    // kSettingsNotConstructed (nothing done).
    virtual int32_t ApplySettings();
    // The internal rate for an endpoint rate: the nearest of 32000, 44100 and
    // 48000 Hz for render (the lower on a tie), 16000 Hz for capture; 0 when
    // the rate is one of them (no conversion).
    virtual uint32_t NearestRate(uint32_t rate);
    // Pushes to every process the values that changed since the last push;
    // true when anything was pushed.
    virtual bool SetValues(const KORUTSValueList& values);
    // Sets the delay from the target latency: bypassed (or unconstructed) at
    // the endpoint's rate on every channel the bypassed output can have,
    // otherwise padding the processes' latency at the processing rate to what
    // the target leaves after the resample chain's FIFO lead (frames at the
    // endpoint's rate). Allocates; never in a period.
    virtual void UpdateLatency();

    // The stream the owner runs the chain on. The bypass path delays at this
    // rate and on these channels when no construction has succeeded. Kept
    // across Clear and failed constructions.
    void SetStreamFormat(uint32_t inputChannels, uint32_t outputChannels, uint32_t sampleRate);
    // Builds the chain for the key, or re-initialises it and pushes every
    // value again when the key equals the stored one (then true even when
    // the re-initialisation failed: IsConstructed tells). False for an
    // invalid key (nothing changes) and for a failed build (chain cleared).
    bool ConstructChain(const ChainKey& key);
    // Deletes the processes and forgets the key. Keeps the delay, the bypass
    // flag, the target latency and latency frames, the settings endpoint and
    // mode, the settings loaded and the stream format.
    void Clear();
    // Offers each technology process the running state of the first process
    // of `from` with the same technology that takes it. The owner calls it on
    // the audio thread, in the period a crossfade starts: no allocation of
    // its own.
    void TransferState(KORAPOProcessChain* from) KOR_RT_SAFE;
    // One period. Input and output may be the same block; the output holds
    // the input's frame count (or is the input). On return it holds the
    // processed period in the output's channel count.
    void Process(IKORAudioData<float>* input, IKORAudioData<float>* output,
                 IKORAPOProcessChainPipeHook* hook) KOR_RT_SAFE;
    // Channel adaptation and delay only; a capture chain then sends the
    // output to the hook.
    void ProcessBypassed(IKORAudioData<float>* input, IKORAudioData<float>* output,
                         IKORAPOProcessChainPipeHook* hook) KOR_RT_SAFE;
    // Whether the tuned values in shared memory differ from those last read;
    // takes them over when they do. False without tuned settings.
    bool TuningChanged();

    void SetTargetLatency(ChainLatency latency) { targetLatency_ = latency; }
    ChainLatency GetTargetLatency() const { return targetLatency_; }
    // Selects the bypass path; UpdateLatency follows.
    void SetBypass(bool bypass) { bypass_ = bypass; }
    bool GetBypass() const { return bypass_; }
    bool IsConstructed() const { return constructed_; }
    bool HasTunedSettings() const { return tunedSettingsOpen_; }
    const KORAPOOperatingMode& GetSettingsMode() const { return settingsMode_; }
    const ChainKey& GetKey() const { return key_; }
    // The chain's processing channel count, 0 when cleared.
    uint32_t GetChannels() const { return channels_; }
    uint32_t GetInternalRate() const { return internalRate_; }
    // The delay and the processes, in frames of ProcessingRate; a converting
    // chain adds its FIFO lead at the endpoint's rate (GetLatency counts it).
    uint32_t GetLatencyFrames() const { return latencyFrames_; }
    // The rate the latency frames count at: the endpoint's when bypassed or
    // unconstructed, else the internal rate or, without one, the endpoint's.
    uint32_t ProcessingRate() const;
    // The whole latency: latency frames and, when converting, the FIFO lead;
    // 0 when the rate is 0.
    ChainLatency GetLatency() const;

protected:
    // The values of `values` that the pushed values lack or hold otherwise
    // (all of them after a refresh), in name order.
    void CollectChangedValues(const KORUTSValueList& values, KORUTSValueList& delta) const;
    // Every value of delta to every process with controls; refusals ignored.
    void PushValues(const KORUTSValueList& delta);

private:
    struct ChainProcess {
        std::unique_ptr<IKORAudioProcess<float>> process;
        IKORUTSController* controller = nullptr;  // the same object
        KORAPOProcessWrapper* wrapper = nullptr;  // the same object, technology processes only
    };

    // The bypass path is taken (and UpdateLatency pads for it).
    bool Bypassing() const { return bypass_ || !constructed_; }
    // Builds the entry's processes behind the delay; false when a technology
    // process cannot be created.
    bool BuildProcesses(const ChainEntry& entry, const ChainKey& key);
    // The settings endpoint or mode differ from those loaded last.
    bool SettingsSourceChanged();

    IKORAPOProcessChainPipeHook* pipeHook_;
    KORAudioProcessResampleChain resampleChain_;
    bool constructed_;
    ChainKey key_;
    KORAPOEndpointInfo settingsEndpoint_;
    KORAPOOperatingMode settingsMode_;
    KORUTSValueList chainValues_;
    bool bypass_;
    GuidText loadedEndpoint_;
    OperatingModeKey loadedModeKey_;
    bool tunedSettingsOpen_;
    KORAPOPublicSettingsReader publicSettings_;
    KORAPOTunedSettings tunedSettings_;
    KORUTSValueList pushedValues_;
    KORUTSValueList tunedValues_;
    uint32_t channels_;
    uint32_t internalRate_;
    uint32_t rate_;
    KORAudioDataFloat scratch_;
    std::vector<ChainProcess> processes_;
    KORAudioProcessDelay delay_;
    ChainLatency targetLatency_;
    uint32_t latencyFrames_;
    uint32_t leadFrames_;  // the resample chain's FIFO lead, frames at the endpoint's rate
    uint32_t streamInputChannels_;
    uint32_t streamOutputChannels_;
    uint32_t streamRate_;
};
