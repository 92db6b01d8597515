/*
 * Runs each audio period through a current chain and replaces that chain by crossfading into a
 * newly built one when settings change. Notifications store flags and signal the worker, which
 * rebuilds the spare chain and publishes it as pending; the audio thread then runs both chains on
 * the same input, mixes them and completes the swap. Two events mirror the swap state, so the
 * worker starts a rebuild only while no fade is pending. The endpoint must be set before
 * Initialize, which stops the threads, sizes the buffers, builds the chains and starts the worker
 * last.
 */
#include "engine/KORAPOProcessManager.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "engine/KORAPOLatencyCalculator.h"
#include "engine/KORTechLibraryPath.h"
#include "engine/SizedPeriod.h"
#include "platform/ScopedCriticalSection.h"
#include "platform/ScopedPropVariant.h"
#include "settings/CreateFxPropertiesKeys.h"
#include "settings/DebugTrace.h"
#include "settings/GuidText.h"
#include "settings/KORAPOPublicSettingsReader.h"
#include "settings/SpeakerMask.h"

namespace {

constexpr char kProcessEnable[] = "VELQ3-Process Enable";
constexpr char kSidechainPipe[] = "Sidechain Pipe";
constexpr ChainLatency kFlushExtra = 3000000;  // 30 ms past the latency

// Whole processes share one flag: the library path is written once.
std::atomic<bool> g_metricsWritten{false};

}  // namespace

KORAPOProcessManager::KORAPOProcessManager(TimeDelta::CounterRead counter, TimeDelta::CounterRead frequency)
    : periodTimer_(counter, frequency) {
    // Manual-reset, because Process polls it every period with a zero wait: an auto-reset event
    // would be cleared by the first poll and the fade would stop after one period.
    fadePendingEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    noFadeEvent_.reset(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    // Auto-reset: one wake of the worker consumes the request, and several requests before that
    // wake merge into one rebuild.
    workEvent_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    CreateFxPropertiesKeys(nullptr);
    InitializeCriticalSection(&chainLock_);
}

KORAPOProcessManager::~KORAPOProcessManager() {
    // Everything that could signal an event or call back stops first; the
    // events and the lock go last.
    globalSettings_.SetNotify(nullptr);
    modeSelector_.SetNotify(nullptr);
    endpointTools_.RemoveListener(this);
    endpointTools_.Stop();
    StopThreads();
    DeleteCriticalSection(&chainLock_);
}

// Callers use this before they replace what the worker reads. Afterwards the marshaller counts as
// not running, so OnPipeHook sends nothing and gives render chains silence until Initialize starts
// the pipe again.
void KORAPOProcessManager::StopThreads() {
    worker_.Stop(KORThreadBasic::kDefaultStopTimeoutMs);
    mutexWatcher_.Thread().Stop(KORThreadBasic::kDefaultStopTimeoutMs);
    mutexWatcher_.SetListener(nullptr);
    mutexWatcher_.SetState(KORFindMutex::kNone);
    marshaller_.Pipe().StopThread();
    marshaller_.SetRunning(false);
}

// ---- per period --------------------------------------------------------------

ChainLatency KORAPOProcessManager::GetLatency() KOR_RT_SAFE { return latency_; }

bool KORAPOProcessManager::FadePending() const KOR_RT_SAFE {
    return WaitForSingleObject(fadePendingEvent_.get(), 0) == WAIT_OBJECT_0;
}

void KORAPOProcessManager::Process(const float* input, uint32_t* inputFrames, float* output,
                                   uint32_t* outputFrames) KOR_RT_SAFE {
    // The output is cleared before the input is read, so the two may share memory only when the
    // input is silence, as in the flush.
    const uint32_t room = *outputFrames;
    const uint32_t frames = *inputFrames;
    std::memset(output, 0, static_cast<size_t>(room) * outputChannels_ * sizeof(float));
    if (!current_) {
        // Not initialised: no format to write in.
        *outputFrames = 0;
        return;
    }

    // The flush runs a nested period through the same blocks, so it comes
    // before they are filled; it still runs before the current chain sees
    // this period's input.
    if (!flushGuard_) {
        // After a long gap the chains still hold audio from before it, which is pushed out with
        // silence before new input is heard. The guard keeps the nested Process from flushing
        // again.
        const uint32_t staleMs = periodTimer_.ElapsedMs(0);
        if (staleMs > kStaleGapMs) {
            DebugTrace(KOR_TRACE_SITE("KORAPOProcessManager::Process"),
                       "KORAPOProcessManager::Process - process was stale for %d ms\n", staleMs);
            periodTimer_.Stamp();
            KorSetupInPeriodScope scope("KORAPOProcessManager::Process stale gap");
            // The pending chain may have been built before the gap, so it is built again with the
            // settings of now; the worker leaves it alone while the fade is pending.
            if (FadePending() && pending_) BuildChain(pending_);
            FlushWithSilence();
        }
    }

    input_.Assign(input, frames, inputChannels_, true, sampleRate_);
    output_.Init(frames, outputChannels_, sampleRate_);
    output_.SetDefaultChannelTypes();
    if (meterMode_ & 1) {
        std::fill(inputPeaks_.begin(), inputPeaks_.end(), 0.0f);
        MeterPeaks(input_, inputPeaks_);
        inputMeter_.Update(inputPeaks_, false);
    }
    // Kept before current_ runs, so the pending chain gets the period as it arrived even if the
    // first chain changes its input.
    pendingInput_ = input_;

    current_->Process(&input_, &output_, this);

    if (FadePending() && pending_) {
        // While a swap is owed the fade is already complete, and restarting it would fade into the
        // same chain again. Only the swap below is repeated.
        if (!swapOwed_) {
            if (crossfade_.IsComplete()) crossfade_.Start(sampleRate_, GetLatency());
            // Position 0 marks the first period of a fade. A later transfer would replace state
            // from which the pending chain has already produced output.
            if (crossfade_.GetPosition() == 0) pending_->TransferState(current_);
        }
        currentOut_ = output_;
        output_.Init(frames, outputChannels_, sampleRate_);
        output_.SetDefaultChannelTypes();
        if (IsRender()) {
            // The flag makes OnPipeHook hand out the copy of the sidechain block that the current
            // chain received. A capture chain gets no hook instead, so the period goes to the pipe
            // once, not twice.
            pendingPass_ = true;
            pending_->Process(&pendingInput_, &output_, this);
            pendingPass_ = false;
        } else {
            pending_->Process(&pendingInput_, &output_, nullptr);
        }
        crossfade_.Apply(currentOut_, output_);
        // Hold plus fade of 0 (rate 0) is complete at once.
        if (crossfade_.IsComplete()) swapOwed_ = !SwapChains(1);
    }

    if (meterMode_ & 2) {
        std::fill(outputPeaks_.begin(), outputPeaks_.end(), 0.0f);
        MeterPeaks(output_, outputPeaks_);
        outputMeter_.Update(outputPeaks_, false);
    }

    const uint32_t written = std::min(output_.GetFrames(), room);
    const size_t samples = static_cast<size_t>(written) * outputChannels_;
    // With another channel count the interleaved samples would not line up, so the output keeps
    // the silence written at the start.
    if (output_.GetChannels() == outputChannels_) {
        const float* result = output_.GetBuffer(false, true);
        if (result) std::memcpy(output, result, samples * sizeof(float));
        output_.ReleaseBuffer();
    }
    *outputFrames = written;
    // Muting comes after the chains, the fade and the meters have run, so all of them stay up to
    // date while muted.
    if (mute_) std::memset(output, 0, samples * sizeof(float));

    periodTimer_.Stamp();
}

// Raises each channel's peak to the largest absolute sample, so callers clear the peaks first:
// samples -0.5 and 0.25 then give 0.5. The resize may allocate, but runs only when the channel
// count differs from the prepared one.
void KORAPOProcessManager::MeterPeaks(IKORAudioData<float>& block, std::vector<float>& peaks) KOR_RT_SAFE {
    const uint32_t channels = block.GetChannels();
    const uint32_t frames = block.GetFrames();
    if (peaks.size() != channels) peaks.resize(channels, 0.0f);
    const float* planar = block.GetBuffer(false, false);
    if (planar) {
        for (uint32_t c = 0; c < channels; ++c) {
            const float* channel = planar + static_cast<size_t>(c) * frames;
            float peak = peaks[c];
            for (uint32_t f = 0; f < frames; ++f) peak = std::max(peak, std::fabs(channel[f]));
            peaks[c] = peak;
        }
    }
    block.ReleaseBuffer();
}

void KORAPOProcessManager::FlushWithSilence() KOR_RT_SAFE {
    if (flushGuard_) return;
    flushGuard_ = true;
    // Latency counts in 10 ns units, so 100000 of them are 1 ms. A latency of 1050000 gives
    // 4050000 / 100000 = 40.5, cut to 40 ms, and at 44100 Hz 44100 * 40 / 1000 = 1764 frames.
    const uint64_t ms = static_cast<uint64_t>(static_cast<double>(GetLatency() + kFlushExtra) / 100000.0);
    uint32_t frames = static_cast<uint32_t>(static_cast<uint64_t>(sampleRate_) * ms / 1000);
    const size_t channels = std::max(inputChannels_, outputChannels_);
    // The buffer serves as input and output, so the wider side sets the limit; no channels means
    // no frames.
    frames = static_cast<uint32_t>(std::min<size_t>(frames, channels ? flushBuffer_.size() / channels : 0));
    std::fill(flushBuffer_.begin(), flushBuffer_.end(), 0.0f);
    uint32_t inFrames = frames;
    uint32_t outFrames = frames;
    Process(flushBuffer_.data(), &inFrames, flushBuffer_.data(), &outFrames);
    flushGuard_ = false;
}

// ---- chain roles -------------------------------------------------------------

void KORAPOProcessManager::ResetChains() {
    KOR_ASSERT_NOT_IN_PERIOD();
    {
        ScopedCriticalSection lock(chainLock_);
        swapState_ = kSwapIdle;
        for (KORAPOProcessChain& chain : chains_) chain.Clear();
        current_ = &chains_[0];
        spare_ = &chains_[1];
        retired_ = &chains_[2];
        pending_ = nullptr;
        swapOwed_ = false;
        SetEvent(noFadeEvent_.get());
        ResetEvent(fadePendingEvent_.get());
        // Requests from before this point are covered by the builds below, which read the flags
        // afresh; a later one stays set for the worker.
        ResetEvent(workEvent_.get());
        assert(RolesHold());
    }
    BuildChain(current_);
    BuildChain(spare_);
    crossfade_.Start(sampleRate_, GetLatency());
}

// Phase 0, on the worker, offers the spare chain; phase 1, on the audio thread, makes the pending
// chain current. A missed lock returns false, and Process tries again in the next period.
bool KORAPOProcessManager::SwapChains(uint32_t phase) KOR_RT_SAFE {
    if (phase == 1) {
        // The audio thread never waits: the worker holds the lock only in
        // phase 0, which cannot run while a fade is pending.
        ScopedTryCriticalSection lock(chainLock_);
        return lock.Owned() && SwapLocked(phase);
    }
    ScopedCriticalSection lock(chainLock_);
    return SwapLocked(phase);
}

// A phase that does not fit the state changes nothing. With chains A, B and C as current, spare
// and retired, phase 0 gives A current, B pending, C spare; phase 1 then gives B current, C spare,
// A retired, and the next phase 0 offers C and frees A for building.
bool KORAPOProcessManager::SwapLocked(uint32_t phase) KOR_RT_SAFE {
    if (phase == 0 && swapState_ == kSwapIdle) {
        pending_ = spare_;
        spare_ = retired_;
        retired_ = nullptr;
        swapState_ = kSwapFadePending;
        ResetEvent(noFadeEvent_.get());
        // Signalled after pending_ is set, because Process looks at this event without the lock
        // and then uses the chain.
        SetEvent(fadePendingEvent_.get());
    } else if (phase == 1 && swapState_ == kSwapFadePending) {
        retired_ = current_;
        current_ = pending_;
        pending_ = nullptr;
        swapState_ = kSwapIdle;
        ResetEvent(fadePendingEvent_.get());
        SetEvent(noFadeEvent_.get());
    }
    assert(RolesHold());
    // Compares the state's number with the phase, so renumbering the swap states changes what
    // callers see, and with it swapOwed_.
    return swapState_ == static_cast<int32_t>(phase);
}

// Three distinct chains fill three of the four roles; the empty one is pending_ when idle and
// retired_ during a fade. In the unset state all four are null.
bool KORAPOProcessManager::RolesHold() const KOR_RT_SAFE {
    if (swapState_ == kSwapUnset) return !spare_ && !pending_ && !current_ && !retired_;
    const KORAPOProcessChain* const third = swapState_ == kSwapIdle ? retired_ : pending_;
    const KORAPOProcessChain* const empty = swapState_ == kSwapIdle ? pending_ : retired_;
    return !empty && current_ && spare_ && third && current_ != spare_ && current_ != third && spare_ != third;
}

int32_t KORAPOProcessManager::GetSwapState() {
    ScopedCriticalSection lock(chainLock_);
    return swapState_;
}

void KORAPOProcessManager::OnPipeHook(bool isRender, IKORAudioData<float>* block) KOR_RT_SAFE {
    if (!block) return;
    if (!isRender) {
        // A send leaves the block as it is: on a capture chain's bypass path
        // it is the chain's own output.
        if (marshaller_.IsRunning()) marshaller_.Send(*block);
    } else if (!marshaller_.IsRunning()) {
        block->Zero();
    } else if (pendingPass_) {
        if (sidechainCopy_.GetFrames() == block->GetFrames() &&
            sidechainCopy_.GetSampleRate() == block->GetSampleRate()) {
            block->CopyFrom(sidechainCopy_);
        } else {
            block->Zero();
        }
    } else {
        marshaller_.Receive(*block);
        // Kept for the pending chain, which runs later in the same period and needs the same
        // sidechain; a second receive could give it different audio.
        sidechainCopy_.CopyFrom(*block);
    }
}

// ---- building ----------------------------------------------------------------

void KORAPOProcessManager::BuildChain(KORAPOProcessChain* chain) {
    KOR_ASSERT_NOT_IN_PERIOD();
    OperatingModeKey key;
    if (!modeSelector_.Read(key)) key = configuration_.GetDefaultModeKey();

    // Target and format first, so that a chain without a mode, or one that
    // cannot be constructed, still delays by the target.
    chain->SetTargetLatency(latency_);
    chain->SetStreamFormat(inputChannels_, outputChannels_, sampleRate_);

    KORAPOOperatingMode mode;
    bool found = false;
    // The first try uses the selected mode, the second the default one. Both go by speaker type
    // while autoMic_ is set and the capture mutex was found.
    for (int attempt = 0; attempt < 2 && !found; ++attempt) {
        found = autoMic_ && captureMutexFound_.load() ? configuration_.FindModeBySpeakerType(key, mode)
                                                      : configuration_.FindMode(key, mode);
        if (!found) key = configuration_.GetDefaultModeKey();
    }
    if (!found) {
        chain->SetBypass(true);
        chain->UpdateLatency();
        return;
    }

    ChainKey chainKey;
    chainKey.endpoint = endpointInfo_;
    chainKey.mode = mode;
    chainKey.inputMask = SpeakerMaskOfChannels(inputChannels_);
    chainKey.outputMask = SpeakerMaskOfChannels(outputChannels_);
    chainKey.sampleRate = sampleRate_;
    (void)chain->ConstructChain(chainKey);

    // An override of 0 leaves the decision to the stored setting, 1 disables and any other value
    // enables: with an override of 2 the chain can run although processDisabled_ is 1. The system
    // effects switch is tested separately, so no override gets past it.
    const uint32_t override = enableOverride_.load();
    const bool disabled = override != 0 ? override == 1 : processDisabled_.load() != 0;
    const bool sysFx = sysFxDisabled_.load() != 0;
    // IsConstructed decides here, because ConstructChain also returns true for an unchanged key
    // whose re-initialisation failed.
    chain->SetBypass(!(chain->IsConstructed() && !disabled && !sysFx));
    chain->UpdateLatency();
}

// ---- worker and notifications ------------------------------------------------

bool KORAPOProcessManager::Run(KORThreadBasic*, HANDLE stopEvent) {
    // S_FALSE also counts as an initialisation that needs its CoUninitialize, while a failed call
    // must not be balanced.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const bool uninitialize = com == S_OK || com == S_FALSE;
    bool result = true;
    try {
        TimeDelta rebuildTimer;
        KORAPOPublicSettingsReader reader;
        reader.Open(endpointInfo_, spare_->GetSettingsMode(), workEvent_.get());
        bool tuned = spare_->HasTunedSettings();
        DWORD pollMs = tuned ? kTunedPollMs : INFINITE;

        // The stop event comes first in both lists: when several handles are signalled the wait
        // reports the lowest index, so stopping wins over work.
        const HANDLE untilNoFade[] = {stopEvent, noFadeEvent_.get()};
        const HANDLE untilWork[] = {stopEvent, workEvent_.get()};
        auto failed = [&](DWORD wait) {
            DebugTrace(KOR_TRACE_SITE("KORAPOProcessManager::Run"), "wait failed (%lu, error %lu), worker ends\n", wait,
                       GetLastError());
            result = false;
        };

        // Phase 0 needs the idle state and a retired chain to become the next spare, so a pending
        // fade must end first.
        DWORD wait = WaitForMultipleObjects(2, untilNoFade, FALSE, INFINITE);
        while (wait == WAIT_OBJECT_0 + 1) {
            wait = WaitForMultipleObjects(2, untilWork, FALSE, pollMs);
            if (wait == WAIT_OBJECT_0) break;
            if (wait == WAIT_FAILED) {
                failed(wait);
                break;
            }
            // A timeout is no error: it gives the tuned values their check, and the loop goes
            // round when nothing differs.
            const bool rebuild = wait == WAIT_OBJECT_0 + 1 || (tuned && spare_->TuningChanged());
            if (rebuild) {
                const uint32_t elapsed = rebuildTimer.ElapsedMs(kDebounceMs);
                // Waits out the rest of the debounce time on the stop event, so that a stop
                // request cuts it short.
                if (elapsed < kDebounceMs && WaitForSingleObject(stopEvent, kDebounceMs - elapsed) != WAIT_TIMEOUT) {
                    wait = WAIT_OBJECT_0;
                    break;
                }
                // Cleared after the debounce and before the build: changes made during the wait
                // are covered by this build, while one made during the build sets the event again
                // and gets its own.
                ResetEvent(workEvent_.get());
                BuildChain(spare_);
                reader.Open(endpointInfo_, spare_->GetSettingsMode(), workEvent_.get());
                SwapChains(0);
                // spare_ is now the former retired chain. The audio thread runs only current_ and
                // pending_, so it can be built during the fade without the lock.
                BuildChain(spare_);
                tuned = spare_->HasTunedSettings();
                if (tuned) pollMs = kTunedPollMs;
                rebuildTimer.Stamp();
            }
            wait = WaitForMultipleObjects(2, untilNoFade, FALSE, INFINITE);
        }
        if (wait == WAIT_FAILED) failed(wait);
        reader.Close();
    } catch (...) {
        DebugTrace(KOR_TRACE_SITE("KORAPOProcessManager::Run"), "exception, worker ends\n");
        result = false;
    }
    // Outside the try, so it is reached after an exception too, and after the reader has gone with
    // its scope.
    if (uninitialize) CoUninitialize();
    return result;
}

void KORAPOProcessManager::OnModeChanged() { SetEvent(workEvent_.get()); }

void KORAPOProcessManager::OnSettingChanged(KORAPOPublicSettings*, const KORUTSValue& value) {
    // Other controls are ignored here. The flag is inverted, so a value of 0 stores 1, and it is
    // stored before the event is set so that the woken worker reads the new state.
    if (value.name != kProcessEnable) return;
    processDisabled_.store(value.GetValueInt() == 0 ? 1 : 0);
    SetEvent(workEvent_.get());
}

void KORAPOProcessManager::OnMutexFound(KORFindMutex*, bool found) {
    captureMutexFound_.store(found ? 1 : 0);
    SetEvent(workEvent_.get());
}

void KORAPOProcessManager::OnEndpointNotify(EndpointEventCode code) {
    if (!fxStore_ || code != kEndpointSysFxChanged) return;
    const HRESULT com = CoInitialize(nullptr);
    // A value that cannot be read or has another type counts as 0, which leaves the effects
    // enabled.
    uint32_t disabled = 0;
    {
        ScopedPropVariant value;
        if (SUCCEEDED(fxStore_->GetValue(PKEY_AudioEndpoint_Disable_SysFx, value.Receive()))) {
            const PROPVARIANT& v = value.get();
            disabled = ((v.vt == VT_UI4 || v.vt == VT_I4) && v.ulVal == 1) ? 1 : 0;
        }
    }
    sysFxDisabled_.store(disabled);
    SetEvent(workEvent_.get());
    if (com == S_OK || com == S_FALSE) CoUninitialize();
}

// ---- set-up ------------------------------------------------------------------

bool KORAPOProcessManager::SetEndpoint(const CComPtr<IMMDevice>&, const CComPtr<IPropertyStore>& fxStore,
                                       uint32_t apoLocation) {
    KOR_ASSERT_NOT_IN_PERIOD();
    // The worker, the watcher and the pipe read what is replaced here.
    StopThreads();
    globalSettings_.SetNotify(nullptr);
    // No endpoint notification arrives once RemoveListener has returned, so
    // the store is never read after its release below.
    endpointTools_.RemoveListener(this);
    endpointDevice_.Release();
    fxStore_.Release();

    if (!fxStore) return false;
    GuidText guid;
    {
        ScopedPropVariant value;
        if (FAILED(fxStore->GetValue(PKEY_AudioEndpoint_GUID, value.Receive())) || value.get().vt != VT_LPWSTR ||
            !guid.Parse(value.get().pwszVal)) {
            return false;
        }
    }

    std::vector<KORAPOEndpointInfo> endpoints;
    endpointTools_.GetEndpoints(endpoints);
    for (const KORAPOEndpointInfo& endpoint : endpoints) {
        if (!IsEqualGUID(endpoint.endpointGuid.guid, guid.guid)) continue;
        if (!SetEndpointInfo(endpoint, apoLocation)) return false;
        // Set after SetEndpointInfo, which releases fxStore_ itself, and before the listener is
        // added, since OnEndpointNotify ignores events without a store.
        fxStore_ = fxStore;
        endpointTools_.AddListener(this);
        break;
    }
    return true;
}

bool KORAPOProcessManager::SetEndpointInfo(const KORAPOEndpointInfo& info, uint32_t apoLocation) {
    KOR_ASSERT_NOT_IN_PERIOD();
    modeSelector_.SetNotify(nullptr);
    endpointTools_.RemoveListener(this);
    endpointDevice_.Release();
    fxStore_.Release();
    // Cleared before the configuration is loaded, so a failed load does not leave the earlier
    // endpoint's choices for Initialize to act on.
    pipeWanted_ = false;
    autoMic_ = false;

    if (configuration_.Load(info.configFilePath, 0, apoLocation) != kConfigLoaded) return false;
    endpointInfo_ = info;
    apoLocation_ = apoLocation;
    if (modeSelector_.Open(endpointInfo_, configuration_.GetDefaultModeKey())) modeSelector_.SetNotify(this);
    if (globalSettings_.Open(endpointInfo_)) {
        KORUTSValueList controls;
        globalSettings_.ReadControls(controls, true);
        if (const KORUTSValue* enable = controls.Find(kProcessEnable)) {
            processDisabled_.store(enable->GetValueInt() == 0 ? 1 : 0);
        }
        globalSettings_.SetNotify(this);
    }
    endpointDevice_ = info.device;

    bool renderUser = false;
    bool captureUser = false;
    for (const auto& mode : configuration_.GetModes()) {
        autoMic_ = autoMic_ || mode->IsAutoMic();
        for (const ChainEntry& chain : mode->GetChainDefinition()) {
            for (const ProcessEntry& process : chain.processes) {
                if (process.hook != kSidechainPipe && process.techId != kSidechainPipe) continue;
                (chain.isRender ? renderUser : captureUser) = true;
            }
        }
    }
    // Render chains receive what capture chains send, so the pipe is wanted only when both
    // directions use the sidechain somewhere in the modes.
    pipeWanted_ = renderUser && captureUser;

    if (IsRender()) {
        if (const KORUTSValue* metering = configuration_.GetProperties().Find("VELQ3-Metering Mode")) {
            const std::string text = metering->GetValueText();
            // The modes are bits, 1 for input and 2 for output, so 3 meters both; any other text
            // turns metering off.
            SetMeterMode(text == "VELQ3-Input" ? 1 : text == "VELQ3-Output" ? 2 : text == "VELQ3-Both" ? 3 : 0);
        }
    } else {
        SetMeterMode(0);
    }
    return true;
}

// Read by the next BuildChain; setting it does not wake the worker by itself.
void KORAPOProcessManager::SetEnableOverride(uint32_t value) { enableOverride_.store(value); }

void KORAPOProcessManager::SetMute(bool mute) { mute_ = mute; }

void KORAPOProcessManager::SetMeterMode(uint32_t mode) {
    KOR_ASSERT_NOT_IN_PERIOD();
    outputMeter_.Close();
    inputMeter_.Close();
    meterMode_ = mode;
    if (mode == 1 || mode == 3) inputMeter_.OpenCreate(endpointInfo_, 0);
    if (mode == 2 || mode == 3) outputMeter_.OpenCreate(endpointInfo_, 1);
}

bool KORAPOProcessManager::Initialize(uint32_t inputChannels, uint32_t outputChannels, uint32_t sampleRate, uint32_t) {
    KOR_ASSERT_NOT_IN_PERIOD();
    StopThreads();
    captureMutex_.reset();
    inputChannels_ = inputChannels;
    outputChannels_ = outputChannels;
    sampleRate_ = sampleRate;
    pendingPass_ = false;

    if (pipeWanted_) {
        if (IsRender()) {
            marshaller_.OpenReader();
        } else {
            if (!captureMutex_) captureMutex_.reset(CreateMutexW(nullptr, FALSE, kKorCaptureMutexName));
            marshaller_.Pipe().Init(this, KORNamedPipeMarshall::kPipeRate, KORNamedPipeAudio::kRoleClientWriter);
        }
        if (!marshaller_.IsRunning()) marshaller_.SetRunning(marshaller_.Pipe().StartThread());
        if (autoMic_) {
            mutexWatcher_.SetName(kKorCaptureMutexName);
            mutexWatcher_.SetPollInterval(KORFindMutex::kDefaultPollIntervalMs);
            mutexWatcher_.SetState(KORFindMutex::kNone);
            mutexWatcher_.SetListener(this);
            mutexWatcher_.CheckNow();
            mutexWatcher_.Thread().Start(&mutexWatcher_);
        }
    }

    KORAPOLatencyCalculator calculator;
    calculator.Calculate(endpointInfo_, configuration_.GetModes(), &configuration_, sampleRate_,
                         static_cast<int32_t>(apoLocation_));
    // Must be known before ResetChains, because BuildChain gives it to each chain as the target.
    latency_ = calculator.GetLatency();

    // Period storage for the steady state: blocks of a 10 ms period and more,
    // and the flush of latency plus 30 ms.
    const uint32_t channels = std::max(inputChannels_, outputChannels_);
    // Has to match the formula in FlushWithSilence, or the limit there would cut the flush short.
    // A latency of 2000000 at 48000 Hz gives 50 ms, 2400 frames, and with two channels 4800
    // samples.
    const uint64_t flushFrames = static_cast<uint64_t>(sampleRate_) *
                                 static_cast<uint64_t>(static_cast<double>(latency_ + kFlushExtra) / 100000.0) / 1000;
    flushBuffer_.assign(static_cast<size_t>(flushFrames) * channels, 0.0f);
    inputPeaks_.assign(inputChannels_, 0.0f);
    outputPeaks_.assign(outputChannels_, 0.0f);
    // The period's blocks A, B, D and E, the sidechain copy included, for a
    // sized period: E is first filled in a fade, which must not allocate
    // either. The chains size their own storage where they are built.
    const uint32_t periodFrames = KorSizedPeriodFrames(sampleRate_);
    input_.Reserve(periodFrames, inputChannels_);
    output_.Reserve(periodFrames, channels);
    pendingInput_.Reserve(periodFrames, inputChannels_);
    currentOut_.Reserve(periodFrames, channels);
    sidechainCopy_.Reserve(periodFrames, 1);

    WriteRegistryMetrics();
    ResetChains();
    // Started after ResetChains, because Run uses spare_ at once and needs its role and settings
    // mode in place.
    worker_.Start(this);
    return true;
}

void KORAPOProcessManager::WriteRegistryMetrics() {
    // Once the path is stored, counting stops for this process too; until then each Initialize
    // that can open the key tries again and counts.
    if (g_metricsWritten.load()) return;
    ScopedRegKey key;
    const std::wstring path = endpointInfo_.settingsKeyPath;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY,
                      key.Receive()) != ERROR_SUCCESS) {
        return;
    }
    std::wstring library;
    if (GetTechLibraryPath(library)) {
        // The size of a REG_SZ value is in bytes and includes the terminating null: 10 characters
        // take 22 bytes.
        const DWORD bytes = static_cast<DWORD>((library.size() + 1) * sizeof(wchar_t));
        if (RegSetValueExW(key.get(), L"KorApoTechDllPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(library.c_str()),
                           bytes) == ERROR_SUCCESS) {
            g_metricsWritten.store(true);
        }
    }
    DWORD count = 0;
    DWORD type = 0;
    DWORD size = sizeof(count);
    // A missing value, or one of another type or size, restarts the count at 0, so 1 is written.
    if (RegQueryValueExW(key.get(), L"KorApoInitCount", nullptr, &type, reinterpret_cast<BYTE*>(&count), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(count)) {
        count = 0;
    }
    ++count;
    if (RegSetValueExW(key.get(), L"KorApoInitCount", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count),
                       sizeof(count)) == ERROR_SUCCESS) {
        DebugTraceW(KOR_TRACE_SITE("KORAPOProcessManager::WriteRegistryMetrics"), L"OK: dwCount=%d\n", count);
    } else {
        DebugTraceW(KOR_TRACE_SITE("KORAPOProcessManager::WriteRegistryMetrics"),
                    L"ERROR: regKey.SetDWORDValue(%s) failed, dwCount=%d\n", L"KorApoInitCount", count);
    }
}
