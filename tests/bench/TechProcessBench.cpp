// Technology-process section: 3 ms and 10 ms periods through wrappers of the
// stand-in technology library (whole-period gain, fixed blocks of 64 frames
// and of 10 ms, the two voice processes with their sidechain hooks) and
// through the delay and the downmix. The library is looked for beside this
// program.

#include "engine/IKORAPOProcessWrapperHook.h"
#include "engine/KORAPOProcessLibrary.h"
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
    // Adds each sample it reads to the running sum and then overwrites it, so the same hook can
    // serve a process that sends a block and one that expects a block to be filled.
    void OnWrapperHook(KORAPOProcessWrapper* /*sender*/, IKORAudioData<float>* block) override {
        float* samples = block->GetBuffer(true, false);
        if (samples != nullptr) {
            for (uint32_t i = 0; i < block->GetFrames(); ++i) {
                sum_ += samples[i];
                samples[i] = 0.125f;
            }
        }
        // Runs on the null path too, so each GetBuffer has its ReleaseBuffer.
        block->ReleaseBuffer();
    }
    // The bench adds this to the printed checksum, which keeps the hook's reads from being
    // optimised away.
    float sum_ = 0.0f;
};

constexpr uint32_t kPeriods = 10000;

using DirectFn = std::function<void(KORAudioDataFloat&)>;

// One table row. The bench calls both factories anew for each period length, so no filter state or
// delay line carries over from one measurement to the next.
struct Config {
    const char* name;
    uint32_t channels;
    uint32_t rate;
    // Returns null when the process cannot be had. The hook is passed by reference and its address
    // may be kept by the wrapper, so it has to outlive the returned process.
    std::function<std::unique_ptr<IKORAudioProcess<float>>(BenchHook&)> make;
    // The same work without the engine around it, made for the format; may
    // be empty.
    std::function<DirectFn(uint32_t channels, uint32_t rate)> direct;
};

// A failed Create gives null, which the main loop reports as a row that is not available. The hook
// may be null for processes measured without a sidechain.
std::unique_ptr<IKORAudioProcess<float>> Wrapper(const char* id, BenchHook* hook) {
    auto wrapper = std::make_unique<KORAPOProcessWrapper>();
    if (!wrapper->Create(id, "bench", "Sidechain Pipe", hook)) {
        return nullptr;
    }
    return wrapper;
}

// The library's process called directly on the period's planar samples, in
// its own block length (a tail shorter than a block is left out), without a
// hook.
std::function<DirectFn(uint32_t, uint32_t)> DirectTech(const char* id) {
    // Nothing is loaded while the table is built; the library is created only when the row calls
    // this factory. The id is captured as a bare pointer, which holds because the callers pass
    // string literals.
    return [id](uint32_t channels, uint32_t rate) -> DirectFn {
        // Shared ownership, because std::function needs a copyable callable and the returned
        // lambda must keep the library loaded for as long as it can be called.
        auto library = std::make_shared<KORAPOProcessLibrary>();
        if (!library->Create(id) || library->GetProcess() == nullptr || !library->GetProcess()->Init(channels, rate)) {
            return nullptr;
        }
        const uint32_t blockFrames = library->GetProcess()->GetBlockLength();
        // Allocated once per row and reused, so the measured call does not allocate the list
        // itself.
        auto nodes = std::make_shared<std::vector<TechChannelBuffer>>(channels);
        return [library, nodes, blockFrames](KORAudioDataFloat& block) {
            const uint32_t frames = block.GetFrames();
            // A block length of 0 stands for the whole period. With blocks of 64 and a period of
            // 480 frames the loop runs 7 times, covers 448 frames and leaves 32 untouched.
            const uint32_t step = blockFrames != 0 ? blockFrames : frames;
            float* planar = block.GetBuffer(true, false);
            std::vector<TechChannelBuffer>& list = *nodes;
            // The test for step 0 matters for an empty period, where the offset would not advance
            // and the loop would not end.
            for (uint32_t offset = 0; step != 0 && offset + step <= frames; offset += step) {
                for (size_t c = 0; c < list.size(); ++c) {
                    // Planar channels lie one after the other, each a full period long. With 480
                    // frames and offset 64, channel 1 starts at 480 + 64 = 544. Each node points
                    // to the next and the last one to null, which is how the list ends.
                    list[c] = TechChannelBuffer{planar + c * frames + offset, kChannelTypeOther,
                                                c + 1 < list.size() ? &list[c + 1] : nullptr};
                }
                // The same list is input and output, so the process works in place.
                library->GetProcess()->Process(list.data(), list.data(), step, nullptr);
            }
            block.ReleaseBuffer();
        };
    };
}

}  // namespace

// Gives true only if every row could be measured and the engine's side of each was steady; one
// missing process is enough for false, though the other rows still run.
bool RunTechProcessBench() {
    const Config configs[] = {
        {"wrapper KOR Gain (whole period)", 2, 48000, [](BenchHook&) { return Wrapper("KOR Gain", nullptr); },
         DirectTech("KOR Gain")},
        {"wrapper KOR Gain (whole period)", 8, 48000, [](BenchHook&) { return Wrapper("KOR Gain", nullptr); },
         DirectTech("KOR Gain")},
        {"wrapper KOR Block64", 2, 48000, [](BenchHook&) { return Wrapper("KOR Block64", nullptr); },
         DirectTech("KOR Block64")},
        {"wrapper KOR Block64", 8, 48000, [](BenchHook&) { return Wrapper("KOR Block64", nullptr); },
         DirectTech("KOR Block64")},
        {"wrapper KOR BlockRate", 2, 44100, [](BenchHook&) { return Wrapper("KOR BlockRate", nullptr); },
         DirectTech("KOR BlockRate")},
        {"wrapper KOR AEC/NR + send hook", 2, 16000, [](BenchHook& h) { return Wrapper("KOR AEC/NR", &h); },
         DirectTech("KOR AEC/NR")},
        {"wrapper KOR Vesta+ + receive hook", 2, 48000, [](BenchHook& h) { return Wrapper("KOR Vesta+", &h); },
         DirectTech("KOR Vesta+")},
        {"delay 1234 frames", 8, 48000,
         [](BenchHook&) {
             auto delay = std::make_unique<KORAudioProcessDelay>();
             delay->Init(8, 48000);
             // 1234 frames is longer than either period at 48000 Hz (144 and 480 frames), so what
             // goes in comes out some periods later.
             delay->SetDelay(1234);
             return std::unique_ptr<IKORAudioProcess<float>>(std::move(delay));
         },
         nullptr},
        {"downmix 7.1 to stereo", 8, 48000,
         [](BenchHook&) { return std::unique_ptr<IKORAudioProcess<float>>(new KORAudioProcessDownmix()); },
         [](uint32_t channels, uint32_t) -> DirectFn {
             return [channels](KORAudioDataFloat& block) {
                 // Folds in place on the interleaved samples, through the static function and
                 // without a process object.
                 KORAudioProcessDownmix::Fold51ToStereo(block.GetBuffer(true, true), block.GetFrames(), channels);
                 block.ReleaseBuffer();
             };
         }},
    };

    std::printf(
        "technology processes: periods of 3 and 10 ms, interleaved in and out; direct: the process "
        "without the engine's wrapper\n");
    PrintRowHeader();
    bool steady = true;
    bool complete = true;
    double sink = 0;
    for (uint32_t milliseconds : {3u, 10u}) {
        for (const Config& config : configs) {
            const uint32_t periodFrames = PeriodFrames(config.rate, milliseconds);
            // Declared before the process so that it is destroyed after it; the wrapper was given
            // its address.
            BenchHook hook;
            std::unique_ptr<IKORAudioProcess<float>> process = config.make(hook);
            if (!process || !process->Init(config.channels, config.rate)) {
                std::printf("%-36s %3u %6u not available (is qvtech32.dll beside this program?)\n", config.name,
                            config.channels, config.rate);
                complete = false;
                continue;
            }
            // May still be empty when the row has a factory but the library or its Init fails; the
            // row is then measured without direct figures.
            const DirectFn direct = config.direct ? config.direct(config.channels, config.rate) : nullptr;
            std::vector<float> input(static_cast<size_t>(periodFrames) * config.channels);
            for (size_t i = 0; i < input.size(); ++i) {
                // A repeating ramp from 0 to 96/97, which stays below full scale. As 97 is not a
                // multiple of the channel count, each channel gets changing values.
                input[i] = static_cast<float>(i % 97) / 97.0f;
            }
            KORAudioDataFloat block;
            // Reloads the whole input, since the processes write their result into the same block.
            auto copyIn = [&] { block.Assign(input.data(), periodFrames, config.channels, true, config.rate); };
            auto copyOut = [&] {
                const float* out = block.GetBuffer(false, true);
                // One output sample goes into the checksum so that the work has a visible result.
                sink += out[0];
                block.ReleaseBuffer();
            };
            std::function<void()> directCall;
            if (direct) directCall = [&] { direct(block); };
            const RowFigures row = MeasureCopyRow(
                kPeriods, copyIn, [&] { process->Process(block); }, directCall, copyOut);
            PrintRow(config.name, config.channels, config.rate, periodFrames, row);
            // Only the engine's figures count here; the direct call's do not affect the result.
            steady = steady && row.engine.Steady();
            sink += hook.sum_;
        }
    }
    std::printf("steady state: %s (checksum %.3f)\n", steady ? "no allocation, no blocking wait" : "PRESENT", sink);
    return steady && complete;
}
