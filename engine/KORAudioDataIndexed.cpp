/*
 * Turns a block and a frame offset into planar channel pointers, so that a transfer can resume
 * where the last one stopped. Only the block's address and the offset are kept; counts are read
 * from the block at each call. The user moves data, calls Advance with the number of frames moved,
 * and goes on until GetRemaining is 0.
 */
#include "engine/KORAudioDataIndexed.h"

#include <algorithm>

template <typename T>
KORAudioDataIndexed<T>::KORAudioDataIndexed(IKORAudioData<T>& block) : block_(&block), offset_(0) {}

template <typename T>
KORAudioDataIndexed<T>::~KORAudioDataIndexed() = default;

template <typename T>
void KORAudioDataIndexed<T>::ClampOffset(uint32_t) {
    offset_ = std::min(offset_, block_->GetFrames());
}

template <typename T>
void KORAudioDataIndexed<T>::SetOffset(uint32_t offset) {
    offset_ = offset;
}

template <typename T>
void KORAudioDataIndexed<T>::Advance(uint32_t frames) {
    offset_ += frames;
}

template <typename T>
T* KORAudioDataIndexed<T>::GetChannelPointer(bool forWrite, uint32_t channel) {
    const uint32_t frames = block_->GetFrames();
    // An offset equal to the frame count passes; the result then points just past the channel's
    // last sample and must not be dereferenced.
    if (channel >= block_->GetChannels() || offset_ > frames) {
        return nullptr;
    }
    T* samples = block_->GetBuffer(forWrite, false);
    if (samples == nullptr) {
        return nullptr;
    }
    // With 480 frames, channel 1 at offset 100 starts at sample 1 x 480 + 100 = 580.
    return samples + static_cast<size_t>(channel) * frames + offset_;
}

template <typename T>
void KORAudioDataIndexed<T>::Release() {
    block_->ReleaseBuffer();
}

template <typename T>
uint32_t KORAudioDataIndexed<T>::GetFrames() const {
    return block_->GetFrames();
}

template <typename T>
uint32_t KORAudioDataIndexed<T>::GetRemaining() const {
    const uint32_t frames = block_->GetFrames();
    // Compared first because the unsigned difference would wrap to a huge count for an offset
    // beyond the end.
    return offset_ < frames ? frames - offset_ : 0;
}

template <typename T>
uint32_t KORAudioDataIndexed<T>::GetOffset() const {
    return offset_;
}

template <typename T>
uint32_t KORAudioDataIndexed<T>::GetChannels() const {
    return block_->GetChannels();
}

template <typename T>
uint32_t KORAudioDataIndexed<T>::GetSampleRate() const {
    return block_->GetSampleRate();
}

template <typename T>
uint32_t KORAudioDataIndexed<T>::GetUserValue() const {
    return block_->GetUserValue();
}

template <typename T>
void KORAudioDataIndexed<T>::Zero() {
    block_->Zero();
}

template class KORAudioDataIndexed<float>;
