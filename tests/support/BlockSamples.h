#pragma once
// Block helpers shared by the engine tests: a block made from a sample
// function in either layout, and a block's samples (all, or one channel)
// read out as a vector. Header-only: the test support library does not link
// the engine.

#include "engine/KORAudioDataFloat.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace test_blocks {

using SampleFn = std::function<float(uint32_t frame, uint32_t channel)>;

// frames x channels samples, sample(frame, channel) each, stored in the given
// layout, with default channel types.
inline KORAudioDataFloat MakeBlock(uint32_t frames, uint32_t channels, uint32_t rate, const SampleFn& sample,
                                   bool interleaved = true) {
    std::vector<float> samples(static_cast<size_t>(frames) * channels);
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < channels; ++c) {
            const size_t index =
                interleaved ? static_cast<size_t>(f) * channels + c : static_cast<size_t>(c) * frames + f;
            samples[index] = sample(f, c);
        }
    }
    KORAudioDataFloat block;
    block.Assign(samples.data(), frames, channels, interleaved, rate);
    return block;
}

// Every sample of the block in the layout asked for; empty without samples.
inline std::vector<float> Samples(IKORAudioData<float>& block, bool interleaved) {
    const size_t count = static_cast<size_t>(block.GetFrames()) * block.GetChannels();
    const float* samples = block.GetBuffer(false, interleaved);
    std::vector<float> out;
    if (samples != nullptr) out.assign(samples, samples + count);
    block.ReleaseBuffer();
    return out;
}

inline std::vector<float> Interleaved(IKORAudioData<float>& block) { return Samples(block, true); }
inline std::vector<float> Planar(IKORAudioData<float>& block) { return Samples(block, false); }

// One channel's samples; empty without samples or beyond the channels.
inline std::vector<float> Channel(IKORAudioData<float>& block, uint32_t channel) {
    const uint32_t frames = block.GetFrames();
    const float* planar = block.GetBuffer(false, false);
    std::vector<float> out;
    if (planar != nullptr && channel < block.GetChannels()) {
        out.assign(planar + static_cast<size_t>(channel) * frames, planar + static_cast<size_t>(channel + 1) * frames);
    }
    block.ReleaseBuffer();
    return out;
}

}  // namespace test_blocks
