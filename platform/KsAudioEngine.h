#pragma once
// Kernel-streaming audio-engine property declarations that mingw-w64's
// ksmedia.h lacks: the property set, its descriptor property and the
// descriptor reply. The set's GUID is defined in platform/TopologyIds.cpp.

#include <windows.h>

#include <cstddef>
#include <cstdint>

// {3A2F82DC-886F-4BAA-9EB4-082B9025C536}
extern "C" const GUID KSPROPSETID_AudioEngine;

// Property id of the audio-engine set: GET answers a KSAUDIOENGINE_DESCRIPTOR.
constexpr ULONG KSPROPERTY_AUDIOENGINE_DESCRIPTOR = 6;

// The pins of a hardware audio engine's wave filter.
struct KSAUDIOENGINE_DESCRIPTOR {
    UINT nHostPinId;
    UINT nOffloadPinId;
    UINT nLoopbackPinId;
};
static_assert(sizeof(KSAUDIOENGINE_DESCRIPTOR) == 12, "KSAUDIOENGINE_DESCRIPTOR is 12 bytes");
static_assert(offsetof(KSAUDIOENGINE_DESCRIPTOR, nOffloadPinId) == 4, "offload pin id at offset 4");
