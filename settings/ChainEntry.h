#pragma once
// One processing chain of an operating mode as the configuration describes
// it: the layouts and direction it serves, its technology processes in file
// order and its chain-level control values. Plain data, copyable.

#include "settings/KORUTSValueList.h"
#include "settings/SpeakerMask.h"

#include <string>
#include <vector>

// One technology process of a chain.
struct ProcessEntry {
    std::string techId;      // never empty in a stored entry
    std::string instanceId;  // may be empty; the group name of its controls
    std::string hook;        // may be empty
};

struct ChainEntry {
    SpeakerMask inputMask = kSpeakerMaskAny;
    SpeakerMask outputMask = kSpeakerMaskAny;
    bool isRender = true;                 // false for a capture chain
    std::vector<ProcessEntry> processes;  // at least one in a stored entry
    KORUTSValueList values;
};
