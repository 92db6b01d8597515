// APO section: 10000 periods through APOProcess of locked APOs at
// time-critical priority, 480 frames a period (160 for capture), each beside
// the same blocks through the manager's Process called directly (a second
// manager bound to the same endpoint), interleaved in the same runs:
// - an SFX APO bound to an endpoint of this program's own (the endpoint
//   fakes, its multimedia-device keys, a configuration whose stream-effect
//   chains run the stand-in "KOR Gain"), at 2 and 8 channels and 48000 Hz,
//   and at 96000 Hz (converted to the process's 48000);
// - an SFX APO whose manager did not bind (the pass-through path);
// - the capture APO at 16000 Hz mono over a bound manager.
// The APO layer's share is the APO period's time beyond the direct call's.
// Counts are the period thread's calls made from this program's own code
// (the product is linked in statically); the stand-in DLLs keep heaps of
// their own, as outside components do. A steady-state period that allocates
// or blocks fails the section.

#include <windows.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "apo/CKOR_LFX_Capture_APO_Omnira.h"
#include "apo/CZAV_SFX_APO.h"
#include "apo/ScopedThreadPriority.h"
#include "engine/KORAPOProcessManager.h"
#include "platform/KorAtlModule.h"
#include "platform/KorRealtime.h"
#include "standins/audioengine/ApoLockDriver.h"
#include "standins/audioengine/HostFormats.h"
#include "standins/endpoints/ScopedFakeEndpoints.h"
#include "tests/bench/BenchSupport.h"
#include "tests/support/ApoEndpointWorld.h"
#include "tests/support/ApoTestModule.h"
#include "tests/support/ConfigurationXml.h"

namespace {

ApoTestModule<CZAV_SFX_APO, CKOR_LFX_Capture_APO_Omnira> g_benchModule;

constexpr uint32_t kPeriods = 10000;
// The resampler of a converting chain settles over its first periods.
constexpr uint32_t kSettlePeriods = 200;

std::string Configuration(const std::string& chains) {
    return configxml::ConfigXml(configxml::ModeXml("Loud", "Stereo", chains));
}

std::string GainChain(const char* element, const char* attributes, const char* layout) {
    return std::string("<") + element + " " + attributes + " input=\"" + layout + "\" output=\"" + layout +
           "\"><process tech_id=\"KOR Gain\" instance_id=\"g\"/><control name=\"g:Gain\">150</control></" + element +
           ">";
}

const std::string kRenderConfig = Configuration(GainChain("chain_v2", "position=\"SFX\"", "Stereo") +
                                                GainChain("chain_v2", "position=\"SFX\"", "7.1 Surround"));
const std::string kCaptureConfig = Configuration(GainChain("chain", "type=\"capture\"", "Mono"));

struct Config {
    const char* name;
    bool capture;
    bool bound;
    uint32_t channels;
    uint32_t rate;
    uint32_t frames;
};

// Times by the fastest run (the least disturbed on a shared machine); the
// APO layer's cost is the APO period's beyond the direct call's.
void PrintHeader() {
    std::printf("%-34s %3s %6s %5s %9s %9s %9s %7s %6s %6s %6s %6s %6s\n", "configuration", "ch", "rate", "frms",
                "min ns", "median ns", "direct ns", "APO ns", "APO %", "warm", "alloc", "block", "poll");
}

void Print(const Config& c, const RowFigures& row) {
    char direct[16] = "-";
    char layer[16] = "-";
    char share[16] = "-";
    const double engine = row.engine.minNsPerPeriod;
    if (row.hasDirect) {
        const double apo = engine - row.direct.minNsPerPeriod;
        std::snprintf(direct, sizeof(direct), "%.0f", row.direct.minNsPerPeriod);
        std::snprintf(layer, sizeof(layer), "%.0f", apo);
        if (engine > 0) std::snprintf(share, sizeof(share), "%.1f", 100.0 * apo / engine);
    }
    std::printf("%-34s %3u %6u %5u %9.0f %9.0f %9s %7s %6s %6llu %6.2f %6.2f %6.2f\n", c.name, c.channels, c.rate,
                c.frames, engine, row.engine.medianNsPerPeriod, direct, layer, share, row.engine.warmUpAllocations,
                row.engine.allocationsPerPeriod, row.engine.blockingWaitsPerPeriod,
                row.engine.zeroTimeoutWaitsPerPeriod);
}

template <class Apo>
bool Row(ScopedFakeEndpoints& fakes, const Config& c) {
    ApoEndpointWorld world(fakes, !c.capture, c.capture ? kCaptureConfig : kRenderConfig, "Loud");
    if (!world.Ok()) {
        std::printf("%-34s could not make its endpoint\n", c.name);
        return false;
    }
    // Unbound: the store names no endpoint, so the manager refuses it.
    if (!c.bound) world.FxStore().Clear();
    const uint32_t location = c.capture ? 0 : static_cast<uint32_t>(iSFX);

    CComPtr<IUnknown> apo((new CComObject<Apo>())->GetUnknown());
    ApoLockDriver driver(apo);
    InitBlock block = InitBlock::SystemEffects(&world.FxStore(), world.Devices());
    const float rate = static_cast<float>(c.rate);
    HostConnection in(MakeFloatFormat(c.channels, rate), c.channels, c.frames);
    HostConnection out(MakeFloatFormat(c.channels, rate), c.channels, c.frames);
    HostConnection directOut(MakeFloatFormat(c.channels, rate), c.channels, c.frames);
    if (FAILED(driver.Initialize(block)) || FAILED(driver.Lock(in, out))) {
        std::printf("%-34s could not lock\n", c.name);
        return false;
    }
    // The direct reference: a manager of its own on the same endpoint.
    std::unique_ptr<KORAPOProcessManager> manager;
    if (c.bound) {
        manager = std::make_unique<KORAPOProcessManager>();
        if (!manager->SetEndpoint(nullptr, CComPtr<IPropertyStore>(&world.FxStore()), location) ||
            !manager->Initialize(c.channels, c.channels, c.rate, location)) {
            std::printf("%-34s the direct manager could not bind\n", c.name);
            // Unlocked, or the module would count it among the locked render APOs.
            (void)driver.Unlock();
            return false;
        }
    }
    in.Fill(0.25f);
    const auto apoPeriod = [&] { driver.Period(in, out, c.frames, BUFFER_VALID); };
    const auto directPeriod = [&] {
        uint32_t inFrames = c.frames;
        uint32_t outFrames = c.frames;
        manager->Process(in.Samples(), &inFrames, directOut.Samples(), &outFrames);
    };
    RowFigures row;
    {
        // The engine's audio thread runs at this priority.
        ScopedThreadPriority priority(THREAD_PRIORITY_TIME_CRITICAL);
        for (uint32_t p = 0; p < kSettlePeriods; ++p) {
            KorPeriodScope period;
            apoPeriod();
            if (manager) directPeriod();
        }
        row = MeasureRow(
            kPeriods, [&] { in.SetPeriod(c.frames, BUFFER_VALID); }, apoPeriod,
            manager ? std::function<void()>(directPeriod) : std::function<void()>());
    }
    const bool unlocked = SUCCEEDED(driver.Unlock());
    Print(c, row);
    return unlocked && row.engine.Steady() && (!row.hasDirect || row.direct.Steady());
}

}  // namespace

bool RunApoBench() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return false;
    bool ok = true;
    {
        ScopedFakeEndpoints fakes;
        SetCountedModule(GetModuleHandleW(nullptr));
        std::printf(
            "APO periods through APOProcess (%s after %u; direct: the manager's Process alone; "
            "counts: this program's code on the period thread)\n",
            VerdictMode() ? "a few periods" : "10000 periods", kSettlePeriods);
        PrintHeader();
        const Config configs[] = {
            {"SFX KOR Gain", false, true, 2, 48000, 480},
            {"SFX KOR Gain", false, true, 8, 48000, 480},
            {"SFX KOR Gain (via 48000)", false, true, 2, 96000, 480},
            {"SFX KOR Gain (via 48000)", false, true, 8, 96000, 480},
            {"SFX pass-through (not ready)", false, false, 2, 48000, 480},
            {"SFX pass-through (not ready)", false, false, 8, 48000, 480},
        };
        for (const Config& c : configs) ok = Row<CZAV_SFX_APO>(fakes, c) && ok;
        ok = Row<CKOR_LFX_Capture_APO_Omnira>(fakes, {"capture KOR Gain", true, true, 1, 16000, 160}) && ok;
        SetCountedModule(nullptr);
    }
    CoUninitialize();
    return ok;
}
