#include "engine/KORNamedPipeMarshall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "engine/KORAudioDataFloat.h"
#include "engine/KORAudioProcessDownmix.h"
#include "platform/KorRealtime.h"
#include "standins/rtcounter/RtCallCounter.h"
#include "tests/support/FakeResampler.h"
#include "tests/support/FakeResamplerTest.h"
#include "tests/support/PipeDriftRun.h"
#include "tests/support/StandinResampler.h"

namespace {

PipeAudioMessage RateMessage(uint32_t rate) {
    PipeAudioMessage message = {};
    message.rate = rate;
    return message;
}

std::vector<float> Channel0(KORAudioDataFloat& block) {
    const float* samples = block.GetBuffer(false, false);
    std::vector<float> result(samples, samples + block.GetFrames());
    block.ReleaseBuffer();
    return result;
}

std::vector<float> Interleaved(KORAudioDataFloat& block) {
    const float* samples = block.GetBuffer(false, true);
    std::vector<float> result(samples, samples + block.GetSampleCount());
    block.ReleaseBuffer();
    return result;
}

KORAudioDataFloat Filled(uint32_t frames, uint32_t channels, uint32_t rate, const std::function<float(uint32_t)>& at) {
    std::vector<float> samples(static_cast<size_t>(frames) * channels);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = at(static_cast<uint32_t>(i));
    KORAudioDataFloat block;
    block.Assign(samples.data(), frames, channels, true, rate);
    return block;
}

// A render marshaller without threads: the reader is opened, the pipe rate
// comes from a message as the pipe thread would accept it, and the ring is
// fed through the pipe's Write.
class KORNamedPipeMarshallReaderTest : public FakeResamplerTest {
protected:
    void SetUp() override {
        FakeResamplerTest::SetUp();
        marshall_.OpenReader();
        marshall_.SetRunning(true);
    }
    void KnowRate(uint32_t rate) { ASSERT_TRUE(marshall_.Pipe().AcceptMessage(RateMessage(rate))); }
    void Feed(uint32_t count, float first) {
        std::vector<float> samples(count);
        for (uint32_t i = 0; i < count; ++i) samples[i] = first + static_cast<float>(i);
        ASSERT_EQ(marshall_.Pipe().Write(samples.data(), count), count);
    }
    uint32_t PipeLeft() {
        std::vector<float> rest(KORNamedPipeAudio::kRingSamples);
        return marshall_.Pipe().Read(rest.data(), KORNamedPipeAudio::kRingSamples);
    }

    KORNamedPipeMarshall marshall_;
};

TEST_F(KORNamedPipeMarshallReaderTest, APeriodAsksThePipeForItsShareAndFiveMore) {
    KnowRate(16000);
    Feed(1000, 1.0f);
    KORAudioDataFloat block = Filled(480, 1, 48000, [](uint32_t) { return 7.0f; });
    marshall_.Receive(block);
    EXPECT_EQ(fake_.Snapshot().inputBytes, std::vector<DWORD>{165 * 4}) << "480 x 16000 / 48000 + 5";
    EXPECT_EQ(PipeLeft(), 1000u - 165u);
}

TEST_F(KORNamedPipeMarshallReaderTest, NothingBeforeTheRateIsKnownThenSilence) {
    KORAudioDataFloat block = Filled(480, 1, 48000, [](uint32_t) { return 7.0f; });
    EXPECT_EQ(marshall_.Receive(block), 0u);
    EXPECT_EQ(Channel0(block), std::vector<float>(480, 7.0f)) << "untouched before the first message";

    KnowRate(16000);
    for (int period = 0; period < 3; ++period) {
        SCOPED_TRACE(period);
        block = Filled(480, 1, 48000, [](uint32_t) { return 7.0f; });
        marshall_.Receive(block);
        EXPECT_EQ(Channel0(block), std::vector<float>(480, 0.0f)) << "no capture engine: silence";
    }

    marshall_.SetRunning(false);
    block = Filled(480, 1, 48000, [](uint32_t) { return 7.0f; });
    EXPECT_EQ(marshall_.Receive(block), 0u);
    EXPECT_EQ(Channel0(block), std::vector<float>(480, 7.0f)) << "not running: untouched";
}

TEST_F(KORNamedPipeMarshallReaderTest, TheFirstFiveConvertedSamplesAreTheFifosLeadingZeros) {
    KnowRate(16000);
    Feed(1000, 1.0f);
    KORAudioDataFloat block = Filled(480, 1, 48000, [](uint32_t) { return 7.0f; });
    // 5 zeros and 495 converted samples (165 x 3) were in the FIFO.
    EXPECT_EQ(marshall_.Receive(block), 500u);
    const std::vector<float> samples = Channel0(block);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(samples[i], 0.0f) << i;
    EXPECT_EQ(samples[5], 1.0f) << "then the pipe's first sample (nearest-sample fake)";
    EXPECT_EQ(samples[479], 159.0f);
    EXPECT_EQ(marshall_.GetFifoFill(), 20u);
}

// A backlog in the pipe (the capture side ran ahead) is drained by the five
// extra samples asked for each period while the FIFO keeps at most 10 ms;
// the audio never runs backwards.
TEST_F(KORNamedPipeMarshallReaderTest, ABacklogDrainsWhileTheFifoKeepsTenMilliseconds) {
    KnowRate(16000);
    float next = 1.0f;
    Feed(2000, next);
    next += 2000;
    KORAudioDataFloat block;
    float previous = 0;
    for (int period = 0; period < 500; ++period) {
        Feed(160, next);
        next += 160;
        block.Init(480, 1, 48000);
        marshall_.Receive(block);
        ASSERT_LE(marshall_.GetFifoFill(), 480u) << period;
        const std::vector<float> samples = Channel0(block);
        ASSERT_GE(samples[0], previous) << period;
        previous = samples[479];
    }
    EXPECT_LT(PipeLeft(), 165u) << "the backlog is gone";
}

TEST_F(KORNamedPipeMarshallReaderTest, AtThePipeRateSamplesGoStraightIntoChannelZero) {
    KnowRate(16000);
    Feed(100, 1.0f);
    KORAudioDataFloat block = Filled(160, 2, 16000, [](uint32_t) { return 7.0f; });
    EXPECT_EQ(marshall_.Receive(block), 100u);
    EXPECT_EQ(block.GetChannelType(0), kChannelTypeSidechain);
    const std::vector<float> samples = Channel0(block);
    EXPECT_EQ(samples[0], 1.0f);
    EXPECT_EQ(samples[99], 100.0f);
    EXPECT_EQ(samples[100], 7.0f) << "what the pipe did not supply keeps its value";
    EXPECT_EQ(Interleaved(block)[1], 7.0f) << "channel 1 untouched";
    EXPECT_TRUE(fake_.Snapshot().inputBytes.empty()) << "no conversion";
}

// Ten simulated minutes of a capture clock 200 ppm off either way, against
// 48000 Hz render periods: the FIFO stays within 10 ms after every call and
// the sidechain's delay does not grow.
TEST_F(KORNamedPipeMarshallReaderTest, ClockDriftKeepsTheFifoWithinItsBound) {
    const double drifts[] = {-200, 0, 200};
    for (double ppm : drifts) {
        SCOPED_TRACE(ppm);
        KORNamedPipeMarshall marshall;
        ASSERT_TRUE(OpenThreadlessReader(marshall));
        const PipeDriftFigures figures = RunPipeDrift(marshall, ppm, 600);
        EXPECT_LE(figures.maxFifoFill, figures.fifoBound);
        // Within the FIFO's 10 ms, the pipe's 5-sample overdraw and a period.
        EXPECT_LT(figures.maxDelayMs, 25.0);
        EXPECT_LT(figures.lastDelayMs, 25.0);
        if (ppm < 0) {
            EXPECT_GT(figures.paddedSamples, 0u) << "a slow capture clock is padded with silence";
        } else {
            EXPECT_EQ(figures.paddedSamples, 0u);
        }
    }
}

class KORNamedPipeMarshallWriterTest : public FakeResamplerTest {
protected:
    void SetUp() override {
        FakeResamplerTest::SetUp();
        marshall_.Pipe().Init(&marshall_, 16000, KORNamedPipeAudio::kRoleClientWriter);
        marshall_.SetRunning(true);
    }
    std::vector<float> Sent() {
        std::vector<float> sent(KORNamedPipeAudio::kRingSamples);
        sent.resize(marshall_.Pipe().Read(sent.data(), KORNamedPipeAudio::kRingSamples));
        return sent;
    }

    KORNamedPipeMarshall marshall_;
};

TEST_F(KORNamedPipeMarshallWriterTest, AStereoBlockIsSentAsItsMonoMixAndKeptAsItWas) {
    const struct {
        const char* name;
        uint32_t rate;
        uint32_t frames;
        uint32_t sent;
    } cases[] = {{"at the pipe rate", 16000, 160, 160}, {"converted from 48000 Hz", 48000, 480, 160}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KORAudioDataFloat block = Filled(c.frames, 2, c.rate, [](uint32_t i) { return (i % 2) ? 0.25f : 0.5f; });
        const std::vector<float> before = Interleaved(block);
        marshall_.Send(block);
        EXPECT_EQ(Interleaved(block), before) << "the caller's block keeps both channels";
        const std::vector<float> sent = Sent();
        ASSERT_EQ(sent.size(), c.sent);
        const float mono = KORAudioProcessDownmix::kFoldGain * (0.5f + 0.25f);
        EXPECT_EQ(sent.front(), mono);
        EXPECT_EQ(sent.back(), mono);
    }
}

TEST_F(KORNamedPipeMarshallWriterTest, ABlockAtThePipeRateIsWrittenDirectAtMost3840) {
    KORAudioDataFloat block = Filled(5000, 1, 16000, [](uint32_t i) { return static_cast<float>(i); });
    marshall_.Send(block);
    const std::vector<float> sent = Sent();
    ASSERT_EQ(sent.size(), 3840u);
    EXPECT_EQ(sent[3839], 3839.0f);
    EXPECT_TRUE(fake_.Snapshot().inputBytes.empty()) << "no conversion";
    EXPECT_EQ(marshall_.GetHeldSamples(), 0u) << "what the ring refused is lost, not held";

    marshall_.SetRunning(false);
    marshall_.Send(block);
    EXPECT_TRUE(Sent().empty()) << "not running: nothing sent";
}

// While the pipe's thread holds the ring, Send does not wait: it keeps its
// samples and offers them first with the next period, so none are lost and
// the order stays. Another thread takes the ring as fast as it can (an empty
// message takes the lock as the reader thread does), so some periods find it
// busy.
TEST_F(KORNamedPipeMarshallWriterTest, ABusyRingDefersSamplesToTheNextPeriod) {
    std::atomic<bool> stop{false};
    std::thread pipeThread([&] {
        PipeAudioMessage empty = {};
        empty.rate = 16000;
        while (!stop) {
            (void)marshall_.Pipe().AcceptMessage(empty);
            // Free most of the time, so that Send does not hold back more
            // than it can keep.
            for (volatile int spin = 0; spin < 500; spin = spin + 1) {}
        }
    });
    std::vector<float> received;
    // Reads until the ring has been found empty a few times in a row (a busy
    // ring reads as empty too).
    auto drain = [&] {
        for (int empty = 0; empty < 20;) {
            float out[KORNamedPipeAudio::kRingSamples];
            const uint32_t n = marshall_.Pipe().Read(out, KORNamedPipeAudio::kRingSamples);
            received.insert(received.end(), out, out + n);
            empty = n == 0 ? empty + 1 : 0;
        }
    };
    float next = 1.0f;
    uint32_t mostHeld = 0;
    for (int period = 0; period < 2000; ++period) {
        KORAudioDataFloat block = Filled(160, 1, 16000, [&](uint32_t i) { return next + static_cast<float>(i); });
        next += 160;
        marshall_.Send(block);
        mostHeld = std::max(mostHeld, marshall_.GetHeldSamples());
        drain();
    }
    stop = true;
    pipeThread.join();
    KORAudioDataFloat none;
    none.Init(0, 1, 16000);
    marshall_.Send(none);  // hands over what the last period held
    EXPECT_EQ(marshall_.GetHeldSamples(), 0u);
    drain();

    EXPECT_GT(mostHeld, 0u) << "no period found the ring busy: the test showed nothing";
    for (size_t i = 1; i < received.size(); ++i) ASSERT_GT(received[i], received[i - 1]) << "order kept, at " << i;
    // Samples are lost only when more than the 3840 that Send keeps were
    // held back (the pipe thread held the ring for many periods).
    if (mostHeld + 160 <= KORNamedPipeAudio::kRingSamples) {
        EXPECT_EQ(received.size(), 2000u * 160u);
    }
}

// Through the resampler stand-in registered in the prefix: once the
// converter is set up, a period that brings more pipe samples than any
// before allocates nothing. A render engine usually runs before the capture
// engine sends, and the pipe's backlog reaches the full ask only now and
// then. The stand-in allocates while it settles (its first few dozen
// periods), so the count starts after that and the larger periods come later.
class KORNamedPipeMarshallStandinTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mta_.Ok());
        ASSERT_GE(standin::DelayFrames(16000, 48000, 1), 0.0) << "resampler stand-in not registered";
    }
    ScopedMta mta_;
};

TEST_F(KORNamedPipeMarshallStandinTest, APeriodThatBringsMoreThanAnyBeforeAllocatesNothing) {
    constexpr int kSettled = 100;
    constexpr int kLarger = 150;
    const std::vector<float> capture(1000, 0.25f);
    const struct {
        const char* name;
        // What the capture side writes into the reader's ring before a period.
        uint32_t (*captured)(int period);
    } cases[] = {
        {"the capture side starts after the first period, later a backlog",
         [](int period) -> uint32_t { return period == 0         ? 0
                                             : period == kLarger ? 1000
                                                                 : 160; }},
        {"short periods, later the full ask", [](int period) -> uint32_t { return period < kLarger ? 100 : 165; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KORNamedPipeMarshall marshall;
        ASSERT_TRUE(OpenThreadlessReader(marshall));
        KORAudioDataFloat block;
        kor_rtcounter::Counts settled;
        for (int period = 0; period < 2 * kLarger; ++period) {
            if (period == kSettled) {
                ASSERT_GT(kor_rtcounter::Install(), 0);
                settled = kor_rtcounter::Snapshot();
            }
            KorPeriodScope scope;
            marshall.Pipe().Write(capture.data(), c.captured(period));
            block.Init(480, 1, 48000);
            block.SetChannelType(0, kChannelTypeSidechain);
            marshall.Receive(block);
        }
        const kor_rtcounter::Counts steady = kor_rtcounter::Snapshot() - settled;
        EXPECT_EQ(steady.allocations, 0u);
        EXPECT_EQ(steady.setUpAllocations, 0u) << "not even inside a set-up scope";
        EXPECT_EQ(steady.blockingWaits, 0u);
    }
}

// The capture side usually starts after the render stream: the pipe's rate
// becomes known in a later period. That period allocates nothing in our own
// code outside the converter's set-up scope (the pipe-rate block is sized
// when the marshaller is made), and the periods after it nothing at all.
TEST_F(KORNamedPipeMarshallStandinTest, ThePeriodThatFirstReadsThePipeAllocatesOnlyInTheConverterSetUp) {
    constexpr int kRateKnown = 3;
    const std::vector<float> capture(160, 0.25f);
    KORNamedPipeMarshall marshall;
    marshall.OpenReader();
    marshall.SetRunning(true);
    // The engine's block, its storage made before the periods.
    KORAudioDataFloat block;
    ASSERT_TRUE(block.Reserve(480, 1));
    const HMODULE program = GetModuleHandleW(nullptr);
    kor_rtcounter::Counts afterFirst;
    kor_rtcounter::Counts atRate;
    for (int period = 0; period < 20; ++period) {
        if (period == 1) {
            ASSERT_GT(kor_rtcounter::Install(), 0);
            afterFirst = kor_rtcounter::SnapshotModule(program);
        }
        if (period == kRateKnown) ASSERT_TRUE(marshall.Pipe().AcceptMessage(RateMessage(16000)));
        if (period == kRateKnown + 1) atRate = kor_rtcounter::SnapshotModule(program);
        KorPeriodScope scope;
        if (period >= kRateKnown) marshall.Pipe().Write(capture.data(), static_cast<uint32_t>(capture.size()));
        block.Init(480, 1, 48000);
        block.SetChannelType(0, kChannelTypeSidechain);
        marshall.Receive(block);
    }
    const kor_rtcounter::Counts all = kor_rtcounter::SnapshotModule(program) - afterFirst;
    const kor_rtcounter::Counts later = kor_rtcounter::SnapshotModule(program) - atRate;
    EXPECT_EQ(all.allocations, 0u) << "outside a set-up scope";
    EXPECT_GT(all.setUpAllocations, 0u) << "the converter is set up when the rate is known";
    EXPECT_EQ(later.allocations + later.setUpAllocations, 0u);
    EXPECT_EQ(all.blockingWaits, 0u);
}

}  // namespace
