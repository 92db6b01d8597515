/*
 * Keeps the samples and a guard zone in one vector and points both the descriptor and the property
 * at its start.
 */
#include "standins/audioengine/HostConnection.h"

#include <algorithm>

// With 2 channels and 480 frames the vector holds 960 + 64 = 1024 floats, and the guard starts at
// index 960.
HostConnection::HostConnection(CComPtr<IAudioMediaType> format, uint32_t channels, uint32_t maxFrames)
    : format_(std::move(format)),
      channels_(channels),
      maxFrames_(maxFrames),
      samples_(static_cast<size_t>(channels) * maxFrames + kGuardSamples, kGuard) {
    Fill(0.0f);
    descriptor_.Type = APO_CONNECTION_BUFFER_TYPE_EXTERNAL;
    // The raw address is stored here and in the property, so samples_ must never be resized
    // afterwards.
    descriptor_.pBuffer = reinterpret_cast<UINT_PTR>(samples_.data());
    descriptor_.u32MaxFrameCount = maxFrames;
    descriptor_.pFormat = format_;
    descriptor_.u32Signature = 0;
    property_.pBuffer = reinterpret_cast<UINT_PTR>(samples_.data());
    property_.u32ValidFrameCount = maxFrames;
    property_.u32BufferFlags = BUFFER_VALID;
    property_.u32Signature = 0;
}

void HostConnection::Fill(float value) { std::fill(samples_.begin(), samples_.end() - kGuardSamples, value); }

void HostConnection::SetPeriod(uint32_t frames, APO_BUFFER_FLAGS flags) {
    property_.u32ValidFrameCount = frames;
    property_.u32BufferFlags = flags;
}

bool HostConnection::GuardIntact() const {
    return std::all_of(samples_.end() - kGuardSamples, samples_.end(), [](float s) { return s == kGuard; });
}
