// The render APOs of the built module, end to end through the stand-in
// engine's harness, over real managers, the stand-in technology library and
// the registered resampler stand-in. The program runs as Windows 7 and, as a
// copy, as Windows 10: the silence handling and the bypass count differ.
#include "settings/SystemHelpers.h"
#include "tests/endtoend/EndToEndWorld.h"
#include "tests/support/StandinResampler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

using namespace endtoend;

const std::string kGain = "<process tech_id=\"KOR Gain\" instance_id=\"g\"/><control name=\"g:Gain\">200</control>";
const std::string kBlock = "<process tech_id=\"KOR Block64\"/>";
const std::string kSmoother = "<process tech_id=\"KOR BlockRate\"/>";

// Stereo doubles; the 5.1 chain's block process sets the latency every chain
// is padded to.
const std::string kGainConfig =
    ConfigXml(ModeXml("Gain", EveryLocation("Stereo", kGain) + EveryLocation("5.1 Surround", kBlock)));
// Every layout runs the fixed-block process.
const std::string kBlockConfig =
    ConfigXml(ModeXml("Block", EveryLocation("Stereo", kBlock) + EveryLocation("5.1 Surround", kBlock) +
                                   EveryLocation("7.1 Surround", kBlock)));
// Stereo doubles, padded to a latency longer than a period, so the period
// after a silent one still starts with sound from before it.
const std::string kLongTailConfig =
    ConfigXml(ModeXml("Tail", EveryLocation("Stereo", kGain) + EveryLocation("5.1 Surround", kSmoother + kBlock)));
// Stereo doubles, without latency.
const std::string kPlainGainConfig = ConfigXml(ModeXml("Gain", EveryLocation("Stereo", kGain)));

constexpr float kTwoPi = 6.2831853f;

// Each channel carries the signal at a level of its own, so a channel that
// moves or drops shows.
float ChannelScale(uint32_t channel) { return 1.0f - 0.0625f * static_cast<float>(channel); }

Samples Frames(uint32_t frames, uint32_t channels, uint64_t start, const std::function<float(uint64_t)>& signal) {
    Samples out(static_cast<size_t>(frames) * channels);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
            out[static_cast<size_t>(f) * channels + c] = signal(start + f) * ChannelScale(c);
    return out;
}

// Runs periods of the signal, all flagged valid; the input and the output
// streams, interleaved.
struct Streams {
    Samples in;
    Samples out;
};
Streams RunValid(ApoRun& run, uint32_t periods, const std::function<float(uint64_t)>& signal) {
    Streams s;
    for (uint32_t p = 0; p < periods; ++p) {
        const Samples in = Frames(run.Frames(), run.Channels(), static_cast<uint64_t>(p) * run.Frames(), signal);
        const Samples out = run.Period(in);
        EXPECT_EQ(out.size(), in.size()) << "period " << p;
        EXPECT_EQ(run.Out().Property()->u32BufferFlags, BUFFER_VALID) << "period " << p;
        s.in.insert(s.in.end(), in.begin(), in.end());
        s.out.insert(s.out.end(), out.begin(), out.end());
    }
    EXPECT_TRUE(run.In().GuardIntact());
    EXPECT_TRUE(run.Out().GuardIntact());
    return s;
}

bool IsWindows7() { return IsWindowsVersion(6, 1, 0, 0, false); }

class RenderEndToEndTest : public EndToEndTest {};

// The copy named for Windows 10 runs as Windows 10, the program itself as
// Windows 7: the cases below branch on it.
TEST(RenderEndToEndVersionTest, RunsAsTheVersionItsNameSays) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const bool win10Copy = std::wstring(path).find(L"_win10.exe") != std::wstring::npos;
    EXPECT_EQ(IsWindows7(), !win10Copy);
}

// A gain chain fed without silent periods gives the input times its gain,
// delayed by the reported latency: exactly where the chain runs at the
// stream's rate, within the resampler's tolerance where it converts.
TEST_F(RenderEndToEndTest, GainChainGivesTheInputTimesItsGainDelayedByTheReportedLatency) {
    const auto endpoint = Endpoint(kGainConfig, true);
    ASSERT_TRUE(endpoint->StoreMode("Gain"));
    for (const uint32_t rate : {44100u, 48000u, 96000u}) {
        SCOPED_TRACE(rate);
        const bool converted = rate == 96000;
        ApoRun run(module_, CLSID_ZAV_SFX_APO, endpoint->Render(), rate, 2);
        ASSERT_EQ(run.Start(), S_OK);
        const int64_t latency = run.Latency();
        ASSERT_GT(latency, 0) << "the 5.1 chain's block process pads every chain";
        const FrameRange reported = ReportedFrames(latency, rate);
        const float hz = 500.0f;
        const auto signal = [&](uint64_t n) {
            return 0.3f * std::sin(kTwoPi * hz * static_cast<float>(n) / static_cast<float>(rate)) +
                   (converted ? 0.0f : 0.1f);
        };
        const Streams s = RunValid(run, 30, signal);
        const size_t frames = s.in.size() / 2;
        if (!converted) {
            // The input never crosses zero: the first sound is the delay.
            size_t delay = 0;
            while (delay < frames && s.out[2 * delay] == 0.0f && s.out[2 * delay + 1] == 0.0f) ++delay;
            EXPECT_GE(delay, reported.low);
            EXPECT_LE(delay, reported.high);
            std::printf("latency %lld x 100 ns at %u Hz: delay %u frames\n", static_cast<long long>(latency), rate,
                        static_cast<unsigned>(delay));
            for (size_t f = delay; f < frames; ++f)
                for (size_t c = 0; c < 2; ++c)
                    ASSERT_EQ(s.out[2 * f + c], 2.0f * s.in[2 * (f - delay) + c]) << "frame " << f << ", channel " << c;
            continue;
        }
        // Converted: the delay grows by the resampler stand-in's own, both
        // ways; a band-limited conversion keeps the tone's level.
        const uint32_t internal = 48000;
        const double up = standin::DelayFrames(rate, internal, 2);
        const double down = standin::DelayFrames(internal, rate, 2);
        ASSERT_GE(up, 0.0) << "resampler stand-in not registered";
        const double expected = static_cast<double>(latency) * rate / 1e7 + up * rate / internal + down;
        // The whole lag that fits the output best, over the last 20 periods.
        const size_t from = 10 * run.Frames();
        double bestError = 1e9;
        int bestLag = 0;
        for (int lag = static_cast<int>(expected) - 4; lag <= static_cast<int>(expected) + 4; ++lag) {
            double error = 0;
            for (size_t f = from; f < frames; ++f)
                error = std::max<double>(error, std::fabs(s.out[2 * f] - 2.0f * s.in[2 * (f - lag)]));
            if (error < bestError) {
                bestError = error;
                bestLag = lag;
            }
        }
        std::printf("latency %lld x 100 ns at %u Hz, converted: delay %d frames (expected %.2f)\n",
                    static_cast<long long>(latency), rate, bestLag, expected);
        // Minimum-phase conversions delay a low tone by a few frames less than
        // their peak.
        EXPECT_NEAR(bestLag, expected, 5.0);
        // Within half a frame of the tone's phase and the conversion's ripple.
        EXPECT_LT(bestError, 0.6 * kTwoPi * hz / rate * 0.5 + 2e-3);
        double inPower = 0, outPower = 0;
        for (size_t f = from; f < frames; ++f) {
            inPower += static_cast<double>(s.in[2 * (f - bestLag) + 1]) * s.in[2 * (f - bestLag) + 1];
            outPower += static_cast<double>(s.out[2 * f + 1]) * s.out[2 * f + 1];
        }
        EXPECT_NEAR(std::sqrt(outPower / inPower), 2.0, 0.01);
    }
}

// An impulse through fixed-block chains lands at the reported latency, plus
// the resampler stand-in's own delays where the chain converts, on every
// channel at its own level.
struct ImpulseCase {
    uint32_t rate;
    uint32_t internal;  // 0: the chain runs at the stream's rate
};
const ImpulseCase kImpulseCases[] = {{16000, 32000}, {32000, 0},     {44100, 0},     {48000, 0},
                                     {88200, 48000}, {96000, 48000}, {192000, 48000}};

TEST_F(RenderEndToEndTest, ImpulseThroughFixedBlockChainsLandsAtTheReportedLatency) {
    const auto endpoint = Endpoint(kBlockConfig, true);
    ASSERT_TRUE(endpoint->StoreMode("Block"));
    const uint64_t impulseAt = 1234;  // frames, past the first periods
    for (const ImpulseCase& c : kImpulseCases) {
        for (const uint32_t channels : {2u, 6u, 8u}) {
            SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << channels << " channels");
            ApoRun run(module_, CLSID_ZAV_SFX_APO, endpoint->Render(), c.rate, channels);
            ASSERT_EQ(run.Start(), S_OK);
            const int64_t latency = run.Latency();
            ASSERT_GT(latency, 0);
            const uint32_t periods = static_cast<uint32_t>((impulseAt + c.rate / 10) / run.Frames()) + 2;
            const Streams s = RunValid(run, periods, [&](uint64_t n) { return n == impulseAt ? 1.0f : 0.0f; });
            const size_t frames = s.out.size() / channels;
            for (uint32_t ch = 0; ch < channels; ++ch) {
                size_t peakAt = 0;
                float peak = 0;
                for (size_t f = 0; f < frames; ++f) {
                    const float v = std::fabs(s.out[f * channels + ch]);
                    if (v > peak) {
                        peak = v;
                        peakAt = f;
                    }
                }
                ASSERT_GE(peakAt, impulseAt) << "channel " << ch;
                const uint64_t delay = peakAt - impulseAt;
                if (c.internal == 0) {
                    const FrameRange reported = ReportedFrames(latency, c.rate);
                    EXPECT_GE(delay, reported.low) << "channel " << ch;
                    EXPECT_LE(delay, reported.high) << "channel " << ch;
                    // The block process takes its mean off the impulse.
                    EXPECT_FLOAT_EQ(s.out[peakAt * channels + ch], ChannelScale(ch) * 63.0f / 64.0f);
                } else {
                    const double up = standin::DelayFrames(c.rate, c.internal, channels);
                    const double down = standin::DelayFrames(c.internal, c.rate, channels);
                    ASSERT_GE(up, 0.0) << "resampler stand-in not registered";
                    const double expected =
                        static_cast<double>(latency) * c.rate / 1e7 + up * c.rate / c.internal + down;
                    EXPECT_NEAR(static_cast<double>(delay), expected, 2.0) << "channel " << ch;
                    // Two band-limited conversions spread the impulse, the
                    // more the narrower the internal rate's band.
                    const float band = std::min(1.0f, static_cast<float>(c.internal) / c.rate);
                    EXPECT_GT(peak, 0.5f * band * ChannelScale(ch)) << "channel " << ch;
                }
                if (ch == 0)
                    std::printf("%u Hz, %u channels: latency %lld x 100 ns, impulse delayed %u frames\n", c.rate,
                                channels, static_cast<long long>(latency), static_cast<unsigned>(delay));
            }
        }
    }
}

// After a silent period whose processing still sounds, the render period
// rules differ: Windows 10 flags the period valid and ramps the next one in;
// Windows 7 does not process the silent period, flags it silent with the
// input's frame count and leaves the engine's buffer as it was, then ramps
// the next period in.
TEST_F(RenderEndToEndTest, SoundingTailAfterASilentPeriod) {
    const auto endpoint = Endpoint(kLongTailConfig, true);
    ASSERT_TRUE(endpoint->StoreMode("Tail"));
    const uint32_t rate = 48000;
    ApoRun run(module_, CLSID_ZAV_SFX_APO, endpoint->Render(), rate, 2);
    ASSERT_EQ(run.Start(), S_OK);
    const uint32_t frames = run.Frames();
    const auto tone = [&](uint64_t n) { return 0.1f + 0.3f * std::sin(kTwoPi * 1000.0f * n / rate); };
    const Streams before = RunValid(run, 6, tone);
    size_t delay = 0;
    while (delay < before.out.size() / 2 && before.out[2 * delay] == 0.0f) ++delay;
    ASSERT_GT(delay, frames) << "the padding reaches past a period";

    const Samples lastOutput(before.out.end() - 2 * frames, before.out.end());
    const Samples silent = run.Period(Samples(2 * frames, 0.0f), BUFFER_SILENT);
    const APO_CONNECTION_PROPERTY& out = *run.Out().Property();
    EXPECT_EQ(out.u32ValidFrameCount, frames);
    // The stream the chain has seen, and what the next period must carry
    // before its ramp.
    Samples seen = before.in;
    if (IsWindows7()) {
        EXPECT_EQ(out.u32BufferFlags, BUFFER_SILENT);
        EXPECT_EQ(silent, lastOutput) << "the engine's buffer is left as it was";
    } else {
        EXPECT_EQ(out.u32BufferFlags, BUFFER_VALID);
        seen.insert(seen.end(), 2 * frames, 0.0f);
        const size_t at = before.in.size() / 2;
        for (size_t f = 0; f < frames; ++f)
            ASSERT_EQ(silent[2 * f], 2.0f * seen[2 * (at + f - delay)]) << "frame " << f;
    }

    const uint64_t start = 6 * frames;  // the tone goes on from where it stopped
    const Samples next = Frames(frames, 2, start, tone);
    const Samples out2 = run.Period(next);
    EXPECT_EQ(out.u32BufferFlags, BUFFER_VALID);
    const size_t at = seen.size() / 2;
    seen.insert(seen.end(), next.begin(), next.end());
    for (size_t f = 0; f < frames; ++f) {
        const float gain = f < 20 ? static_cast<float>(std::pow(static_cast<float>(f) / 20.0f, 2.0)) : 1.0f;
        for (size_t c = 0; c < 2; ++c)
            ASSERT_EQ(out2[2 * f + c], 2.0f * seen[2 * (at + f - delay) + c] * gain) << "frame " << f;
    }
    EXPECT_EQ(out2[0], 0.0f) << "the ramp starts at gain 0";
    EXPECT_NE(out2[2 * 1], 0.0f) << "the ramp works on sound";
}

// Eight render APOs locked at once: the eighth only copies its input through,
// except on Windows 7, where the count does not apply. The count spans the
// four render classes.
TEST_F(RenderEndToEndTest, EighthLockedRenderApoCopiesThroughOutsideWindows7) {
    const auto endpoint = Endpoint(kPlainGainConfig, true);
    ASSERT_TRUE(endpoint->StoreMode("Gain"));
    const CLSID classes[] = {CLSID_KOR_LFX_APO_Omnira, CLSID_ZAV_SFX_APO, CLSID_ZAV_MFX_APO, CLSID_ZAV_EFX_APO};
    std::vector<std::unique_ptr<ApoRun>> runs;
    for (int i = 0; i < 8; ++i) {
        runs.push_back(std::make_unique<ApoRun>(module_, classes[i % 4], endpoint->Render(), 48000, 2));
        ASSERT_EQ(runs.back()->Start(), S_OK) << "APO " << i + 1;
    }
    const auto level = [](uint64_t n) { return 0.001f * static_cast<float>(n % 100); };
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(testing::Message() << "APO " << i + 1);
        const Streams s = RunValid(*runs[i], 2, level);
        const float gain = i == 7 && !IsWindows7() ? 1.0f : 2.0f;
        for (size_t k = 0; k < s.in.size(); ++k) ASSERT_EQ(s.out[k], gain * s.in[k]) << "sample " << k;
    }
    // After one unlocks, a newly locked one takes the next ordinal: still the
    // eighth or later, so it copies through too.
    ASSERT_EQ(runs[0]->Stop(), S_OK);
    ApoRun ninth(module_, CLSID_ZAV_SFX_APO, endpoint->Render(), 48000, 2);
    ASSERT_EQ(ninth.Start(), S_OK);
    const Streams s = RunValid(ninth, 2, level);
    for (size_t k = 0; k < s.in.size(); ++k)
        ASSERT_EQ(s.out[k], (IsWindows7() ? 2.0f : 1.0f) * s.in[k]) << "sample " << k;
}

}  // namespace
