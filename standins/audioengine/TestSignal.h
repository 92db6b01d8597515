#pragma once
// The host's test signal, the same on every channel, in four stretches:
// silence (so a chain's silent-period handling is exercised), a single
// full-scale impulse followed by silence (latency shows as its delay), a
// 1 kHz sine at -6 dBFS (gain shows as its level) and a logarithmic sweep at
// -6 dBFS from 20 Hz to 20 kHz or 0.45 of the rate, whichever is lower.
// Positions are frames at the signal's rate. Set-up code: it allocates.

#include "standins/audioengine/WavFile.h"

#include <cstdint>

struct TestSignalLayout {
    uint32_t silentFrames = 0;  // frames [0, silentFrames) are zero
    uint32_t impulseFrame = 0;  // the one non-zero frame of the impulse stretch
    uint32_t sineStart = 0;
    uint32_t sineFrames = 0;
    uint32_t sweepStart = 0;
    uint32_t sweepFrames = 0;
    uint32_t totalFrames = 0;
};

constexpr double kTestSineHz = 1000.0;
constexpr double kTestSweepLowHz = 20.0;
// -6 dBFS.
constexpr float kTestToneAmplitude = 0.501187f;

// Where the stretches lie at a rate: 500 ms of silence, the impulse and
// 500 ms after it, 1 s of sine, 2 s of sweep.
TestSignalLayout TestSignalLayoutAt(uint32_t sampleRate);

// The sweep's upper end at a rate.
double TestSweepHighHz(uint32_t sampleRate);

// The signal at a rate and channel count within WavFile.h's range; false
// and a reason in error outside it.
bool GenerateTestSignal(uint32_t sampleRate, uint32_t channels, WavAudio& audio, std::wstring& error);
