/*
 * Checks the conversion between frame counts and latencies, where one second is 100,000,000 units.
 * Going to latency rounds up and going back rounds down, and that pairing lets a frame count
 * return unchanged. A rate of zero yields zero both ways.
 */
#include "engine/ChainLatency.h"

#include <gtest/gtest.h>

TEST(ChainLatencyTest, FramesAndTenNanosecondUnitsConvertIn64Bits) {
    struct Case {
        uint64_t frames;
        uint32_t rate;
        ChainLatency latency;
    };
    // These divide evenly, so both directions must be exact: 1440 / 48000 is 30 ms, or 3,000,000
    // units.
    const Case cases[] = {
        {1440, 48000, 3000000},
        {1323, 44100, 3000000},
        {480, 16000, 3000000},
        {0, 48000, 0},
        // 4096 s at 192 kHz: the product passes 32 bits.
        {786432000ull, 192000, 409600000000ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        EXPECT_EQ(ChainLatencyFromFrames(c.frames, c.rate), c.latency);
        EXPECT_EQ(ChainLatencyToFrames(c.latency, c.rate), c.frames);
    }
}

TEST(ChainLatencyTest, FramesSurviveTheRoundTripAtEveryRate) {
    for (uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 88200u, 96000u, 176400u, 192000u}) {
        // 133 frames at 48000 become 277084 units, which give 133.0003 and so 133 again; rounding
        // down to 277083 would give 132.9998 and lose a frame.
        for (uint64_t frames = 0; frames < 5000; ++frames) {
            ASSERT_EQ(ChainLatencyToFrames(ChainLatencyFromFrames(frames, rate), rate), frames)
                << frames << " frames at " << rate;
        }
    }
}

TEST(ChainLatencyTest, RoundsUpToLatencyDownToFramesAndAnswersZeroWithoutARate) {
    EXPECT_EQ(ChainLatencyFromFrames(1, 3), 33333334u);
    EXPECT_EQ(ChainLatencyFromFrames(133, 48000), 277084u);  // 277083.3
    EXPECT_EQ(ChainLatencyToFrames(3000000, 22050), 661u);   // 661.5
    EXPECT_EQ(ChainLatencyFromFrames(1440, 0), 0u);
    EXPECT_EQ(ChainLatencyToFrames(3000000, 0), 0u);
}
