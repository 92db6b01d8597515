/*
 * Subtracts each channel's average from its samples in place, walking a linked list of channel
 * buffers.
 */
#include "standins/qvtech/QvTechBlockDc.h"

QvTechBlockDc::QvTechBlockDc() : QvTechProcess("KOR Block64") {}

bool QvTechBlockDc::DoInit(uint32_t /*channels*/, uint32_t sampleRate, uint32_t& blockFrames) {
    blockFrames = kBlockFrames;
    return sampleRate > 0;
}

void QvTechBlockDc::DoProcess(TechChannelBuffer* list, uint32_t frames, SidechainHook* /*hook*/) {
    // Prevents a division by zero in the mean.
    if (frames == 0) {
        return;
    }
    for (TechChannelBuffer* node = list; node != nullptr; node = node->next) {
        if (node->samples == nullptr) {
            continue;
        }
        float sum = 0.0f;
        for (uint32_t i = 0; i < frames; ++i) {
            sum += node->samples[i];
        }
        // The mean covers the frames passed in this call: 1, 2, 3, 6 average 3 and become -2, -1,
        // 0, 3.
        const float mean = sum / static_cast<float>(frames);
        for (uint32_t i = 0; i < frames; ++i) {
            node->samples[i] -= mean;
        }
    }
}
