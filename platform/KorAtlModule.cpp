/*
 * Keeps the binary's one module object reachable through a global pointer and counts the locks
 * that keep the DLL loaded. The registration calls all start from this binary's own path: it names
 * the file whose registry script or type library is loaded, and it fills the MODULE replacement.
 * Failures come back as HRESULTs, and a failed step ends the call.
 */
#include "platform/KorAtlModule.h"

#include "platform/KorAtlBase.h"

#include <new>
#include <string>

extern "C" IMAGE_DOS_HEADER __ImageBase;

CAtlModule* _pAtlModule = nullptr;

// Published from the base constructor, so the pointer is already set when CAtlDllModuleT's
// constructor calls each ObjectMain(true).
CAtlModule::CAtlModule() noexcept { _pAtlModule = this; }

CAtlModule::~CAtlModule() {
    if (_pAtlModule == this) _pAtlModule = nullptr;
}

LONG CAtlModule::Lock() noexcept { return ++lockCount_; }
LONG CAtlModule::Unlock() noexcept { return --lockCount_; }
LONG CAtlModule::GetLockCount() noexcept { return lockCount_; }

HRESULT CAtlModule::GetGITPtr(IGlobalInterfaceTable** git) noexcept {
    if (!git) return E_POINTER;
    *git = nullptr;
    // The table is one per process: asking again is cheap, and no cached
    // pointer outlives COM at unload.
    return CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                            __uuidof(IGlobalInterfaceTable), reinterpret_cast<void**>(git));
}

HRESULT CAtlModule::AddCommonRGSReplacements(IRegistrarBase*) noexcept { return S_OK; }

// The linker places __ImageBase at the start of this binary, so its address is the DLL's own
// handle, not the host executable's.
HINSTANCE CAtlModule::ModuleInstance() noexcept { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

HRESULT CAtlModule::ModulePath(std::wstring& path) noexcept {
    try {
        path.assign(MAX_PATH, L'\0');
        while (true) {
            const DWORD length = GetModuleFileNameW(ModuleInstance(), &path[0], static_cast<DWORD>(path.size()));
            if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
            // A truncated copy returns the full buffer size, so only a smaller length is complete.
            // A 300-character path returns 260 at first, then fits after doubling to 520.
            if (length < path.size()) {
                path.resize(length);
                return S_OK;
            }
            path.resize(path.size() * 2);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CAtlModule::UpdateRegistryFromResource(UINT resourceId, BOOL doRegister) noexcept {
    std::wstring path;
    HRESULT hr = ModulePath(path);
    if (FAILED(hr)) return hr;
    CRegObject registrar;
    hr = registrar.AddReplacement(L"MODULE", path.c_str());
    if (SUCCEEDED(hr)) hr = AddCommonRGSReplacements(&registrar);
    if (FAILED(hr)) return hr;
    return doRegister ? registrar.ResourceRegister(path.c_str(), resourceId, L"REGISTRY")
                      : registrar.ResourceUnregister(path.c_str(), resourceId, L"REGISTRY");
}

namespace {

HRESULT LoadOwnTypeLib(std::wstring& path, CComPtr<ITypeLib>& library) {
    HRESULT hr = CAtlModule::ModulePath(path);
    if (FAILED(hr)) return hr;
    // REGKIND_NONE loads without registering, which matters because unregistration uses this
    // helper too.
    return LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
}

}  // namespace

HRESULT CAtlModule::RegisterTypeLib() noexcept {
    std::wstring path;
    CComPtr<ITypeLib> library;
    HRESULT hr = LoadOwnTypeLib(path, library);
    if (FAILED(hr)) return hr;
    // The :: is needed: unqualified, the name would find this member instead of the API.
    return ::RegisterTypeLib(library, const_cast<LPOLESTR>(path.c_str()), nullptr);
}

HRESULT CAtlModule::UnRegisterTypeLib() noexcept {
    std::wstring path;
    CComPtr<ITypeLib> library;
    HRESULT hr = LoadOwnTypeLib(path, library);
    if (FAILED(hr)) return hr;
    TLIBATTR* attributes = nullptr;
    hr = library->GetLibAttr(&attributes);
    if (FAILED(hr)) return hr;
    // Copied because ReleaseTLibAttr frees the original before the values are used.
    const TLIBATTR copy = *attributes;
    library->ReleaseTLibAttr(attributes);
    return ::UnRegisterTypeLib(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum, copy.lcid, copy.syskind);
}
