#pragma once
// A view of interleaved samples: frames of `channels` samples each. CopyTo
// copies the channels both sides have into frames of another width; surplus
// source channels are dropped and destination channels beyond them are left
// as they are. Used by the processing chain for channel adaptation on the
// audio thread: no allocation, no state.

#include "platform/KorRealtime.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

template <typename T>
class KORChannelBox {
public:
    KORChannelBox(const T* samplesIn, uint32_t channelsIn, uint32_t framesIn)
        : samples(samplesIn), channels(channelsIn), frames(framesIn) {}
    virtual ~KORChannelBox() = default;

    // Copies the box's frames, or `framesWanted` of them when that is not 0
    // and smaller, into destination; answers the frames copied.
    uint32_t CopyTo(T* destination, uint32_t destinationChannels, uint32_t framesWanted) const KOR_RT_SAFE {
        const uint32_t n = (framesWanted != 0 && framesWanted < frames) ? framesWanted : frames;
        if (samples == nullptr || destination == nullptr) {
            return n;
        }
        const uint32_t copied = std::min(destinationChannels, channels);
        for (uint32_t f = 0; f < n; ++f) {
            std::memcpy(destination + static_cast<size_t>(f) * destinationChannels,
                        samples + static_cast<size_t>(f) * channels, copied * sizeof(T));
        }
        return n;
    }

    const T* samples;
    uint32_t channels;
    uint32_t frames;
};
