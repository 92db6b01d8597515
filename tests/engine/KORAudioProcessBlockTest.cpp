#include "engine/KORAudioProcessBlock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "engine/KORAudioDataFloat.h"
#include "tests/support/BlockSamples.h"
#include "platform/KorRealtime.h"

namespace {

// y = 2x + 1, so the output ring's primed silence (0), the processed primed
// silence (1) and processed input (2x + 1) can all be told apart. Every
// value stays an exact integer in float.
class AffineBlock : public KORAudioProcessBlock {
public:
    bool Init(uint32_t, uint32_t) override { return true; }
    void SetBypass(bool bypass) override { bypass_ = bypass; }
    bool GetBypass() const override { return bypass_; }

    void ProcessBlock(IKORAudioData<float>& block) override {
        ++calls;
        lastBlock = &block;
        lastFrames = block.GetFrames();
        float* samples = block.GetBuffer(true, false);
        const size_t count = static_cast<size_t>(block.GetFrames()) * block.GetChannels();
        for (size_t i = 0; i < count; ++i) {
            samples[i] = 2.0f * samples[i] + 1.0f;
        }
        block.ReleaseBuffer();
    }

    int calls = 0;
    IKORAudioData<float>* lastBlock = nullptr;
    uint32_t lastFrames = 0;

private:
    bool bypass_ = false;
};

// Input sample of stream frame t, channel c.
float InputAt(uint64_t t, uint32_t c) { return static_cast<float>(t % 4000 + 5000 * c); }

// What the adapter must give at stream frame t: 2 x block frames late.
float ExpectedAt(uint64_t t, uint32_t c, uint32_t blockFrames) {
    if (t < blockFrames) {
        return 0.0f;
    }
    if (t < 2ull * blockFrames) {
        return 1.0f;
    }
    return 2.0f * InputAt(t - 2ull * blockFrames, c) + 1.0f;
}

KORAudioDataFloat Period(uint64_t start, uint32_t frames, uint32_t channels, bool interleaved) {
    return test_blocks::MakeBlock(
        frames, channels, 48000, [start](uint32_t f, uint32_t c) { return InputAt(start + f, c); }, interleaved);
}

struct StreamCase {
    uint32_t blockFrames;
    uint32_t channels;
    std::vector<uint32_t> periods;  // repeated in turn
    bool interleaved;
};

std::ostream& operator<<(std::ostream& out, const StreamCase& c) {
    out << "block " << c.blockFrames << ", " << c.channels << " ch, periods";
    for (uint32_t p : c.periods) {
        out << ' ' << p;
    }
    return out << (c.interleaved ? ", interleaved" : ", planar");
}

class KORAudioProcessBlockStreamTest : public testing::TestWithParam<StreamCase> {};

// Every frame leaves exactly 2 x block length frames after it entered,
// whatever the period lengths, and only whole blocks are processed.
TEST_P(KORAudioProcessBlockStreamTest, OutputIsInputTwoBlocksLate) {
    const StreamCase& param = GetParam();
    AffineBlock adapter;
    adapter.InitBlock(param.blockFrames, param.channels);
    EXPECT_EQ(adapter.GetLatency(), 2 * param.blockFrames);

    uint64_t t = 0;
    for (int call = 0; call < 40; ++call) {
        const uint32_t frames = param.periods[call % param.periods.size()];
        KORAudioDataFloat block = Period(t, frames, param.channels, param.interleaved);
        ASSERT_TRUE(block.SetChannelType(0, kChannelTypeSidechain));
        adapter.Process(block);
        ASSERT_EQ(block.GetFrames(), frames);
        ASSERT_EQ(block.GetChannels(), param.channels);
        EXPECT_EQ(block.GetChannelType(0), kChannelTypeSidechain);
        if (adapter.calls > 0) {
            EXPECT_EQ(adapter.lastFrames, param.blockFrames);
        }
        const float* out = block.GetBuffer(false, true);
        for (uint32_t f = 0; f < frames; ++f) {
            for (uint32_t c = 0; c < param.channels; ++c) {
                ASSERT_EQ(out[f * param.channels + c], ExpectedAt(t + f, c, param.blockFrames))
                    << "call " << call << ", frame " << f << ", channel " << c;
            }
        }
        block.ReleaseBuffer();
        t += frames;
    }
    // Only whole blocks were processed, and the input ring (primed block
    // plus input, less the processed blocks) holds between 0 and 2 blocks.
    const uint64_t processed = static_cast<uint64_t>(adapter.calls) * param.blockFrames;
    EXPECT_LE(processed, t + param.blockFrames);
    EXPECT_GE(processed + param.blockFrames, t);
}

INSTANTIATE_TEST_SUITE_P(Periods, KORAudioProcessBlockStreamTest,
                         testing::Values(StreamCase{4, 1, {1}, false}, StreamCase{4, 2, {3, 5, 1}, true},
                                         StreamCase{64, 2, {480}, true}, StreamCase{64, 6, {63, 64, 65, 1}, false},
                                         StreamCase{256, 8, {480}, true},
                                         StreamCase{256, 2, {1000, 7, 2049, 256}, false},
                                         StreamCase{1, 2, {1, 2, 5}, true},
                                         StreamCase{100, 1, {0, 150, 0, 37}, false}));

// Block 4, 1-frame periods: processing on call 1 and every fourth call after,
// output of call k is the processed input of call k - 8.
TEST(KORAudioProcessBlockTest, OneFramePeriodsThroughFourFrameBlocks) {
    AffineBlock adapter;
    adapter.InitBlock(4, 1);
    for (int k = 1; k <= 30; ++k) {
        SCOPED_TRACE(k);
        const float in = static_cast<float>(k);
        KORAudioDataFloat block;
        block.Assign(&in, 1, 1, true, 48000);
        adapter.Process(block);
        EXPECT_EQ(adapter.calls, 1 + (k - 1) / 4);
        const float out = block.GetBuffer(false, false)[0];
        block.ReleaseBuffer();
        if (k <= 4) {
            EXPECT_EQ(out, 0.0f);
        } else if (k <= 8) {
            EXPECT_EQ(out, 1.0f);
        } else {
            EXPECT_EQ(out, 2.0f * (k - 8) + 1.0f);
        }
    }
}

// Block 256, a first period of 1000 frames: 4 blocks processed, 256 frames
// of silence, 256 of processed silence, 488 of processed input; the rings
// keep 232 and 280 frames, so the next period continues at input frame 488.
TEST(KORAudioProcessBlockTest, LongFirstPeriodTakesSeveralPasses) {
    AffineBlock adapter;
    adapter.InitBlock(256, 2);
    KORAudioDataFloat first = Period(0, 1000, 2, false);
    adapter.Process(first);
    EXPECT_EQ(adapter.calls, 4);
    const float* out = first.GetBuffer(false, false);
    for (uint32_t c = 0; c < 2; ++c) {
        for (uint32_t f = 0; f < 1000; ++f) {
            const float expected = f < 256 ? 0.0f : f < 512 ? 1.0f : 2.0f * InputAt(f - 512, c) + 1.0f;
            ASSERT_EQ(out[c * 1000 + f], expected) << f;
        }
    }
    first.ReleaseBuffer();

    // 232 input frames wait in the input ring and 280 processed ones in the
    // output ring: 24 more complete a block, which is processed as soon as
    // the output ring has room for it.
    KORAudioDataFloat second = Period(1000, 24, 2, false);
    adapter.Process(second);
    EXPECT_EQ(adapter.calls, 4);
    EXPECT_EQ(second.GetBuffer(false, false)[0], 2.0f * InputAt(488, 0) + 1.0f);
    second.ReleaseBuffer();
    KORAudioDataFloat third = Period(1024, 1, 2, false);
    adapter.Process(third);
    EXPECT_EQ(adapter.calls, 5);
    EXPECT_EQ(third.GetBuffer(false, false)[0], 2.0f * InputAt(512, 0) + 1.0f);
    third.ReleaseBuffer();
}

TEST(KORAudioProcessBlockTest, ProcessLeavesPlanarLayoutOnly) {
    AffineBlock adapter;
    adapter.InitBlock(4, 2);
    KORAudioDataFloat block = Period(0, 8, 2, true);
    adapter.Process(block);
    // Writing through the interleaved pointer must show in a planar read:
    // no stale planar copy survives, and none of interleaved did either.
    float* planar = block.GetBuffer(true, false);
    EXPECT_EQ(planar[0], 0.0f);
    EXPECT_EQ(planar[4], 1.0f);
    block.ReleaseBuffer();
}

TEST(KORAudioProcessBlockTest, ZeroBlockLengthHandsTheCallersBlockOn) {
    AffineBlock adapter;
    EXPECT_EQ(adapter.GetLatency(), 0u);
    adapter.InitBlock(0, 2);
    EXPECT_EQ(adapter.GetLatency(), 0u);
    KORAudioDataFloat block = Period(0, 37, 2, true);
    ASSERT_TRUE(block.SetChannelType(1, kChannelTypeSidechain));
    adapter.Process(block);
    EXPECT_EQ(adapter.calls, 1);
    EXPECT_EQ(adapter.lastBlock, &block);
    EXPECT_EQ(adapter.lastFrames, 37u);
    EXPECT_EQ(block.GetChannelType(1), kChannelTypeSidechain);
    EXPECT_EQ(block.GetBuffer(false, true)[1], 2.0f * InputAt(0, 1) + 1.0f);
    block.ReleaseBuffer();
}

TEST(KORAudioProcessBlockTest, ExtraChannelsOfTheCallerKeepTheirInput) {
    AffineBlock adapter;
    adapter.InitBlock(4, 1);
    uint64_t t = 0;
    for (int call = 0; call < 5; ++call) {
        KORAudioDataFloat block = Period(t, 6, 3, false);
        adapter.Process(block);
        const float* out = block.GetBuffer(false, false);
        for (uint32_t f = 0; f < 6; ++f) {
            EXPECT_EQ(out[f], ExpectedAt(t + f, 0, 4));
            EXPECT_EQ(out[6 + f], InputAt(t + f, 1));
            EXPECT_EQ(out[12 + f], InputAt(t + f, 2));
        }
        block.ReleaseBuffer();
        t += 6;
    }
}

TEST(KORAudioProcessBlockTest, FewerChannelsThanRingsStayInStep) {
    AffineBlock adapter;
    adapter.InitBlock(4, 2);
    uint64_t t = 0;
    for (int call = 0; call < 6; ++call) {
        KORAudioDataFloat block = Period(t, 3, 1, true);
        adapter.Process(block);
        const float* out = block.GetBuffer(false, false);
        for (uint32_t f = 0; f < 3; ++f) {
            EXPECT_EQ(out[f], ExpectedAt(t + f, 0, 4)) << call;
        }
        block.ReleaseBuffer();
        t += 3;
    }
}

// Rings without channels take and give every frame without storing any: the
// caller's block passes unchanged and nothing is processed.
TEST(KORAudioProcessBlockTest, RingsWithoutChannelsPassTheBlockThrough) {
    AffineBlock adapter;
    adapter.InitBlock(64, 0);
    EXPECT_EQ(adapter.GetLatency(), 0u);
    KORAudioDataFloat block = Period(0, 480, 2, false);
    adapter.Process(block);
    EXPECT_EQ(adapter.calls, 0);
    EXPECT_EQ(block.GetBuffer(false, false)[480 + 7], InputAt(7, 1));
    block.ReleaseBuffer();
}

// Rings without storage move nothing: the loop must end and hand back
// silence instead of spinning on the audio thread. A channel beyond the
// rings keeps its input, as it does when the rings work.
// Block lengths: refused by arithmetic before any allocation (two blocks of
// floats exceed the address space), and refused by the allocation itself
// (2 GB rings: g++ throws for them even with nothrow; 4 GB - 8 bytes).
TEST(KORAudioProcessBlockTest, RingsWithoutStorageGiveSilence) {
    for (const uint32_t blockFrames : {0x40000000u, 0x10000000u, 0x1FFFFFFFu}) {
        SCOPED_TRACE(blockFrames);
        AffineBlock adapter;
        bool stored = true;
        EXPECT_NO_THROW(stored = adapter.InitBlock(blockFrames, 2));
        EXPECT_FALSE(stored);
        EXPECT_EQ(adapter.GetLatency(), 0u);
        KORAudioDataFloat block = Period(1, 480, 3, true);
        adapter.Process(block);
        EXPECT_EQ(adapter.calls, 0);
        ASSERT_EQ(block.GetFrames(), 480u);
        const float* out = block.GetBuffer(false, true);
        for (uint32_t f = 0; f < 480; ++f) {
            ASSERT_EQ(out[f * 3 + 0], 0.0f) << f;
            ASSERT_EQ(out[f * 3 + 1], 0.0f) << f;
            ASSERT_EQ(out[f * 3 + 2], InputAt(1 + f, 2)) << f;
        }
        block.ReleaseBuffer();
    }
}

// InitBlock is set-up: inside a period it stops a build with assertions,
// unless a named set-up exception is open.
TEST(KORAudioProcessBlockDeathTest, InitBlockInsideAPeriodStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    AffineBlock adapter;
    {
        KorPeriodScope period;
        KorSetupInPeriodScope rebuild("test rebuild");
        EXPECT_TRUE(adapter.InitBlock(64, 2));
    }
    EXPECT_DEATH(
        {
            KorPeriodScope period;
            adapter.InitBlock(64, 2);
        },
        "set-up inside a period");
}

// A block without channels leaves the loop as well, and the adapter still
// runs normally afterwards.
TEST(KORAudioProcessBlockTest, BlockWithoutChannelsEnds) {
    AffineBlock adapter;
    adapter.InitBlock(64, 2);
    KORAudioDataFloat none;
    none.Init(480, 0, 48000);
    adapter.Process(none);
    EXPECT_EQ(none.GetChannels(), 0u);
    EXPECT_EQ(none.GetFrames(), 480u);

    KORAudioDataFloat empty;
    empty.Init(0, 2, 48000);
    const int before = adapter.calls;
    adapter.Process(empty);
    EXPECT_EQ(adapter.calls, before);
}

}  // namespace
