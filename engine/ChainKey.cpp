/*
 * Decides whether a chain key is complete and whether two keys are equal, and converts between
 * speaker masks and channel counts. Both conversions search one table, so its masks and its counts
 * must each stay unique.
 */
#include "engine/ChainKey.h"

#include <cstring>

namespace {

struct LayoutChannels {
    SpeakerMask mask;
    uint32_t channels;
};

constexpr LayoutChannels kLayouts[] = {
    {kSpeakerMaskMono, 1}, {kSpeakerMaskStereo, 2}, {kSpeakerMask5_1, 6}, {kSpeakerMask7_1, 8}, {kSpeakerMask11_1, 12},
};

// Rejects only the two special values, so a mask outside the table passes although
// SpeakerMaskChannels gives 0 for it.
bool IsLayout(SpeakerMask mask) { return mask != kSpeakerMaskNone && mask != kSpeakerMaskAny; }

}  // namespace

bool ChainKey::IsValid() const { return IsLayout(inputMask) && IsLayout(outputMask) && sampleRate != 0; }

bool ChainKey::operator==(const ChainKey& other) const {
    return std::memcmp(&endpoint.endpointGuid.guid, &other.endpoint.endpointGuid.guid, sizeof(GUID)) == 0 &&
           mode.GetModeKey().GetMode() == other.mode.GetModeKey().GetMode() &&
           mode.GetModeKey().GetSpeakerType() == other.mode.GetModeKey().GetSpeakerType() &&
           sampleRate == other.sampleRate && inputMask == other.inputMask && outputMask == other.outputMask;
}

uint32_t SpeakerMaskChannels(SpeakerMask mask) {
    for (const LayoutChannels& layout : kLayouts) {
        if (layout.mask == mask) return layout.channels;
    }
    return 0;
}

// Needs an exact count: 6 gives the 5.1 mask, 4 gives kSpeakerMaskNone.
SpeakerMask SpeakerMaskOfChannels(uint32_t channels) {
    for (const LayoutChannels& layout : kLayouts) {
        if (layout.channels == channels) return layout.mask;
    }
    return kSpeakerMaskNone;
}
