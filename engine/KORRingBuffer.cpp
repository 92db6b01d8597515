/*
 * Each channel has its own circular storage with a read and a write position, and a wrapped flag
 * that tells a full ring from an empty one when the two positions meet. Plain sample calls work on
 * channel 0 alone, while Transfer moves a multichannel view and Discard drops from each ring. Init
 * must run before samples can be stored. No lock is taken here, and positions and flag change in
 * separate steps, so calls on one object must not overlap.
 */
#include "engine/KORRingBuffer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

// wrapped means the write position has gone past the end and the read position has not yet
// followed. With capacity 8, read at 6 and write at 2, the fill is 2 up to the end plus 2 from the
// start, so 4.
template <typename T>
uint32_t KORRingBuffer<T>::ChannelRing::Readable() const {
    if (!storage) {
        return 0;
    }
    if (!wrapped) {
        return static_cast<uint32_t>(write - read);
    }
    return static_cast<uint32_t>((end - read) + (write - Begin()));
}

// The complement of Readable: the two add up to the capacity. Equal positions give the whole
// capacity when not wrapped and 0 when wrapped.
template <typename T>
uint32_t KORRingBuffer<T>::ChannelRing::Writable() const {
    if (!storage) {
        return 0;
    }
    if (!wrapped) {
        return static_cast<uint32_t>((end - write) + (read - Begin()));
    }
    return static_cast<uint32_t>(read - write);
}

template <typename T>
void KORRingBuffer<T>::ChannelRing::Advance(T*& position, uint32_t n) {
    if (!storage || n == 0) {
        return;
    }
    // 64-bit and modulo, so no count can carry a position out of the storage.
    uint64_t index = static_cast<uint64_t>(position - Begin()) + n;
    // Landing exactly on the end counts as crossing it, so a position never rests there. The
    // single flip is right only for n up to the capacity; callers keep to that by limiting n to
    // the fill or the room.
    if (index >= capacity) {
        index %= capacity;
        wrapped = !wrapped;
    }
    position = Begin() + index;
}

template <typename T>
uint32_t KORRingBuffer<T>::ChannelRing::WriteFrom(const T* samples, uint32_t count) {
    if (count == 0 || samples == nullptr || Writable() == 0) {
        return 0;
    }
    // Free space is at most two runs: from write to the end, then from the start to read. With
    // capacity 8, read at 3 and write at 6, a count of 4 puts 2 samples in each run and leaves
    // write at 2, wrapped. Samples beyond both runs are not taken.
    const uint32_t first = static_cast<uint32_t>(wrapped ? read - write : end - write);
    const uint32_t second = static_cast<uint32_t>(wrapped ? 0 : read - Begin());
    const uint32_t n1 = std::min(count, first);
    const uint32_t n2 = std::min(second, count - n1);
    std::memcpy(write, samples, n1 * sizeof(T));
    std::memcpy(Begin(), samples + n1, n2 * sizeof(T));
    Advance(write, n1 + n2);
    return n1 + n2;
}

template <typename T>
uint32_t KORRingBuffer<T>::ChannelRing::ReadInto(T* samples, uint32_t count) {
    if (count == 0 || samples == nullptr || Readable() == 0) {
        return 0;
    }
    // The mirror of WriteFrom, with the oldest samples first. With capacity 8, read at 3 and write
    // at 2, wrapped, a count of 6 copies 5 up to the end and 1 from the start; read lands on 1 and
    // the flag clears.
    const uint32_t first = static_cast<uint32_t>(wrapped ? end - read : write - read);
    const uint32_t second = static_cast<uint32_t>(wrapped ? write - Begin() : 0);
    const uint32_t n1 = std::min(count, first);
    const uint32_t n2 = std::min(second, count - n1);
    std::memcpy(samples, read, n1 * sizeof(T));
    std::memcpy(samples + n1, Begin(), n2 * sizeof(T));
    Advance(read, n1 + n2);
    return n1 + n2;
}

namespace {

// Zeroed storage, or null when it cannot be had. The nothrow array form is
// not enough: g++ throws std::bad_array_new_length for an array above 2 GB
// even with std::nothrow, so the failure is caught here for every size.
template <typename T>
std::unique_ptr<T[]> AllocateStorage(uint32_t capacity) {
    if (capacity > SIZE_MAX / sizeof(T)) {
        return nullptr;
    }
    try {
        return std::unique_ptr<T[]>(new T[capacity]());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

template <typename T>
KORRingBuffer<T>::KORRingBuffer() = default;

template <typename T>
KORRingBuffer<T>::~KORRingBuffer() = default;

template <typename T>
uint32_t KORRingBuffer<T>::Init(uint32_t capacity, uint32_t channels, bool fill) {
    KOR_ASSERT_NOT_IN_PERIOD();
    // The old content is gone from here on; a caller that wants to keep it must read it out first.
    rings_.clear();
    if (capacity > 0) {
        rings_.reserve(channels);
        for (uint32_t c = 0; c < channels; ++c) {
            auto ring = std::make_unique<ChannelRing>();
            ring->storage = AllocateStorage<T>(capacity);
            if (ring->storage) {
                ring->capacity = capacity;
                ring->end = ring->Begin() + capacity;
            }
            // A ring whose storage could not be had is still added, so ring indexes keep matching
            // channel numbers. It has no fill and no room, yet the returned channel count includes
            // it.
            rings_.push_back(std::move(ring));
        }
    }
    return Reset(fill);
}

template <typename T>
uint32_t KORRingBuffer<T>::GetCapacity() const {
    return rings_.empty() ? 0 : rings_[0]->capacity;
}

template <typename T>
uint32_t KORRingBuffer<T>::GetChannels() const {
    return static_cast<uint32_t>(rings_.size());
}

template <typename T>
uint32_t KORRingBuffer<T>::Reset(bool fill) {
    for (auto& ring : rings_) {
        ring->read = ring->Begin();
        ring->write = ring->Begin();
        ring->wrapped = false;
        if (fill && ring->storage) {
            std::fill(ring->Begin(), ring->end, T());
            // Advancing by the whole capacity brings write back to the start with wrapped set, so
            // the ring counts as full of zeros instead of empty.
            ring->Advance(ring->write, ring->capacity);
        }
    }
    return GetChannels();
}

template <typename T>
template <bool kIntoRings>
uint32_t KORRingBuffer<T>::Transfer(KORAudioDataIndexed<T>& view) {
    const uint32_t remaining = view.GetRemaining();
    const uint32_t viewChannels = view.GetChannels();
    // Channel 0 sets the answer and the pace for rings the view has no channel for. If a
    // one-channel view offers 480 samples and channel 0 has room for 300, the second ring's write
    // position also moves by 300, without any copying.
    uint32_t moved = remaining;
    for (uint32_t c = 0; c < rings_.size(); ++c) {
        ChannelRing& ring = *rings_[c];
        uint32_t count;
        if (c < viewChannels) {
            // Reading out of the rings writes into the view.
            T* samples = view.GetChannelPointer(!kIntoRings, c);
            count = kIntoRings ? ring.WriteFrom(samples, remaining) : ring.ReadInto(samples, remaining);
            view.Release();
        } else {
            // No data for this ring: keep it in step with channel 0, never
            // beyond its own room or fill.
            count = std::min(c == 0 ? remaining : moved, kIntoRings ? ring.Writable() : ring.Readable());
            ring.Advance(kIntoRings ? ring.write : ring.read, count);
        }
        if (c == 0) {
            moved = count;
        }
    }
    return moved;
}

template <typename T>
uint32_t KORRingBuffer<T>::GetWritable() const {
    return rings_.empty() ? 0 : rings_[0]->Writable();
}

// Only channel 0 advances, so on a ring buffer with several channels this would put it ahead of
// the others.
template <typename T>
uint32_t KORRingBuffer<T>::WriteSamples(const T* samples, uint32_t count) {
    return rings_.empty() ? 0 : rings_[0]->WriteFrom(samples, count);
}

template <typename T>
uint32_t KORRingBuffer<T>::Write(KORAudioDataIndexed<T>& view) {
    return Transfer<true>(view);
}

template <typename T>
uint32_t KORRingBuffer<T>::GetReadable() const {
    return rings_.empty() ? 0 : rings_[0]->Readable();
}

template <typename T>
uint32_t KORRingBuffer<T>::ReadSamples(T* samples, uint32_t count) {
    return rings_.empty() ? 0 : rings_[0]->ReadInto(samples, count);
}

template <typename T>
uint32_t KORRingBuffer<T>::Read(KORAudioDataIndexed<T>& view) {
    return Transfer<false>(view);
}

template <typename T>
uint32_t KORRingBuffer<T>::Discard(uint32_t count) {
    if (rings_.empty()) {
        return 0;
    }
    const uint32_t dropped = std::min(count, rings_[0]->Readable());
    // Only read positions move, so the oldest samples go first. Each ring is limited by its own
    // fill, since read must not pass write.
    for (auto& ring : rings_) {
        ring->Advance(ring->read, std::min(dropped, ring->Readable()));
    }
    return dropped;
}

// The member templates are defined in this source file, so other sources can link only against the
// types instantiated here; another sample type needs its own line.
template class KORRingBuffer<float>;
