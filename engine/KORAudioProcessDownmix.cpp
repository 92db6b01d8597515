/*
 * Remaps channels inside interleaved frames: six or more folded to two, two folded to one, or the
 * first copied to the second. The block keeps its channel count, and channels past the result are
 * set to zero. Process picks the fold from the mode, checks the channel count and only then asks
 * for the buffer. The in-place folds call their Copy forms with one pointer as both input and
 * output. No audio is carried from one block to the next.
 */
#include "engine/KORAudioProcessDownmix.h"

#include <algorithm>

namespace {

// The two sides of a 5.1 or 7.1 frame, each in the order the fold adds them.
inline float FoldLeft(const float* frame, uint32_t channels) {
    // Channel 2 goes into both sides, while channel 3 goes into neither and is lost in the fold.
    float sum = frame[2] + frame[4];
    // The test is for 8, not 7, because channels 6 and 7 are used as a pair. A 7-channel frame
    // folds like a 6-channel one, without its channel 6.
    if (channels >= 8) {
        sum += frame[6];
    }
    // Channel 0 enters at full level and only the added channels are scaled. The result is not
    // limited to any range.
    return frame[0] + KORAudioProcessDownmix::kFoldGain * sum;
}

inline float FoldRight(const float* frame, uint32_t channels) {
    float sum = frame[2] + frame[5];
    if (channels >= 8) {
        sum += frame[7];
    }
    return frame[1] + KORAudioProcessDownmix::kFoldGain * sum;
}

inline void ZeroFrom(float* frame, uint32_t from, uint32_t channels) {
    // The range is empty when from equals channels, as with a two-channel output. The callers'
    // channel checks keep from within the frame.
    std::fill(frame + from, frame + channels, 0.0f);
}

}  // namespace

KORAudioProcessDownmix::KORAudioProcessDownmix() : bypass_(false), mode_(kModeFold51ToStereo) {}

KORAudioProcessDownmix::~KORAudioProcessDownmix() = default;

// Any number is stored; Process leaves the block as it is for a mode it does not know.
void KORAudioProcessDownmix::SetMode(uint32_t mode) { mode_ = mode; }

uint32_t KORAudioProcessDownmix::GetMode() const { return mode_; }

// Nothing to size here, since Process reads the channel count from each block.
bool KORAudioProcessDownmix::Init(uint32_t /*channels*/, uint32_t /*sampleRate*/) {
    KOR_ASSERT_NOT_IN_PERIOD();
    return true;
}

void KORAudioProcessDownmix::SetBypass(bool bypass) { bypass_ = bypass; }

bool KORAudioProcessDownmix::GetBypass() const { return bypass_; }

uint32_t KORAudioProcessDownmix::GetLatency() const { return 0; }

void KORAudioProcessDownmix::Process(IKORAudioData<float>& block) {
    if (bypass_) {
        return;
    }
    void (*fold)(float*, uint32_t, uint32_t) = nullptr;
    uint32_t minimumChannels = 0;
    switch (mode_) {
    case kModeFold51ToStereo:
        fold = &Fold51ToStereo;
        minimumChannels = 6;
        break;
    case kModeFoldStereoToMono:
        fold = &FoldStereoToMono;
        minimumChannels = 2;
        break;
    case kModeSpreadMonoToStereo:
        fold = &SpreadMonoToStereo;
        // Only channel 0 is read, but the copy needs a channel 1 to be written to.
        minimumChannels = 2;
        break;
    default:
        return;
    }
    const uint32_t channels = block.GetChannels();
    // A block that is too narrow passes through unchanged, such as a stereo block in the 5.1 mode.
    // No buffer has been taken yet, so there is none to release.
    if (channels < minimumChannels) {
        return;
    }
    // The folds step through whole frames, so they need the interleaved layout.
    float* samples = block.GetBuffer(true, true);
    if (samples != nullptr) {
        fold(samples, block.GetFrames(), channels);
    }
    block.ReleaseBuffer();
}

bool KORAudioProcessDownmix::GetValue(KORUTSValue& /*value*/) { return false; }

bool KORAudioProcessDownmix::SetValue(const KORUTSValue& /*value*/) { return false; }

int KORAudioProcessDownmix::GetControls(std::vector<KORUTSControlInfo>& controls) {
    // Entries left in the caller's list are dropped, so that it agrees with the count of 0.
    controls.clear();
    return 0;
}

void KORAudioProcessDownmix::Fold51ToStereo(float* samples, uint32_t frames, uint32_t channels) {
    // Each frame is read before it is written, so input and output may coincide.
    Fold51ToStereoCopy(samples, samples, frames, channels, channels);
}

void KORAudioProcessDownmix::Fold51ToStereoCopy(const float* input, float* output, uint32_t frames,
                                                uint32_t inputChannels, uint32_t outputChannels) {
    // These limits cover the highest fixed indexes used below: input channel 5 and output channel
    // 1.
    if (input == nullptr || output == nullptr || inputChannels < 6 || outputChannels < 2) {
        return;
    }
    for (uint32_t f = 0; f < frames; ++f) {
        // If both pointers are the same, the output frame must not be wider than the input frame.
        // With 6 in and 8 out, writing frame 0 would overwrite the first two samples of frame 1
        // before they are read.
        const float* in = input + static_cast<size_t>(f) * inputChannels;
        float* out = output + static_cast<size_t>(f) * outputChannels;
        // Both sums before any write: in and out may be the same frame.
        const float left = FoldLeft(in, inputChannels);
        const float right = FoldRight(in, inputChannels);
        out[0] = left;
        out[1] = right;
        ZeroFrom(out, 2, outputChannels);
    }
}

void KORAudioProcessDownmix::FoldStereoToMono(float* samples, uint32_t frames, uint32_t channels) {
    FoldStereoToMonoCopy(samples, samples, frames, channels, channels);
}

void KORAudioProcessDownmix::FoldStereoToMonoCopy(const float* input, float* output, uint32_t frames,
                                                  uint32_t inputChannels, uint32_t outputChannels) {
    if (input == nullptr || output == nullptr || inputChannels < 2 || outputChannels < 1) {
        return;
    }
    for (uint32_t f = 0; f < frames; ++f) {
        const float* in = input + static_cast<size_t>(f) * inputChannels;
        float* out = output + static_cast<size_t>(f) * outputChannels;
        // The sum is complete before the store, so working in place is fine. In a stereo block the
        // mono signal ends up in channel 0 and channel 1 becomes silent.
        out[0] = kFoldGain * (in[0] + in[1]);
        ZeroFrom(out, 1, outputChannels);
    }
}

void KORAudioProcessDownmix::SpreadMonoToStereo(float* samples, uint32_t frames, uint32_t channels) {
    SpreadMonoToStereoCopy(samples, samples, frames, channels, channels);
}

void KORAudioProcessDownmix::SpreadMonoToStereoCopy(const float* input, float* output, uint32_t frames,
                                                    uint32_t inputChannels, uint32_t outputChannels) {
    if (input == nullptr || output == nullptr || inputChannels < 1 || outputChannels < 2) {
        return;
    }
    for (uint32_t f = 0; f < frames; ++f) {
        // The other input channels are not mixed in: a frame of 0.3 and 0.7 becomes 0.3 and 0.3.
        const float mono = input[static_cast<size_t>(f) * inputChannels];
        float* out = output + static_cast<size_t>(f) * outputChannels;
        out[0] = mono;
        out[1] = mono;
        ZeroFrom(out, 2, outputChannels);
    }
}
