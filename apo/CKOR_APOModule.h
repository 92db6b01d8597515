#pragma once
// The module object of KOR_APO_Omnira.dll: ATL's DLL module over the
// module's object map (EFX, LFX, the process manager, MFX, SFX, capture),
// with its type library and application id script. One global instance
// lives in the module; a test program may make its own (one per process,
// since the ATL module is process-wide) and then registers from its own
// resources.
//
// Registration writes the five APO registrations through the routine it is
// handed, then, under the system default thread locale, the COM keys by the
// registry scripts and the type library. Set-up code, one registration at a
// time.

#include "apo/module/KOR_APO_OmniraResources.h"
#include "platform/AudioEngineApo.h"
#include "platform/KorAtlModule.h"

// KOR_APO_OmniraLib, version 1.0.
inline constexpr GUID LIBID_KOR_APO_OmniraLib = {
    0x7FBEFE6C, 0x4533, 0x4E2C, {0x97, 0x40, 0x2A, 0x7B, 0xB5, 0x20, 0xAC, 0x16}};
// The application id, the scripts' %APPID%.
inline constexpr wchar_t kKorApoAppId[] = L"{553C48B2-BA6B-412B-9F8D-2B62B1B912AA}";

// How one APO registration record is written: RegisterAPO in the module.
using RegisterApoRoutine = HRESULT (*)(const APO_REG_PROPERTIES* properties);

class CKOR_APOModule : public CAtlDllModuleT<CKOR_APOModule> {
public:
    DECLARE_LIBID(LIBID_KOR_APO_OmniraLib)
    DECLARE_REGISTRY_APPID_RESOURCEID(IDR_KOR_APO_OMNIRA)

    CKOR_APOModule() noexcept;

    // Adds "APPID".
    HRESULT AddCommonRGSReplacements(IRegistrarBase* registrar) noexcept override;

    // DllRegisterServer: registerApo for each record in registration order,
    // returning the first failure at once (the records before it stay
    // registered, no COM key is written); then script 101, every map entry's
    // script in map order and the type library, stopping at the first
    // failure, with the thread locale set to LOCALE_SYSTEM_DEFAULT and
    // restored.
    HRESULT RegisterServer(RegisterApoRoutine registerApo) noexcept;
    // DllUnregisterServer: every map entry's script in map order and the type
    // library, then script 101, under the same locale. The APO registrations
    // stay.
    HRESULT UnregisterServer() noexcept;
};
