// Processing-chain section: 10 ms periods through whole chains of the
// stand-in technology library behind their compensating delay, padded to a
// 30 ms target: gain plus fixed 64-frame blocks at 2 and 8 channels, at the
// processes' own rate (48000) and converted (96000 to 48000 and back); 5.1
// folded to stereo around the processes; and a bypassed 7.1 to stereo chain.
// Each period runs inside a period scope, as the APO's would.

#include "engine/ChainKey.h"
#include "engine/KORAPOProcessChain.h"
#include "engine/KORAudioDataFloat.h"
#include "platform/KorRealtime.h"
#include "tests/bench/BenchSupport.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

constexpr uint32_t kPeriods = 5000;
constexpr ChainLatency kTarget = 3000000;  // 30 ms

struct Config {
    const char* name;
    uint32_t inputChannels;
    uint32_t outputChannels;
    uint32_t rate;
    std::vector<const char*> processes;
    bool bypass;
};

KORAPOOperatingMode BenchMode(const Config& config) {
    KORAPOOperatingMode mode;
    mode.GetModeKey().SetMode("Bench");
    mode.GetModeKey().SetSpeakerType("Bench");
    ChainEntry entry;
    entry.isRender = true;
    for (const char* id : config.processes) entry.processes.push_back(ProcessEntry{id, "", ""});
    mode.GetChainDefinition().push_back(entry);
    return mode;
}

}  // namespace

constexpr uint32_t kResamplerSettlePeriods = 200;

bool RunChainBench() {
    const Config configs[] = {
        {"chain Gain + Block64", 2, 2, 48000, {"KOR Gain", "KOR Block64"}, false},
        {"chain Gain + Block64", 8, 8, 48000, {"KOR Gain", "KOR Block64"}, false},
        {"chain Gain + Block64 (via 48000)", 2, 2, 96000, {"KOR Gain", "KOR Block64"}, false},
        {"chain Gain + Block64 (via 48000)", 8, 8, 96000, {"KOR Gain", "KOR Block64"}, false},
        {"chain 5.1 to stereo (fold + Gain)", 6, 2, 48000, {"Downmix", "KOR Gain", "KOR Block64"}, false},
        {"chain bypassed 7.1 to stereo", 8, 2, 48000, {"KOR Gain", "KOR Block64"}, true},
    };
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return false;

    std::printf("processing chains: %u periods of 3 and 10 ms, target latency 30 ms\n", kPeriods);
    PrintFiguresHeader();
    bool steady = true;
    bool complete = true;
    double sink = 0;
    for (const uint32_t milliseconds : {3u, 10u}) {
        for (const Config& config : configs) {
            ChainKey key;
            key.mode = BenchMode(config);
            key.inputMask = SpeakerMaskOfChannels(config.inputChannels);
            key.outputMask = SpeakerMaskOfChannels(config.outputChannels);
            key.sampleRate = config.rate;
            KORAPOProcessChain chain;
            chain.SetStreamFormat(config.inputChannels, config.outputChannels, config.rate);
            chain.SetTargetLatency(kTarget);
            const bool built = chain.ConstructChain(key);
            chain.SetBypass(config.bypass || !built);
            chain.UpdateLatency();
            char channels[16];
            std::snprintf(channels, sizeof(channels), "%u>%u", config.inputChannels, config.outputChannels);
            if (!built) {
                std::printf("%-36s %-9s %-7u not available (is qvtech32.dll beside this program?)\n", config.name,
                            channels, config.rate);
                complete = false;
                continue;
            }

            const uint32_t frames = config.rate * milliseconds / 1000;
            std::vector<float> input(static_cast<size_t>(frames) * config.inputChannels);
            for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i % 89) / 89.0f;
            KORAudioDataFloat in;
            KORAudioDataFloat out;
            auto runPeriod = [&] {
                KorPeriodScope period;
                in.Assign(input.data(), frames, config.inputChannels, true, config.rate);
                out.Init(frames, config.outputChannels, config.rate);
                chain.Process(&in, &out, nullptr);
                const float* samples = out.GetBuffer(false, true);
                sink += samples[0];
                out.ReleaseBuffer();
            };
            // The resampler of a converting chain (an outside component; here
            // the stand-in's libsoxr) grows its own buffers over its first
            // periods, as the resample section's warm-up allows too.
            const PeriodFigures figures = MeasurePeriods(kPeriods, runPeriod, kResamplerSettlePeriods);
            char name[64];
            std::snprintf(name, sizeof(name), "%s, %u ms", config.name, milliseconds);
            PrintFiguresRow(name, channels, config.rate, figures);
            steady = steady && figures.Steady();
        }
    }
    CoUninitialize();
    std::printf("steady state: %s (checksum %.3f)\n", steady ? "no allocation, no blocking wait" : "PRESENT", sink);
    return steady && complete;
}
