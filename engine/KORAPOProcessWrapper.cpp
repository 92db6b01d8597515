#include "engine/KORAPOProcessWrapper.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "settings/DebugTrace.h"

KORAPOProcessWrapper::KORAPOProcessWrapper()
    : m_process(nullptr),
      m_sendHook(nullptr),
      m_receiveHook(nullptr),
      m_bypass(0),
      m_channels(0),
      m_sampleRate(0),
      m_hookRecord{&KORAPOProcessWrapper::SidechainCallback, this} {}

KORAPOProcessWrapper::~KORAPOProcessWrapper() {
    m_library.Destroy();
    m_process = nullptr;
}

bool KORAPOProcessWrapper::Create(const std::string& technologyId, const std::string& instanceName,
                                  const std::string& hookName, IKORAPOProcessWrapperHook* hook) {
    KOR_ASSERT_NOT_IN_PERIOD();
    m_instanceName.clear();
    m_library.Destroy();
    m_process = nullptr;
    m_sendHook = nullptr;
    m_receiveHook = nullptr;
    m_channels = 0;
    if (!m_library.Create(technologyId)) {
        return false;
    }
    if (m_library.GetProcess() == nullptr) {
        return false;
    }
    m_process = m_library.GetProcess();
    m_instanceName = instanceName;
    if (hook != nullptr && hookName == kSidechainHookName) {
        if (technologyId == kReceiveHookTechnology) {
            m_receiveHook = hook;
        } else if (technologyId == kSendHookTechnology) {
            m_sendHook = hook;
        }
    }
    return true;
}

bool KORAPOProcessWrapper::Init(uint32_t channels, uint32_t sampleRate) {
    KOR_ASSERT_NOT_IN_PERIOD();
    m_channels = 0;
    m_sampleRate = 0;
    InitBlock(0, channels);
    if (m_process == nullptr) {
        return false;
    }
    if (!m_process->Init(channels, sampleRate)) {
        return false;
    }
    const uint32_t blockFrames = m_process->GetBlockLength();
    if (blockFrames > kMaxBlockFrames) {
        // No real process asks for more than a second at the highest rate;
        // a larger answer would size rings of gigabytes.
        DebugTrace(KOR_TRACE_SITE("KORAPOProcessWrapper::Init"),
                   "KORAPOProcessWrapper::Init Block length %u refused (above %u).\n", blockFrames,
                   kMaxBlockFrames);
        return false;
    }
    if (!InitBlock(blockFrames, channels)) {
        return false;
    }
    // Storage for processing: one list node per channel, and a sidechain
    // block of one block (a whole-period process grows it once).
    try {
        m_channelList.reserve(channels);
        if (!m_sidechainBlock.Init(blockFrames, 1, sampleRate)) {
            return false;
        }
        m_sidechainBlock.GetBuffer(true, false);
        m_sidechainBlock.ReleaseBuffer();
    } catch (const std::exception&) {
        return false;
    }
    m_channels = channels;
    m_sampleRate = sampleRate;
    return true;
}

void KORAPOProcessWrapper::SetBypass(bool bypass) { InterlockedExchange(&m_bypass, bypass ? 1 : 0); }

bool KORAPOProcessWrapper::GetBypass() const { return InterlockedCompareExchange(&m_bypass, 0, 0) != 0; }

void KORAPOProcessWrapper::ProcessBlock(IKORAudioData<float>& block) {
    if (m_process == nullptr) {
        return;
    }
    const uint32_t frames = block.GetFrames();
    const uint32_t channels = block.GetChannels();
    // One node per channel even for a block without samples (0 frames): the
    // process sees the channel count it was initialised for.
    float* planar = block.GetBuffer(true, false);
    m_channelList.resize(channels);
    for (uint32_t i = 0; i < channels; ++i) {
        TechChannelBuffer& node = m_channelList[i];
        node.samples = planar != nullptr ? planar + static_cast<size_t>(i) * frames : nullptr;
        node.channelType = block.GetChannelType(i);
        node.next = i + 1 < channels ? &m_channelList[i + 1] : nullptr;
    }
    TechChannelBuffer* list = channels > 0 ? m_channelList.data() : nullptr;
    SidechainHook* hook = (m_sendHook != nullptr || m_receiveHook != nullptr) ? &m_hookRecord : nullptr;
    m_process->Process(list, list, frames, hook);
    block.ReleaseBuffer();
}

bool KORAPOProcessWrapper::CopyStateFrom(KORAPOProcessWrapper& other) {
    if (m_process == nullptr || other.m_process == nullptr) {
        return false;
    }
    return m_process->CopyStateFrom(other.m_process);
}

void WINAPI KORAPOProcessWrapper::SidechainCallback(TechChannelBuffer* list, uint32_t frames, void* context) {
    if (list == nullptr || frames == 0 || list->samples == nullptr || context == nullptr) {
        return;
    }
    KORAPOProcessWrapper* wrapper = static_cast<KORAPOProcessWrapper*>(context);
    if ((wrapper->m_sendHook == nullptr && wrapper->m_receiveHook == nullptr) || list->next != nullptr ||
        list->channelType != kSidechainChannelType) {
        return;
    }
    // Called from the library's frames: nothing may unwind through them.
    try {
        wrapper->Exchange(*list, frames);
    } catch (...) {
    }
}

void KORAPOProcessWrapper::Exchange(TechChannelBuffer& node, uint32_t frames) {
    KORAudioDataFloat& block = m_sidechainBlock;
    block.Init(frames, 1, m_sampleRate);
    block.SetChannelType(0, node.channelType);
    if (m_sendHook != nullptr) {
        float* samples = block.GetBuffer(true, false);
        if (samples != nullptr) {
            std::memcpy(samples, node.samples, frames * sizeof(float));
        }
        block.ReleaseBuffer();
        m_sendHook->OnWrapperHook(this, &block);
    }
    if (m_receiveHook != nullptr) {
        m_receiveHook->OnWrapperHook(this, &block);
        // A hook that shortened or emptied the block leaves silence behind.
        uint32_t received = 0;
        if (block.GetChannels() > 0) {
            const float* samples = block.GetBuffer(false, false);
            if (samples != nullptr) {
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
    return group.empty() || group == m_instanceName;
}

bool KORAPOProcessWrapper::GetValue(KORUTSValue& value) {
    if (m_process == nullptr || !IsOwnGroup(value)) {
        return false;
    }
    const std::string control = value.GetShortName();
    int32_t number = 0;
    if (m_process->GetInt(control.c_str(), &number)) {
        value.value = static_cast<long>(number);
        return true;
    }
    const char* text = nullptr;
    // A text answer without a text is no answer.
    if (m_process->GetText(control.c_str(), &text) && text != nullptr) {
        value.SetValueText(text);
        return true;
    }
    return false;
}

bool KORAPOProcessWrapper::SetValue(const KORUTSValue& value) {
    if (m_process == nullptr || !IsOwnGroup(value)) {
        return false;
    }
    const std::string control = value.GetShortName();
    const int number = value.GetValueInt();
    if (number == -1) {
        const std::string text = value.GetValueText();
        return m_process->SetText(control.c_str(), text.c_str());
    }
    return m_process->SetInt(control.c_str(), number);
}

int KORAPOProcessWrapper::GetControls(std::vector<KORUTSControlInfo>& controls) {
    if (m_process == nullptr) {
        controls.clear();
        return 0;
    }
    TechControlInfo* records = nullptr;
    const int32_t count = m_process->GetControls(&records);
    if (count < 1) {
        controls.clear();
        return count;
    }
    if (records == nullptr) {
        // A count without records is a failure, not a list.
        controls.clear();
        return 0;
    }
    controls.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        controls[static_cast<size_t>(i)].AssignFromTechDescriptor(records[i]);
    }
    return count;
}
