#pragma once
// The one record on the capture pipe, 1928 bytes, little-endian: a count of
// valid samples (0 to 480), their rate in Hz, and 480 mono 32-bit float
// samples of which those from count on carry no meaning. Every message is
// written whole, whatever its count.

#include <cstddef>
#include <cstdint>

struct PipeAudioMessage {
    static constexpr uint32_t kMaxSamples = 480;

    uint32_t count;
    uint32_t rate;
    float samples[kMaxSamples];
};

static_assert(sizeof(PipeAudioMessage) == 1928, "the pipe's message is 1928 bytes");
static_assert(offsetof(PipeAudioMessage, samples) == 8, "samples follow count and rate");
