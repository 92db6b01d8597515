#pragma once
// The formats an engine proposes to an APO, as IAudioMediaType objects made
// by CreateAudioMediaType: 32-bit float (extensible or plain), 16-bit PCM and
// a compressed tag. MakeShortCbSizeFormat hands over an extensible header
// whose cbSize is below the extension's 22 bytes, as a foreign engine might;
// it is a HostMediaType, since CreateAudioMediaType refuses such a block.
// Set-up threads only; null on failure.

#include "platform/AudioEngineApo.h"
#include "platform/KorAtlBase.h"

#include <cstdint>

// Float 32 at rate; extensible with cbSize 22 and the given valid bits and
// channel mask, or plain WAVE_FORMAT_IEEE_FLOAT with cbSize 0.
CComPtr<IAudioMediaType> MakeFloatFormat(uint32_t channels, float rate, bool extensible = true, uint32_t validBits = 32,
                                         DWORD channelMask = 0);
// Plain WAVE_FORMAT_PCM, 16 bits.
CComPtr<IAudioMediaType> MakePcm16Format(uint32_t channels, uint32_t rate);
// A compressed tag (WAVE_FORMAT_MPEGLAYER3) with cbSize 0.
CComPtr<IAudioMediaType> MakeCompressedFormat(uint32_t channels, uint32_t rate);
// A float extensible header whose cbSize says cbSize; the bytes after the
// header that cbSize does not count are filled with 0xCD.
CComPtr<IAudioMediaType> MakeShortCbSizeFormat(uint32_t channels, uint32_t rate, uint16_t cbSize);
