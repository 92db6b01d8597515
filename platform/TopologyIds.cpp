// Defines the device-topology and kernel-streaming ids that mingw-w64's
// headers declare but no import library holds, and our own audio-engine set.
#include <initguid.h>

#include <devicetopology.h>

#include "platform/KsAudioEngine.h"

extern "C" const GUID KSPROPSETID_AudioEngine = {
    0x3a2f82dc, 0x886f, 0x4baa, {0x9e, 0xb4, 0x08, 0x2b, 0x90, 0x25, 0xc5, 0x36}};
