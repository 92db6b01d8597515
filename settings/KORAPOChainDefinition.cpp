/*
 * Linear search in which file order is the priority: an earlier broad entry hides a later, more
 * exact one.
 */
#include "settings/KORAPOChainDefinition.h"

bool KORAPOChainDefinition::FindChain(SpeakerMask inputMask, SpeakerMask outputMask, ChainEntry& out,
                                      bool isRender) const {
    auto isLayout = [](SpeakerMask mask) { return mask != kSpeakerMaskNone && mask != kSpeakerMaskAny; };
    if (!isLayout(inputMask) || !isLayout(outputMask)) {
        return false;
    }
    for (const ChainEntry& entry : *this) {
        // One shared bit suffices: 0x3 matches an entry mask of 0x6 through 0x2.
        if ((entry.inputMask & inputMask) && (entry.outputMask & outputMask) && entry.isRender == isRender) {
            out = entry;
            return true;
        }
    }
    return false;
}
