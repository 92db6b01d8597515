#pragma once
// What one processing chain is built for: an endpoint, an operating mode, the
// speaker layouts of its input and output and the endpoint's sample rate. The
// owner fills it; the chain keeps a copy of the last key it was built for.
//
// Valid: neither mask is 0 or all bits, and the rate is not 0. Equal: the
// same endpoint GUID, the same mode key (both values), rates and masks; other
// endpoint or mode fields (the display name, the mode's values) do not count.

#include "settings/KORAPOEndpointInfo.h"
#include "settings/KORAPOOperatingMode.h"
#include "settings/SpeakerMask.h"

#include <cstdint>

struct ChainKey {
    KORAPOEndpointInfo endpoint;
    KORAPOOperatingMode mode;
    SpeakerMask inputMask = kSpeakerMaskAny;
    SpeakerMask outputMask = kSpeakerMaskAny;
    uint32_t sampleRate = 0;

    bool IsValid() const;
    bool operator==(const ChainKey& other) const;
    bool operator!=(const ChainKey& other) const { return !(*this == other); }
};

// Channels of a layout: mono 1, stereo 2, 5.1 6, 7.1 8, 11.1 12, else 0.
uint32_t SpeakerMaskChannels(SpeakerMask mask);
// The layout of a channel count: 1, 2, 6, 8 and 12 channels, else 0.
SpeakerMask SpeakerMaskOfChannels(uint32_t channels);
