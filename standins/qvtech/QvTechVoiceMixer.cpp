/*
 * Fetches a block from the hook into the sidechain and adds that same block to each channel that
 * has samples.
 */
#include "standins/qvtech/QvTechVoiceMixer.h"

QvTechVoiceMixer::QvTechVoiceMixer() : QvTechSidechainProcess("KOR Vesta+", kUnfilled) {}

void QvTechVoiceMixer::DoProcess(TechChannelBuffer* list, uint32_t frames, SidechainHook* hook) {
    if (hook == nullptr) {
        return;
    }
    // Must precede the exchange, since the hook writes into this very buffer.
    ResetSidechain();
    ExchangeSidechain(hook, frames);
    const std::vector<float>& sidechain = Sidechain();
    for (TechChannelBuffer* node = list; node != nullptr; node = node->next) {
        if (node->samples == nullptr) {
            continue;
        }
        for (uint32_t i = 0; i < frames; ++i) {
            node->samples[i] += sidechain[i];
        }
    }
}
