/*
 * Turns a chain key into a list of audio processes, feeds them their settings and runs blocks
 * through them. ConstructChain builds the processes and initialises the resample chain,
 * ApplySettings merges the value sources and pushes what changed, and UpdateLatency then sets the
 * padding delay. Process uses the result on the audio thread, while those three assert that no
 * period is running. processes_ owns the processes and resampleChain_ holds plain pointers to them
 * and to delay_, so the two lists must change together.
 */
#include "engine/KORAPOProcessChain.h"

#include "engine/KORAPOProcessWrapper.h"
#include "engine/KORAudioProcessDownmix.h"
#include "engine/KORChannelBox.h"
#include "engine/SizedPeriod.h"
#include "settings/DebugTrace.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kDownmixTechnology = "Downmix";
constexpr const char* kUpmixTechnology = "Upmix";
constexpr const char* kSidechainPipeTechnology = "Sidechain Pipe";

constexpr uint32_t kRenderRates[] = {32000, 44100, 48000};
constexpr uint32_t kCaptureRate = 16000;

// The downmix mode for an entry's technology id and the chain's input layout;
// 0 when the entry is not a fold or does not fit the layout.
uint32_t FoldMode(const std::string& technologyId, SpeakerMask inputMask) {
    // A 7.1 input takes the same fold mode as 5.1. A stereo input under the upmix id, or a mono
    // input under the downmix id, gives 0, and BuildProcesses then leaves the entry out.
    if (technologyId == kDownmixTechnology) {
        if (inputMask == kSpeakerMaskStereo) return KORAudioProcessDownmix::kModeFoldStereoToMono;
        if (inputMask == kSpeakerMask5_1 || inputMask == kSpeakerMask7_1) {
            return KORAudioProcessDownmix::kModeFold51ToStereo;
        }
    } else if (technologyId == kUpmixTechnology && inputMask == kSpeakerMaskMono) {
        return KORAudioProcessDownmix::kModeSpreadMonoToStereo;
    }
    return 0;
}

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

}  // namespace

KORAPOProcessChain::KORAPOProcessChain()
    : pipeHook_(nullptr),
      constructed_(false),
      bypass_(false),
      tunedSettingsOpen_(false),
      channels_(0),
      internalRate_(0),
      rate_(0),
      targetLatency_(0),
      latencyFrames_(0),
      leadFrames_(0),
      streamInputChannels_(0),
      streamOutputChannels_(0),
      streamRate_(0) {
    processes_.reserve(10);
}

KORAPOProcessChain::~KORAPOProcessChain() { Clear(); }

// Relies on Process having stored the hook of the current call in pipeHook_ before it runs the
// resample chain. Without a hook the block is left as it is.
void KORAPOProcessChain::OnWrapperHook(KORAPOProcessWrapper* /*sender*/, IKORAudioData<float>* block) {
    if (pipeHook_ != nullptr) {
        pipeHook_->OnPipeHook(settingsEndpoint_.isRender, block);
    }
}

uint32_t KORAPOProcessChain::NearestRate(uint32_t rate) {
    if (!settingsEndpoint_.isRender) {
        // A result of 0 means that no conversion is needed: for capture, 48000 gives 16000 and
        // 16000 gives 0.
        return rate == kCaptureRate ? 0 : kCaptureRate;
    }
    uint32_t best = kRenderRates[0];
    uint32_t bestDistance = UINT32_MAX;
    for (uint32_t candidate : kRenderRates) {
        if (candidate == rate) return 0;
        const uint32_t distance = candidate > rate ? candidate - rate : rate - candidate;
        // The strict comparison keeps the lower rate on a tie. For 96000 the distances are 64000,
        // 51900 and 48000, so 48000 wins.
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

void KORAPOProcessChain::SetStreamFormat(uint32_t inputChannels, uint32_t outputChannels, uint32_t sampleRate) {
    KOR_ASSERT_NOT_IN_PERIOD();
    streamInputChannels_ = inputChannels;
    streamOutputChannels_ = outputChannels;
    streamRate_ = sampleRate;
}

uint32_t KORAPOProcessChain::ProcessingRate() const {
    // The bypass path does not resample, so its delay counts frames at the endpoint's rate, or at
    // the stream's while no endpoint rate is set. Otherwise an internal rate of 0 means that the
    // processes run at the endpoint's rate.
    if (Bypassing()) return rate_ != 0 ? rate_ : streamRate_;
    return internalRate_ != 0 ? internalRate_ : rate_;
}

ChainLatency KORAPOProcessChain::GetLatency() const {
    const ChainLatency lead = Bypassing() ? 0 : ChainLatencyFromFrames(leadFrames_, rate_);
    return ChainLatencyFromFrames(latencyFrames_, ProcessingRate()) + lead;
}

void KORAPOProcessChain::UpdateLatency() {
    KOR_ASSERT_NOT_IN_PERIOD();
    const uint32_t rate = ProcessingRate();
    leadFrames_ = 0;
    // The scratch block carries a period at the endpoint's rate on the
    // processing channels when the stream's channels differ from them: sized
    // here for a sized period, so that the chain's first periods reuse it.
    (void)scratch_.Reserve(KorSizedPeriodFrames(std::max(streamRate_, rate_)), channels_);
    if (Bypassing()) {
        // The bypass path delays the output block itself: one line for every
        // channel it can have, whether or not a construction reached the
        // resample chain's Init.
        latencyFrames_ = static_cast<uint32_t>(ChainLatencyToFrames(targetLatency_, rate));
        const uint32_t lines = std::max({streamInputChannels_, streamOutputChannels_, channels_});
        delay_.Init(lines, rate);
        delay_.SetDelay(latencyFrames_);
        return;
    }
    // The delay is itself part of the resample chain, so old padding is removed before the chain's
    // latency is read.
    delay_.SetDelay(0);
    // The resample chain's FIFO lead is frames at the endpoint's rate, the
    // processes' latencies are frames at the rate they run at: the delay pads
    // the processes to what the target leaves after the lead.
    const uint32_t processes = resampleChain_.KORAudioProcessChain<float>::GetLatency();
    leadFrames_ = resampleChain_.GetLatency() - processes;
    const ChainLatency lead = ChainLatencyFromFrames(leadFrames_, rate_);
    const ChainLatency budget = targetLatency_ > lead ? targetLatency_ - lead : 0;
    latencyFrames_ = static_cast<uint32_t>(ChainLatencyToFrames(budget, rate));
    // With everything at 48000 and a target of 3000000, a lead of 480 frames is 1000000 units and
    // leaves a budget of 2000000, or 960 frames. Processes that take 400 get a delay of 560, and
    // GetLatency adds up to 3000000 again.
    if (latencyFrames_ > processes) {
        delay_.SetDelay(latencyFrames_ - processes);
    } else {
        // Longer than the target: the chain keeps its own latency.
        latencyFrames_ = processes;
    }
}

bool KORAPOProcessChain::BuildProcesses(const ChainEntry& entry, const ChainKey& key) {
    for (const ProcessEntry& process : entry.processes) {
        const bool isFold = process.techId == kDownmixTechnology || process.techId == kUpmixTechnology;
        if (isFold) {
            const uint32_t mode = FoldMode(process.techId, key.inputMask);
            if (mode == 0) continue;
            auto fold = std::make_unique<KORAudioProcessDownmix>();
            fold->SetMode(mode);
            ChainProcess built;
            // The raw pointer is taken before the move empties fold; it stays good because only
            // ownership moves, not the object.
            built.controller = fold.get();
            built.process = std::move(fold);
            resampleChain_.Add(built.process.get());
            processes_.push_back(std::move(built));
            continue;
        }
        if (process.techId == kSidechainPipeTechnology && !key.endpoint.isRender) {
            continue;
        }
        auto wrapper = std::make_unique<KORAPOProcessWrapper>();
        // Only a process whose hook name matches kSidechainHookName reports its sidechain blocks
        // to this chain; the others get a null hook.
        IKORAPOProcessWrapperHook* hook = process.hook == KORAPOProcessWrapper::kSidechainHookName ? this : nullptr;
        if (!wrapper->Create(process.techId, process.instanceId, process.hook, hook)) {
            return false;
        }
        ChainProcess built;
        built.controller = wrapper.get();
        built.wrapper = wrapper.get();
        built.process = std::move(wrapper);
        resampleChain_.Add(built.process.get());
        processes_.push_back(std::move(built));
    }
    return true;
}

bool KORAPOProcessChain::ConstructChain(const ChainKey& key) {
    KOR_ASSERT_NOT_IN_PERIOD();
    if (!key.IsValid()) {
        constructed_ = false;
        return false;
    }
    if (key_.IsValid() && key_ == key) {
        // Same key: re-initialise every process and push every value again.
        constructed_ = resampleChain_.Init(channels_, rate_);
        // Forgetting what was pushed makes CollectChangedValues return the full list, so the
        // re-initialised processes get every value and not just a difference.
        pushedValues_.clear();
        ApplySettings();
        return true;
    }

    Clear();
    // The chain runs on the wider of the two layouts: mono in and 5.1 out gives 6 channels, and
    // Process adapts blocks that have another count.
    channels_ = std::max(SpeakerMaskChannels(key.inputMask), SpeakerMaskChannels(key.outputMask));
    rate_ = key.sampleRate;
    internalRate_ = 0;
    ChainEntry entry;
    if (!key.mode.GetChainDefinition().FindChain(key.inputMask, key.outputMask, entry, key.endpoint.isRender)) {
        return false;
    }
    resampleChain_.Add(&delay_);
    if (!BuildProcesses(entry, key) || channels_ == 0 || rate_ == 0) {
        Clear();
        return false;
    }
    // Must be stored before NearestRate runs, which picks the render or capture rates from
    // settingsEndpoint_.
    settingsEndpoint_ = key.endpoint;
    settingsMode_ = key.mode;
    chainValues_ = entry.values;
    internalRate_ = NearestRate(rate_);
    resampleChain_.SetInternalRate(internalRate_);
    constructed_ = resampleChain_.Init(channels_, rate_);
    if (!constructed_) {
        Clear();
        return false;
    }
    // Clear closed the tuned settings but left the loaded mode key and GUID alone, so
    // ApplySettings may see no change of source and not reopen them. Opening them here covers that
    // case.
    tunedSettingsOpen_ = tunedSettings_.Open(settingsEndpoint_, settingsMode_, true);
    ApplySettings();
    // Stored only after success: a failed build leaves key_ invalid, and the same key is then
    // built afresh next time.
    key_ = key;
    const float seconds = static_cast<float>(GetLatency()) / 100000000.0f;
    DebugTrace(TraceSite{"KORAPOProcessChain", 323, "KORAPOProcessChain::ConstructChain"},
               "KORAPOProcessChain::ConstructChain : 0x%p SUCCESS - latency = %f\n", static_cast<void*>(this),
               static_cast<double>(seconds));
    return true;
}

void KORAPOProcessChain::Clear() {
    KOR_ASSERT_NOT_IN_PERIOD();
    // The chain's plain pointers go first, since the next line destroys the processes they refer
    // to.
    resampleChain_.RemoveAll();
    processes_.clear();
    processes_.reserve(10);
    tunedSettings_.Close();
    tunedSettingsOpen_ = false;
    chainValues_.clear();
    pushedValues_.clear();
    tunedValues_.clear();
    channels_ = 0;
    internalRate_ = 0;
    rate_ = 0;
    constructed_ = false;
    // These values make key_ invalid, so ConstructChain cannot take the same-key path on an
    // emptied chain.
    key_.inputMask = kSpeakerMaskAny;
    key_.outputMask = kSpeakerMaskAny;
    key_.sampleRate = 0;
}

void KORAPOProcessChain::TransferState(KORAPOProcessChain* from) {
    if (from == nullptr) return;
    for (ChainProcess& mine : processes_) {
        // Entries without a wrapper, such as folds, are skipped. Each remaining one searches the
        // other chain in order and stops at the first process whose state CopyStateFrom accepts.
        if (mine.wrapper == nullptr || !mine.wrapper->HasProcess()) continue;
        for (ChainProcess& theirs : from->processes_) {
            if (theirs.wrapper == nullptr || !theirs.wrapper->HasProcess()) continue;
            if (mine.wrapper->CopyStateFrom(*theirs.wrapper)) break;
        }
    }
}

void KORAPOProcessChain::Process(IKORAudioData<float>* input, IKORAudioData<float>* output,
                                 IKORAPOProcessChainPipeHook* hook) {
    pipeHook_ = hook;
    if (Bypassing()) {
        ProcessBypassed(input, output, hook);
        return;
    }
    if (input->GetChannels() == channels_ && output->GetChannels() == channels_) {
        if (input != output) output->CopyFrom(*input);
        resampleChain_.Process(*output);
        return;
    }

    // An output with no channels yet is treated as having the chain's count. With channels_ at 6
    // and a stereo output, the scratch block does the work and its result is brought to 2 channels
    // at the end.
    const uint32_t outputChannels = output->GetChannels() != 0 ? output->GetChannels() : channels_;
    // The output can serve as the work block only when it is not also the input, because Init
    // drops samples that still have to be read.
    IKORAudioData<float>* work =
        (input != output && outputChannels == channels_) ? output : static_cast<IKORAudioData<float>*>(&scratch_);
    work->Init(input->GetFrames(), channels_, output->GetSampleRate());
    {
        const float* in = input->GetBuffer(false, true);
        float* out = work->GetBuffer(true, true);
        KORChannelBox<float>(in, input->GetChannels(), input->GetFrames()).CopyTo(out, channels_, 0);
        input->ReleaseBuffer();
        work->ReleaseBuffer();
    }
    resampleChain_.Process(*work);
    if (outputChannels != channels_) {
        const float* in = work->GetBuffer(false, true);
        float* out = output->GetBuffer(true, true);
        if (out != nullptr) {
            const uint32_t frames = std::min(work->GetFrames(), output->GetFrames());
            KORChannelBox<float>(in, channels_, work->GetFrames()).CopyTo(out, outputChannels, frames);
        }
        work->ReleaseBuffer();
        output->ReleaseBuffer();
    }
}

void KORAPOProcessChain::ProcessBypassed(IKORAudioData<float>* input, IKORAudioData<float>* output,
                                         IKORAPOProcessChainPipeHook* hook) {
    if (input != output) {
        const uint32_t frames = input->GetFrames();
        const uint32_t inputChannels = input->GetChannels();
        const uint32_t outputChannels = output->GetChannels();
        output->Init(frames, outputChannels, output->GetSampleRate());
        const float* in = input->GetBuffer(false, true);
        float* out = output->GetBuffer(true, true);
        if (in != nullptr && out != nullptr) {
            if ((inputChannels == 6 || inputChannels == 8) && outputChannels == 2) {
                KORAudioProcessDownmix::Fold51ToStereoCopy(in, out, frames, inputChannels, outputChannels);
            } else if (inputChannels == 2 && outputChannels == 1) {
                KORAudioProcessDownmix::FoldStereoToMonoCopy(in, out, frames, inputChannels, outputChannels);
            } else if (inputChannels == 1 && outputChannels == 2) {
                KORAudioProcessDownmix::SpreadMonoToStereoCopy(in, out, frames, inputChannels, outputChannels);
            } else {
                KORChannelBox<float>(in, inputChannels, frames).CopyTo(out, outputChannels, output->GetFrames());
            }
        }
        input->ReleaseBuffer();
        output->ReleaseBuffer();
    }
    delay_.Process(*output);
    // The hook gets the block after the delay, so what is sent has the same timing as the output.
    // Render chains send nothing here.
    if (hook != nullptr && !settingsEndpoint_.isRender) {
        hook->OnPipeHook(false, output);
    }
}

bool KORAPOProcessChain::SettingsSourceChanged() {
    const OperatingModeKey& modeKey = settingsMode_.GetModeKey();
    return loadedModeKey_.GetMode() != modeKey.GetMode() ||
           loadedModeKey_.GetSpeakerType() != modeKey.GetSpeakerType() ||
           !SameGuid(loadedEndpoint_.guid, settingsEndpoint_.endpointGuid.guid);
}

int32_t KORAPOProcessChain::ApplySettings() {
    KOR_ASSERT_NOT_IN_PERIOD();
    if (!constructed_) return kSettingsNotConstructed;
    if (SettingsSourceChanged()) {
        (void)publicSettings_.Open(settingsEndpoint_, settingsMode_, nullptr);
        tunedSettingsOpen_ = tunedSettings_.Open(settingsEndpoint_, settingsMode_, true);
        loadedModeKey_ = settingsMode_.GetModeKey();
        loadedEndpoint_ = settingsEndpoint_.endpointGuid;
    }

    KORUTSValueList values = settingsMode_.GetAllValues();
    int tuningMode = 0;
    if (tunedSettingsOpen_) {
        tuningMode = tunedSettings_.GetTuningMode();
        (void)tunedSettings_.ReadControls(tunedValues_, true);
    }
    KORUTSValueList publicValues;
    (void)publicSettings_.Read(publicValues);
    // Suppose the mode gives a value as 1, the tuned settings 2 and the public settings 3. Tuning
    // modes 0 and 1 end with 3 and mode 2 ends with 2, because the later merge wins; any other
    // mode keeps 1. A chain entry value of 5 then replaces the result in all cases.
    switch (tuningMode) {
    case 0:
        values.Merge(publicValues, ValueListMergeMode::UpdateExisting);
        break;
    case 1:
        values.Merge(tunedValues_, ValueListMergeMode::UpdateExisting);
        values.Merge(publicValues, ValueListMergeMode::UpdateExisting);
        break;
    case 2:
        values.Merge(publicValues, ValueListMergeMode::UpdateExisting);
        values.Merge(tunedValues_, ValueListMergeMode::UpdateExisting);
        break;
    default:
        // Only the mode's and the chain entry's values.
        break;
    }
    // The chain entry's own values override every other source.
    values.Merge(chainValues_, ValueListMergeMode::UpdateExisting);
    values.Merge(chainValues_, ValueListMergeMode::AddMissing);

    const int32_t result = SetValues(values) ? kSettingsPushed : kSettingsUnchanged;
    // Runs after the push, so that the padding is computed from the latencies the processes report
    // with their new values; it runs even when nothing was pushed.
    UpdateLatency();
    return result;
}

void KORAPOProcessChain::CollectChangedValues(const KORUTSValueList& values, KORUTSValueList& delta) const {
    delta.clear();
    if (pushedValues_.empty()) {
        delta = values;
        return;
    }
    // If A=1 and B=2 were pushed and the new list holds A=1 and B=3, only B enters the delta. A
    // value that is missing from the new list is not reported.
    for (const auto& entry : values) {
        const KORUTSValue* pushed = pushedValues_.Find(entry.first);
        if (pushed == nullptr || !(*pushed == entry.second)) delta.SetValue(entry.second);
    }
}

void KORAPOProcessChain::PushValues(const KORUTSValueList& delta) {
    for (ChainProcess& process : processes_) {
        if (process.controller == nullptr) continue;
        for (const auto& entry : delta) {
            (void)process.controller->SetValue(entry.second);
        }
    }
}

bool KORAPOProcessChain::SetValues(const KORUTSValueList& values) {
    KOR_ASSERT_NOT_IN_PERIOD();
    KORUTSValueList delta;
    CollectChangedValues(values, delta);
    if (delta.empty()) return false;
    PushValues(delta);
    // The full list is kept, not the delta, so unchanged values still have something to be
    // compared with next time.
    pushedValues_ = values;
    return true;
}

bool KORAPOProcessChain::TuningChanged() {
    KOR_ASSERT_NOT_IN_PERIOD();
    if (!tunedSettingsOpen_) return false;
    KORUTSValueList latest;
    (void)tunedSettings_.ReadControls(latest, true);
    // tunedValues_ is the baseline and is also refilled by ApplySettings. Nothing is pushed to the
    // processes here; that takes a call of ApplySettings.
    const bool changed = tunedValues_.AssignIfChanged(latest);
    if (changed) {
        DebugTrace(TraceSite{"KORAPOProcessChain", 712, "KORAPOProcessChain::TuningChanged"},
                   "KORAPOProcessChain::TuningChanged(0x%p)\n", static_cast<void*>(this));
    }
    return changed;
}
