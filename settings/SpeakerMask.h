#pragma once
// Speaker layouts as a bit set: chains of a mode are matched by the layouts
// of their input and output. 0 is no layout; all bits is any layout, and also
// the mask of a chain whose configuration names none.

#include <cstdint>

using SpeakerMask = uint32_t;

constexpr SpeakerMask kSpeakerMaskNone = 0;
constexpr SpeakerMask kSpeakerMaskMono = 1;
constexpr SpeakerMask kSpeakerMaskStereo = 2;
constexpr SpeakerMask kSpeakerMask5_1 = 4;
constexpr SpeakerMask kSpeakerMask7_1 = 8;
constexpr SpeakerMask kSpeakerMask11_1 = 16;
constexpr SpeakerMask kSpeakerMaskAny = 0xFFFFFFFF;

// The mask of the first layout name, in the order Mono, Stereo, 5.1 Surround,
// 7.1 Surround, 11.1 Surround, Any, that occurs anywhere in text
// (case-sensitive), so "Front Stereo Pair" gives Stereo and "Stereo Mono" gives
// Mono. Null, empty or no name gives 0. One name per call: the configuration
// reader splits lists.
SpeakerMask SpeakerNameToMask(const wchar_t* text);
