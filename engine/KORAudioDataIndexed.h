#pragma once
// A frame cursor over a block, used to move the rest of a block from an
// offset on into and out of rings. Does not own the block; lives on the stack
// of the operation that uses it. Channel pointers address the planar layout.

#include <cstdint>

#include "engine/IKORAudioData.h"
#include "platform/KorRealtime.h"

template <typename T>
class KORAudioDataIndexed {
public:
    explicit KORAudioDataIndexed(IKORAudioData<T>& block) KOR_RT_SAFE;
    virtual ~KORAudioDataIndexed() KOR_RT_SAFE;

    // Offset becomes min(offset, block frames); the argument is not used.
    virtual void ClampOffset(uint32_t unused) KOR_RT_SAFE;
    virtual void SetOffset(uint32_t offset) KOR_RT_SAFE;
    virtual void Advance(uint32_t frames) KOR_RT_SAFE;
    // Planar samples of the channel from the offset on, through the block's
    // GetBuffer(forWrite, false). Null without samples, for a channel beyond
    // the block's, or for an offset beyond its frames.
    virtual T* GetChannelPointer(bool forWrite, uint32_t channel) KOR_RT_SAFE;
    virtual void Release() KOR_RT_SAFE;  // the block's ReleaseBuffer
    virtual uint32_t GetFrames() const KOR_RT_SAFE;
    // Frames from the offset to the block's end; 0 for an offset beyond it.
    virtual uint32_t GetRemaining() const KOR_RT_SAFE;
    virtual uint32_t GetOffset() const KOR_RT_SAFE;
    virtual uint32_t GetChannels() const KOR_RT_SAFE;
    virtual uint32_t GetSampleRate() const KOR_RT_SAFE;
    virtual uint32_t GetUserValue() const KOR_RT_SAFE;
    // The whole block, not only from the offset.
    virtual void Zero() KOR_RT_SAFE;

private:
    IKORAudioData<T>* block_;
    uint32_t offset_;
};

extern template class KORAudioDataIndexed<float>;
