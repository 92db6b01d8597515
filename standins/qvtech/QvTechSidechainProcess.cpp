/*
 * Init sizes two buffers to one block, and a derived DoProcess resets, fills or reads the first
 * around its call to ExchangeSidechain.
 */
#include "standins/qvtech/QvTechSidechainProcess.h"

#include <algorithm>

QvTechSidechainProcess::QvTechSidechainProcess(const char* technologyId, float fill)
    : QvTechProcess(technologyId), fill_(fill) {}

bool QvTechSidechainProcess::DoInit(uint32_t /*channels*/, uint32_t sampleRate, uint32_t& blockFrames) {
    if (!TenMillisecondBlock(sampleRate, blockFrames)) {
        return false;
    }
    // At 48000 Hz both get 480 samples, the one length Process then accepts, so frames matches
    // their size.
    sidechain_.assign(blockFrames, fill_);
    spare_.assign(blockFrames, fill_);
    return true;
}

void QvTechSidechainProcess::ResetSidechain() { std::fill(sidechain_.begin(), sidechain_.end(), fill_); }

void QvTechSidechainProcess::ExchangeSidechain(SidechainHook* hook, uint32_t frames) {
    CallSidechainHook(hook, sidechain_.data(), spare_.data(), frames);
}
