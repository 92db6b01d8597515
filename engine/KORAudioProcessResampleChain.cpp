#include "engine/KORAudioProcessResampleChain.h"

#include <algorithm>
#include <cstring>

#include "engine/SizedPeriod.h"

namespace {

// Silence the FIFO starts with: it covers conversions that yield a few frames
// fewer than the block had.
constexpr uint32_t kLeadFrames = 5;
// The FIFO is sized for periods up to this long.
constexpr uint32_t kSizedPeriodMilliseconds = 100;

}  // namespace

void KORAudioProcessResampleChain::SampleFifo::Reserve(size_t samples) {
    if (samples <= storage_.size()) return;
    std::vector<float> grown(samples);
    const size_t count = count_;
    Take(grown.data(), count);
    storage_.swap(grown);
    begin_ = 0;
    count_ = count;
}

void KORAudioProcessResampleChain::SampleFifo::Append(const float* samples, size_t count) {
    if (count_ + count > storage_.size()) Reserve(count_ + count);
    size_t end = (begin_ + count_) % std::max<size_t>(storage_.size(), 1);
    const size_t first = std::min(count, storage_.size() - end);
    std::memcpy(storage_.data() + end, samples, first * sizeof(float));
    std::memcpy(storage_.data(), samples + first, (count - first) * sizeof(float));
    count_ += count;
}

void KORAudioProcessResampleChain::SampleFifo::AppendZeros(size_t count) {
    if (count_ + count > storage_.size()) Reserve(count_ + count);
    size_t end = (begin_ + count_) % std::max<size_t>(storage_.size(), 1);
    const size_t first = std::min(count, storage_.size() - end);
    std::fill_n(storage_.data() + end, first, 0.0f);
    std::fill_n(storage_.data(), count - first, 0.0f);
    count_ += count;
}

void KORAudioProcessResampleChain::SampleFifo::Take(float* samples, size_t count) {
    count = std::min(count, count_);
    if (count == 0) return;
    const size_t first = std::min(count, storage_.size() - begin_);
    std::memcpy(samples, storage_.data() + begin_, first * sizeof(float));
    std::memcpy(samples + first, storage_.data(), (count - first) * sizeof(float));
    Drop(count);
}

void KORAudioProcessResampleChain::SampleFifo::Drop(size_t count) {
    count = std::min(count, count_);
    if (count == 0) return;
    begin_ = (begin_ + count) % storage_.size();
    count_ -= count;
}

KORAudioProcessResampleChain::KORAudioProcessResampleChain() : internalRate_(0) {}

KORAudioProcessResampleChain::~KORAudioProcessResampleChain() = default;

void KORAudioProcessResampleChain::SetInternalRate(uint32_t rate) { internalRate_ = rate; }

bool KORAudioProcessResampleChain::Init(uint32_t channels, uint32_t sampleRate) {
    KOR_ASSERT_NOT_IN_PERIOD();
    const uint32_t processRate = internalRate_ != 0 ? internalRate_ : sampleRate;
    bool converters = true;
    if (internalRate_ != 0 && internalRate_ != sampleRate) {
        converters = upConverter_.Init(sampleRate, internalRate_, channels);
        converters = downConverter_.Init(internalRate_, sampleRate, channels) && converters;
        // The converters' scratch and buffers for a sized period each way,
        // so that the chain's first periods do not grow them.
        const uint32_t converted =
            upConverter_.Reserve(KorSizedPeriodFrames(sampleRate), sampleRate, internalRate_, channels);
        (void)downConverter_.Reserve(std::max(converted, KorSizedPeriodFrames(internalRate_)), internalRate_,
                                     sampleRate, channels);
    }

    // Before a take the FIFO holds up to one period plus the lead and what
    // the last period kept: room for two sized periods and some spare.
    const size_t periodFrames = static_cast<size_t>(sampleRate) * kSizedPeriodMilliseconds / 1000;
    fifo_.Reserve((2 * periodFrames + 4 * kLeadFrames) * channels);
    // The working block holds a converted period in both layouts (the
    // converter writes it interleaved, processes may read it planar). Its
    // frame count grows while the resampler fills its delay, so both arrays
    // are sized here for a sized period at the internal rate, not by the
    // first periods on the audio thread.
    if (internalRate_ != 0) {
        const uint32_t workFrames =
            static_cast<uint32_t>(static_cast<uint64_t>(processRate) * kSizedPeriodMilliseconds / 1000) + kLeadFrames;
        if (working_.Init(workFrames, channels, processRate)) {
            working_.GetBuffer(true, true);
            working_.GetBuffer(true, false);
            working_.ReleaseBuffer();
        }
        working_.Init(0, channels, processRate);
    }
    fifo_.Clear();
    fifo_.AppendZeros(static_cast<size_t>(kLeadFrames) * channels);

    const bool processes = KORAudioProcessChain<float>::Init(channels, processRate);
    return processes && converters;
}

uint32_t KORAudioProcessResampleChain::GetLatency() const {
    return KORAudioProcessChain<float>::GetLatency() + (internalRate_ != 0 ? kLeadFrames : 0);
}

void KORAudioProcessResampleChain::Process(IKORAudioData<float>& block) {
    if (bypass_) return;
    if (internalRate_ == 0) {
        KORAudioProcessChain<float>::Process(block);
        return;
    }
    const uint32_t frames = block.GetFrames();
    const uint32_t channels = block.GetChannels();
    const uint32_t rate = block.GetSampleRate();

    working_.Init(0, channels, internalRate_);
    if (!upConverter_.Resample(block, working_)) return;
    KORAudioProcessChain<float>::Process(working_);
    // On failure the block keeps its own samples, which then enter the FIFO.
    (void)downConverter_.Resample(working_, block);

    const size_t converted = static_cast<size_t>(block.GetFrames()) * block.GetChannels();
    if (converted > 0) {
        const float* samples = block.GetBuffer(false, true);
        if (samples) fifo_.Append(samples, converted);
        block.ReleaseBuffer();
    }

    const size_t wanted = static_cast<size_t>(frames) * channels;
    block.Init(frames, channels, rate);
    float* out = block.GetBuffer(true, true);
    if (out) {
        // A shortfall beyond the lead's silence is padded with zeros in front.
        const size_t available = std::min(fifo_.Count(), wanted);
        const size_t missing = wanted - available;
        std::fill_n(out, missing, 0.0f);
        fifo_.Take(out + missing, available);
    }
    block.ReleaseBuffer();

    // Keep at most one period plus the lead.
    const size_t limit = wanted + static_cast<size_t>(kLeadFrames) * channels;
    if (fifo_.Count() > limit) fifo_.Drop(fifo_.Count() - limit);
}
