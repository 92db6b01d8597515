// The stand-in resampler's COM module: class factory, exports and
// registration under the system resampler's class id in HKLM (Wine's COM
// ignores HKCU's classes). It registers and unregisters only on Wine; on
// Windows both answer E_ACCESSDENIED and write nothing.

#include "standins/resampler/ResamplerMediaObject.h"
#include "standins/resampler/ResamplerStandinConfig.h"
#include "platform/ScopedHandle.h"

#include <atomic>
#include <string>

namespace {

// Set by DllMain on process attach; Register needs it to find the path of this DLL rather than
// that of the host executable.
HMODULE g_module = nullptr;
std::atomic<LONG> g_locks{0};

const wchar_t kClassKey[] = L"Software\\Classes\\CLSID\\{F447B69E-1884-4A7E-8055-346F74D6EDB3}";

class ClassFactory final : public IClassFactory {
public:
    // Hands out the pointer without AddRef: the factory is a static object whose reference counts
    // are constants, so nothing has to balance.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override {
        if (!result) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *result = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *result = nullptr;
        return E_NOINTERFACE;
    }
    // Static object: the module's lock count keeps it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        // The object cannot be part of an outer one, so a non-null outer is refused; the result is
        // already null by then.
        if (outer) return CLASS_E_NOAGGREGATION;
        return ResamplerMediaObject::Create(iid, result);
    }
    // Each lock needs one matching unlock, since DllCanUnloadNow answers S_OK only at a count of
    // exactly zero.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            ++g_locks;
        } else {
            --g_locks;
        }
        return S_OK;
    }
};

ClassFactory g_factory;

HRESULT SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
    // The size is in bytes and includes the terminating null, as REG_SZ expects: "Both" is 4
    // characters, so (4 + 1) x 2 = 10 bytes.
    LONG status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    return HRESULT_FROM_WIN32(status);
}

bool OnWine() { return IsWineNtdll(GetModuleHandleW(L"ntdll.dll")); }

// Writes the class key, then its InprocServer32 subkey with this DLL's path and threading model,
// stopping at the first failure. Existing keys are opened and their values overwritten, so
// registering again updates the path.
HRESULT Register() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(g_module, path, MAX_PATH);
    // A length of MAX_PATH means the path was cut off; registering it would point COM at a file
    // that does not exist.
    if (length == 0 || length == MAX_PATH) return E_FAIL;
    ScopedRegKey classKey;
    LONG status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, nullptr, 0, KEY_WRITE, nullptr, classKey.Receive(), nullptr);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    HRESULT hr = SetString(classKey.get(), nullptr, L"Resampler stand-in");
    if (FAILED(hr)) return hr;
    ScopedRegKey server;
    status = RegCreateKeyExW(classKey.get(), L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, server.Receive(),
                             nullptr);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    hr = SetString(server.get(), nullptr, std::wstring(path, length));
    if (SUCCEEDED(hr)) hr = SetString(server.get(), L"ThreadingModel", L"Both");
    return hr;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (clsid != kResamplerClsid) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, result);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() {
    // Both counts matter: an object may outlive the last server lock, and a lock may be held with
    // no object alive.
    return (ResamplerMediaObject::LiveObjects() == 0 && g_locks.load() == 0) ? S_OK : S_FALSE;
}

extern "C" HRESULT WINAPI DllRegisterServer() {
    if (!OnWine()) return E_ACCESSDENIED;
    // Building the path string may throw when memory runs out, and no exception may cross the
    // exported C interface.
    try {
        return Register();
    } catch (...) {
        return E_FAIL;
    }
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
    if (!OnWine()) return E_ACCESSDENIED;
    LONG status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey);
    // A key that is already gone counts as success, so unregistering twice is harmless.
    return (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) ? S_OK : HRESULT_FROM_WIN32(status);
}
