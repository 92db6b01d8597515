#include "engine/KORResampleHandler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "engine/KORAudioDataFloat.h"
#include "tests/support/BlockSamples.h"
#include "platform/KorRealtime.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/FakeResampler.h"
#include "tests/support/FakeResamplerTest.h"
#include "tests/support/StandinResampler.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

KORAudioDataFloat Constant(uint32_t frames, uint32_t channels, uint32_t rate, float value) {
    return test_blocks::MakeBlock(frames, channels, rate, [value](uint32_t, uint32_t) { return value; });
}

// Adds nothing to its base; TEST_F takes the suite name from the fixture class, so this gives the
// handler's tests a suite of their own.
class KORResampleHandlerTest : public FakeResamplerTest {};

TEST_F(KORResampleHandlerTest, InitPrimesWithTenMillisecondsOfSilence) {
    KORResampleHandler handler;
    ASSERT_TRUE(handler.Init(48000, 16000, 1));
    // 10 ms at the input rate is 48000 / 100 = 480 frames, here of one 4-byte float each. The
    // prime is measured in input frames, not output frames.
    EXPECT_EQ(fake_.Snapshot().inputBytes, std::vector<DWORD>{480 * 4});
    // The same format primes again.
    ASSERT_TRUE(handler.Init(48000, 16000, 1));
    EXPECT_EQ(fake_.Snapshot().inputBytes, (std::vector<DWORD>{480 * 4, 480 * 4}));
}

TEST_F(KORResampleHandlerTest, ResampleOffersProportionalRoomPlusFiveFrames) {
    KORResampleHandler handler;
    KORAudioDataFloat input = Constant(480, 2, 48000, 0.25f);
    KORAudioDataFloat output;
    // Zero frames and zero channels: the block only carries the target rate. The two channels
    // checked below must come from the input.
    output.Init(0, 0, 16000);
    ASSERT_TRUE(handler.Resample(input, output));
    // The room is 480 x 16000 / 48000 = 160 frames plus 5, each of 2 channels x 4 bytes. The
    // single entry also pins that one output call is enough for an ordinary block.
    EXPECT_EQ(fake_.Snapshot().outputMaxBytes, std::vector<DWORD>{165 * 2 * 4});
    EXPECT_EQ(output.GetFrames(), 160u);
    EXPECT_EQ(output.GetChannels(), 2u);
    EXPECT_EQ(output.GetSampleRate(), 16000u);
    const float* samples = output.GetBuffer(false, true);
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(samples[0], 0.25f);
    EXPECT_EQ(samples[319], 0.25f);
    output.ReleaseBuffer();
}

// 115200 frames x 44100 is above 2^32: the room must not wrap.
TEST_F(KORResampleHandlerTest, RoomForALongBlockAtAHighRateDoesNotWrap) {
    KORResampleHandler handler;
    KORAudioDataFloat input = Constant(115200, 1, 192000, 0.0f);
    KORAudioDataFloat output;
    output.Init(0, 0, 44100);
    ASSERT_TRUE(handler.Resample(input, output));
    // 115200 x 44100 = 5080320000, and divided by 192000 that is 26460. In 32 bits the product
    // would wrap to 785352704 and leave room for only 4090 frames.
    EXPECT_EQ(fake_.Snapshot().outputMaxBytes, std::vector<DWORD>{(26460 + 5) * 4});
    EXPECT_EQ(output.GetFrames(), 26460u);
}

TEST_F(KORResampleHandlerTest, AFailedFormatLeavesTheOutputUntouched) {
    fake_.Configure([](FakeResamplerSettings& s) { s.refuseInputRate = 22050; });
    KORResampleHandler handler;
    EXPECT_FALSE(handler.Init(22050, 48000, 2));
    KORAudioDataFloat input = Constant(441, 2, 22050, 1.0f);
    // Frames, channels and rate all differ from the input's, so a Resample that touched the output
    // before finding the set-up failed would show in the checks below.
    KORAudioDataFloat output = Constant(7, 1, 48000, 3.0f);
    EXPECT_FALSE(handler.Resample(input, output));
    EXPECT_EQ(output.GetFrames(), 7u);
    EXPECT_EQ(output.GetChannels(), 1u);
}

// A set-up that fails on the audio thread is retried at most once per second
// of audio (counted in input frames), inside a named set-up scope, and the
// failure streak traces one line; once the fault is gone the next retry sets
// the resampler up.
TEST_F(KORResampleHandlerTest, AFailedSetUpIsRetriedOncePerSecondOfAudio) {
    const struct {
        const char* name;
        void (*apply)(FakeResamplerSettings&);
        // How many "Failed to initialize DMO object" lines the whole failure streak leaves. A
        // refused input type leaves none, so that case counts its attempts through the types the
        // fake recorded.
        size_t traceLines;
    } faults[] = {
        {"create", [](FakeResamplerSettings& s) { s.createResult = E_OUTOFMEMORY; }, 1},
        {"input type", [](FakeResamplerSettings& s) { s.inputTypeResult = DMO_E_TYPE_NOT_ACCEPTED; }, 0},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        // The settings are reset before the fault is applied, so the fault of the previous case
        // does not carry over into this one.
        fake_.Configure([&](FakeResamplerSettings& s) {
            s = FakeResamplerSettings{};
            fault.apply(s);
        });
        TraceCapture trace;
        KORResampleHandler handler;
        KORAudioDataFloat input = Constant(480, 2, 48000, 0.5f);
        // Both counts are taken as differences, because they may already include set-ups and types
        // from before this handler was used.
        const unsigned long setUpsBefore = kor_rt::SetupExceptionCount();
        const int typesBefore = static_cast<int>(fake_.Snapshot().types.size());
        // 250 periods of 10 ms: attempts in periods 1, 101 and 201.
        for (int period = 0; period < 250; ++period) {
            KorPeriodScope scope;
            KORAudioDataFloat output;
            output.Init(0, 0, 44100);
            ASSERT_FALSE(handler.Resample(input, output)) << period;
        }
        // One second is 48000 input frames, or 100 periods of 480. The attempts fall at loop
        // indexes 0, 100 and 200, which makes three in 250 periods.
        EXPECT_EQ(kor_rt::SetupExceptionCount() - setUpsBefore, 3u);
        EXPECT_EQ(trace.Count("Failed to initialize DMO object"), fault.traceLines);
        if (fault.traceLines == 0) {
            // One refused input type per attempt.
            EXPECT_EQ(static_cast<int>(fake_.Snapshot().types.size()) - typesBefore, 3);
        }

        fake_.Configure([](FakeResamplerSettings& s) { s = FakeResamplerSettings{}; });
        bool converted = false;
        // The last failed attempt was at index 200, so the next is due at index 300, the last one
        // this loop reaches. Removing the fault does not shorten the wait, and a retry that came
        // any later would leave converted false.
        for (int period = 250; period < 301 && !converted; ++period) {
            KorPeriodScope scope;
            KORAudioDataFloat output;
            output.Init(0, 0, 44100);
            converted = handler.Resample(input, output);
        }
        EXPECT_TRUE(converted) << "the retry at period 301 sets up";
    }
}

TEST_F(KORResampleHandlerTest, FailuresAtACallKeepWhatWasProduced) {
    const struct {
        const char* name;
        void (*apply)(FakeResamplerSettings&);
        uint32_t framesOfSecondBlock;
    } cases[] = {
        // Input is lost, output has nothing new.
        {"input fails", [](FakeResamplerSettings& s) { s.failProcessInputAtCall = 2; }, 0},
        {"output fails", [](FakeResamplerSettings& s) { s.failProcessOutputAtCall = 2; }, 0},
        {"output held", [](FakeResamplerSettings& s) { s.holdOutput = true; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake is shared by all the cases, so the first block of each needs it back at its
        // defaults to convert normally.
        fake_.Configure([](FakeResamplerSettings& s) { s = FakeResamplerSettings{}; });
        KORResampleHandler handler;
        KORAudioDataFloat input = Constant(480, 2, 48000, 1.0f);
        KORAudioDataFloat output;
        output.Init(0, 0, 24000);
        ASSERT_TRUE(handler.Resample(input, output));
        EXPECT_EQ(output.GetFrames(), 240u);
        fake_.Configure(c.apply);
        EXPECT_TRUE(handler.Resample(input, output)) << "a failed call still hands over what came out";
        // The same output block is used for both calls, so the 240 frames of the first must be
        // replaced and not kept or added to. Its rate has to survive too, because it names the
        // target for the next call.
        EXPECT_EQ(output.GetFrames(), c.framesOfSecondBlock);
        EXPECT_EQ(output.GetSampleRate(), 24000u);
    }
}

// A resampler that holds more output than the room and refuses input until
// it is drained makes calls that consume and produce nothing once the room is
// used up: the loop must end there.
TEST_F(KORResampleHandlerTest, LoopEndsWhenACallConsumesAndProducesNothing) {
    KORResampleHandler handler;
    KORAudioDataFloat input = Constant(480, 2, 48000, 1.0f);
    KORAudioDataFloat output;
    output.Init(0, 0, 48000 / 2);
    // The room is 480 x 24000 / 48000 + 5 = 245 frames. With 2000 extra frames for an input, the
    // fake still holds output after the first call has filled that room.
    fake_.Configure([](FakeResamplerSettings& s) { s.extraFramesPerInput = 2000; });
    ASSERT_TRUE(handler.Resample(input, output));
    EXPECT_EQ(output.GetFrames(), 245u) << "the whole room";

    // The second call runs on its own thread so that an endless loop becomes a test failure and
    // does not hang the run. A promise is used because the future of std::async would wait for the
    // thread in its destructor.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread worker([done, &handler, &input, &output] {
        // COM is initialized per thread, so the worker needs its own apartment scope and cannot
        // rely on the one of the test's thread.
        ScopedMta mta;
        done->set_value(handler.Resample(input, output));
    });
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        worker.detach();  // stuck for good: the process ends with the test run
        FAIL() << "Resample did not return";
    }
    worker.join();
    EXPECT_TRUE(result.get());
    EXPECT_EQ(output.GetFrames(), 245u) << "held output fills the room, input waits";
    // After the input is refused, the loop still asks for output before it gives up.
    EXPECT_EQ(fake_.Snapshot().calls.back(), "ProcessOutput");
}

TEST_F(KORResampleHandlerTest, PlanarInputIsReadInterleaved) {
    KORResampleHandler handler;
    KORAudioDataFloat input;
    input.Init(4, 2, 8000);
    float* planar = input.GetBuffer(true, false);
    // In the planar layout samples 0 to 3 are the left channel and 4 to 7 the right. Read as if
    // interleaved, the first frame would be (1, 1), and the check of samples[1] below would fail.
    for (int i = 0; i < 8; ++i) planar[i] = static_cast<float>(i < 4 ? 1 : 2);  // left 1, right 2
    input.ReleaseBuffer();
    KORAudioDataFloat output;
    output.Init(0, 0, 16000);
    ASSERT_TRUE(handler.Resample(input, output));
    ASSERT_EQ(output.GetFrames(), 8u);
    const float* samples = output.GetBuffer(false, true);
    EXPECT_EQ(samples[0], 1.0f);
    EXPECT_EQ(samples[1], 2.0f);
    EXPECT_EQ(samples[15], 2.0f);
    output.ReleaseBuffer();
}

// Through the registered stand-in resampler: a 1 kHz sine keeps its frequency
// and level between every two of the rates, and the output counts follow the
// input counts exactly.
class KORResampleHandlerStandinSineTest : public ::testing::TestWithParam<std::pair<uint32_t, uint32_t>> {};

struct SineFit {
    double amplitude;
    double residualDb;  // what the sine does not explain, relative to it
};

// Least-squares fit of a sine of the given frequency to one channel.
SineFit FitSine(const float* samples, size_t frames, size_t stride, double frequency, double rate) {
    // Sums for the normal equations of x = a cos + b sin. Fitting both terms leaves the phase
    // free, so the resampler's delay does not count as an error.
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double c = std::cos(2 * kPi * frequency * i / rate);
        const double s = std::sin(2 * kPi * frequency * i / rate);
        const double x = samples[i * stride];
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x * c;
        xs += x * s;
    }
    // Zero when there are no frames, which would make the divisions below meaningless, so callers
    // must pass a stretch of several cycles.
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det;
    const double b = (xs * cc - xc * cs) / det;
    double error = 0, power = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double y = a * std::cos(2 * kPi * frequency * i / rate) + b * std::sin(2 * kPi * frequency * i / rate);
        const double d = samples[i * stride] - y;
        error += d * d;
        power += y * y;
    }
    // The amplitude does not depend on phase or sign, so an inverted channel gives the same value.
    // The residual is a ratio of energies: -90 dB means an error of one part in 10^9.
    return {std::sqrt(a * a + b * b), 10 * std::log10(error / power)};
}

TEST_P(KORResampleHandlerStandinSineTest, SineKeepsFrequencyAndLevel) {
    const uint32_t inputRate = GetParam().first;
    const uint32_t outputRate = GetParam().second;
    ScopedMta mta;
    ASSERT_GE(standin::DelayFrames(inputRate, outputRate, 2), 0.0) << "resampler stand-in not registered";

    KORResampleHandler handler;
    ASSERT_TRUE(handler.Init(inputRate, outputRate, 2));
    // 10 ms is a whole number of frames at every rate in RatePairs, for example 441 at 44100 Hz,
    // so no period is cut short by the division.
    const uint32_t period = inputRate / 100;
    const uint32_t periods = 40;
    const uint64_t primeFrames = inputRate / 100;
    std::vector<float> all;
    uint64_t fed = 0;
    // Kept in 64 bits like fed, as the product in the count check below passes 2^32 at the high
    // rates. For 48000 to 44100 the first period expects 960 x 44100 / 48000 - 441 = 441 frames:
    // the prime's own share is taken off.
    uint64_t made = 0;
    for (uint32_t p = 0; p < periods; ++p) {
        KORAudioDataFloat input;
        input.Init(period, 2, inputRate);
        float* samples = input.GetBuffer(true, true);
        for (uint32_t i = 0; i < period; ++i) {
            // Time runs on from fed, so the sine is continuous across blocks; restarting it in
            // each block could put jumps into the signal and raise the residual.
            const double t = static_cast<double>(fed + i) / inputRate;
            samples[2 * i] = static_cast<float>(0.5 * std::sin(2 * kPi * 1000 * t));
            samples[2 * i + 1] = -samples[2 * i];
        }
        input.ReleaseBuffer();
        fed += period;
        KORAudioDataFloat output;
        output.Init(0, 0, outputRate);
        ASSERT_TRUE(handler.Resample(input, output));
        made += output.GetFrames();
        // Exact counts: the stand-in never drifts, and the prime counts in.
        ASSERT_EQ(made, (primeFrames + fed) * outputRate / inputRate - primeFrames * outputRate / inputRate);
        const float* out = output.GetBuffer(false, true);
        if (out) all.insert(all.end(), out, out + output.GetFrames() * 2);
        output.ReleaseBuffer();
    }
    // Skip the first 100 ms: the delay and the filter's start.
    const size_t skip = outputRate / 10;
    // 40 periods make 400 ms, so 300 ms remain after the skip. At 48000 Hz that is 19200 - 4800 =
    // 14400 frames, or 300 cycles of the sine.
    const size_t frames = all.size() / 2 - skip;
    for (size_t channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        const SineFit fit = FitSine(all.data() + skip * 2 + channel, frames, 2, 1000.0, outputRate);
        // Level within 0.05 dB (passband ripple is far below that).
        EXPECT_NEAR(fit.amplitude, 0.5, 0.5 * 0.006);
        // 20-bit quality: anything but the 1 kHz sine stays below -90 dB.
        EXPECT_LT(fit.residualDb, -90.0);
    }
}

// Above two channels the converter describes the audio with an extensible
// format block (mask 0x3F whatever the count): the stand-in takes it, and
// every channel keeps its own signal.
TEST(KORResampleHandlerStandinManyChannelsTest, ExtensibleFormatsKeepEachChannel) {
    ScopedMta mta;
    ASSERT_GE(standin::DelayFrames(48000, 44100, 2), 0.0) << "resampler stand-in not registered";
    for (uint32_t channels : {3u, 6u, 8u}) {
        SCOPED_TRACE(channels);
        KORResampleHandler handler;
        ASSERT_TRUE(handler.Init(48000, 44100, channels));
        std::vector<float> all;
        uint64_t fed = 0;
        for (int p = 0; p < 20; ++p) {
            KORAudioDataFloat input;
            input.Init(480, channels, 48000);
            float* samples = input.GetBuffer(true, true);
            for (uint32_t i = 0; i < 480; ++i) {
                const double wave = std::sin(2 * kPi * 1000 * static_cast<double>(fed + i) / 48000);
                for (uint32_t c = 0; c < channels; ++c) {
                    // Each channel gets its own level, 0.1 for the first up to 0.8 for the eighth.
                    // Swapped channels would therefore miss the amplitude check, whose 0.6 %
                    // tolerance is far smaller than the step between levels.
                    samples[i * channels + c] = static_cast<float>(0.1 * (c + 1) * wave);
                }
            }
            input.ReleaseBuffer();
            fed += 480;
            KORAudioDataFloat output;
            output.Init(0, 0, 44100);
            ASSERT_TRUE(handler.Resample(input, output));
            ASSERT_EQ(output.GetChannels(), channels);
            const float* out = output.GetBuffer(false, true);
            if (out) all.insert(all.end(), out, out + output.GetFrames() * channels);
            output.ReleaseBuffer();
        }
        // 20 periods of 480 frames are 9600, which give 9600 x 44100 / 48000 = 8820 frames for
        // each channel. The skip of 4410 then leaves 100 ms to fit.
        ASSERT_EQ(all.size(), static_cast<size_t>(fed * 44100 / 48000) * channels);
        const size_t skip = 4410;  // the delay and the filter's start
        for (uint32_t c = 0; c < channels; ++c) {
            SCOPED_TRACE(c);
            const SineFit fit =
                FitSine(all.data() + skip * channels + c, all.size() / channels - skip, channels, 1000.0, 44100);
            EXPECT_NEAR(fit.amplitude, 0.1 * (c + 1), 0.1 * (c + 1) * 0.006);
            EXPECT_LT(fit.residualDb, -90.0);
        }
    }
}

std::vector<std::pair<uint32_t, uint32_t>> RatePairs() {
    const uint32_t rates[] = {48000, 44100, 32000, 16000, 96000, 192000};
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (uint32_t a : rates) {
        for (uint32_t b : rates) {
            // Pairs are ordered, so both directions are tested: 6 rates x 5 others = 30 pairs.
            // Equal rates are left out, as they need no conversion.
            if (a != b) pairs.emplace_back(a, b);
        }
    }
    return pairs;
}

INSTANTIATE_TEST_SUITE_P(AllRates, KORResampleHandlerStandinSineTest, ::testing::ValuesIn(RatePairs()),
                         [](const ::testing::TestParamInfo<std::pair<uint32_t, uint32_t>>& info) {
                             // Gives names such as 48000To44100. GoogleTest needs parameter names
                             // to be unique and free of punctuation, which two distinct rates
                             // joined this way fulfil.
                             return std::to_string(info.param.first) + "To" + std::to_string(info.param.second);
                         });

}  // namespace
