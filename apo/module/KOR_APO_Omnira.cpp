// The module's face to Windows: its entry point, the one module object and
// the four standard exports, undecorated through KOR_APO_Omnira.def.

#include "apo/CKOR_APOModule.h"
#include "engine/KORTechLibraryPath.h"
#include "platform/RegisterAPO.h"
#include "settings/DebugTrace.h"

#include <string>

namespace {

CKOR_APOModule g_module;

}  // namespace

// C linkage: with C++ linkage the runtime's own DllMain would be linked in
// its place, silently.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    DisableThreadLibraryCalls(instance);
    // The whole path, however long: a cut path would send the technology
    // library's search to another folder.
    std::wstring path;
    const HRESULT hr = CAtlModule::ModulePath(path);
    if (SUCCEEDED(hr)) {
        SetModulePath(path.c_str());
    } else {
        DebugTrace(KOR_TRACE_SITE("DllMain"), "The module path cannot be read: 0x%08x\n", static_cast<unsigned>(hr));
    }
    return _pAtlModule == &g_module ? TRUE : FALSE;
}

STDAPI DllCanUnloadNow() { return g_module.DllCanUnloadNow(); }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** result) {
    return g_module.DllGetClassObject(clsid, iid, result);
}

STDAPI DllRegisterServer() { return g_module.RegisterServer(&RegisterAPO); }

STDAPI DllUnregisterServer() { return g_module.UnregisterServer(); }
