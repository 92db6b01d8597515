#pragma once
// The engine's float block. Samples live in an interleaved array (frame f,
// channel c at f x channels + c), a planar array (channel c at c x frames),
// or both holding the same audio; a layout is present when its array is not
// empty. The absent layout is built only when a caller asks for it.
//
// Made and filled on the audio thread once per period: emptying an array
// (Init, GetBuffer for writing, Assign) keeps its capacity, so a block reused
// at a steady size stops allocating after its first period.
//
// frames x channels always fits in 32 bits with its byte size: a format that
// does not fit is refused and leaves the block with 0 frames and 0 channels.

#include <cstdint>
#include <vector>

#include "engine/IKORAudioData.h"
#include "platform/KorRealtime.h"

class KORAudioDataFloat : public IKORAudioData<float> {
public:
    KORAudioDataFloat();
    KORAudioDataFloat(const KORAudioDataFloat& other);
    // Empty arrays, then the assignment below: from another KORAudioDataFloat
    // the channel-type list stays empty, so every channel reads as type 12.
    explicit KORAudioDataFloat(const IKORAudioData<float>& source);
    ~KORAudioDataFloat() override;

    // From a KORAudioDataFloat: format, user value and both sample arrays,
    // keeping this block's own channel types. From any other block: CopyFrom.
    KORAudioDataFloat& operator=(const IKORAudioData<float>& source) KOR_RT_SAFE;
    KORAudioDataFloat& operator=(const KORAudioDataFloat& other) KOR_RT_SAFE;

    bool Init(uint32_t frames, uint32_t channels, uint32_t sampleRate) KOR_RT_SAFE override;
    float* GetBuffer(bool forWrite, bool interleaved) KOR_RT_SAFE override;
    void ReleaseBuffer() KOR_RT_SAFE override;
    uint32_t GetFrames() const KOR_RT_SAFE override;
    uint32_t GetChannels() const KOR_RT_SAFE override;
    void SetSampleRate(uint32_t sampleRate) KOR_RT_SAFE override;
    uint32_t GetSampleRate() const KOR_RT_SAFE override;
    void SetUserValue(uint32_t value) KOR_RT_SAFE override;
    uint32_t GetUserValue() const KOR_RT_SAFE override;
    void Zero() KOR_RT_SAFE override;
    void CopyFrom(const IKORAudioData<float>& source) KOR_RT_SAFE override;
    void AddChannels(uint32_t count) KOR_RT_SAFE override;
    // One channel: the first samples stay and a longer block ends in silence.
    // More channels: re-initialised (silent, default types), even at the
    // same count, since planar channels stand at multiples of the old count.
    void SetFrames(uint32_t frames) KOR_RT_SAFE override;
    void SetDefaultChannelTypes() KOR_RT_SAFE override;
    bool SetChannelType(uint32_t channel, ChannelType type) KOR_RT_SAFE override;
    ChannelType GetChannelType(uint32_t channel) const KOR_RT_SAFE override;

    // Init, then a copy of frames x channels floats in the given layout.
    // Default channel types. False when the format does not fit, or when
    // samples is null and there is something to copy (the block is silent).
    virtual bool Assign(const float* samples, uint32_t frames, uint32_t channels, bool interleaved,
                        uint32_t sampleRate) KOR_RT_SAFE;
    // Set-up: room for frames x channels samples in both layouts and for
    // the channels' types, so that no later period up to that size
    // allocates. The block's format and samples stay as they are. False
    // when the format does not fit (nothing reserved).
    bool Reserve(uint32_t frames, uint32_t channels);
    virtual uint32_t GetByteSize() const KOR_RT_SAFE;     // frames x channels x 4
    virtual uint32_t GetSampleCount() const KOR_RT_SAFE;  // frames x channels

    // Whether frames x channels samples (and their byte size) fit in 32 bits.
    static bool FormatFits(uint32_t frames, uint32_t channels) KOR_RT_SAFE;

private:
    // The block without frames, channels or samples, after a refused format.
    void MakeEmpty() KOR_RT_SAFE;

    uint32_t frames_;
    uint32_t channels_;
    uint32_t sampleRate_;  // 0xFFFFFFFF until set
    uint32_t userValue_;
    std::vector<ChannelType> channelTypes_;
    std::vector<float> interleaved_;
    std::vector<float> planar_;
};
