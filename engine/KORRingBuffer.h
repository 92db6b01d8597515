#pragma once
// First-in first-out store of samples: one ring per channel, all of the same
// capacity (in samples per channel) and moved in step, so channel 0's counts
// stand for every channel. Storage is allocated only by Init; writes and
// reads are at most two block copies per ring and never allocate. No lock:
// the owner serialises access (the block adapter uses it on the audio thread).

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/KORAudioDataIndexed.h"
#include "platform/KorRealtime.h"

template <typename T>
class KORRingBuffer {
public:
    KORRingBuffer();
    virtual ~KORRingBuffer();
    KORRingBuffer(const KORRingBuffer&) = delete;
    KORRingBuffer& operator=(const KORRingBuffer&) = delete;

    // New rings of capacity samples, empty or full of silence; answers what
    // Reset answers. A capacity of 0 leaves no rings at all. A ring whose
    // storage cannot be allocated gets capacity 0 and takes nothing.
    virtual uint32_t Init(uint32_t capacity, uint32_t channels, bool fill);
    virtual uint32_t GetCapacity() const KOR_RT_SAFE;  // channel 0's; 0 without channels
    virtual uint32_t GetChannels() const KOR_RT_SAFE;
    // Every ring emptied, or filled with zeros; answers the number of rings.
    virtual uint32_t Reset(bool fill) KOR_RT_SAFE;
    virtual uint32_t GetWritable() const KOR_RT_SAFE;  // channel 0's free samples
    // Channel 0 only; answers the count written.
    virtual uint32_t WriteSamples(const T* samples, uint32_t count) KOR_RT_SAFE;
    // Every channel from the view's offset on; rings beyond the view's
    // channels move in step with channel 0 without data. Answers channel 0's
    // count (the view's remaining frames without rings). Does not move the view.
    virtual uint32_t Write(KORAudioDataIndexed<T>& view) KOR_RT_SAFE;
    virtual uint32_t GetReadable() const KOR_RT_SAFE;  // channel 0's readable samples
    // Channel 0 only; answers the count read.
    virtual uint32_t ReadSamples(T* samples, uint32_t count) KOR_RT_SAFE;
    // The mirror of Write, into the view at its offset.
    virtual uint32_t Read(KORAudioDataIndexed<T>& view) KOR_RT_SAFE;
    // Drops up to count of the oldest samples of every ring, in step with
    // channel 0; answers channel 0's count.
    virtual uint32_t Discard(uint32_t count) KOR_RT_SAFE;

private:
    // One channel's ring. Positions stay in [begin, end); equal positions
    // mean empty unless wrapped is set, then full.
    struct ChannelRing {
        bool wrapped = false;
        T* read = nullptr;
        T* write = nullptr;
        uint32_t capacity = 0;
        std::unique_ptr<T[]> storage;
        T* end = nullptr;

        T* Begin() const { return storage.get(); }
        uint32_t Readable() const KOR_RT_SAFE;
        uint32_t Writable() const KOR_RT_SAFE;
        uint32_t WriteFrom(const T* samples, uint32_t count) KOR_RT_SAFE;
        uint32_t ReadInto(T* samples, uint32_t count) KOR_RT_SAFE;
        // Moves a position by n (at most the capacity), wrapping at the end.
        void Advance(T*& position, uint32_t n) KOR_RT_SAFE;
    };

    // Write (kIntoRings) and Read: every ring in step with channel 0.
    template <bool kIntoRings>
    uint32_t Transfer(KORAudioDataIndexed<T>& view) KOR_RT_SAFE;

    std::vector<std::unique_ptr<ChannelRing>> rings_;
};

extern template class KORRingBuffer<float>;
