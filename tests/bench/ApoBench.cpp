// APO section: nanoseconds and heap allocations per period through
// APOProcess of locked APOs, 480 frames a period (160 for capture) at
// time-critical priority: an SFX APO whose manager did not bind (the
// pass-through path), an SFX APO over a manager bound to no endpoint (the
// manager's period with its default chains) at 2 and 8 channels and 48000
// and 96000 Hz, and the capture APO at 16000 Hz mono. The fake device
// service stands in for the system's.

#include <windows.h>

#include <cstdio>
#include <memory>

#include "apo/CKOR_LFX_Capture_APO_Omnira.h"
#include "apo/CZAV_SFX_APO.h"
#include "apo/ScopedThreadPriority.h"
#include "platform/KorAtlModule.h"
#include "standins/audioengine/ApoLockDriver.h"
#include "standins/audioengine/HostFormats.h"
#include "standins/endpoints/FakeMMDeviceCollection.h"
#include "standins/endpoints/FakePropertyStore.h"
#include "standins/endpoints/ScopedFakeEndpoints.h"
#include "tests/bench/BenchSupport.h"

namespace {

class BenchModule : public CAtlDllModuleT<BenchModule> {
public:
    BenchModule() : CAtlDllModuleT(Map()) {}
    static const _ATL_OBJMAP_ENTRY (&Map())[2] {
        static const _ATL_OBJMAP_ENTRY map[] = {AtlObjectMapEntry<CZAV_SFX_APO>(0),
                                                AtlObjectMapEntry<CKOR_LFX_Capture_APO_Omnira>(0)};
        return map;
    }
};
BenchModule g_benchModule;

constexpr uint32_t kPeriods = 10000;
constexpr uint32_t kSettlePeriods = 200;

// An endpoint GUID that the fake device service does not list.
constexpr wchar_t kUnlistedGuid[] = L"{7A5E0017-00BE-4000-8000-000000000017}";

template <class Apo>
bool Row(const char* name, uint32_t channels, uint32_t rate, uint32_t frames, bool withGuid) {
    CComPtr<FakePropertyStore> store = FakePropertyStore::Create();
    if (withGuid) store->AddText(kFakeEndpointGuidKey, kUnlistedGuid);
    CComPtr<FakeMMDeviceCollection> devices = FakeMMDeviceCollection::Create({}, S_OK, 0);
    CComPtr<IUnknown> apo((new CComObject<Apo>())->GetUnknown());
    ApoLockDriver driver(apo);
    InitBlock block = InitBlock::SystemEffects(store, devices);
    HostConnection in(MakeFloatFormat(channels, static_cast<float>(rate)), channels, frames);
    HostConnection out(MakeFloatFormat(channels, static_cast<float>(rate)), channels, frames);
    if (FAILED(driver.Initialize(block)) || FAILED(driver.Lock(in, out))) {
        std::printf("%-36s could not lock\n", name);
        return false;
    }
    in.Fill(0.25f);
    PeriodFigures figures;
    {
        // The engine's audio thread runs at this priority; the counter counts
        // this thread's calls.
        ScopedThreadPriority priority(THREAD_PRIORITY_TIME_CRITICAL);
        for (uint32_t i = 0; i < kSettlePeriods; ++i) driver.Period(in, out, frames, BUFFER_VALID);
        figures = MeasurePeriods(kPeriods, [&] { driver.Period(in, out, frames, BUFFER_VALID); });
    }
    const bool ran = true;
    driver.Unlock();
    PrintFiguresRow(name, channels == 1 ? "1" : channels == 2 ? "2" : "8", rate, figures);
    std::printf("%-42s blocking waits/period %.4f\n", "", figures.blockingWaitsPerPeriod);
    return ran && figures.Steady();
}

}  // namespace

bool RunApoBench() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return false;
    bool ok = true;
    {
        ScopedFakeEndpoints endpoints;
        std::printf("APO periods through APOProcess (%u periods, after %u)\n", kPeriods, kSettlePeriods);
        PrintFiguresHeader();
        ok = Row<CZAV_SFX_APO>("SFX pass-through (manager not bound)", 2, 48000, 480, false) && ok;
        ok = Row<CZAV_SFX_APO>("SFX pass-through (manager not bound)", 8, 48000, 480, false) && ok;
        for (uint32_t rate : {48000u, 96000u}) {
            ok = Row<CZAV_SFX_APO>("SFX over an unbound manager", 2, rate, 480, true) && ok;
            ok = Row<CZAV_SFX_APO>("SFX over an unbound manager", 8, rate, 480, true) && ok;
        }
        ok = Row<CKOR_LFX_Capture_APO_Omnira>("capture over an unbound manager", 1, 16000, 160, true) && ok;
    }
    CoUninitialize();
    return ok;
}
