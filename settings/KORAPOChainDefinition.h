#pragma once
// The chains of one operating mode, in file order, and the lookup that picks
// the chain for an actual channel layout and direction.

#include "settings/ChainEntry.h"

#include <cstdint>
#include <vector>

class KORAPOChainDefinition : public std::vector<ChainEntry> {
public:
    KORAPOChainDefinition() = default;
    KORAPOChainDefinition(const KORAPOChainDefinition&) = default;
    KORAPOChainDefinition& operator=(const KORAPOChainDefinition&) = default;
    virtual ~KORAPOChainDefinition() = default;

    // Copies into out the first chain, in file order, whose masks share a bit
    // with the given ones and whose direction matches. The masks are those of
    // actual layouts: 0 or all bits finds nothing. Not found: out untouched.
    virtual bool FindChain(SpeakerMask inputMask, SpeakerMask outputMask, ChainEntry& out, bool isRender) const;
};
