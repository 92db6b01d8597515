// The generated test signal: its stretches where the layout says, at every
// rate and channel count the host handles, and through a WAV file unchanged.
#include "standins/audioengine/TestSignal.h"

#include "tests/support/ScopedTempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Sign changes of channel 0 in frames [begin, end).
int SignChanges(const WavAudio& audio, uint32_t begin, uint32_t end) {
    int changes = 0;
    // Starts one past begin because each step compares a frame with the one before it; a range of
    // one frame or none gives 0.
    for (uint32_t f = begin + 1; f < end; ++f) {
        const float a = audio.samples[(f - 1) * audio.channels];
        const float b = audio.samples[f * audio.channels];
        // Zero counts as not negative, so +, 0, + adds nothing and +, 0, - adds one change, at the
        // step into the negative sample.
        if ((a < 0) != (b < 0)) ++changes;
    }
    return changes;
}

// Largest magnitude of channel 0 in frames [begin, end), 0 for an empty range. One channel is
// enough because the test first checks that the others equal it.
float Peak(const WavAudio& audio, uint32_t begin, uint32_t end) {
    float peak = 0;
    for (uint32_t f = begin; f < end; ++f) peak = std::max(peak, std::fabs(audio.samples[f * audio.channels]));
    return peak;
}

struct SignalCase {
    uint32_t rate;
    uint32_t channels;
};

class TestSignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(TestSignalTest, StretchesLieWhereTheLayoutSays) {
    const SignalCase c = GetParam();
    WavAudio audio;
    std::wstring error;
    ASSERT_TRUE(GenerateTestSignal(c.rate, c.channels, audio, error));
    const TestSignalLayout layout = TestSignalLayoutAt(c.rate);
    EXPECT_EQ(audio.sampleRate, c.rate);
    EXPECT_EQ(audio.channels, c.channels);
    // Fatal on a mismatch: everything below indexes the samples by layout frames and would run
    // past the end of a shorter signal.
    ASSERT_EQ(audio.Frames(), layout.totalFrames);
    EXPECT_EQ(layout.silentFrames, c.rate / 2);
    EXPECT_EQ(layout.sweepStart + layout.sweepFrames, layout.totalFrames);

    // Stops at the first differing frame instead of reporting every one; with one channel the
    // inner loop has nothing to compare.
    for (uint32_t f = 0; f < layout.totalFrames; ++f)
        for (uint32_t ch = 1; ch < c.channels; ++ch)
            ASSERT_EQ(audio.samples[f * c.channels + ch], audio.samples[f * c.channels]) << "frame " << f;

    EXPECT_EQ(Peak(audio, 0, layout.silentFrames), 0.0f);
    EXPECT_EQ(audio.samples[layout.impulseFrame * c.channels], 1.0f);
    EXPECT_EQ(Peak(audio, layout.impulseFrame + 1, layout.sineStart), 0.0f);

    // -6 dBFS; a sampled sine's peak falls short of the amplitude by at most
    // 1 - cos(pi x 1000 / rate), 0.08 at 8000 Hz.
    const float sinePeak = Peak(audio, layout.sineStart, layout.sineStart + layout.sineFrames);
    EXPECT_LE(sinePeak, kTestToneAmplitude);
    // At 8000 Hz a cycle has 8 samples, so the nearest one lies at most pi/8 from the crest:
    // cos(pi/8) is about 0.924. The 1e-6 allows for float rounding.
    EXPECT_GE(sinePeak, kTestToneAmplitude * std::cos(3.14159265f * 1000.0f / c.rate) - 1e-6f);
    // 1000 cycles in one second: two sign changes a cycle, give or take the ends.
    EXPECT_NEAR(SignChanges(audio, layout.sineStart, layout.sineStart + layout.sineFrames), 2000, 2);

    EXPECT_LE(Peak(audio, layout.sweepStart, layout.totalFrames), kTestToneAmplitude);
    // The sweep rises: few sign changes in its first 100 ms, many in its last.
    const uint32_t tenth = c.rate / 10;
    const int early = SignChanges(audio, layout.sweepStart, layout.sweepStart + tenth);
    const int late = SignChanges(audio, layout.totalFrames - tenth, layout.totalFrames);
    // 20 changes in 100 ms are 10 cycles, an average of 100 Hz.
    EXPECT_LT(early, 20);
    // 0.1 s times two changes a cycle times 80 % of the top frequency: a top of 10000 Hz would
    // need more than 1600 changes.
    EXPECT_GT(late, 0.1 * 2 * 0.8 * TestSweepHighHz(c.rate));
}

INSTANTIATE_TEST_SUITE_P(RatesAndLayouts, TestSignalTest,
                         ::testing::Values(SignalCase{8000, 1}, SignalCase{16000, 2}, SignalCase{44100, 2},
                                           SignalCase{48000, 6}, SignalCase{96000, 8}, SignalCase{192000, 2}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ within the suite, as in 48000Hz_6ch.
                             return std::to_string(info.param.rate) + "Hz_" + std::to_string(info.param.channels) +
                                    "ch";
                         });

TEST(TestSignalRangeTest, RefusesFormatsOutsideTheRange) {
    // Each case is one step outside a single limit, 1 to 8 channels or 8000 to 192000 Hz; the
    // suite above covers the accepted ends.
    const SignalCase cases[] = {{48000, 0}, {48000, 9}, {7999, 2}, {192001, 2}};
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.channels) + " channels");
        WavAudio audio;
        std::wstring error;
        EXPECT_FALSE(GenerateTestSignal(c.rate, c.channels, audio, error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(audio.samples.empty());
    }
}

TEST(TestSignalFileTest, WrittenSignalReadsBackUnchanged) {
    ScopedTempFolder folder;
    ASSERT_TRUE(folder.Ok());
    WavAudio audio;
    std::wstring error;
    ASSERT_TRUE(GenerateTestSignal(44100, 6, audio, error));
    const std::wstring path = folder.PathOf(L"signal.wav");
    ASSERT_TRUE(WriteWavFile(path, audio, error));
    WavAudio back;
    ASSERT_TRUE(ReadWavFile(path, back, error));
    EXPECT_EQ(back.sampleRate, 44100u);
    EXPECT_EQ(back.channels, 6u);
    // Floats are stored as they are, so equality is exact. Comparing inside EXPECT_TRUE keeps a
    // failure from printing sample values.
    EXPECT_TRUE(back.samples == audio.samples);
}

}  // namespace
