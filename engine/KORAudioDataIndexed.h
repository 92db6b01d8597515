#pragma once
// A frame cursor over a block, used to move the rest of a block from an
// offset on into and out of rings. Does not own the block; lives on the stack
// of the operation that uses it. Channel pointers address the planar layout.

#include <cstdint>

#include "engine/IKORAudioData.h"

template <typename T>
class KORAudioDataIndexed {
public:
    explicit KORAudioDataIndexed(IKORAudioData<T>& block);
    virtual ~KORAudioDataIndexed();

    // Offset becomes min(offset, block frames); the argument is not used.
    virtual void ClampOffset(uint32_t unused);
    virtual void SetOffset(uint32_t offset);
    virtual void Advance(uint32_t frames);
    // Planar samples of the channel from the offset on, through the block's
    // GetBuffer(forWrite, false). Null without samples, for a channel beyond
    // the block's, or for an offset beyond its frames.
    virtual T* GetChannelPointer(bool forWrite, uint32_t channel);
    virtual void Release();  // the block's ReleaseBuffer
    virtual uint32_t GetFrames() const;
    // Frames from the offset to the block's end; 0 for an offset beyond it.
    virtual uint32_t GetRemaining() const;
    virtual uint32_t GetOffset() const;
    virtual uint32_t GetChannels() const;
    virtual uint32_t GetSampleRate() const;
    virtual uint32_t GetUserValue() const;
    // The whole block, not only from the offset.
    virtual void Zero();

private:
    IKORAudioData<T>* m_block;
    uint32_t m_offset;
};

extern template class KORAudioDataIndexed<float>;
