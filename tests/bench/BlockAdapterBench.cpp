// Block adapter section: 480-frame periods through a block adapter, as the
// audio thread runs them, for block lengths 0, 64 and 256 at 2, 6 and 8
// channels.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/KORAudioDataFloat.h"
#include "engine/KORAudioProcessBlock.h"
#include "tests/bench/BenchSupport.h"

namespace {

class GainBlock : public KORAudioProcessBlock {
public:
    bool Init(uint32_t, uint32_t) override { return true; }
    void SetBypass(bool bypass) override { m_bypass = bypass; }
    bool GetBypass() const override { return m_bypass; }
    void ProcessBlock(IKORAudioData<float>& block) override {
        float* samples = block.GetBuffer(true, false);
        const size_t count = static_cast<size_t>(block.GetFrames()) * block.GetChannels();
        for (size_t i = 0; i < count; ++i) {
            samples[i] *= 0.5f;
        }
        block.ReleaseBuffer();
    }

private:
    bool m_bypass = false;
};

constexpr uint32_t kPeriods = 10000;
constexpr uint32_t kPeriodFrames = 480;
constexpr uint32_t kSampleRate = 48000;

}  // namespace

bool RunBlockAdapterBench() {
    std::printf("block adapter: %u periods of %u frames at %u Hz, interleaved in and out\n", kPeriods,
                kPeriodFrames, kSampleRate);
    std::printf("%-6s %-9s %-12s %-18s %s\n", "block", "channels", "ns/period", "warm-up allocs",
                "allocs/period");
    bool steady = true;
    double sink = 0;
    for (uint32_t blockFrames : {0u, 64u, 256u}) {
        for (uint32_t channels : {2u, 6u, 8u}) {
            std::vector<float> input(static_cast<size_t>(kPeriodFrames) * channels);
            for (size_t i = 0; i < input.size(); ++i) {
                input[i] = static_cast<float>(i % 97) / 97.0f;
            }
            GainBlock adapter;
            adapter.InitBlock(blockFrames, channels);
            KORAudioDataFloat block;

            const PeriodFigures figures = MeasurePeriods(kPeriods, [&] {
                block.Assign(input.data(), kPeriodFrames, channels, true, kSampleRate);
                adapter.Process(block);
                const float* out = block.GetBuffer(false, true);
                sink += out[0];
                block.ReleaseBuffer();
            });
            std::printf("%-6u %-9u %-12.0f %-18llu %.4f\n", blockFrames, channels, figures.nsPerPeriod,
                        figures.warmUpAllocations, figures.allocationsPerPeriod);
            steady = steady && figures.allocationsPerPeriod == 0;
        }
    }
    std::printf("steady-state allocations: %s (checksum %.3f)\n", steady ? "none" : "PRESENT", sink);
    return steady;
}
