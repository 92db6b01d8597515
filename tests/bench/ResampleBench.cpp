// Resample chain section: nanoseconds, allocations and blocking waits per 3 ms
// and 10 ms period, converting to the internal rate and back through the
// resampler stand-in, beside the floor and the two converters alone.

#include "engine/KORAudioDataFloat.h"
#include "engine/KORAudioProcessResampleChain.h"
#include "engine/KORSampleRateConvert.h"
#include "tests/bench/BenchSupport.h"
#include "tests/bench/BenchStandin.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Benchmarks one configuration and prints its row: the set-up, a warm-up, then three timed
// variants that share the same block. The result depends on the chain's own counts only; if the
// direct converters cannot be set up, the row merely goes without them.
bool Run(uint32_t engineRate, uint32_t internalRate, uint32_t channels, uint32_t milliseconds) {
    const uint32_t period = PeriodFrames(engineRate, milliseconds);
    KORAudioProcessResampleChain chain;
    chain.SetInternalRate(internalRate);
    char name[64];
    std::snprintf(name, sizeof(name), "%u -> %u -> %u Hz", engineRate, internalRate, engineRate);
    if (!chain.Init(channels, engineRate)) {
        std::printf("%-36s %3u: set-up failed\n", name, channels);
        return false;
    }
    // Direct: the two converters alone on interleaved arrays, without the
    // handlers, the working block or the FIFO.
    KORSampleRateConvert up;
    KORSampleRateConvert down;
    const bool direct = up.SetFormat(engineRate, internalRate, channels) != 0 &&
                        down.SetFormat(internalRate, engineRate, channels) != 0;
    // Sized in samples, with 16 frames to spare because the division truncates: 144 frames from
    // 48000 to 44100 give 132 (132.3 exactly), so 148 frames times the channels.
    std::vector<float> internal((static_cast<size_t>(period) * internalRate / engineRate + 16) * channels);
    std::vector<float> back((static_cast<size_t>(period) + 16) * channels);

    KORAudioDataFloat block;
    uint64_t position = 0;
    double sink = 0;
    // Init runs every period, so the format and samples left by the previous pass do not carry
    // over. position carries the sine's phase from one period to the next.
    auto fill = [&] {
        block.Init(period, channels, engineRate);
        float* samples = block.GetBuffer(true, true);
        for (uint32_t i = 0; i < period; ++i) {
            const float v =
                static_cast<float>(0.5 * std::sin(2 * 3.14159265358979 * 1000 * (position + i) / engineRate));
            for (uint32_t c = 0; c < channels; ++c) samples[i * channels + c] = v;
        }
        block.ReleaseBuffer();
        position += period;
    };
    auto read = [&] {
        const float* out = block.GetBuffer(false, true);
        if (out) sink += out[0];
        block.ReleaseBuffer();
    };
    // Counts here are samples, not frames. out goes in as the capacity of internal and is then
    // taken as the amount to convert back. The block is only read, so it must have been filled
    // beforehand.
    auto convertDirect = [&] {
        const float* samples = block.GetBuffer(false, true);
        uint32_t in = period * channels;
        uint32_t out = static_cast<uint32_t>(internal.size());
        up.Process(samples, &in, internal.data(), &out);
        block.ReleaseBuffer();
        uint32_t backIn = out;
        uint32_t backOut = static_cast<uint32_t>(back.size());
        down.Process(internal.data(), &backIn, back.data(), &backOut);
        sink += back[0];
    };
    // Resampler buffers may still grow in the first periods; unwarmed, those allocations would
    // count against the steady state.
    for (int i = 0; i < 200; ++i) {
        fill();
        chain.Process(block);
        if (direct) convertDirect();
    }
    std::function<void()> directPeriod;
    if (direct) {
        directPeriod = [&] {
            fill();
            convertDirect();
        };
    }
    // The first variant is the floor: generating and reading the block, which the chain's variant
    // also pays, so the difference between them is the chain's own cost.
    const RowFigures row = MeasureRow(
        3000,
        [&] {
            fill();
            read();
        },
        [&] {
            fill();
            chain.Process(block);
            read();
        },
        directPeriod);
    PrintRow(name, channels, engineRate, period, row);
    (void)sink;
    return row.engine.Steady();
}

}  // namespace

bool RunResampleBench() {
    std::printf(
        "resample chain: periods of 3 and 10 ms, to the internal rate and back, after 200 warm-up periods; "
        "direct: the two converters alone\n");
    PrintRowHeader();
    ScopedResamplerStandin standin;
    if (!standin.Ok()) return false;
    const struct { uint32_t engine, internal; } conversions[] = {{48000, 44100}, {96000, 48000}};
    bool ok = true;
    for (uint32_t milliseconds : {3u, 10u}) {
        for (const auto& c : conversions) {
            // Run stands left of the && so that a failed configuration does not short-circuit the
            // remaining ones.
            for (uint32_t channels : {2u, 8u}) ok = Run(c.engine, c.internal, channels, milliseconds) && ok;
        }
    }
    return ok;
}
