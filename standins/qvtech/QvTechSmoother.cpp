/*
 * Filters each channel in place, carrying its last output in state_ from one block to the next so
 * that block borders leave no step.
 */
#include "standins/qvtech/QvTechSmoother.h"

#include <algorithm>

QvTechSmoother::QvTechSmoother() : QvTechProcess("KOR BlockRate") {}

bool QvTechSmoother::DoCopyStateFrom(const QvTechProcess& other) {
    // The cast relies on the id comparison in CopyStateFrom.
    const QvTechSmoother& source = static_cast<const QvTechSmoother&>(other);
    if (source.state_.size() != state_.size()) {
        return false;
    }
    // Equal sizes: copies in place, allocating nothing in the period.
    std::copy(source.state_.begin(), source.state_.end(), state_.begin());
    return true;
}

bool QvTechSmoother::DoInit(uint32_t channels, uint32_t sampleRate, uint32_t& blockFrames) {
    if (!TenMillisecondBlock(sampleRate, blockFrames)) {
        return false;
    }
    state_.assign(channels, 0.0f);
    return true;
}

void QvTechSmoother::DoProcess(TechChannelBuffer* list, uint32_t frames, SidechainHook* /*hook*/) {
    size_t channel = 0;
    // A node without samples still uses up its index, so later channels keep their own memory.
    // Nodes beyond the initialised count stay unfiltered.
    for (TechChannelBuffer* node = list; node != nullptr && channel < state_.size(); node = node->next, ++channel) {
        if (node->samples == nullptr) {
            continue;
        }
        float y = state_[channel];
        for (uint32_t i = 0; i < frames; ++i) {
            // From y = 0, a steady input of 1 gives 0.25, then 0.4375.
            y += kCoefficient * (node->samples[i] - y);
            node->samples[i] = y;
        }
        state_[channel] = y;
    }
}
