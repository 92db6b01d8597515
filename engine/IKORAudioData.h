#pragma once
// A block of audio: frames x channels samples with a sample rate, one channel
// type per channel and an opaque user value. An implementation may keep the
// samples interleaved, planar or both and converts on demand in GetBuffer.
// Used by one thread at a time; the engine uses blocks on the audio thread.

#include <cstdint>

// Per-channel label. Channel i defaults to i below 12 and to 12 otherwise;
// 12 is also the answer for a channel beyond the list.
using ChannelType = uint32_t;

constexpr ChannelType kChannelTypeSidechain = 7;  // capture-pipe audio
constexpr ChannelType kChannelTypeOther = 12;

template <typename T>
class IKORAudioData {
public:
    virtual ~IKORAudioData() = default;

    // New format without samples; false when frames x channels does not fit.
    virtual bool Init(uint32_t frames, uint32_t channels, uint32_t sampleRate) = 0;
    // The samples in the layout asked for, converted from the other layout
    // when needed; forWrite discards the other layout. Null without samples.
    virtual T* GetBuffer(bool forWrite, bool interleaved) = 0;
    // Ends an access begun by GetBuffer; every GetBuffer is paired with it.
    virtual void ReleaseBuffer() = 0;
    virtual uint32_t GetFrames() const = 0;
    virtual uint32_t GetChannels() const = 0;
    virtual void SetSampleRate(uint32_t sampleRate) = 0;
    virtual uint32_t GetSampleRate() const = 0;
    virtual void SetUserValue(uint32_t value) = 0;
    virtual uint32_t GetUserValue() const = 0;
    // Silence in every layout present; sizes are kept.
    virtual void Zero() = 0;
    // Format, samples and channel types of another block (not its user value).
    // Reading the source may add a layout to it, so it is read through
    // GetBuffer although it is passed const.
    virtual void CopyFrom(const IKORAudioData<T>& source) = 0;
    // Appends count silent channels after the existing ones.
    virtual void AddChannels(uint32_t count) = 0;
    // Changes the frame count only (see the implementation for the layouts).
    virtual void SetFrames(uint32_t frames) = 0;
    virtual void SetDefaultChannelTypes() = 0;
    // False when the channel is beyond the channel-type list.
    virtual bool SetChannelType(uint32_t channel, ChannelType type) = 0;
    virtual ChannelType GetChannelType(uint32_t channel) const = 0;
};
