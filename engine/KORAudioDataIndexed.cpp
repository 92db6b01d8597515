#include "engine/KORAudioDataIndexed.h"

#include <algorithm>

template <typename T>
KORAudioDataIndexed<T>::KORAudioDataIndexed(IKORAudioData<T>& block) : m_block(&block), m_offset(0) {}

template <typename T>
KORAudioDataIndexed<T>::~KORAudioDataIndexed() = default;

template <typename T>
void KORAudioDataIndexed<T>::ClampOffset(uint32_t) {
    m_offset = std::min(m_offset, m_block->GetFrames());
}

template <typename T>
void KORAudioDataIndexed<T>::SetOffset(uint32_t offset) {
    m_offset = offset;
}

template <typename T>
void KORAudioDataIndexed<T>::Advance(uint32_t frames) {
    m_offset += frames;
}

template <typename T>
T* KORAudioDataIndexed<T>::GetChannelPointer(bool forWrite, uint32_t channel) {
    const uint32_t frames = m_block->GetFrames();
    if (channel >= m_block->GetChannels() || m_offset > frames) {
        return nullptr;
    }
    T* samples = m_block->GetBuffer(forWrite, false);
    if (samples == nullptr) {
        return nullptr;
    }
    return samples + static_cast<size_t>(channel) * frames + m_offset;
}

template <typename T>
void KORAudioDataIndexed<T>::Release() {
    m_block->ReleaseBuffer();
}

template <typename T>
uint32_t KORAudioDataIndexed<T>::GetFrames() const {
    return m_block->GetFrames();
}

template <typename T>
uint32_t KORAudioDataIndexed<T>::GetRemaining() const {
    const uint32_t frames = m_block->GetFrames();
    return m_offset < frames ? frames - m_offset : 0;
}

template <typename T>
uint32_t KORAudioDataIndexed<T>::GetOffset() const {
    return m_offset;
}

template <typename T>
uint32_t KORAudioDataIndexed<T>::GetChannels() const {
    return m_block->GetChannels();
}

template <typename T>
uint32_t KORAudioDataIndexed<T>::GetSampleRate() const {
    return m_block->GetSampleRate();
}

template <typename T>
uint32_t KORAudioDataIndexed<T>::GetUserValue() const {
    return m_block->GetUserValue();
}

template <typename T>
void KORAudioDataIndexed<T>::Zero() {
    m_block->Zero();
}

template class KORAudioDataIndexed<float>;
