#pragma once
// Runs interleaved test signals through a processing chain period by period,
// finds where an impulse came out, and holds the set-up every chain test
// needs: the MTA for the resampler stand-in and the stand-in technology
// library beside the test program, with a check that no process outlives
// its test. Header-only: test programs link the engine.

#include "engine/IKORAPOProcessChainPipeHook.h"
#include "engine/KORAPOProcessChain.h"
#include "engine/KORAudioDataFloat.h"
#include "engine/KORTechLibraryPath.h"
#include "tests/support/QvTechFiles.h"
#include "tests/support/ScopedMta.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace chainsignals {

using Samples = std::vector<float>;

// frames x channels, 1 at frame `at` in every channel, else silence.
inline Samples Impulse(uint32_t frames, uint32_t channels, uint32_t at) {
    Samples samples(static_cast<size_t>(frames) * channels, 0.0f);
    for (uint32_t c = 0; c < channels; ++c) samples[static_cast<size_t>(at) * channels + c] = 1.0f;
    return samples;
}

// A different slow sine per channel, offset so that silence is never right.
inline Samples Tones(uint32_t frames, uint32_t channels) {
    Samples samples(static_cast<size_t>(frames) * channels);
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < channels; ++c) {
            samples[static_cast<size_t>(f) * channels + c] =
                0.25f + 0.5f * std::sin(0.01f * static_cast<float>(f) * static_cast<float>(c + 1));
        }
    }
    return samples;
}

// The input, `period` frames at a time, through chain.Process into an output
// block of outputChannels (or in place when inPlace and the counts agree).
inline Samples Run(KORAPOProcessChain& chain, const Samples& input, uint32_t inputChannels, uint32_t outputChannels,
                   uint32_t rate, uint32_t period, IKORAPOProcessChainPipeHook* hook = nullptr, bool inPlace = false) {
    const uint32_t frames = static_cast<uint32_t>(input.size() / inputChannels);
    Samples output;
    output.reserve(static_cast<size_t>(frames) * outputChannels);
    KORAudioDataFloat in;
    KORAudioDataFloat out;
    for (uint32_t done = 0; done + period <= frames; done += period) {
        in.Assign(input.data() + static_cast<size_t>(done) * inputChannels, period, inputChannels, true, rate);
        IKORAudioData<float>* target = &in;
        if (!(inPlace && inputChannels == outputChannels)) {
            out.Init(period, outputChannels, rate);
            target = &out;
        }
        chain.Process(&in, target, hook);
        const float* samples = target->GetBuffer(false, true);
        if (samples != nullptr) {
            output.insert(output.end(), samples, samples + static_cast<size_t>(period) * outputChannels);
        } else {
            output.insert(output.end(), static_cast<size_t>(period) * outputChannels, 0.0f);
        }
        target->ReleaseBuffer();
    }
    return output;
}

// The frame whose channels hold the most energy; -1 for silence.
inline int PeakFrame(const Samples& samples, uint32_t channels) {
    int best = -1;
    float bestEnergy = 0.0f;
    for (size_t f = 0; f < samples.size() / channels; ++f) {
        float energy = 0.0f;
        for (uint32_t c = 0; c < channels; ++c) energy += samples[f * channels + c] * samples[f * channels + c];
        if (energy > bestEnergy) {
            bestEnergy = energy;
            best = static_cast<int>(f);
        }
    }
    return best;
}

// Delays interleaved frames by `frames`, keeping the length.
inline Samples Delayed(const Samples& samples, uint32_t channels, uint32_t frames) {
    Samples delayed(samples.size(), 0.0f);
    const size_t shift = static_cast<size_t>(frames) * channels;
    for (size_t i = shift; i < samples.size(); ++i) delayed[i] = samples[i - shift];
    return delayed;
}

}  // namespace chainsignals

// The stand-in library beside the test program, the MTA, and no process left
// alive after a test.
class StandinChainTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mta_.Ok());
        SetModulePath(QvTechModulePath(QvTechVariant::Good).c_str());
        ASSERT_TRUE(knobs_.IsLoaded());
        knobs_.Reset();
        liveBefore_ = knobs_.Query("live");
    }

    void TearDown() override {
        EXPECT_EQ(knobs_.Query("live"), liveBefore_) << "a process outlived its chain";
        knobs_.Reset();
        SetModulePath(nullptr);
    }

    LONG Calls(const char* operation) const { return knobs_.Query((std::string("calls.") + operation).c_str()); }
    LONG Live() const { return knobs_.Query("live") - liveBefore_; }

    ScopedMta mta_;
    QvTechKnobs knobs_;
    LONG liveBefore_ = 0;
};
