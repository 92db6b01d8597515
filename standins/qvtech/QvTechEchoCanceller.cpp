#include "standins/qvtech/QvTechEchoCanceller.h"

#include <algorithm>

QvTechEchoCanceller::QvTechEchoCanceller() : QvTechProcess("KOR AEC/NR") {}

bool QvTechEchoCanceller::DoInit(uint32_t /*channels*/, uint32_t sampleRate, uint32_t& blockFrames) {
    if (sampleRate < 100) {
        return false;
    }
    blockFrames = sampleRate / 100;
    m_sidechain.assign(blockFrames, 0.0f);
    m_spare.assign(blockFrames, 0.0f);
    return true;
}

void QvTechEchoCanceller::DoProcess(TechChannelBuffer* list, uint32_t frames, SidechainHook* hook) {
    std::fill(m_sidechain.begin(), m_sidechain.end(), 0.0f);
    uint32_t channels = 0;
    for (TechChannelBuffer* node = list; node != nullptr; node = node->next) {
        if (node->samples == nullptr) {
            continue;
        }
        ++channels;
        for (uint32_t i = 0; i < frames; ++i) {
            m_sidechain[i] += node->samples[i];
            node->samples[i] *= kOutputGain;
        }
    }
    if (channels > 1) {
        for (float& sample : m_sidechain) {
            sample /= static_cast<float>(channels);
        }
    }
    CallSidechainHook(hook, m_sidechain.data(), m_spare.data(), frames);
}
