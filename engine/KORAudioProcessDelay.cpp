/*
 * Delays each channel by exchanging the block's samples with those queued in a ring. Init and
 * SetDelay set the ring sizes, and Process relies on each ring holding exactly length_ samples
 * when that is above 0. Read positions carry over between blocks, so periods of any length join
 * without a gap.
 */
#include "engine/KORAudioProcessDelay.h"

#include <algorithm>
#include <cassert>

KORAudioProcessDelay::KORAudioProcessDelay() : length_(0), bypass_(false) {}

KORAudioProcessDelay::~KORAudioProcessDelay() = default;

bool KORAudioProcessDelay::Init(uint32_t channels, uint32_t /*sampleRate*/) {
    KOR_ASSERT_NOT_IN_PERIOD();
    lines_.resize(channels);
    // Process does not touch the rings at length 0, so their sizes need not match it.
    if (length_ == 0) {
        return true;
    }
    for (DelayLine& line : lines_) {
        Reshape(line, length_);
    }
    return true;
}

void KORAudioProcessDelay::SetBypass(bool bypass) { bypass_ = bypass; }

bool KORAudioProcessDelay::GetBypass() const { return bypass_; }

uint32_t KORAudioProcessDelay::GetLatency() const { return length_; }

bool KORAudioProcessDelay::SetDelay(uint32_t frames) {
    length_ = frames;
    // The rate only fills a parameter that Init ignores.
    return Init(static_cast<uint32_t>(lines_.size()), 44100);
}

void KORAudioProcessDelay::Reshape(DelayLine& line, uint32_t length) {
    const size_t queued = line.ring.size();
    // Leaves the head alone too, so repeating Init with the same format keeps the queued audio.
    if (queued == length) {
        return;
    }
    std::vector<float> reshaped(length, 0.0f);
    const size_t kept = std::min<size_t>(queued, length);
    for (size_t i = 0; i < kept; ++i) {
        // A ring of 4 with head 3, cut to 2, keeps entries 3 and 0, the two oldest. An empty ring
        // never gets here, so there is no modulo by zero.
        reshaped[i] = line.ring[(line.head + i) % queued];
    }
    line.ring.swap(reshaped);
    line.head = 0;
}

void KORAudioProcessDelay::Process(IKORAudioData<float>& block) {
    if (length_ == 0) {
        return;
    }
    const uint32_t frames = block.GetFrames();
    const uint32_t channels = std::min<uint32_t>(block.GetChannels(), static_cast<uint32_t>(lines_.size()));
    float* planar = block.GetBuffer(true, false);
    if (planar != nullptr) {
        for (uint32_t c = 0; c < channels; ++c) {
            DelayLine& line = lines_[c];
            assert(line.ring.size() == length_);
            float* samples = planar + static_cast<size_t>(c) * frames;
            // Each sample takes the place of the one queued `length` samples
            // earlier, which comes out in its stead.
            uint32_t done = 0;
            while (done < frames) {
                // A run ends at the block's end or the ring's end, whichever comes first. With
                // length 5, head 3 and 4 frames, the runs are 2 and 2, and the head ends at 2.
                const uint32_t run = std::min(frames - done, length_ - line.head);
                std::swap_ranges(samples + done, samples + done + run, line.ring.data() + line.head);
                done += run;
                line.head += run;
                if (line.head == length_) {
                    line.head = 0;
                }
            }
        }
    }
    block.ReleaseBuffer();
}
