/*
 * Crossfades two audio blocks frame by frame, keeping its place between calls in a single position
 * counter. While the position is inside the hold, the old block overwrites the new one; during the
 * fade the two are mixed; past the end the call returns before touching either buffer. The lengths
 * must be set before the first block, since all three values start at 0, which counts as complete.
 */
#include "engine/KORXFadeFunction.h"

#include "engine/ChainLatency.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr ChainLatency kFadeLatency = 3000000;  // 30 ms
constexpr float kFloorDecibels = 120.0f;

uint32_t LatencyToFrames(uint32_t sampleRate, ChainLatency latency) KOR_RT_SAFE {
    // Truncated; the low 32 bits are kept.
    return static_cast<uint32_t>(ChainLatencyToFrames(latency, sampleRate));
}

}  // namespace

void KORXFadeFunction::Start(uint32_t sampleRate, uint64_t holdLatency) {
    // At 48000 Hz, 3000000 units of 10 ns become 1440 frames.
    fadeLength_ = LatencyToFrames(sampleRate, kFadeLatency);
    holdLength_ = LatencyToFrames(sampleRate, holdLatency);
    position_ = 0;
}

void KORXFadeFunction::SetState(uint32_t fadeLength, uint32_t holdLength, uint32_t position) {
    fadeLength_ = fadeLength;
    holdLength_ = holdLength;
    position_ = position;
}

bool KORXFadeFunction::IsComplete() const {
    return static_cast<uint64_t>(position_) >= static_cast<uint64_t>(holdLength_) + fadeLength_;
}

void KORXFadeFunction::Apply(IKORAudioData<float>& old, IKORAudioData<float>& out) {
    const uint32_t frames = std::min(old.GetFrames(), out.GetFrames());
    const uint32_t channels = out.GetChannels();
    const uint32_t oldChannels = old.GetChannels();
    const uint32_t shared = std::min(channels, oldChannels);
    // 64-bit: hold and fade together may pass 32 bits.
    const uint64_t end = static_cast<uint64_t>(holdLength_) + fadeLength_;
    if (frames == 0 || channels == 0 || position_ >= end) return;

    // The old buffer is fetched only if a channel is shared, so a null pointer also means there is
    // nothing to release.
    const float* from = shared > 0 ? old.GetBuffer(false, true) : nullptr;
    float* to = out.GetBuffer(true, true);
    if (to == nullptr) {
        if (from) old.ReleaseBuffer();
        return;
    }

    uint32_t frame = 0;
    for (; frame < frames && position_ < holdLength_; ++frame, ++position_) {
        float* target = to + static_cast<size_t>(frame) * channels;
        const float* source = from ? from + static_cast<size_t>(frame) * oldChannels : nullptr;
        for (uint32_t c = 0; c < shared; ++c) target[c] = source[c];
        for (uint32_t c = shared; c < channels; ++c) target[c] = 0.0f;
    }
    if (frame < frames && position_ < end) {
        // The division is sound: the position is at or past the hold yet before the end, so the
        // fade length is at least 1.
        const float step = kFloorDecibels / static_cast<float>(fadeLength_);
        for (; frame < frames && position_ < end; ++frame, ++position_) {
            // With a fade of 1440 frames, the first has level -120 and gain 0.000001; frame 720
            // has -60 and 0.001. Level 0 is never computed, as the fade ends one step below it.
            const float level = static_cast<float>(position_ - holdLength_) * step - kFloorDecibels;
            const float gain = static_cast<float>(std::pow(10.0, static_cast<double>(level / 20.0f)));
            const float rest = 1.0f - gain;
            float* target = to + static_cast<size_t>(frame) * channels;
            const float* source = from ? from + static_cast<size_t>(frame) * oldChannels : nullptr;
            // The two gains add up to 1, so identical signals in both blocks keep their level
            // throughout the fade.
            for (uint32_t c = 0; c < shared; ++c) target[c] = target[c] * gain + source[c] * rest;
            for (uint32_t c = shared; c < channels; ++c) target[c] = target[c] * gain;
        }
    }
    out.ReleaseBuffer();
    if (from) old.ReleaseBuffer();
}
