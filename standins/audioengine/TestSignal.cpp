/*
 * Computes the test signal as one mono track, stretch by stretch at the positions
 * TestSignalLayoutAt gives, then copies it to each channel. The layout function can also be called
 * by itself to find the stretches in a recorded result.
 */
#include "standins/audioengine/TestSignal.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

TestSignalLayout TestSignalLayoutAt(uint32_t sampleRate) {
    // At 48000 Hz: the impulse at frame 24000, the sine from 48001, the sweep from 96001 and
    // 192001 frames in total. The odd frame is the impulse itself.
    TestSignalLayout layout;
    layout.silentFrames = sampleRate / 2;
    layout.impulseFrame = layout.silentFrames;
    layout.sineStart = layout.impulseFrame + 1 + sampleRate / 2;
    layout.sineFrames = sampleRate;
    layout.sweepStart = layout.sineStart + layout.sineFrames;
    layout.sweepFrames = 2 * sampleRate;
    layout.totalFrames = layout.sweepStart + layout.sweepFrames;
    return layout;
}

// At 48000 Hz 0.45 of the rate is 21600, so 20000 applies; at 44100 Hz it is 19845, which keeps
// the sweep below half the rate.
double TestSweepHighHz(uint32_t sampleRate) { return std::min(20000.0, 0.45 * sampleRate); }

bool GenerateTestSignal(uint32_t sampleRate, uint32_t channels, WavAudio& audio, std::wstring& error) {
    if (channels < kWavMinChannels || channels > kWavMaxChannels || sampleRate < kWavMinRate ||
        sampleRate > kWavMaxRate) {
        error = L"a test signal needs " + std::to_wstring(kWavMinChannels) + L"-" + std::to_wstring(kWavMaxChannels) +
                L" channels at " + std::to_wstring(kWavMinRate) + L"-" + std::to_wstring(kWavMaxRate) + L" Hz, not " +
                std::to_wstring(channels) + L" at " + std::to_wstring(sampleRate);
        return false;
    }
    const TestSignalLayout layout = TestSignalLayoutAt(sampleRate);
    try {
        std::vector<float> mono(layout.totalFrames, 0.0f);
        mono[layout.impulseFrame] = 1.0f;
        for (uint32_t n = 0; n < layout.sineFrames; ++n)
            mono[layout.sineStart + n] =
                kTestToneAmplitude * static_cast<float>(std::sin(2.0 * kPi * kTestSineHz * n / sampleRate));
        // Exponential sweep: the phase is the integral of f0 * (f1/f0)^(t/T).
        const double f0 = kTestSweepLowHz;
        const double f1 = TestSweepHighHz(sampleRate);
        const double seconds = static_cast<double>(layout.sweepFrames) / sampleRate;
        const double k = std::log(f1 / f0);
        for (uint32_t n = 0; n < layout.sweepFrames; ++n) {
            const double t = static_cast<double>(n) / sampleRate;
            // The phase is 0 at t = 0, so the sweep starts without a jump. At 48000 Hz k is
            // ln(1000), about 6.91, and halfway through the 2 s the frequency has reached 20 *
            // sqrt(1000), about 632 Hz.
            const double phase = 2.0 * kPi * f0 * seconds / k * (std::exp(k * t / seconds) - 1.0);
            mono[layout.sweepStart + n] = kTestToneAmplitude * static_cast<float>(std::sin(phase));
        }
        // Built aside and moved at the end, so audio keeps its old contents if memory runs out.
        WavAudio result;
        result.sampleRate = sampleRate;
        result.channels = channels;
        result.samples.resize(static_cast<size_t>(layout.totalFrames) * channels);
        for (uint32_t f = 0; f < layout.totalFrames; ++f)
            std::fill_n(&result.samples[static_cast<size_t>(f) * channels], channels, mono[f]);
        audio = std::move(result);
        return true;
    } catch (const std::bad_alloc&) {
        error = L"out of memory for the test signal";
        return false;
    }
}
