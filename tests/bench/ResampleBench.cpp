// Resample chain section: nanoseconds and heap allocations per 10 ms period,
// converting to the internal rate and back through the resampler stand-in.

#include "engine/KORAudioDataFloat.h"
#include "engine/KORAudioProcessResampleChain.h"
#include "tests/bench/BenchSupport.h"
#include "tests/bench/BenchStandin.h"

#include <windows.h>

#include <cmath>
#include <cstdio>

namespace {

bool Run(uint32_t engineRate, uint32_t internalRate, uint32_t channels) {
    const uint32_t period = engineRate / 100;
    KORAudioProcessResampleChain chain;
    chain.SetInternalRate(internalRate);
    if (!chain.Init(channels, engineRate)) {
        std::printf("%6u -> %6u -> %6u Hz, %u ch: set-up failed\n", engineRate, internalRate, engineRate, channels);
        return false;
    }
    KORAudioDataFloat block;
    uint64_t position = 0;
    auto fill = [&] {
        block.Init(period, channels, engineRate);
        float* samples = block.GetBuffer(true, true);
        for (uint32_t i = 0; i < period; ++i) {
            const float v = static_cast<float>(0.5 * std::sin(2 * 3.14159265358979 * 1000 * (position + i) / engineRate));
            for (uint32_t c = 0; c < channels; ++c) samples[i * channels + c] = v;
        }
        block.ReleaseBuffer();
        position += period;
    };
    for (int i = 0; i < 200; ++i) {
        fill();
        chain.Process(block);
    }
    const int periods = 3000;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    double ticks = 0;
    const unsigned long long allocationsBefore = AllocationCount();
    for (int i = 0; i < periods; ++i) {
        fill();
        QueryPerformanceCounter(&start);
        chain.Process(block);
        QueryPerformanceCounter(&end);
        ticks += static_cast<double>(end.QuadPart - start.QuadPart);
    }
    const double allocations = static_cast<double>(AllocationCount() - allocationsBefore) / periods;
    const double ns = ticks * 1e9 / static_cast<double>(frequency.QuadPart) / periods;
    std::printf("%6u -> %6u -> %6u Hz, %u ch: %9.0f ns per 10 ms period (%5.0fx real time), %.2f allocations per period\n",
                engineRate, internalRate, engineRate, channels, ns, 1e7 / ns, allocations);
    return allocations == 0;
}

}  // namespace

bool RunResampleBench() {
    std::printf("resample chain: 10 ms periods, to the internal rate and back, after 200 warm-up periods\n");
    ScopedResamplerStandin standin;
    if (!standin.Ok()) return false;
    const struct {
        uint32_t engine, internal;
    } conversions[] = {{48000, 44100}, {96000, 48000}};
    bool ok = true;
    for (const auto& c : conversions) {
        for (uint32_t channels : {2u, 8u}) ok = Run(c.engine, c.internal, channels) && ok;
    }
    return ok;
}
