#include "engine/KORAudioProcessResampleChain.h"

#include <gtest/gtest.h>

#include "tests/support/BlockSamples.h"

#include <cmath>
#include <vector>

#include "engine/KORAudioDataFloat.h"
#include "platform/KorRealtime.h"
#include "tests/support/FakeResampler.h"
#include "tests/support/FakeResamplerTest.h"
#include "tests/support/StandinResampler.h"

namespace {

using test_blocks::Interleaved;

// Multiplies every sample; reports a fixed latency; records its format.
class GainProcess : public IKORAudioProcess<float> {
public:
    GainProcess(float gain, uint32_t latency) : gain_(gain), latency_(latency) {}
    bool Init(uint32_t channels, uint32_t sampleRate) override {
        channels_ = channels;
        rate_ = sampleRate;
        return true;
    }
    void SetBypass(bool bypass) override { bypass_ = bypass; }
    bool GetBypass() const override { return bypass_; }
    uint32_t GetLatency() const override { return latency_; }
    void Process(IKORAudioData<float>& block) override {
        ++calls_;
        seenRate_ = block.GetSampleRate();
        float* samples = block.GetBuffer(true, true);
        if (!samples) return;
        for (uint32_t i = 0; i < block.GetFrames() * block.GetChannels(); ++i) samples[i] *= gain_;
        block.ReleaseBuffer();
    }
    float gain_;
    uint32_t latency_;
    bool bypass_ = false;
    uint32_t channels_ = 0;
    uint32_t rate_ = 0;
    uint32_t seenRate_ = 0;
    int calls_ = 0;
};

// Interleaved ramp 1, 2, 3, ... per frame, the same on every channel.
KORAudioDataFloat Ramp(uint32_t frames, uint32_t channels, uint32_t rate, float start) {
    return test_blocks::MakeBlock(frames, channels, rate, [start](uint32_t f, uint32_t) { return start + f; });
}

class KORAudioProcessResampleChainTest : public FakeResamplerTest {
protected:
    void SetUp() override {
        FakeResamplerTest::SetUp();
        if (HasFatalFailure()) return;
        chain_.Add(&gain_);
        chain_.Add(&delayed_);
    }
    // A stereo period at 48000 Hz comes back as it went in, without reaching
    // the processes.
    void ExpectStereoPeriodPassesUnprocessed() {
        KORAudioDataFloat block = Ramp(480, 2, 48000, 1.0f);
        chain_.Process(block);
        const std::vector<float> out = Interleaved(block);
        EXPECT_EQ(out[0], 1.0f);
        EXPECT_EQ(out[959], 480.0f);
        EXPECT_EQ(gain_.calls_, 0);
    }

    GainProcess gain_{2.0f, 3};
    GainProcess delayed_{1.0f, 7};
    KORAudioProcessResampleChain chain_;
};

TEST_F(KORAudioProcessResampleChainTest, WithoutInternalRateItIsThePlainList) {
    ASSERT_TRUE(chain_.Init(2, 48000));
    EXPECT_EQ(gain_.rate_, 48000u);
    EXPECT_EQ(chain_.GetLatency(), 10u);
    KORAudioDataFloat block = Ramp(10, 2, 48000, 1.0f);
    chain_.Process(block);
    const std::vector<float> out = Interleaved(block);
    ASSERT_EQ(out.size(), 20u);
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[19], 20.0f);
    EXPECT_EQ(fake_.Snapshot().created, 0);
}

TEST_F(KORAudioProcessResampleChainTest, EqualInternalRateDelaysByTheFiveLeadFrames) {
    chain_.SetInternalRate(48000);
    ASSERT_TRUE(chain_.Init(2, 48000));
    EXPECT_EQ(chain_.GetLatency(), 15u);
    std::vector<float> all;
    for (int p = 0; p < 3; ++p) {
        KORAudioDataFloat block = Ramp(480, 2, 48000, 1.0f + 480.0f * p);
        chain_.Process(block);
        EXPECT_EQ(block.GetFrames(), 480u);
        EXPECT_EQ(block.GetChannels(), 2u);
        EXPECT_EQ(block.GetSampleRate(), 48000u);
        const std::vector<float> out = Interleaved(block);
        all.insert(all.end(), out.begin(), out.end());
    }
    for (size_t f = 0; f < 5; ++f) EXPECT_EQ(all[2 * f], 0.0f) << f;
    for (size_t f = 5; f < 1440; ++f) {
        ASSERT_EQ(all[2 * f], 2.0f * static_cast<float>(f - 4)) << f;
        ASSERT_EQ(all[2 * f + 1], all[2 * f]) << f;
    }
}

TEST_F(KORAudioProcessResampleChainTest, InitTwiceLeavesExactlyFiveFramesOfSilence) {
    chain_.SetInternalRate(48000);
    ASSERT_TRUE(chain_.Init(1, 48000));
    KORAudioDataFloat first = Ramp(100, 1, 48000, 1.0f);
    chain_.Process(first);
    ASSERT_TRUE(chain_.Init(1, 48000));
    KORAudioDataFloat block = Ramp(100, 1, 48000, 1.0f);
    chain_.Process(block);
    const std::vector<float> out = Interleaved(block);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 5), std::vector<float>(5, 0.0f));
    EXPECT_EQ(out[5], 2.0f);
}

TEST_F(KORAudioProcessResampleChainTest, BypassedChainLeavesTheBlockAndKeepsItsLatency) {
    chain_.SetInternalRate(32000);
    ASSERT_TRUE(chain_.Init(2, 48000));
    EXPECT_EQ(gain_.rate_, 32000u);
    const uint32_t latency = chain_.GetLatency();
    chain_.SetBypass(true);
    EXPECT_EQ(chain_.GetLatency(), latency);
    ExpectStereoPeriodPassesUnprocessed();
}

TEST_F(KORAudioProcessResampleChainTest, ProcessesRunAtTheInternalRate) {
    chain_.SetInternalRate(32000);
    ASSERT_TRUE(chain_.Init(2, 48000));
    KORAudioDataFloat block = Ramp(480, 2, 48000, 1.0f);
    chain_.Process(block);
    EXPECT_EQ(gain_.seenRate_, 32000u);
    EXPECT_EQ(block.GetFrames(), 480u);
    EXPECT_EQ(block.GetSampleRate(), 48000u);
}

// The fake yields 20 frames too few per conversion: more than the lead
// covers, so the shortfall is padded with zeros in front.
TEST_F(KORAudioProcessResampleChainTest, ShortfallIsPaddedWithZerosInFront) {
    chain_.SetInternalRate(32000);
    ASSERT_TRUE(chain_.Init(1, 48000));
    fake_.Configure([](FakeResamplerSettings& s) { s.extraFramesPerInput = -20; });
    KORAudioDataFloat block;
    std::vector<float> ones(480, 1.0f);
    block.Assign(ones.data(), 480, 1, true, 48000);
    chain_.Process(block);
    ASSERT_EQ(block.GetFrames(), 480u);
    // Up: 320 - 20 = 300 frames; down: 450 - 20 = 430. FIFO: 5 + 430 < 480.
    const std::vector<float> out = Interleaved(block);
    for (size_t i = 0; i < 50; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    for (size_t i = 50; i < 480; ++i) ASSERT_EQ(out[i], 2.0f) << i;
}

// The fake yields 50 frames too many per conversion: the FIFO keeps at most
// a period plus the lead, so a step in the input comes out within that.
TEST_F(KORAudioProcessResampleChainTest, BurstsCannotGrowTheFifoWithoutLimit) {
    chain_.SetInternalRate(32000);
    ASSERT_TRUE(chain_.Init(1, 48000));
    fake_.Configure([](FakeResamplerSettings& s) { s.extraFramesPerInput = 50; });
    std::vector<float> silence(480, 0.0f);
    for (int p = 0; p < 50; ++p) {
        KORAudioDataFloat block;
        block.Assign(silence.data(), 480, 1, true, 48000);
        chain_.Process(block);
        ASSERT_EQ(block.GetFrames(), 480u);
    }
    std::vector<float> ones(480, 1.0f);
    size_t delay = 0;
    bool seen = false;
    for (int p = 0; p < 4 && !seen; ++p) {
        KORAudioDataFloat block;
        block.Assign(ones.data(), 480, 1, true, 48000);
        chain_.Process(block);
        const std::vector<float> out = Interleaved(block);
        for (size_t i = 0; i < out.size() && !seen; ++i, ++delay) seen = out[i] != 0.0f;
    }
    ASSERT_TRUE(seen);
    EXPECT_LE(delay, 480u + 5u + 1u);
}

TEST_F(KORAudioProcessResampleChainTest, FailedUpConversionPassesTheBlockUnprocessed) {
    fake_.Configure([](FakeResamplerSettings& s) { s.refuseInputRate = 48000; });
    chain_.SetInternalRate(44100);
    EXPECT_FALSE(chain_.Init(2, 48000));
    ExpectStereoPeriodPassesUnprocessed();
}

// Only the way back fails to set up: the period is converted and processed,
// but the block keeps its own samples, which enter the FIFO and come out
// delayed by its 5 lead frames.
TEST_F(KORAudioProcessResampleChainTest, FailedDownConversionDelaysTheBlocksOwnSamples) {
    fake_.Configure([](FakeResamplerSettings& s) { s.refuseOutputRate = 48000; });
    chain_.SetInternalRate(44100);
    EXPECT_FALSE(chain_.Init(2, 48000));
    for (int period = 0; period < 2; ++period) {
        SCOPED_TRACE(period);
        KorPeriodScope period_;
        KORAudioDataFloat block = Ramp(480, 2, 48000, 1.0f + 480.0f * period);
        chain_.Process(block);
        ASSERT_EQ(block.GetFrames(), 480u);
        const std::vector<float> out = Interleaved(block);
        for (uint32_t f = 0; f < 480; ++f) {
            // Frame f of the output is stream frame f + 480 x period - 5.
            const float expected = period == 0 && f < 5 ? 0.0f : 1.0f + 480.0f * period + f - 5.0f;
            ASSERT_EQ(out[2 * f], expected) << f;
            ASSERT_EQ(out[2 * f + 1], expected) << f;
        }
    }
    EXPECT_EQ(gain_.calls_, 2) << "the up-converted period still runs through the processes";
}

// Through the registered stand-in: a long run of 480-frame periods keeps the
// count and delays an impulse by the chain's latency plus the stand-in's own
// delays, with no shortfall on the way.
TEST(KORAudioProcessResampleChainStandinTest, LongRunKeepsCountAndDelay) {
    ScopedMta mta;
    const uint32_t engineRate = 48000;
    const uint32_t internalRate = 44100;
    const double upDelay = standin::DelayFrames(engineRate, internalRate, 2);
    const double downDelay = standin::DelayFrames(internalRate, engineRate, 2);
    ASSERT_GE(upDelay, 0.0) << "resampler stand-in not registered";
    ASSERT_GE(downDelay, 0.0);

    KORAudioProcessResampleChain chain;
    chain.SetInternalRate(internalRate);
    ASSERT_TRUE(chain.Init(2, engineRate));
    const double expected = chain.GetLatency() + upDelay * engineRate / internalRate + downDelay;

    const uint32_t period = 480;
    const uint64_t impulseAt = 100 * period + 123;  // after 1 s
    uint64_t position = 0;
    double peak = 0;
    uint64_t peakAt = 0;
    for (int p = 0; p < 1000; ++p) {
        KORAudioDataFloat block;
        block.Init(period, 2, engineRate);
        float* samples = block.GetBuffer(true, true);
        for (uint32_t i = 0; i < period; ++i) {
            const float v = position + i == impulseAt ? 1.0f : 0.0f;
            samples[2 * i] = v;
            samples[2 * i + 1] = -v;
        }
        block.ReleaseBuffer();
        chain.Process(block);
        ASSERT_EQ(block.GetFrames(), period);
        ASSERT_EQ(block.GetChannels(), 2u);
        const float* out = block.GetBuffer(false, true);
        for (uint32_t i = 0; i < period; ++i) {
            if (std::fabs(out[2 * i]) > peak) {
                peak = std::fabs(out[2 * i]);
                peakAt = position + i;
            }
            ASSERT_FLOAT_EQ(out[2 * i + 1], -out[2 * i]);
        }
        block.ReleaseBuffer();
        position += period;
    }
    // Two band-limited minimum-phase conversions spread the impulse (its
    // peak drops to about half) but keep its peak within 2 frames of the sum
    // of the delays.
    EXPECT_GT(peak, 0.3);
    EXPECT_NEAR(static_cast<double>(peakAt - impulseAt), expected, 2.0)
        << "up " << upDelay << ", down " << downDelay << ", latency " << chain.GetLatency();
}

}  // namespace
