/*
 * Turns calls from the engine into calls on one process of the technology library. Create takes
 * the process from library_ and attaches at most one hook, Init then sets the process, the block
 * adapter and the reusable storage to a format, and ProcessBlock hands each block to the process
 * as a linked list of planar channels. While the process runs it can call back through
 * hookRecord_, which leads over SidechainCallback to Exchange and the attached hook. The control
 * methods share the same process pointer and answer false or an empty list while it is null.
 */
#include "engine/KORAPOProcessWrapper.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/SizedPeriod.h"
#include "settings/DebugTrace.h"

// hookRecord_ keeps the address of this object as the callback's context, so a wrapper must stay
// where it was constructed for as long as a process can use the record.
KORAPOProcessWrapper::KORAPOProcessWrapper()
    : process_(nullptr),
      sendHook_(nullptr),
      receiveHook_(nullptr),
      bypass_(false),
      channels_(0),
      sampleRate_(0),
      hookRecord_{&KORAPOProcessWrapper::SidechainCallback, this} {}

KORAPOProcessWrapper::~KORAPOProcessWrapper() {
    library_.Destroy();
    // The pointer is borrowed from library_, so it is cleared here and not deleted; it dangles as
    // soon as the library has ended the process.
    process_ = nullptr;
}

bool KORAPOProcessWrapper::Create(const std::string& technologyId, const std::string& instanceName,
                                  const std::string& hookName, IKORAPOProcessWrapperHook* hook) {
    KOR_ASSERT_NOT_IN_PERIOD();
    // The old name, process and hooks go before anything can fail, so a failed Create leaves a
    // wrapper without a process, and the calls that need one then return early.
    instanceName_.clear();
    library_.Destroy();
    process_ = nullptr;
    sendHook_ = nullptr;
    receiveHook_ = nullptr;
    channels_ = 0;
    if (!library_.Create(technologyId)) {
        return false;
    }
    if (library_.GetProcess() == nullptr) {
        return false;
    }
    process_ = library_.GetProcess();
    instanceName_ = instanceName;
    // Only the raw pointer is kept, so the hook must outlive this wrapper or the next Create. A
    // hook given with another hook name or technology is dropped and Create still succeeds.
    if (hook != nullptr && hookName == kSidechainHookName) {
        if (technologyId == kReceiveHookTechnology) {
            receiveHook_ = hook;
        } else if (technologyId == kSendHookTechnology) {
            sendHook_ = hook;
        }
    }
    return true;
}

bool KORAPOProcessWrapper::Init(uint32_t channels, uint32_t sampleRate) {
    KOR_ASSERT_NOT_IN_PERIOD();
    channels_ = 0;
    sampleRate_ = 0;
    // The block adapter gets length 0 before anything can fail, so an early return does not leave
    // it set up with the length of an earlier Init.
    InitBlock(0, channels);
    if (process_ == nullptr) {
        return false;
    }
    if (!process_->Init(channels, sampleRate)) {
        return false;
    }
    const uint32_t blockFrames = process_->GetBlockLength();
    // The limit itself is still accepted: 192000 frames pass and 192001 are refused, before any
    // storage is sized from the number.
    if (blockFrames > kMaxBlockFrames) {
        // No real process asks for more than a second at the highest rate;
        // a larger answer would size rings of gigabytes.
        DebugTrace(KOR_TRACE_SITE("KORAPOProcessWrapper::Init"),
                   "KORAPOProcessWrapper::Init Block length %u refused (above %u).\n", blockFrames, kMaxBlockFrames);
        return false;
    }
    if (!InitBlock(blockFrames, channels)) {
        return false;
    }
    ReservePeriod(KorSizedPeriodFrames(sampleRate));
    // Storage for processing: one list node per channel, and a sidechain
    // block of one block or one period, whichever is longer, in both
    // layouts (a hook may read it interleaved).
    try {
        // ProcessBlock resizes this list for every block; up to this channel count the resize
        // stays within the reserved capacity and allocates nothing.
        channelList_.reserve(channels);
        if (!sidechainBlock_.Reserve(std::max(blockFrames, KorSizedPeriodFrames(sampleRate)), 1) ||
            !sidechainBlock_.Init(blockFrames, 1, sampleRate)) {
            return false;
        }
        sidechainBlock_.GetBuffer(true, false);
        sidechainBlock_.ReleaseBuffer();
    } catch (const std::exception&) {
        // Running out of memory becomes a plain false here; channels_ and sampleRate_ are still 0
        // at this point.
        return false;
    }
    // The format is recorded only after every step has succeeded. Exchange later stamps this
    // sample rate on the sidechain block.
    channels_ = channels;
    sampleRate_ = sampleRate;
    return true;
}

void KORAPOProcessWrapper::SetBypass(bool bypass) { bypass_.store(bypass); }

bool KORAPOProcessWrapper::GetBypass() const { return bypass_.load(); }

void KORAPOProcessWrapper::ProcessBlock(IKORAudioData<float>& block) {
    if (process_ == nullptr) {
        return;
    }
    const uint32_t frames = block.GetFrames();
    const uint32_t channels = block.GetChannels();
    // One node per channel even for a block without samples (0 frames): the
    // process sees the channel count it was initialised for.
    float* planar = block.GetBuffer(true, false);
    // The size is settled before any node address is taken, because a vector that grows may move
    // its nodes and leave the next pointers dangling.
    channelList_.resize(channels);
    for (uint32_t i = 0; i < channels; ++i) {
        TechChannelBuffer& node = channelList_[i];
        // Planar channels lie one after another, each as long as the block: with 480 frames,
        // channel 2 starts at sample 960.
        node.samples = planar != nullptr ? planar + static_cast<size_t>(i) * frames : nullptr;
        node.channelType = block.GetChannelType(i);
        node.next = i + 1 < channels ? &channelList_[i + 1] : nullptr;
    }
    TechChannelBuffer* list = channels > 0 ? channelList_.data() : nullptr;
    SidechainHook* hook = (sendHook_ != nullptr || receiveHook_ != nullptr) ? &hookRecord_ : nullptr;
    // The same list serves as input and output, which makes the processing work in place on the
    // block's own samples.
    process_->Process(list, list, frames, hook);
    block.ReleaseBuffer();
}

bool KORAPOProcessWrapper::CopyStateFrom(KORAPOProcessWrapper& other) {
    if (process_ == nullptr || other.process_ == nullptr) {
        return false;
    }
    // Only the presence of both processes is checked here; whether their states fit together is
    // for the process to decide, and its answer is passed on.
    return process_->CopyStateFrom(other.process_);
}

void WINAPI KORAPOProcessWrapper::SidechainCallback(TechChannelBuffer* list, uint32_t frames, void* context) {
    if (list == nullptr || frames == 0 || list->samples == nullptr || context == nullptr) {
        return;
    }
    KORAPOProcessWrapper* wrapper = static_cast<KORAPOProcessWrapper*>(context);
    // The list must end after its first node, because Exchange reads and writes that one node
    // only.
    if ((wrapper->sendHook_ == nullptr && wrapper->receiveHook_ == nullptr) || list->next != nullptr ||
        list->channelType != kSidechainChannelType) {
        return;
    }
    // Called from the library's frames: nothing may unwind through them.
    try {
        wrapper->Exchange(*list, frames);
    } catch (...) {}
}

void KORAPOProcessWrapper::Exchange(TechChannelBuffer& node, uint32_t frames) {
    KORAudioDataFloat& block = sidechainBlock_;
    // Init drops the samples of the previous exchange, so a receive hook that writes nothing
    // yields silence and not old audio. It also resets the channel type, which is why the type is
    // set after it.
    block.Init(frames, 1, sampleRate_);
    block.SetChannelType(0, node.channelType);
    if (sendHook_ != nullptr) {
        float* samples = block.GetBuffer(true, false);
        if (samples != nullptr) {
            std::memcpy(samples, node.samples, frames * sizeof(float));
        }
        block.ReleaseBuffer();
        sendHook_->OnWrapperHook(this, &block);
    }
    if (receiveHook_ != nullptr) {
        receiveHook_->OnWrapperHook(this, &block);
        // A hook that shortened or emptied the block leaves silence behind.
        uint32_t received = 0;
        if (block.GetChannels() > 0) {
            const float* samples = block.GetBuffer(false, false);
            if (samples != nullptr) {
                // The smaller count protects both buffers. For 480 requested frames, a hook that
                // leaves 300 gives 300 copied samples and 180 zeros, and one that leaves 600 gives
                // 480 copied samples.
                received = std::min(frames, block.GetFrames());
                std::memcpy(node.samples, samples, received * sizeof(float));
            }
            block.ReleaseBuffer();
        }
        std::fill(node.samples + received, node.samples + frames, 0.0f);
    }
}

bool KORAPOProcessWrapper::IsOwnGroup(const KORUTSValue& value) const {
    const std::string group = value.GetGroupName();
    // A value without a group matches whatever the instance is called, so a caller can address a
    // control by its short name alone.
    return group.empty() || group == instanceName_;
}

bool KORAPOProcessWrapper::GetValue(KORUTSValue& value) {
    if (process_ == nullptr || !IsOwnGroup(value)) {
        return false;
    }
    const std::string control = value.GetShortName();
    int32_t number = 0;
    // The integer query comes first, so a control that answers both ways is reported as a number.
    // If neither query answers, the value is left untouched.
    if (process_->GetInt(control.c_str(), &number)) {
        value.value = static_cast<long>(number);
        return true;
    }
    const char* text = nullptr;
    // A text answer without a text is no answer.
    if (process_->GetText(control.c_str(), &text) && text != nullptr) {
        value.SetValueText(text);
        return true;
    }
    return false;
}

bool KORAPOProcessWrapper::SetValue(const KORUTSValue& value) {
    if (process_ == nullptr || !IsOwnGroup(value)) {
        return false;
    }
    const std::string control = value.GetShortName();
    const int number = value.GetValueInt();
    if (number == -1) {
        const std::string text = value.GetValueText();
        // The text lives in a local string, so the pointer is good only during this call and the
        // process must copy what it wants to keep.
        return process_->SetText(control.c_str(), text.c_str());
    }
    return process_->SetInt(control.c_str(), number);
}

int KORAPOProcessWrapper::GetControls(std::vector<KORUTSControlInfo>& controls) {
    if (process_ == nullptr) {
        controls.clear();
        return 0;
    }
    TechControlInfo* records = nullptr;
    const int32_t count = process_->GetControls(&records);
    if (count < 1) {
        controls.clear();
        // A count of 0 or below is returned as it came, so a caller can meet a negative result and
        // must not use it as a size.
        return count;
    }
    if (records == nullptr) {
        // A count without records is a failure, not a list.
        controls.clear();
        return 0;
    }
    // Old entries may survive the resize, but the loop assigns every index from 0 to count - 1.
    controls.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        controls[static_cast<size_t>(i)].AssignFromTechDescriptor(records[i]);
    }
    return count;
}
