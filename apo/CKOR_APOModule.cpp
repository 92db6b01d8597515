/*
 * Registers and unregisters the module in two layers: APO records through a routine the caller
 * passes in, and COM keys through ATL, driven by the object map given to the base constructor.
 * While ATL runs the registry scripts it calls AddCommonRGSReplacements, which supplies the
 * application id they refer to. Both server methods run the ATL layer under a temporary thread
 * locale.
 */
#include "apo/CKOR_APOModule.h"

#include "apo/ApoRegistrationRecords.h"
#include "apo/CKOR_LFX_APO_Omnira.h"
#include "apo/CKOR_LFX_Capture_APO_Omnira.h"
#include "apo/CZAV_EFX_APO.h"
#include "apo/CZAV_MFX_APO.h"
#include "apo/CZAV_SFX_APO.h"
#include "engine/LKORAPOProcessManager.h"
#include "settings/DebugTrace.h"

namespace {

// The thread locale for one scope: registry scripts run under the system
// default, whatever the calling thread uses.
class ScopedThreadLocale {
public:
    // The initialiser saves the caller's locale before the body replaces it; the destructor
    // depends on that order.
    explicit ScopedThreadLocale(LCID locale) noexcept : saved_(GetThreadLocale()) { SetThreadLocale(locale); }
    ~ScopedThreadLocale() { SetThreadLocale(saved_); }
    // A copy would restore the locale a second time, possibly after someone else had changed it.
    ScopedThreadLocale(const ScopedThreadLocale&) = delete;
    ScopedThreadLocale& operator=(const ScopedThreadLocale&) = delete;

private:
    LCID saved_;
};

// The return type carries the length, so adding or removing an entry means changing the 6 as well.
// A local static is ready whenever the module's constructor asks for it, whatever the order of
// initialisation between source files.
const _ATL_OBJMAP_ENTRY (&ObjectMap())[6] {
    static const _ATL_OBJMAP_ENTRY map[] = {
        AtlObjectMapEntry<CZAV_EFX_APO>(IDR_ZAV_EFX_APO),
        AtlObjectMapEntry<CKOR_LFX_APO_Omnira>(IDR_KOR_LFX_APO_OMNIRA),
        // The process manager has no script of its own: it reruns the LFX
        // class's, so its own class id gets no keys.
        AtlObjectMapEntry<LKORAPOProcessManager>(IDR_KOR_LFX_APO_OMNIRA),
        AtlObjectMapEntry<CZAV_MFX_APO>(IDR_ZAV_MFX_APO),
        AtlObjectMapEntry<CZAV_SFX_APO>(IDR_ZAV_SFX_APO),
        AtlObjectMapEntry<CKOR_LFX_Capture_APO_Omnira>(IDR_KOR_LFX_CAPTURE_APO_OMNIRA),
    };
    return map;
}

}  // namespace

CKOR_APOModule::CKOR_APOModule() noexcept : CAtlDllModuleT(ObjectMap()) {}

HRESULT CKOR_APOModule::AddCommonRGSReplacements(IRegistrarBase* registrar) noexcept {
    return registrar->AddReplacement(L"APPID", kKorApoAppId);
}

HRESULT CKOR_APOModule::RegisterServer(RegisterApoRoutine registerApo) noexcept {
    if (!registerApo) return E_POINTER;
    for (const APO_REG_PROPERTIES* record : kApoRegistrationOrder) {
        const HRESULT hr = registerApo(record);
        if (FAILED(hr)) {
            DebugTraceW(KOR_TRACE_SITE("CKOR_APOModule::RegisterServer"), L"RegisterAPO(%s) failed: 0x%08x\n",
                        record->szFriendlyName, static_cast<unsigned>(hr));
            return hr;
        }
    }
    // Switched only now, so registerApo ran under the caller's own locale. It is restored after
    // the result below has been computed.
    ScopedThreadLocale locale(LOCALE_SYSTEM_DEFAULT);
    return DllRegisterServer();
}

HRESULT CKOR_APOModule::UnregisterServer() noexcept {
    ScopedThreadLocale locale(LOCALE_SYSTEM_DEFAULT);
    return DllUnregisterServer();
}
