// The capture APO of the built module end to end, alone and together with a
// render APO that the capture pipe feeds. The program runs as Windows 7 and,
// as a copy, as Windows 10. It uses the machine-wide capture mutex and pipe
// names, under CTest's resource locks.
#include "engine/KORFindMutex.h"
#include "tests/endtoend/EndToEndWorld.h"
#include "tests/support/CaptureMutexProbe.h"

#include <cmath>
#include <cstdio>

namespace {

using namespace endtoend;

constexpr float kTwoPi = 6.2831853f;
const std::string kGain = "<process tech_id=\"KOR Gain\" instance_id=\"g\"/><control name=\"g:Gain\">200</control>";

Samples Tone(uint32_t frames, uint32_t rate, uint64_t start, float level, float hz) {
    Samples out(frames);
    for (uint32_t f = 0; f < frames; ++f)
        out[f] = level * std::sin(kTwoPi * hz * static_cast<float>((start + f) % rate) / static_cast<float>(rate));
    return out;
}

class CaptureEndToEndTest : public EndToEndTest {};

// The capture APO over a real manager: the lock creates the capture mutex,
// valid periods run through the capture chain, a silent period is handed on
// as it came (the manager and the technology library are not called, the
// engine's output buffer is left alone), and the unlock closes the mutex.
TEST_F(CaptureEndToEndTest, LocksProcessesPassesASilentPeriodOnAndUnlocks) {
    ASSERT_FALSE(CaptureMutexExists());
    const auto endpoint = Endpoint(ConfigXml(ModeXml("Talk", Chain("Mono", kGain, true))), false);
    const uint32_t rate = 16000;
    ApoRun run(module_, CLSID_KOR_LFX_Capture_APO_Omnira, endpoint->Capture(), rate, 1);
    ASSERT_EQ(run.Start(), S_OK);
    EXPECT_TRUE(CaptureMutexExists());
    const FrameRange reported = ReportedFrames(run.Latency(), rate);

    Samples in, out;
    for (uint32_t p = 0; p < 10; ++p) {
        const Samples period = Tone(run.Frames(), rate, p * run.Frames(), 0.2f, 440.0f);
        const Samples processed = run.Period(period);
        ASSERT_EQ(processed.size(), period.size());
        EXPECT_EQ(run.Out().Property()->u32BufferFlags, BUFFER_VALID);
        in.insert(in.end(), period.begin(), period.end());
        out.insert(out.end(), processed.begin(), processed.end());
    }
    size_t delay = 0;
    while (delay < out.size() && out[delay] == 0.0f) ++delay;
    // The tone starts at 0: its first sample is zero.
    if (delay > 0) --delay;
    EXPECT_GE(delay, reported.low);
    EXPECT_LE(delay, reported.high);
    std::printf("capture latency %lld x 100 ns at %u Hz: delay %u frames\n", static_cast<long long>(run.Latency()),
                rate, static_cast<unsigned>(delay));
    for (size_t f = delay; f < out.size(); ++f) ASSERT_EQ(out[f], 2.0f * in[f - delay]) << "frame " << f;

    const LONG processCalls = module_.Calls("Process");
    run.Out().Fill(0.75f);
    run.Out().SetPeriod(7, BUFFER_VALID);
    const Samples silent = run.Period(Samples(run.Frames(), 0.3f), BUFFER_SILENT);
    EXPECT_EQ(run.Out().Property()->u32BufferFlags, BUFFER_SILENT);
    EXPECT_EQ(run.Out().Property()->u32ValidFrameCount, run.Frames());
    EXPECT_EQ(silent, Samples(run.Frames(), 0.75f)) << "the output buffer is not touched";
    EXPECT_EQ(run.In().At(0, 0), 0.3f) << "nor the input buffer";
    EXPECT_EQ(module_.Calls("Process"), processCalls);

    EXPECT_EQ(run.Stop(), S_OK);
    EXPECT_FALSE(CaptureMutexExists());
    // A second lock makes it again.
    ASSERT_EQ(run.Lock(), S_OK);
    EXPECT_TRUE(CaptureMutexExists());
    EXPECT_EQ(run.Stop(), S_OK);
    EXPECT_FALSE(CaptureMutexExists());
}

// Capture and render together: the capture chain's voice process hands its
// input to the pipe, the render chain's voice process adds what the pipe
// carries to every channel, so the capture tone comes out of a render APO
// whose own input is silent.
TEST_F(CaptureEndToEndTest, CaptureToneReachesTheRenderOutputThroughThePipe) {
    const std::string config = ConfigXml(ModeXml(
        "Talk",
        Chain("Stereo", "<process tech_id=\"KOR Vesta+\" instance_id=\"voice\" hook=\"Sidechain Pipe\"/>") +
            Chain("Mono", "<process tech_id=\"KOR AEC/NR\" instance_id=\"aec\" hook=\"Sidechain Pipe\"/>", true)));
    const auto renderEndpoint = Endpoint(config, true);
    const auto captureEndpoint = Endpoint(config, false);
    const uint32_t renderRate = 48000;
    const uint32_t captureRate = 16000;
    // The pre-mix APO reads the same "chain" elements as the capture APO, so
    // both see the render and the capture user of the pipe.
    ApoRun render(module_, CLSID_KOR_LFX_APO_Omnira, renderEndpoint->Render(), renderRate, 2);
    ASSERT_EQ(render.Start(), S_OK);
    ApoRun capture(module_, CLSID_KOR_LFX_Capture_APO_Omnira, captureEndpoint->Capture(), captureRate, 1);
    ASSERT_EQ(capture.Start(), S_OK);
    EXPECT_TRUE(CaptureMutexExists());

    const float level = 0.25f;
    const float hz = 1000.0f;
    uint64_t captured = 0;
    // One period of each, 10 ms apart, as the two engines would run them.
    const auto step = [&] {
        capture.Period(Tone(capture.Frames(), captureRate, captured, level, hz));
        captured += capture.Frames();
        const Samples out = render.Period(Samples(2 * render.Frames(), 0.0f));
        Sleep(10);
        return out;
    };
    // The pipe's reader thread joins COM first, which under Wine can wait
    // about 10 s for the prefix's desktop process: allow 60 s.
    int periods = 0;
    bool sounding = false;
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while (!sounding && GetTickCount64() < deadline) {
        ++periods;
        const Samples out = step();
        for (float s : out) sounding = sounding || std::fabs(s) > 0.01f;
    }
    ASSERT_TRUE(sounding) << "no capture sound reached the render output in 60 s";
    for (int i = 0; i < 20; ++i) step();
    // Windows of 30 periods: both channels carry the same samples, never
    // above the capture level, and a window carries a 1 kHz tone at that
    // level and nothing else. The pipe's threads run on a shared machine's
    // clock, so a window with a late message is followed by another, a few
    // at most.
    double amplitude = 0, rms = 0;
    bool toneFound = false;
    for (int window = 0; window < 5 && !toneFound; ++window) {
        double re = 0, im = 0, power = 0;
        size_t n = 0;
        for (int i = 0; i < 30; ++i) {
            const Samples out = step();
            for (size_t f = 0; f < out.size() / 2; ++f, ++n) {
                ASSERT_EQ(out[2 * f], out[2 * f + 1]) << "frame " << f;
                ASSERT_LE(std::fabs(out[2 * f]), level + 0.01f) << "frame " << f;
                const double phase = 2 * 3.14159265358979 * hz * static_cast<double>(n) / renderRate;
                re += out[2 * f] * std::cos(phase);
                im += out[2 * f] * std::sin(phase);
                power += static_cast<double>(out[2 * f]) * out[2 * f];
            }
        }
        amplitude = 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(n);
        rms = std::sqrt(power / static_cast<double>(n));
        std::printf("pipe: window %d, first sound after %d periods; tone amplitude %.4f, rms %.4f\n", window, periods,
                    amplitude, rms);
        // The rms of the tone alone is the sine's.
        toneFound =
            std::fabs(amplitude - level) < 0.05 * level && std::fabs(rms - level / std::sqrt(2.0)) < 0.05 * level;
    }
    EXPECT_TRUE(toneFound) << "amplitude " << amplitude << ", rms " << rms;

    EXPECT_EQ(capture.Stop(), S_OK);
    EXPECT_EQ(render.Stop(), S_OK);
}

}  // namespace
