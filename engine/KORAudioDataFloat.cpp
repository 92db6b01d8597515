/*
 * Holds one block of float samples in an interleaved layout, a planar layout or both, and converts
 * between them only when a caller asks for the one that is absent. An empty vector marks an absent
 * layout; when both are empty, the block has its format but reads as silence. GetBuffer is the
 * centre: a read may leave both layouts present with equal audio, while a write keeps only the
 * layout it returns. Init sets the format and drops the samples, and the methods that change the
 * size keep frames times channels small enough for 32-bit byte counts.
 */
#include "engine/KORAudioDataFloat.h"

#include <algorithm>
#include <cstring>

namespace {

// Marks a block whose sample rate has not been set yet.
constexpr uint32_t kNoSampleRate = 0xFFFFFFFF;
// Samples whose byte count still fits in 32 bits.
constexpr uint32_t kMaxSamples = 0xFFFFFFFFu / sizeof(float);

// Gathers every channels-th sample into one run per channel. With 2 channels and 3 frames, channel
// 1 is read from samples 1, 3 and 5 and written to 3, 4 and 5.
void InterleavedToPlanar(const float* interleaved, float* planar, uint32_t frames, uint32_t channels) {
    for (uint32_t c = 0; c < channels; ++c) {
        float* out = planar + static_cast<size_t>(c) * frames;
        const float* in = interleaved + c;
        for (uint32_t f = 0; f < frames; ++f) {
            out[f] = in[static_cast<size_t>(f) * channels];
        }
    }
}

void PlanarToInterleaved(const float* planar, float* interleaved, uint32_t frames, uint32_t channels) {
    for (uint32_t c = 0; c < channels; ++c) {
        const float* in = planar + static_cast<size_t>(c) * frames;
        float* out = interleaved + c;
        for (uint32_t f = 0; f < frames; ++f) {
            out[static_cast<size_t>(f) * channels] = in[f];
        }
    }
}

}  // namespace

KORAudioDataFloat::KORAudioDataFloat() : frames_(0), channels_(0), sampleRate_(kNoSampleRate), userValue_(0) {}

KORAudioDataFloat::KORAudioDataFloat(const KORAudioDataFloat& other) = default;

// Delegating to the default constructor gives every field a defined value before the assignment
// runs.
KORAudioDataFloat::KORAudioDataFloat(const IKORAudioData<float>& source) : KORAudioDataFloat() { *this = source; }

KORAudioDataFloat::~KORAudioDataFloat() = default;

KORAudioDataFloat& KORAudioDataFloat::operator=(const IKORAudioData<float>& source) {
    if (&source == this) {
        return *this;
    }
    // A block of the same class is copied with whichever layouts it holds, without conversion.
    // Another implementation can only be read through the interface, which CopyFrom does.
    if (const auto* other = dynamic_cast<const KORAudioDataFloat*>(&source)) {
        frames_ = other->frames_;
        channels_ = other->channels_;
        sampleRate_ = other->sampleRate_;
        userValue_ = other->userValue_;
        // Vector assignment reuses this block's capacity.
        interleaved_ = other->interleaved_;
        planar_ = other->planar_;
    } else {
        CopyFrom(source);
    }
    return *this;
}

KORAudioDataFloat& KORAudioDataFloat::operator=(const KORAudioDataFloat& other) {
    // The cast picks the overload for the interface; without it this operator would call itself
    // without end.
    return *this = static_cast<const IKORAudioData<float>&>(other);
}

bool KORAudioDataFloat::FormatFits(uint32_t frames, uint32_t channels) {
    // Dividing avoids the overflow that multiplying could cause. Two channels allow up to
    // 536870911 frames; one more would make the byte count wrap to 0. Zero channels are accepted
    // first, which also avoids dividing by zero.
    return channels == 0 || frames <= kMaxSamples / channels;
}

void KORAudioDataFloat::MakeEmpty() {
    frames_ = 0;
    channels_ = 0;
    channelTypes_.clear();
    interleaved_.clear();
    planar_.clear();
}

bool KORAudioDataFloat::Init(uint32_t frames, uint32_t channels, uint32_t sampleRate) {
    sampleRate_ = sampleRate;
    // A refused format leaves an empty block that already carries the new sample rate.
    if (!FormatFits(frames, channels)) {
        MakeEmpty();
        return false;
    }
    frames_ = frames;
    channels_ = channels;
    // Clearing keeps the vectors' capacity, so after a large enough Reserve the block can change
    // format without allocating.
    interleaved_.clear();
    planar_.clear();
    channelTypes_.resize(channels, kChannelTypeOther);
    SetDefaultChannelTypes();
    return true;
}

float* KORAudioDataFloat::GetBuffer(bool forWrite, bool interleaved) {
    // The product cannot wrap, because every change of format has passed FormatFits. It is 0 when
    // either factor is 0, and callers then get null and must check for it.
    const uint32_t count = frames_ * channels_;
    if (count == 0) {
        return nullptr;
    }
    std::vector<float>& wanted = interleaved ? interleaved_ : planar_;
    std::vector<float>& other = interleaved ? planar_ : interleaved_;
    if (wanted.empty()) {
        if (!other.empty()) {
            // The converted copy stays beside the source layout, so further reads of either one
            // cost nothing until someone writes.
            wanted.resize(count);
            if (interleaved) {
                PlanarToInterleaved(other.data(), wanted.data(), frames_, channels_);
            } else {
                InterleavedToPlanar(other.data(), wanted.data(), frames_, channels_);
            }
        } else {
            wanted.assign(count, 0.0f);
        }
    }
    if (forWrite) {
        // Whatever the caller writes is the block's only content.
        other.clear();
    }
    return wanted.data();
}

// Makes room in both layouts without touching the current format or samples. The vectors may throw
// when memory runs out, so callers need to be ready for that as well as for false.
bool KORAudioDataFloat::Reserve(uint32_t frames, uint32_t channels) {
    KOR_ASSERT_NOT_IN_PERIOD();
    if (!FormatFits(frames, channels)) {
        return false;
    }
    const size_t count = static_cast<size_t>(frames) * channels;
    interleaved_.reserve(count);
    planar_.reserve(count);
    channelTypes_.reserve(channels);
    return true;
}

void KORAudioDataFloat::ReleaseBuffer() {}

uint32_t KORAudioDataFloat::GetFrames() const { return frames_; }

uint32_t KORAudioDataFloat::GetChannels() const { return channels_; }

void KORAudioDataFloat::SetSampleRate(uint32_t sampleRate) { sampleRate_ = sampleRate; }

uint32_t KORAudioDataFloat::GetSampleRate() const { return sampleRate_; }

void KORAudioDataFloat::SetUserValue(uint32_t value) { userValue_ = value; }

uint32_t KORAudioDataFloat::GetUserValue() const { return userValue_; }

void KORAudioDataFloat::Zero() {
    // Both layouts are cleared so that they keep describing the same audio; an absent one needs
    // nothing, as it is built from the other or from zeros.
    std::fill(interleaved_.begin(), interleaved_.end(), 0.0f);
    std::fill(planar_.begin(), planar_.end(), 0.0f);
}

void KORAudioDataFloat::CopyFrom(const IKORAudioData<float>& source) {
    if (&source == this) {
        return;  // Init would discard the very samples to be copied
    }
    if (!Init(source.GetFrames(), source.GetChannels(), source.GetSampleRate())) {
        return;
    }
    // Interleaved when the source holds no interleaved samples, planar
    // otherwise. A block of another kind does not tell: take planar, the
    // layout the rings and most processes use.
    const auto* other = dynamic_cast<const KORAudioDataFloat*>(&source);
    const bool interleaved = other != nullptr && other->interleaved_.empty();
    // Reading may build the asked layout inside the source: a cache, not a
    // change of its audio.
    auto& reader = const_cast<IKORAudioData<float>&>(source);
    const float* from = reader.GetBuffer(false, interleaved);
    float* to = GetBuffer(true, interleaved);
    if (from != nullptr && to != nullptr) {
        // The size comes from this block's format, which Init has just taken from the source, so
        // both buffers hold that many samples.
        std::memcpy(to, from, static_cast<size_t>(frames_) * channels_ * sizeof(float));
    }
    reader.ReleaseBuffer();
    ReleaseBuffer();
    // Init has set default types, so the source's types have to be copied after it.
    for (uint32_t c = 0; c < channels_; ++c) {
        SetChannelType(c, source.GetChannelType(c));
    }
}

void KORAudioDataFloat::AddChannels(uint32_t count) {
    if (count == 0) {
        return;
    }
    const uint32_t channels = channels_ + count;
    // The first test catches a sum that wrapped: 2 channels plus 0xFFFFFFFF would give 1.
    if (channels < channels_ || !FormatFits(frames_, channels)) {
        MakeEmpty();
        return;
    }
    const size_t added = static_cast<size_t>(count) * frames_;
    if (!planar_.empty()) {
        interleaved_.clear();
        // Planar channels are stored one after another, so silent channels can be appended without
        // moving the present ones.
        planar_.resize(planar_.size() + added, 0.0f);
    } else if (!interleaved_.empty()) {
        planar_.assign(static_cast<size_t>(channels) * frames_, 0.0f);
        // In interleaved form a new channel would change the spacing of all samples, so the audio
        // is first spread out as planar. channels_ must still hold the old count here, since it is
        // the spacing of the source.
        InterleavedToPlanar(interleaved_.data(), planar_.data(), frames_, channels_);
        interleaved_.clear();
    } else {
        // There are no samples to keep, so a fresh start is enough; it also puts every channel
        // type back to its default.
        Init(frames_, channels, sampleRate_);
        return;
    }
    channels_ = channels;
    channelTypes_.resize(channelTypes_.size() + count, kChannelTypeOther);
}

void KORAudioDataFloat::SetFrames(uint32_t frames) {
    if (channels_ > 1) {
        // Planar channels stand at multiples of the old frame count: the
        // block starts again, silent and with default types, whatever the
        // new count.
        Init(frames, channels_, sampleRate_);
        return;
    }
    if (!FormatFits(frames, channels_)) {
        MakeEmpty();
        return;
    }
    // One channel: the first samples stay; a longer block ends in silence,
    // so a present layout always holds frames x channels samples.
    frames_ = frames;
    // With one channel both layouts are the same run of samples, so each can simply be cut or
    // extended. Going from 480 frames to 300 and back to 480 leaves the last 180 silent.
    const size_t count = static_cast<size_t>(frames) * channels_;
    if (!interleaved_.empty()) {
        interleaved_.resize(count, 0.0f);
    }
    if (!planar_.empty()) {
        planar_.resize(count, 0.0f);
    }
}

void KORAudioDataFloat::SetDefaultChannelTypes() {
    for (size_t i = 0; i < channelTypes_.size(); ++i) {
        // The type follows the channel's position, 0 for the first and 1 for the second, and stops
        // rising at kChannelTypeOther for all later channels.
        channelTypes_[i] = static_cast<ChannelType>(std::min<size_t>(i, kChannelTypeOther));
    }
}

bool KORAudioDataFloat::SetChannelType(uint32_t channel, ChannelType type) {
    if (channel >= channelTypes_.size()) {
        return false;
    }
    channelTypes_[channel] = type;
    return true;
}

ChannelType KORAudioDataFloat::GetChannelType(uint32_t channel) const {
    return channel < channelTypes_.size() ? channelTypes_[channel] : kChannelTypeOther;
}

bool KORAudioDataFloat::Assign(const float* samples, uint32_t frames, uint32_t channels, bool interleaved,
                               uint32_t sampleRate) {
    // Init empties both layouts before the copy, so samples must not point into this block's own
    // storage.
    if (!Init(frames, channels, sampleRate)) {
        return false;
    }
    const size_t count = static_cast<size_t>(frames) * channels;
    if (count == 0) {
        return true;
    }
    if (samples == nullptr) {
        // The format is already set at this point, so the block keeps its new size and reads as
        // silence although the call reports failure.
        return false;
    }
    std::vector<float>& layout = interleaved ? interleaved_ : planar_;
    layout.assign(samples, samples + count);
    return true;
}

uint32_t KORAudioDataFloat::GetByteSize() const { return frames_ * channels_ * static_cast<uint32_t>(sizeof(float)); }

uint32_t KORAudioDataFloat::GetSampleCount() const { return frames_ * channels_; }
