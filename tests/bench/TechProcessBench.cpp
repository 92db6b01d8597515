// Technology-process section: 480-frame periods through wrappers of the
// stand-in technology library (whole-period gain, fixed blocks of 64 frames
// and of 10 ms, the two voice processes with their sidechain hooks) and
// through the delay and the downmix. The library is looked for beside this
// program.

#include "engine/IKORAPOProcessWrapperHook.h"
#include "engine/KORAPOProcessWrapper.h"
#include "engine/KORAudioDataFloat.h"
#include "engine/KORAudioProcessDelay.h"
#include "engine/KORAudioProcessDownmix.h"
#include "tests/bench/BenchSupport.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Stands in for the chain's pipe hook: reads or fills the sidechain block.
class BenchHook : public IKORAPOProcessWrapperHook {
public:
    void OnWrapperHook(KORAPOProcessWrapper* /*sender*/, IKORAudioData<float>* block) override {
        float* samples = block->GetBuffer(true, false);
        if (samples != nullptr) {
            for (uint32_t i = 0; i < block->GetFrames(); ++i) {
                m_sum += samples[i];
                samples[i] = 0.125f;
            }
        }
        block->ReleaseBuffer();
    }
    float m_sum = 0.0f;
};

constexpr uint32_t kPeriods = 10000;
constexpr uint32_t kPeriodFrames = 480;

struct Config {
    const char* name;
    uint32_t channels;
    uint32_t rate;
    std::function<std::unique_ptr<IKORAudioProcess<float>>(BenchHook&)> make;
};

std::unique_ptr<IKORAudioProcess<float>> Wrapper(const char* id, BenchHook* hook) {
    auto wrapper = std::make_unique<KORAPOProcessWrapper>();
    if (!wrapper->Create(id, "bench", "Sidechain Pipe", hook)) {
        return nullptr;
    }
    return wrapper;
}

}  // namespace

bool RunTechProcessBench() {
    const Config configs[] = {
        {"wrapper KOR Gain (whole period)", 2, 48000, [](BenchHook&) { return Wrapper("KOR Gain", nullptr); }},
        {"wrapper KOR Gain (whole period)", 8, 48000, [](BenchHook&) { return Wrapper("KOR Gain", nullptr); }},
        {"wrapper KOR Block64", 2, 48000, [](BenchHook&) { return Wrapper("KOR Block64", nullptr); }},
        {"wrapper KOR Block64", 8, 48000, [](BenchHook&) { return Wrapper("KOR Block64", nullptr); }},
        {"wrapper KOR BlockRate (441)", 2, 44100, [](BenchHook&) { return Wrapper("KOR BlockRate", nullptr); }},
        {"wrapper KOR AEC/NR + send hook", 2, 16000, [](BenchHook& h) { return Wrapper("KOR AEC/NR", &h); }},
        {"wrapper KOR Vesta+ + receive hook", 2, 48000, [](BenchHook& h) { return Wrapper("KOR Vesta+", &h); }},
        {"delay 1234 frames", 8, 48000,
         [](BenchHook&) {
             auto delay = std::make_unique<KORAudioProcessDelay>();
             delay->Init(8, 48000);
             delay->SetDelay(1234);
             return std::unique_ptr<IKORAudioProcess<float>>(std::move(delay));
         }},
        {"downmix 7.1 to stereo", 8, 48000,
         [](BenchHook&) { return std::unique_ptr<IKORAudioProcess<float>>(new KORAudioProcessDownmix()); }},
    };

    std::printf("technology processes: %u periods of %u frames, interleaved in and out\n", kPeriods, kPeriodFrames);
    PrintFiguresHeader();
    bool steady = true;
    bool complete = true;
    double sink = 0;
    for (const Config& config : configs) {
        BenchHook hook;
        std::unique_ptr<IKORAudioProcess<float>> process = config.make(hook);
        if (!process || !process->Init(config.channels, config.rate)) {
            std::printf("%-36s %-9u %-7u not available (is qvtech32.dll beside this program?)\n", config.name,
                        config.channels, config.rate);
            complete = false;
            continue;
        }
        std::vector<float> input(static_cast<size_t>(kPeriodFrames) * config.channels);
        for (size_t i = 0; i < input.size(); ++i) {
            input[i] = static_cast<float>(i % 97) / 97.0f;
        }
        KORAudioDataFloat block;
        auto runPeriod = [&] {
            block.Assign(input.data(), kPeriodFrames, config.channels, true, config.rate);
            process->Process(block);
            const float* out = block.GetBuffer(false, true);
            sink += out[0];
            block.ReleaseBuffer();
        };

        const PeriodFigures figures = MeasurePeriods(kPeriods, runPeriod);
        const std::string channels = std::to_string(config.channels);
        PrintFiguresRow(config.name, channels.c_str(), config.rate, figures);
        steady = steady && figures.allocationsPerPeriod == 0;
        sink += hook.m_sum;
    }
    std::printf("steady-state allocations: %s (checksum %.3f)\n", steady ? "none" : "PRESENT", sink);
    return steady && complete;
}
