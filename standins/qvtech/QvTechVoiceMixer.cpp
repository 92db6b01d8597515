#include "standins/qvtech/QvTechVoiceMixer.h"

#include <algorithm>

QvTechVoiceMixer::QvTechVoiceMixer() : QvTechProcess("KOR Vesta+") {}

bool QvTechVoiceMixer::DoInit(uint32_t /*channels*/, uint32_t sampleRate, uint32_t& blockFrames) {
    if (sampleRate < 100) {
        return false;
    }
    blockFrames = sampleRate / 100;
    m_sidechain.assign(blockFrames, kUnfilled);
    m_spare.assign(blockFrames, kUnfilled);
    return true;
}

void QvTechVoiceMixer::DoProcess(TechChannelBuffer* list, uint32_t frames, SidechainHook* hook) {
    if (hook == nullptr) {
        return;
    }
    std::fill(m_sidechain.begin(), m_sidechain.end(), kUnfilled);
    CallSidechainHook(hook, m_sidechain.data(), m_spare.data(), frames);
    for (TechChannelBuffer* node = list; node != nullptr; node = node->next) {
        if (node->samples == nullptr) {
            continue;
        }
        for (uint32_t i = 0; i < frames; ++i) {
            node->samples[i] += m_sidechain[i];
        }
    }
}
