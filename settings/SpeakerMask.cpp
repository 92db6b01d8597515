/*
 * Turns layout text into one mask bit by a substring search through a fixed table.
 */
#include "settings/SpeakerMask.h"

#include <cwchar>

namespace {

struct SpeakerName {
    const wchar_t* name;
    SpeakerMask mask;
};

// Table order decides when a text holds several names.
constexpr SpeakerName kSpeakerNames[] = {
    {L"Mono", kSpeakerMaskMono},        {L"Stereo", kSpeakerMaskStereo},      {L"5.1 Surround", kSpeakerMask5_1},
    {L"7.1 Surround", kSpeakerMask7_1}, {L"11.1 Surround", kSpeakerMask11_1}, {L"Any", kSpeakerMaskAny},
};

}  // namespace

SpeakerMask SpeakerNameToMask(const wchar_t* text) {
    if (!text || !*text) {
        return kSpeakerMaskNone;
    }
    for (const SpeakerName& entry : kSpeakerNames) {
        // No table name is part of another, so "11.1 Surround" passes the 5.1 and 7.1 entries and
        // gives 16.
        if (std::wcsstr(text, entry.name)) {
            return entry.mask;
        }
    }
    return kSpeakerMaskNone;
}
