// Processing-manager section: 10 ms periods through a manager bound to an
// endpoint of this program's own (a settings key under
// HKLM\Software\KorApoTest\<pid>, a configuration file in a temporary folder,
// the endpoint fakes) whose configuration runs "KOR Gain" and "KOR Block64"
// in every layout: 2, 6 and 8 channels at 48000 Hz and at 96000 Hz
// (converted to 48000). Rows: the steady state (with the same two processes
// called directly through their wrappers as the reference), the crossfade
// (fades triggered by rewriting the stored mode value, so through the mode
// notification; only periods that start with a fade pending are counted),
// the first period after Initialize and the flush after a stale gap. Counts
// are the audio thread's only: the worker builds chains meanwhile. The
// crossfade rows count our own code's calls (this program holds it
// statically) as the criterion, and print the calls made inside outside
// components (the technology library, the resampler DLL) apart.
//
// The section runs on request (`EngineBench --manager`), and with few
// periods and two fades per row in the verdict (`EngineBench --verdict`).
//
// `EngineBench --jitter` runs only the jitter run instead: 15 s of periods
// paced at real time on a time-critical thread, idle, then 15 s while another
// thread rewrites the mode value every 150 ms.

#include "engine/KORAPOProcessManager.h"
#include "engine/KORAPOProcessWrapper.h"
#include "engine/KORAudioDataFloat.h"
#include "platform/KorRealtime.h"
#include "settings/SpeakerMask.h"
#include "standins/endpoints/ScopedFakeEndpoints.h"
#include "standins/rtcounter/RtCallCounter.h"
#include "tests/bench/BenchSupport.h"
#include "tests/support/ChainModes.h"
#include "tests/support/ConfigurationXml.h"
#include "tests/support/ScopedTempFolder.h"
#include "tests/support/SettingsTestValues.h"
#include "tests/support/TestSettingsKey.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kPeriods = 3000;
constexpr uint32_t kFades = 20;
constexpr uint32_t kVerdictFades = 2;
constexpr uint32_t kResamplerSettlePeriods = 200;
constexpr uint32_t kVerdictSettlePeriods = 2;
constexpr uint32_t kSteadyApartPeriods = 500;
constexpr uint32_t kVerdictSteadyPeriods = 10;
constexpr int64_t kTicksPerPeriod = 100000;  // 10 ms at 10 MHz

// The manager's period timer: moved by the benchmark, one period per period,
// so a stale gap comes exactly when the benchmark makes one.
std::atomic<int64_t> g_ticks{1000000000};
BOOL WINAPI BenchCounter(LARGE_INTEGER* value) {
    value->QuadPart = g_ticks.load();
    return TRUE;
}
BOOL WINAPI BenchFrequency(LARGE_INTEGER* value) {
    value->QuadPart = 10000000;
    return TRUE;
}

std::string Mode(const char* name, const char* gain) {
    return configxml::ModeXml(name, "Stereo", configxml::GainBlockChains(gain));
}

const std::string kConfig = configxml::ConfigXml(Mode("Even", "100") + Mode("Loud", "150"));

// A manager bound to an endpoint of its own, initialised for one format.
class BenchEndpoint {
public:
    BenchEndpoint(uint32_t channels, uint32_t rate, int serial)
        : key_(L"ManagerBench_" + std::to_wstring(serial)),
          manager_(std::make_unique<KORAPOProcessManager>(&BenchCounter, &BenchFrequency)) {
        if (!fakes_.Registered() || !folder_.Ok() || !key_.Ok()) return;
        const std::wstring path = folder_.WriteFile(L"kor_apo_config_" + std::to_wstring(serial) + L".xml", kConfig);
        if (path.empty() || !StoreMode("Even")) return;
        KORAPOEndpointInfo info =
            chainmodes::Endpoint(L"{7A5E0001-0000-4000-8000-0000000000B1}", true, key_.Path(), path);
        info.displayName =
            L"KorApoTest_" + std::to_wstring(GetCurrentProcessId()) + L"_bench" + std::to_wstring(serial);
        ok_ = manager_->SetEndpointInfo(info, 0) && manager_->Initialize(channels, channels, rate, 0);
    }

    bool Ok() const { return ok_; }
    KORAPOProcessManager& Manager() { return *manager_; }

    // Rewrites the stored mode value; the mode selector's watcher tells the
    // manager, whose worker builds the chain and hands it over.
    bool StoreMode(const char* mode) { return key_.WriteMode(mode); }
    // The stored mode rewritten and the mode notification given, as the mode
    // selector gives it.
    bool SelectMode(const char* mode) {
        if (!StoreMode(mode)) return false;
        manager_->OnModeChanged();
        return true;
    }
    void Release() { manager_.reset(); }

    // Runs uncounted periods (the manager's debounce counts in periods'
    // time) until a fade is pending; the waits fall between periods.
    template <typename Fn>
    bool WaitForFade(Fn&& period) {
        for (int i = 0; i < 2000; ++i) {
            if (manager_->GetSwapState() == KORAPOProcessManager::kSwapFadePending) return true;
            {
                KorPeriodScope scope;
                period();
            }
            Sleep(2);
        }
        return false;
    }

private:
    ScopedFakeEndpoints fakes_;
    ScopedTempFolder folder_;
    TestSettingsKey key_;
    std::unique_ptr<KORAPOProcessManager> manager_;
    bool ok_ = false;
};

// One period's buffers and call.
struct PeriodIo {
    PeriodIo(uint32_t channels, uint32_t rate)
        : frames(rate / 100), input(static_cast<size_t>(frames) * channels), output(input.size()) {
        for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i % 97) / 194.0f;
    }
    void Run(KORAPOProcessManager& manager) KOR_RT_SAFE {
        uint32_t in = frames;
        uint32_t out = frames;
        manager.Process(input.data(), &in, output.data(), &out);
        sink += output[0];
        g_ticks += kTicksPerPeriod;
    }
    uint32_t frames;
    std::vector<float> input;
    std::vector<float> output;
    double sink = 0;
};

// A single period measured apart: its time and the calling thread's counts.
struct OnePeriod {
    double ns = 0;
    kor_rtcounter::Counts counts;  // every patched module's
    kor_rtcounter::Counts own;     // this program's code only
};

// This program's own code: the engine is linked into it statically.
const void* OwnModule() { return GetModuleHandleW(nullptr); }

template <typename Fn>
OnePeriod MeasureOne(Fn&& fn) {
    OnePeriod one;
    const kor_rtcounter::Counts before = kor_rtcounter::Snapshot();
    const kor_rtcounter::Counts ownBefore = kor_rtcounter::SnapshotModule(OwnModule());
    const auto start = std::chrono::steady_clock::now();
    {
        KorPeriodScope period;
        fn();
    }
    const auto stop = std::chrono::steady_clock::now();
    one.own = kor_rtcounter::SnapshotModule(OwnModule()) - ownBefore;
    one.counts = kor_rtcounter::Snapshot() - before;
    one.ns = std::chrono::duration<double, std::nano>(stop - start).count();
    return one;
}

struct Accumulated {
    uint32_t periods = 0;
    double ns = 0;
    double maxNs = 0;
    kor_rtcounter::Counts counts;  // own code's
    uint64_t outsideAllocations = 0;
    uint64_t outsideBlockingWaits = 0;
    void Add(const OnePeriod& one) {
        ++periods;
        ns += one.ns;
        maxNs = std::max(maxNs, one.ns);
        counts.allocations += one.own.allocations;
        counts.blockingWaits += one.own.blockingWaits;
        counts.zeroTimeoutWaits += one.own.zeroTimeoutWaits;
        counts.setEvents += one.own.setEvents;
        outsideAllocations += one.counts.allocations - one.own.allocations;
        outsideBlockingWaits += one.counts.blockingWaits - one.own.blockingWaits;
    }
    bool Steady() const { return counts.allocations == 0 && counts.blockingWaits == 0; }
    double Per(uint64_t value) const { return periods ? static_cast<double>(value) / periods : 0; }
};

// Per period: allocations, blocking waits, zero-time-out polls and SetEvent
// calls of our own code; then allocations and blocking waits inside the
// outside components.
void PrintApartHeader() {
    std::printf("%-36s %3s %6s %7s %10s %10s %7s %7s %7s %7s %7s %7s\n", "configuration", "ch", "rate", "periods",
                "ns/period", "max ns", "alloc", "block", "polls", "setev", "o.alloc", "o.block");
}

void PrintApart(const char* name, uint32_t channels, uint32_t rate, const Accumulated& a) {
    std::printf("%-36s %3u %6u %7u %10.0f %10.0f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f\n", name, channels, rate,
                a.periods, a.periods ? a.ns / a.periods : 0, a.maxNs, a.Per(a.counts.allocations),
                a.Per(a.counts.blockingWaits), a.Per(a.counts.zeroTimeoutWaits), a.Per(a.counts.setEvents),
                a.Per(a.outsideAllocations), a.Per(a.outsideBlockingWaits));
}

// The two processes of the configuration through their wrappers, at the
// processes' rate.
class DirectChain {
public:
    DirectChain(uint32_t channels) : frames_(480) {
        ok_ = gain_.Create("KOR Gain", "g", "", nullptr) && block_.Create("KOR Block64", "b", "", nullptr) &&
              gain_.Init(channels, 48000) && block_.Init(channels, 48000);
        samples_.assign(static_cast<size_t>(frames_) * channels, 0.1f);
        channels_ = channels;
    }
    bool Ok() const { return ok_; }
    void Run() KOR_RT_SAFE {
        block.Assign(samples_.data(), frames_, channels_, true, 48000);
        gain_.Process(block);
        block_.Process(block);
        const float* out = block.GetBuffer(false, true);
        sink += out[0];
        block.ReleaseBuffer();
    }
    double sink = 0;

private:
    uint32_t frames_;
    uint32_t channels_ = 0;
    bool ok_ = false;
    KORAPOProcessWrapper gain_;
    KORAPOProcessWrapper block_;
    KORAudioDataFloat block;
    std::vector<float> samples_;
};

}  // namespace

bool RunManagerBench() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return false;
    const uint32_t rates[] = {48000, 96000};
    const uint32_t channelCounts[] = {2, 6, 8};
    bool steady = true;
    bool complete = true;
    int serial = 0;
    double sink = 0;

    kor_rtcounter::Install();
    std::printf("processing manager: 10 ms periods, Gain + Block64 in every layout (96000 converted to 48000)\n");
    std::printf("steady state (direct: the two wrappers at 48000 without the manager)\n");
    PrintRowHeader();
    struct Apart {
        uint32_t channels, rate;
        Accumulated first, steady, fade, flush;
    };
    std::vector<Apart> aparts;
    for (const uint32_t rate : rates) {
        for (const uint32_t channels : channelCounts) {
            BenchEndpoint endpoint(channels, rate, ++serial);
            char name[64];
            std::snprintf(name, sizeof(name), "manager Gain + Block64%s", rate == 48000 ? "" : " (via 48000)");
            if (!endpoint.Ok()) {
                std::printf("%-36s %3u %6u could not bind or initialise\n", name, channels, rate);
                complete = false;
                continue;
            }
            KORAPOProcessManager& manager = endpoint.Manager();
            PeriodIo io(channels, rate);
            Apart apart{channels, rate, {}, {}, {}, {}};
            apart.first.Add(MeasureOne([&] { io.Run(manager); }));
            // The resampler of a converting chain settles over its first
            // periods (as the chain section's warm-up allows).
            const uint32_t settle = VerdictMode() ? kVerdictSettlePeriods : kResamplerSettlePeriods;
            for (uint32_t p = 0; p < settle; ++p) {
                KorPeriodScope period;
                io.Run(manager);
            }
            DirectChain direct(channels);
            const RowFigures row = MeasureCopyRow(
                kPeriods, [] {}, [&] { io.Run(manager); },
                direct.Ok() ? std::function<void()>([&] { direct.Run(); }) : std::function<void()>(), [] {});
            PrintRow(name, channels, rate, io.frames, row);
            steady = steady && row.engine.Steady();
            // The same steady periods once more, own code and outside
            // components apart.
            const uint32_t steadyPeriods = VerdictMode() ? kVerdictSteadyPeriods : kSteadyApartPeriods;
            for (uint32_t p = 0; p < steadyPeriods; ++p) apart.steady.Add(MeasureOne([&] { io.Run(manager); }));
            steady = steady && apart.steady.Steady();

            // Crossfades: the mode rewritten, the fade awaited outside any
            // period, then every period that starts with the fade pending.
            const uint32_t fades = VerdictMode() ? kVerdictFades : kFades;
            for (uint32_t f = 0; f < fades; ++f) {
                if (!endpoint.SelectMode(f % 2 == 0 ? "Loud" : "Even") ||
                    !endpoint.WaitForFade([&] { io.Run(manager); })) {
                    complete = false;
                    break;
                }
                for (int p = 0; p < 100 && manager.GetSwapState() == KORAPOProcessManager::kSwapFadePending; ++p) {
                    apart.fade.Add(MeasureOne([&] { io.Run(manager); }));
                }
            }
            steady = steady && apart.fade.periods > 0 && apart.fade.Steady();

            // A stale gap: the next period flushes the chains with silence.
            g_ticks += 40 * kTicksPerPeriod;
            apart.flush.Add(MeasureOne([&] { io.Run(manager); }));
            // The period after the flush is steady again.
            Accumulated after;
            after.Add(MeasureOne([&] { io.Run(manager); }));
            steady = steady && after.Steady();
            aparts.push_back(apart);
            sink += io.sink + direct.sink;
            endpoint.Release();
        }
    }
    std::printf(
        "\nsteady state and crossfade (periods with a fade pending), first period after Initialize, stale-gap "
        "flush;\ncounts per period: our code's (alloc, block, polls, setev), inside outside components (o.*)\n");
    PrintApartHeader();
    for (const Apart& a : aparts) {
        PrintApart("manager steady state", a.channels, a.rate, a.steady);
    }
    for (const Apart& a : aparts) {
        PrintApart("manager crossfade", a.channels, a.rate, a.fade);
    }
    for (const Apart& a : aparts) {
        PrintApart("manager first period after Initialize", a.channels, a.rate, a.first);
    }
    for (const Apart& a : aparts) {
        PrintApart("manager stale-gap flush", a.channels, a.rate, a.flush);
    }
    CoUninitialize();
    std::printf("steady state: %s (checksum %.3f)\n", steady ? "no allocation, no blocking wait" : "PRESENT", sink);
    return steady && complete;
}

namespace {

struct JitterFigures {
    std::vector<double> periodNs;
    uint32_t fades = 0;
    kor_rtcounter::Counts counts;
};

// 15 s of periods paced at real time on a time-critical thread; with
// `rewrite`, another thread alternates the stored mode every 150 ms.
JitterFigures JitterRun(BenchEndpoint& endpoint, bool rewrite) {
    JitterFigures figures;
    std::atomic<bool> stop{false};
    std::thread rewriter;
    if (rewrite) {
        rewriter = std::thread([&] {
            for (int i = 0; !stop.load(); ++i) {
                endpoint.SelectMode(i % 2 == 0 ? "Loud" : "Even");
                for (int ms = 0; ms < 150 && !stop.load(); ms += 10) Sleep(10);
            }
        });
    }
    std::thread audio([&] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return;
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        KORAPOProcessManager& manager = endpoint.Manager();
        PeriodIo io(2, 48000);
        constexpr uint32_t kJitterPeriods = 1500;  // 15 s
        figures.periodNs.reserve(kJitterPeriods);
        kor_rtcounter::Snapshot();  // the thread's counter slot, before counting
        bool pending = false;
        const auto begin = std::chrono::steady_clock::now();
        for (uint32_t p = 0; p < kJitterPeriods; ++p) {
            const OnePeriod one = MeasureOne([&] { io.Run(manager); });
            if (p > 0) {
                figures.counts.allocations += one.counts.allocations;
                figures.counts.blockingWaits += one.counts.blockingWaits;
            }
            figures.periodNs.push_back(one.ns);
            const bool nowPending = manager.GetSwapState() == KORAPOProcessManager::kSwapFadePending;
            if (pending && !nowPending) ++figures.fades;
            pending = nowPending;
            // Pacing, outside the period.
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(10) * (p + 1));
        }
        CoUninitialize();
    });
    audio.join();
    stop = true;
    if (rewriter.joinable()) rewriter.join();
    return figures;
}

void PrintJitter(const char* name, JitterFigures figures) {
    std::vector<double>& ns = figures.periodNs;
    if (ns.empty()) {
        std::printf("%-28s did not run\n", name);
        return;
    }
    std::sort(ns.begin(), ns.end());
    const size_t p999 = std::min(ns.size() - 1, static_cast<size_t>(ns.size() * 0.999));
    std::printf("%-28s %7zu %11.0f %11.0f %11.0f %6u %7llu %7llu\n", name, ns.size(), ns[ns.size() / 2], ns[p999],
                ns.back(), figures.fades, static_cast<unsigned long long>(figures.counts.allocations),
                static_cast<unsigned long long>(figures.counts.blockingWaits));
}

}  // namespace

bool RunManagerJitter() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return false;
    bool ok = false;
    {
        BenchEndpoint endpoint(2, 48000, 100);
        if (endpoint.Ok()) {
            kor_rtcounter::Install();
            std::printf("manager jitter: 2 channels, 48000 Hz, 10 ms periods paced at real time, 15 s per run\n");
            std::printf("%-28s %7s %11s %11s %11s %6s %7s %7s\n", "run", "periods", "median ns", "99.9% ns", "max ns",
                        "fades", "allocs", "blocks");
            const JitterFigures idle = JitterRun(endpoint, false);
            PrintJitter("idle", idle);
            const JitterFigures busy = JitterRun(endpoint, true);
            PrintJitter("mode rewritten every 150 ms", busy);
            ok = idle.counts.allocations == 0 && idle.counts.blockingWaits == 0 && busy.counts.allocations == 0 &&
                 busy.counts.blockingWaits == 0;
        } else {
            std::printf("manager jitter: could not bind or initialise\n");
        }
    }
    CoUninitialize();
    return ok;
}
