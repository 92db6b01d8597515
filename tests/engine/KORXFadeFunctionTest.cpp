/*
 * Checks a crossfade sample by sample: it holds the old block, then ramps the new one in from -120
 * dB while the old one takes the remaining weight, and afterwards leaves the new block alone. The
 * input samples come from formulas of frame and channel, so the expected output can be recomputed
 * at any position. Most comparisons are exact, so the precision and order of the reference
 * arithmetic matter. Each test arms the fade with Start, passes blocks to Apply, which leaves its
 * result in the second one, and reads that through GetBuffer and ReleaseBuffer.
 */
#include "engine/KORXFadeFunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "engine/KORAudioDataFloat.h"

namespace {

constexpr uint64_t kMillisecond = 100000;  // in 10 ns units

// The incoming gain at a position, in the fade's own single and double
// precision steps.
float ReferenceGain(uint32_t position, uint32_t hold, uint32_t fade) {
    // Needs a non-zero fade and a position of at least hold, since the unsigned subtraction below
    // would wrap. With fade 1440, 720 frames into the ramp give 720 * 120 / 1440 - 120 = -60 dB, a
    // gain of 0.001.
    const float step = 120.0f / static_cast<float>(fade);
    const float level = static_cast<float>(position - hold) * step - 120.0f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(level / 20.0f)));
}

// Distinct per frame and channel, so a copied, mixed or untouched sample is
// told apart from every other.
float OldSample(uint32_t frame, uint32_t channel) { return 0.25f + 0.001f * channel + 1e-6f * frame; }
// Near 1.0 a step of 1e-6 is about eight float steps, so neighbouring frames still differ after
// rounding.
float OutSample(uint32_t frame, uint32_t channel) { return 1.0f + 0.01f * channel + 1e-6f * frame; }

// firstFrame shifts the numbering, so successive blocks carry on one signal instead of repeating
// it.
KORAudioDataFloat MakeBlock(uint32_t frames, uint32_t channels, float (*sample)(uint32_t, uint32_t),
                            uint32_t firstFrame) {
    std::vector<float> samples(static_cast<size_t>(frames) * channels);
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < channels; ++c)
            samples[static_cast<size_t>(f) * channels + c] = sample(firstFrame + f, c);
    }
    KORAudioDataFloat block;
    // The true says the samples are interleaved, as the index above lays them out; the planar test
    // passes false.
    block.Assign(samples.data(), frames, channels, true, 48000);
    return block;
}

struct FadeCase {
    const char* name;
    uint32_t rate;
    // In the units of kMillisecond: 100000 at 48000 Hz is a hold of 48 frames, and 100000000, one
    // second, is 20 frames at 20 Hz.
    uint64_t holdLatency;
    uint32_t channels;
    uint32_t oldChannels;
    std::vector<uint32_t> blocks;  // frames of old per Apply
    // Must not exceed any entry of blocks, because the unsigned subtraction in the test would
    // wrap.
    uint32_t outShorterBy;         // out has this many frames fewer than old
    // 30 ms of frames, rounded down: 1440 at 48000 Hz, 1323 at 44100 Hz, and 0 at 20 Hz, where 0.6
    // of a frame is left.
    uint32_t expectedFade;
    uint32_t expectedHold;
};

// gtest uses this to print a failing parameter by its name instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const FadeCase& c) { return out << c.name; }

const FadeCase kFadeCases[] = {
    {"zero frames", 48000, kMillisecond, 2, 2, {0}, 0, 1440, 48},
    {"shorter than the hold", 48000, kMillisecond, 2, 2, {20, 20}, 0, 1440, 48},
    {"across the hold's end", 48000, kMillisecond, 2, 2, {40, 100}, 0, 1440, 48},
    {"across the fade's end", 48000, kMillisecond, 2, 2, {1400, 200}, 0, 1440, 48},
    {"hold 0", 48000, 0, 2, 2, {100}, 0, 1440, 0},
    {"fade 0 ends with the hold", 20, 100000000, 2, 2, {30}, 0, 0, 20},
    {"rate 0 changes nothing", 0, 100000000, 2, 2, {64}, 0, 0, 0},
    {"1 channel, whole fade", 44100, 0, 1, 1, {700, 700}, 0, 1323, 0},
    {"8 channels, whole fade", 44100, 0, 8, 8, {700, 700}, 0, 1323, 0},
    {"16000 Hz with a hold", 16000, 10 * kMillisecond, 2, 2, {480, 480}, 0, 480, 160},
    {"out shorter than old", 48000, kMillisecond, 2, 2, {100, 100}, 30, 1440, 48},
    {"old with fewer channels", 48000, kMillisecond, 2, 1, {100}, 0, 1440, 48},
};

class KORXFadeFunctionCases : public ::testing::TestWithParam<FadeCase> {};

TEST_P(KORXFadeFunctionCases, EveryFrameFollowsHoldThenRamp) {
    const FadeCase& c = GetParam();
    KORXFadeFunction fade;
    fade.Start(c.rate, c.holdLatency);
    EXPECT_EQ(fade.GetFadeLength(), c.expectedFade);
    EXPECT_EQ(fade.GetHoldLength(), c.expectedHold);
    EXPECT_EQ(fade.GetPosition(), 0u);

    const uint32_t hold = c.expectedHold;
    const uint32_t end = c.expectedHold + c.expectedFade;
    uint32_t position = 0;
    uint32_t firstFrame = 0;
    for (uint32_t frames : c.blocks) {
        SCOPED_TRACE(testing::Message() << "block of " << frames << " at position " << position);
        const uint32_t outFrames = frames - c.outShorterBy;
        KORAudioDataFloat old = MakeBlock(frames, c.oldChannels, OldSample, firstFrame);
        KORAudioDataFloat out = MakeBlock(outFrames, c.channels, OutSample, firstFrame);
        fade.Apply(old, out);

        const float* result = out.GetBuffer(false, true);
        // The buffer is null exactly when the block is empty; the loop below then runs zero times
        // and never reads it.
        ASSERT_EQ(result == nullptr, outFrames == 0);
        // The fade advances by the frames of out, not of old: with blocks of 100 and out 30
        // shorter, the second Apply starts at position 70 although its samples start at frame 100.
        for (uint32_t f = 0; f < outFrames; ++f, ++position) {
            for (uint32_t ch = 0; ch < c.channels; ++ch) {
                // A channel that old lacks counts as silence: it is 0 during the hold and n * g
                // during the ramp.
                const float o = ch < c.oldChannels ? OldSample(firstFrame + f, ch) : 0.0f;
                const float n = OutSample(firstFrame + f, ch);
                // Stands for positions past the end, and for rate 0, where hold and fade are both
                // 0 and out must pass through unchanged.
                float expected = n;
                if (position < hold) {
                    expected = o;
                } else if (position < end) {
                    const float g = ReferenceGain(position, hold, c.expectedFade);
                    expected = n * g + o * (1.0f - g);
                }
                ASSERT_EQ(result[static_cast<size_t>(f) * c.channels + ch], expected)
                    << "frame " << f << " channel " << ch;
            }
        }
        out.ReleaseBuffer();
        // The fade's position stops at its end: after 1400 and 200 frames it reads 48 + 1440 =
        // 1488, not 1600.
        position = std::min(position, end);
        EXPECT_EQ(fade.GetPosition(), position);
        firstFrame += frames;
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, KORXFadeFunctionCases, ::testing::ValuesIn(kFadeCases));

// The ramp's landmarks at 48000 Hz (1440 fade frames): -120 dB at the first
// fade frame, -60 dB half way, -20 dB five sixths of the way and -120/1440 dB
// at the last. The single-precision step puts them within a few float ulps of
// the exact decibel values, hence the relative tolerance.
TEST(KORXFadeFunctionTest, RampLandmarks) {
    const struct {
        uint32_t position;
        double gain;
    } landmarks[] = {{0, 1e-6}, {720, 1e-3}, {1200, 0.1}, {1439, std::pow(10.0, -6.0 / 1440)}};
    for (const auto& landmark : landmarks) {
        SCOPED_TRACE(landmark.position);
        KORXFadeFunction fade;
        fade.Start(48000, 0);
        // Moves the fade to the landmark by running that many frames through it; for landmark 0
        // the blocks are empty and the position stays 0.
        KORAudioDataFloat skipped = MakeBlock(landmark.position, 1, OldSample, 0);
        KORAudioDataFloat skippedOut = MakeBlock(landmark.position, 1, OldSample, 0);
        fade.Apply(skipped, skippedOut);
        ASSERT_EQ(fade.GetPosition(), landmark.position);

        // Old silent, out 1: the result is the gain itself.
        KORAudioDataFloat old;
        old.Init(2, 1, 48000);
        old.Zero();
        // Two frames, so that landmark 1439 also covers position 1440, the first one past the
        // ramp.
        const float ones[2] = {1.0f, 1.0f};
        KORAudioDataFloat out;
        out.Assign(ones, 2, 1, true, 48000);
        fade.Apply(old, out);
        const float* result = out.GetBuffer(false, true);
        EXPECT_NEAR(result[0], landmark.gain, landmark.gain * 1e-5);
        EXPECT_EQ(result[0], ReferenceGain(landmark.position, 0, 1440));
        if (landmark.position == 1439) {
            EXPECT_EQ(result[1], 1.0f) << "the frame after the fade is out alone";
        }
        out.ReleaseBuffer();
    }
}

TEST(KORXFadeFunctionTest, CompleteFadeChangesNothingUntilRestarted) {
    KORXFadeFunction fade;
    EXPECT_TRUE(fade.IsComplete()) << "unarmed";
    fade.Start(16000, 0);
    // 600 frames outlast the 480 fade frames at 16000 Hz, so a single Apply both finishes the ramp
    // and passes its end.
    KORAudioDataFloat old = MakeBlock(600, 2, OldSample, 0);
    KORAudioDataFloat out = MakeBlock(600, 2, OutSample, 0);
    fade.Apply(old, out);
    EXPECT_TRUE(fade.IsComplete());
    EXPECT_EQ(fade.GetPosition(), 480u);

    KORAudioDataFloat after = MakeBlock(64, 2, OutSample, 0);
    KORAudioDataFloat oldAfter = MakeBlock(64, 2, OldSample, 0);
    fade.Apply(oldAfter, after);
    const float* result = after.GetBuffer(false, true);
    EXPECT_EQ(result[0], OutSample(0, 0));
    EXPECT_EQ(result[127], OutSample(63, 1));
    after.ReleaseBuffer();
    EXPECT_EQ(fade.GetPosition(), 480u);

    fade.Start(16000, 0);
    EXPECT_FALSE(fade.IsComplete());
    EXPECT_EQ(fade.GetPosition(), 0u);
}

// The incoming block may hold only planar samples (a chain's last process
// wrote planar): the blend must work on its real content.
TEST(KORXFadeFunctionTest, PlanarOutIsBlendedFromItsContent) {
    KORXFadeFunction fade;
    fade.Start(48000, 0);
    const float planar[4] = {1.0f, 1.0f, 2.0f, 2.0f};  // 2 frames, 2 channels
    KORAudioDataFloat out;
    out.Assign(planar, 2, 2, false, 48000);
    KORAudioDataFloat old;
    old.Init(2, 2, 48000);
    old.Zero();
    fade.Apply(old, out);
    const float* result = out.GetBuffer(false, true);
    // Channel 1 sits at the odd indices of the interleaved result. Had the planar input been taken
    // for interleaved, index 1 would start from 1.0 instead of 2.0.
    EXPECT_EQ(result[1], 2.0f * ReferenceGain(0, 0, 1440));
    EXPECT_EQ(result[3], 2.0f * ReferenceGain(1, 0, 1440));
    out.ReleaseBuffer();
}

}  // namespace
