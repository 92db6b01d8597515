#include "standins/qvtech/QvTechSidechainProcess.h"

#include <algorithm>

QvTechSidechainProcess::QvTechSidechainProcess(const char* technologyId, float fill)
    : QvTechProcess(technologyId), m_fill(fill) {}

bool QvTechSidechainProcess::DoInit(uint32_t /*channels*/, uint32_t sampleRate, uint32_t& blockFrames) {
    if (!TenMillisecondBlock(sampleRate, blockFrames)) {
        return false;
    }
    m_sidechain.assign(blockFrames, m_fill);
    m_spare.assign(blockFrames, m_fill);
    return true;
}

void QvTechSidechainProcess::ResetSidechain() { std::fill(m_sidechain.begin(), m_sidechain.end(), m_fill); }

void QvTechSidechainProcess::ExchangeSidechain(SidechainHook* hook, uint32_t frames) {
    CallSidechainHook(hook, m_sidechain.data(), m_spare.data(), frames);
}
