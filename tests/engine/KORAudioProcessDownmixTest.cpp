/*
 * Checks the folds from 5.1 and 7.1 to stereo and from stereo to mono, and the spread from mono to
 * stereo, both on blocks and on plain arrays. In a block the channel count stays as it was: the
 * result goes into the leading channels and those folded away are cleared. The mode selects the
 * routine, and a block too narrow for it passes unchanged. A table of cases drives one
 * parameterised test, and the remaining tests cover the static routines, bypass, empty blocks and
 * the controller interface.
 */
#include "engine/KORAudioProcessDownmix.h"

#include "engine/KORAudioDataFloat.h"

#include <gtest/gtest.h>

#include "tests/support/BlockSamples.h"

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace {

using test_blocks::Interleaved;

using Samples = std::vector<float>;
// Written out again instead of being taken from the class, so a changed gain in the fold makes the
// cases fail.
constexpr float kGain = 0.707f;

struct FoldCase {
    // Becomes part of the test's name, so it must be unique in the table and use only letters,
    // digits and underscores.
    const char* name;
    // In the table, 1 folds to stereo, 2 folds stereo to mono and 3 spreads mono to stereo; 0 and
    // 7 select nothing.
    uint32_t mode;
    // The width of the block, which may be more or less than the mode needs. The input length must
    // be a multiple of it, because the frame count is found by division.
    uint32_t channels;
    Samples input;     // interleaved
    Samples expected;  // interleaved
};

// GoogleTest prints the parameter with this when a case fails, so the message shows the case name
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const FoldCase& c) { return out << c.name; }

// The expected values are computed in single precision in the fold's own
// order, so the comparison is exact; the documented decimal figures are checked
// separately within a float tolerance.
const FoldCase kFoldCases[] = {
    {"51ToStereo", 1, 6, {1, 2, 3, 4, 5, 6}, {1 + kGain * (3 + 5), 2 + kGain*(3 + 6), 0, 0, 0, 0}},
    {"51ToStereoTwoFrames",
     1,
     6,
     {1, 2, 3, 4, 5, 6, 10, 20, 30, 40, 50, 60},
     {1 + kGain * (3 + 5), 2 + kGain*(3 + 6), 0, 0, 0, 0, 10 + kGain*(30 + 50), 20 + kGain*(30 + 60), 0, 0, 0, 0}},
    // 7.1: the side channels fold into their side with the same gain.
    {"71ToStereoTwoFrames",
     1,
     8,
     {1, 2, 3, 4, 5, 6, 7, 8, 10, 20, 30, 40, 50, 60, 70, 80},
     {1 + kGain * (3 + 5 + 7), 2 + kGain*(3 + 6 + 8), 0, 0, 0, 0, 0, 0, 10 + kGain*(30 + 50 + 70),
      20 + kGain*(30 + 60 + 80), 0, 0, 0, 0, 0, 0}},
    {"StereoToMono", 2, 2, {0.5f, 0.25f, 1, 2}, {kGain * (0.5f + 0.25f), 0, kGain * 3, 0}},
    {"StereoToMonoIn6Channels",
     2,
     6,
     {1, 2, 0, 0, 0, 0, 3, 4, 0, 0, 0, 0},
     {kGain * 3, 0, 0, 0, 0, 0, kGain * 7, 0, 0, 0, 0, 0}},
    {"MonoToStereo", 3, 2, {0.5f, 9, -1, 9}, {0.5f, 0.5f, -1, -1}},
    {"MonoToStereoIn6Channels", 3, 6, {1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0}},
    // Too few channels, or no such mode: untouched.
    {"51ToStereoOnStereo", 1, 2, {1, 2, 3, 4}, {1, 2, 3, 4}},
    {"StereoToMonoOnMono", 2, 1, {1, 2}, {1, 2}},
    {"UnknownMode", 7, 6, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
    {"ModeZero", 0, 2, {1, 2}, {1, 2}},
};

class KORAudioProcessDownmixFoldTest : public testing::TestWithParam<FoldCase> {};

}  // namespace

TEST_P(KORAudioProcessDownmixFoldTest, FoldsEachFrameByTheBlocksChannelCount) {
    const FoldCase& c = GetParam();
    // Twelve samples in six channels, for example, make two frames.
    const uint32_t frames = static_cast<uint32_t>(c.input.size() / c.channels);
    KORAudioDataFloat block;
    ASSERT_TRUE(block.Assign(c.input.data(), frames, c.channels, true, 48000));
    KORAudioProcessDownmix downmix;
    downmix.SetMode(c.mode);
    EXPECT_TRUE(downmix.Init(c.channels, 48000));
    downmix.Process(block);
    // A fold to stereo or mono does not narrow the block; whoever reads it next still finds the
    // original channel count.
    EXPECT_EQ(block.GetChannels(), c.channels);
    EXPECT_EQ(block.GetFrames(), frames);
    EXPECT_EQ(Interleaved(block), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Folds, KORAudioProcessDownmixFoldTest, testing::ValuesIn(kFoldCases),
                         [](const testing::TestParamInfo<FoldCase>& info) { return std::string(info.param.name); });

TEST(KORAudioProcessDownmixTest, GivesTheFiguresWithinSinglePrecision) {
    float frame51[] = {1, 2, 3, 4, 5, 6};
    // Left is 1 + 0.707 * (3 + 5) = 6.656 and right is 2 + 0.707 * (3 + 6) = 8.363. The fourth
    // sample goes into neither sum.
    KORAudioProcessDownmix::Fold51ToStereo(frame51, 1);
    // A few ulps of 8.363: the products are rounded to float.
    EXPECT_NEAR(frame51[0], 6.656f, 1e-5f);
    EXPECT_NEAR(frame51[1], 8.363f, 1e-5f);
    float stereo[] = {0.5f, 0.25f};
    // 0.707 * (0.5 + 0.25) = 0.53025 goes into the first channel, and the second is cleared.
    KORAudioProcessDownmix::FoldStereoToMono(stereo, 1);
    EXPECT_NEAR(stereo[0], 0.53025f, 1e-6f);
    EXPECT_EQ(stereo[1], 0.0f);
    EXPECT_EQ(KORAudioProcessDownmix::kFoldGain, 0.707f);  // not 1/sqrt(2)
}

TEST(KORAudioProcessDownmixTest, A71FrameWithSilentSidesFoldsExactlyAs51) {
    const float frame51[] = {0.1f, -0.3f, 0.7f, 0.9f, 0.33f, -0.21f};
    const float frame71[] = {0.1f, -0.3f, 0.7f, 0.9f, 0.33f, -0.21f, 0.0f, 0.0f};
    float out51[2] = {};
    float out71[2] = {};
    KORAudioProcessDownmix::Fold51ToStereoCopy(frame51, out51, 1);
    // The last two arguments are the channels per input frame and per output frame. Adding a side
    // sample of 0.0 leaves a float sum exactly as it was, so the results can be compared without a
    // tolerance.
    KORAudioProcessDownmix::Fold51ToStereoCopy(frame71, out71, 1, 8, 2);
    EXPECT_EQ(out71[0], out51[0]);
    EXPECT_EQ(out71[1], out51[1]);
}

TEST(KORAudioProcessDownmixTest, CopyingVariantsWriteTheirOutputFrames) {
    const float in51[] = {1, 2, 3, 4, 5, 6, 10, 20, 30, 40, 50, 60};
    // The arrays are filled with 9, which none of the expected results contain, so a sample that
    // was not written would stand out.
    float stereo[4] = {9, 9, 9, 9};
    KORAudioProcessDownmix::Fold51ToStereoCopy(in51, stereo, 2);
    // The second frame starts six samples into the input and two into the output: 80 is 30 + 50,
    // and 90 is 30 + 60.
    EXPECT_EQ(Samples(stereo, stereo + 4), (Samples{1 + kGain * 8, 2 + kGain * 9, 10 + kGain * 80, 20 + kGain * 90}));

    const float in71[] = {1, 2, 3, 4, 5, 6, 7, 8};
    float wide[4] = {9, 9, 9, 9};
    KORAudioProcessDownmix::Fold51ToStereoCopy(in71, wide, 1, 8, 4);
    // The left sum is 3 + 5 + 7 = 15 and the right 3 + 6 + 8 = 17. Output channels beyond the
    // stereo pair are written as zeros, not skipped.
    EXPECT_EQ(Samples(wide, wide + 4), (Samples{1 + kGain * 15, 2 + kGain * 17, 0, 0}));

    const float inStereo[] = {0.5f, 0.25f, 1, 3};
    float mono[2] = {9, 9};
    KORAudioProcessDownmix::FoldStereoToMonoCopy(inStereo, mono, 2);
    // The mono output is packed with one sample per frame, unlike the fold in place, which keeps a
    // cleared second channel.
    EXPECT_EQ(Samples(mono, mono + 2), (Samples{kGain * 0.75f, kGain * 4}));

    const float inMono[] = {0.5f, -2};
    float spread[4] = {9, 9, 9, 9};
    KORAudioProcessDownmix::SpreadMonoToStereoCopy(inMono, spread, 2);
    EXPECT_EQ(Samples(spread, spread + 4), (Samples{0.5f, 0.5f, -2, -2}));

    // Too narrow frames for the routine write nothing.
    float untouched[2] = {9, 9};
    // Two input channels are too few for this fold, so the call returns with both 9s still in
    // place.
    KORAudioProcessDownmix::Fold51ToStereoCopy(inStereo, untouched, 1, 2, 2);
    EXPECT_EQ(Samples(untouched, untouched + 2), (Samples{9, 9}));
}

TEST(KORAudioProcessDownmixTest, BypassLeavesTheBlockUnchanged) {
    const float input[] = {1, 2, 3, 4, 5, 6};
    KORAudioDataFloat block;
    ASSERT_TRUE(block.Assign(input, 1, 6, true, 48000));
    KORAudioProcessDownmix downmix;
    // The default mode would fold a six-channel block, so unchanged samples can only be due to the
    // bypass.
    downmix.SetBypass(true);
    EXPECT_TRUE(downmix.GetBypass());
    downmix.Process(block);
    EXPECT_EQ(Interleaved(block), Samples(input, input + 6));
    EXPECT_EQ(downmix.GetLatency(), 0u);
}

TEST(KORAudioProcessDownmixTest, AZeroFrameBlockIsLeftAlone) {
    KORAudioDataFloat block;
    // Six channels are wide enough for the default fold, which leaves the missing frames as the
    // only reason to do nothing.
    block.Init(0, 6, 48000);
    KORAudioProcessDownmix downmix;
    downmix.Process(block);
    EXPECT_EQ(block.GetFrames(), 0u);
    EXPECT_EQ(block.GetChannels(), 6u);
}

TEST(KORAudioProcessDownmixTest, HasNoControlsAndRefusesEveryValue) {
    KORAudioProcessDownmix downmix;
    IKORUTSController& controller = downmix;
    // The list starts with three entries to show that GetControls empties what it is given and
    // does not merely add nothing.
    std::vector<KORUTSControlInfo> controls(3);
    EXPECT_EQ(controller.GetControls(controls), 0);
    EXPECT_TRUE(controls.empty());
    KORUTSValue value("Gain", 5L);
    EXPECT_FALSE(controller.GetValue(value));
    EXPECT_FALSE(controller.SetValue(value));
    EXPECT_FALSE(controller.SetValue(KORUTSValue("Downmix:Mode", std::string("2"))));
    // The refused value named the mode and asked for 2. The mode is still the default, so it was
    // not applied in spite of the false answer.
    EXPECT_EQ(downmix.GetMode(), KORAudioProcessDownmix::kModeFold51ToStereo);
}
