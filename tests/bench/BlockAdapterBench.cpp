// Block adapter section: 3 ms and 10 ms periods through a block adapter, as
// the audio thread runs them, for block lengths 0, 64 and 256 at 2, 6 and 8
// channels.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/KORAudioDataFloat.h"
#include "engine/KORAudioProcessBlock.h"
#include "tests/bench/BenchSupport.h"

namespace {

// Halves each sample in place and allocates nothing itself, so allocations counted in a row come
// from the adapter or the audio data around it.
class GainBlock : public KORAudioProcessBlock {
public:
    bool Init(uint32_t, uint32_t) override { return true; }
    void SetBypass(bool bypass) override { bypass_ = bypass; }
    bool GetBypass() const override { return bypass_; }
    void ProcessBlock(IKORAudioData<float>& block) override {
        float* samples = block.GetBuffer(true, false);
        const size_t count = static_cast<size_t>(block.GetFrames()) * block.GetChannels();
        for (size_t i = 0; i < count; ++i) {
            samples[i] *= 0.5f;
        }
        block.ReleaseBuffer();
    }

private:
    bool bypass_ = false;
};

constexpr uint32_t kPeriods = 10000;
constexpr uint32_t kSampleRate = 48000;

}  // namespace

bool RunBlockAdapterBench() {
    std::printf(
        "block adapter: periods of 3 and 10 ms at %u Hz, interleaved in and out; direct: the block "
        "process on the whole period\n",
        kSampleRate);
    PrintRowHeader();
    bool steady = true;
    // Collects a sample from each period's output and is printed at the end, which gives the
    // processed data a visible use.
    double sink = 0;
    for (uint32_t milliseconds : {3u, 10u}) {
        const uint32_t periodFrames = PeriodFrames(kSampleRate, milliseconds);
        for (uint32_t blockFrames : {0u, 64u, 256u}) {
            for (uint32_t channels : {2u, 6u, 8u}) {
                // Holds one interleaved period: 3 ms at 48000 Hz is 144 frames, so 2 channels need
                // 288 samples.
                std::vector<float> input(static_cast<size_t>(periodFrames) * channels);
                for (size_t i = 0; i < input.size(); ++i) {
                    // A repeating ramp from 0 to 96/97, so the samples stay below 1.
                    input[i] = static_cast<float>(i % 97) / 97.0f;
                }
                GainBlock adapter;
                adapter.InitBlock(blockFrames, channels);
                KORAudioDataFloat block;
                // Processing changes the block in place, so each period assigns it again from the
                // input first.
                auto copyIn = [&] { block.Assign(input.data(), periodFrames, channels, true, kSampleRate); };
                auto copyOut = [&] {
                    const float* out = block.GetBuffer(false, true);
                    sink += out[0];
                    block.ReleaseBuffer();
                };
                // Process takes the path set up by InitBlock, while the direct reference hands the
                // whole period to ProcessBlock. Periods need not be multiples of the block length:
                // 144 frames hold two blocks of 64 with 16 left over, and 480 hold one of 256 with
                // 224 left over.
                const RowFigures row = MeasureCopyRow(
                    kPeriods, copyIn, [&] { adapter.Process(block); }, [&] { adapter.ProcessBlock(block); }, copyOut);
                char name[64];
                std::snprintf(name, sizeof(name), "block %u", blockFrames);
                PrintRow(name, channels, kSampleRate, periodFrames, row);
                // Only the counts of the adapter path decide the result; timings and the direct
                // reference do not. One unsteady row makes the section fail, yet the remaining
                // rows still run.
                steady = steady && row.engine.Steady();
            }
        }
    }
    std::printf("steady state: %s (checksum %.3f)\n", steady ? "no allocation, no blocking wait" : "PRESENT", sink);
    return steady;
}
