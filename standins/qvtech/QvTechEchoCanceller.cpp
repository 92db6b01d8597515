/*
 * Sums the arriving samples into the sidechain, attenuates the channels in the same pass, then
 * averages the sum and hands it to the hook.
 */
#include "standins/qvtech/QvTechEchoCanceller.h"

QvTechEchoCanceller::QvTechEchoCanceller() : QvTechSidechainProcess("KOR AEC/NR", 0.0f) {}

void QvTechEchoCanceller::DoProcess(TechChannelBuffer* list, uint32_t frames, SidechainHook* hook) {
    ResetSidechain();
    std::vector<float>& sidechain = Sidechain();
    uint32_t channels = 0;
    for (TechChannelBuffer* node = list; node != nullptr; node = node->next) {
        if (node->samples == nullptr) {
            continue;
        }
        ++channels;
        for (uint32_t i = 0; i < frames; ++i) {
            // Added before the gain is applied, so the hook gets the undamped input.
            sidechain[i] += node->samples[i];
            node->samples[i] *= kOutputGain;
        }
    }
    // Nodes without samples were not counted, so they do not dilute the mean.
    if (channels > 1) {
        for (float& sample : sidechain) {
            sample /= static_cast<float>(channels);
        }
    }
    ExchangeSidechain(hook, frames);
}
