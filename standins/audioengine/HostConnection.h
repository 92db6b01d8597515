#pragma once
// One connection as the engine owns it: a buffer with room for maxFrames
// interleaved float frames (and a guard zone behind it that a test can
// check), the descriptor LockForProcess receives (u32MaxFrameCount, format)
// and the property APOProcess receives (buffer, valid frames, flags).
// Set-up threads make it; the period thread fills and reads it without
// allocating.

#include "platform/AudioEngineApo.h"
#include "platform/KorAtlBase.h"
#include "platform/KorRealtime.h"

#include <cstdint>
#include <vector>

class HostConnection {
public:
    static constexpr float kGuard = 1234.5f;
    static constexpr uint32_t kGuardSamples = 64;

    HostConnection(CComPtr<IAudioMediaType> format, uint32_t channels, uint32_t maxFrames);
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    APO_CONNECTION_DESCRIPTOR* Descriptor() { return &descriptor_; }
    APO_CONNECTION_PROPERTY* Property() { return &property_; }
    float* Samples() { return samples_.data(); }
    uint32_t Channels() const { return channels_; }
    uint32_t MaxFrames() const { return maxFrames_; }
    float At(uint32_t frame, uint32_t channel) const { return samples_[frame * channels_ + channel]; }

    // Fills every sample of the room with value.
    void Fill(float value) KOR_RT_SAFE;
    // Sets the property for a period: frames and flags.
    void SetPeriod(uint32_t frames, APO_BUFFER_FLAGS flags) KOR_RT_SAFE;
    // True when nothing wrote behind the room.
    bool GuardIntact() const;

private:
    CComPtr<IAudioMediaType> format_;
    uint32_t channels_;
    uint32_t maxFrames_;
    std::vector<float> samples_;
    APO_CONNECTION_DESCRIPTOR descriptor_{};
    APO_CONNECTION_PROPERTY property_{};
};
