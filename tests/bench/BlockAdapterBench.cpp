// Runs 480-frame periods through a block adapter, as the audio thread does,
// and prints per configuration the time per period and the heap allocations
// per period after the first (warm-up) period, which must be 0.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/KORAudioDataFloat.h"
#include "engine/KORAudioProcessBlock.h"

namespace {

// Single-threaded program: a plain counter is enough.
unsigned long long g_allocations = 0;

void* CountedAllocate(std::size_t size) {
    ++g_allocations;
    return std::malloc(size == 0 ? 1 : size);
}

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

void* operator new(std::size_t size) {
    void* p = CountedAllocate(size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

int main() {
    std::printf("%u periods of %u frames at %u Hz, interleaved in and out\n", kPeriods, kPeriodFrames,
                kSampleRate);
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

            auto runPeriod = [&] {
                block.Assign(input.data(), kPeriodFrames, channels, true, kSampleRate);
                adapter.Process(block);
                const float* out = block.GetBuffer(false, true);
                sink += out[0];
                block.ReleaseBuffer();
            };

            const unsigned long long beforeWarmUp = g_allocations;
            runPeriod();
            const unsigned long long warmUp = g_allocations - beforeWarmUp;

            const unsigned long long before = g_allocations;
            const auto start = std::chrono::steady_clock::now();
            for (uint32_t period = 0; period < kPeriods; ++period) {
                runPeriod();
            }
            const auto stop = std::chrono::steady_clock::now();
            const unsigned long long allocations = g_allocations - before;
            const double ns = std::chrono::duration<double, std::nano>(stop - start).count() / kPeriods;
            const double perPeriod = static_cast<double>(allocations) / kPeriods;
            std::printf("%-6u %-9u %-12.0f %-18llu %.4f\n", blockFrames, channels, ns, warmUp, perPeriod);
            steady = steady && allocations == 0;
        }
    }
    std::printf("steady-state allocations: %s (checksum %.3f)\n", steady ? "none" : "PRESENT", sink);
    return steady ? 0 : 1;
}
