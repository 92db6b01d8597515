#pragma once
// The DLL module of our small ATL: the process-wide module object behind the
// four standard exports. CAtlModule holds the lock count that every live
// object (through its wrapper, KorAtlCom.h) and every IClassFactory::LockServer
// holds; _pAtlModule points at the one module of the binary.
//
// CAtlDllModuleT<T> serves DllGetClassObject, DllCanUnloadNow,
// DllRegisterServer and DllUnregisterServer over an explicit object map (an
// array the module hands to its constructor; no linker sections), calls each
// entry's ObjectMain(true) from its constructor and ObjectMain(false) from its
// destructor, in map order, and runs registry scripts from the module's own
// REGISTRY resources with the replacement MODULE (this binary's path) plus
// whatever T::AddCommonRGSReplacements adds. T may declare
//   DECLARE_LIBID(libid)                       its type library (resource 1)
//   DECLARE_REGISTRY_APPID_RESOURCEID(id)      its application id script
// Lock counting is thread-safe; registration is for one thread at a time.

#include "platform/CRegObject.h"

#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <cstddef>

// Creates an object (or a class object) for the interface riid; pv is the
// outer unknown, or for a class object the instance creator.
using _ATL_CREATORFUNC = HRESULT WINAPI(void* pv, REFIID riid, void** ppv);

struct _ATL_OBJMAP_ENTRY {
    const CLSID* pclsid;
    UINT scriptId;  // REGISTRY resource run at (un)registration; 0 for none
    _ATL_CREATORFUNC* pfnGetClassObject;
    _ATL_CREATORFUNC* pfnCreateInstance;
    void(WINAPI* pfnObjectMain)(bool starting);
};

// The map entry of a class that derives from CComCoClass.
template <class T>
_ATL_OBJMAP_ENTRY AtlObjectMapEntry(UINT scriptId) {
    return {&T::GetObjectCLSID(), scriptId, &T::_ClassFactoryCreatorClass::CreateInstance,
            &T::_CreatorClass::CreateInstance, &T::ObjectMain};
}

class CAtlModule {
public:
    CAtlModule() noexcept;
    CAtlModule(const CAtlModule&) = delete;
    CAtlModule& operator=(const CAtlModule&) = delete;
    virtual ~CAtlModule();

    virtual LONG Lock() noexcept;
    virtual LONG Unlock() noexcept;
    virtual LONG GetLockCount() noexcept;
    // The process's global interface table, with a reference for the caller;
    // E_POINTER for a null pointer.
    virtual HRESULT GetGITPtr(IGlobalInterfaceTable** git) noexcept;
    // Adds the module's own script replacements; the default adds none.
    virtual HRESULT AddCommonRGSReplacements(IRegistrarBase* registrar) noexcept;

    // Runs REGISTRY resource resourceId of this binary, registering or
    // unregistering.
    HRESULT UpdateRegistryFromResource(UINT resourceId, BOOL doRegister) noexcept;

    // This binary's instance handle and full path ("" when it cannot be read).
    static HINSTANCE ModuleInstance() noexcept;
    static HRESULT ModulePath(std::wstring& path) noexcept;

    // Registers the type library in this binary's resource 1 (LoadTypeLibEx
    // plus RegisterTypeLib) or removes its registration (UnRegisterTypeLib;
    // S_OK when it is not registered).
    static HRESULT RegisterTypeLib() noexcept;
    static HRESULT UnRegisterTypeLib() noexcept;

private:
    std::atomic<LONG> lockCount_{0};
};

extern CAtlModule* _pAtlModule;

#define DECLARE_LIBID(libid) \
    static const GUID& GetLibraryId() noexcept { return libid; }

#define DECLARE_REGISTRY_APPID_RESOURCEID(resourceId)                           \
    static HRESULT WINAPI UpdateRegistryAppId(BOOL doRegister) noexcept {       \
        return _pAtlModule->UpdateRegistryFromResource(resourceId, doRegister); \
    }

template <class T>
class CAtlDllModuleT : public CAtlModule {
public:
    template <size_t N>
    explicit CAtlDllModuleT(const _ATL_OBJMAP_ENTRY (&map)[N]) noexcept : map_(map), count_(N) {
        for (size_t i = 0; i < count_; ++i)
            if (map_[i].pfnObjectMain) map_[i].pfnObjectMain(true);
    }
    ~CAtlDllModuleT() override {
        for (size_t i = 0; i < count_; ++i)
            if (map_[i].pfnObjectMain) map_[i].pfnObjectMain(false);
    }

    HRESULT DllCanUnloadNow() noexcept { return GetLockCount() == 0 ? S_OK : S_FALSE; }

    // A new class object of the class (CLASS_E_CLASSNOTAVAILABLE for a class
    // id outside the map).
    HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) noexcept {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        for (size_t i = 0; i < count_; ++i) {
            const _ATL_OBJMAP_ENTRY& entry = map_[i];
            if (*entry.pclsid == clsid && entry.pfnGetClassObject)
                return entry.pfnGetClassObject(reinterpret_cast<void*>(entry.pfnCreateInstance), riid, ppv);
        }
        return CLASS_E_CLASSNOTAVAILABLE;
    }

    // The application id script, every entry's script in map order, then the
    // type library; stops at the first failure.
    HRESULT DllRegisterServer(bool registerTypeLib = true) noexcept {
        HRESULT hr = T::UpdateRegistryAppId(TRUE);
        for (size_t i = 0; i < count_ && SUCCEEDED(hr); ++i)
            if (map_[i].scriptId) hr = UpdateRegistryFromResource(map_[i].scriptId, TRUE);
        if (SUCCEEDED(hr) && registerTypeLib) hr = RegisterTypeLib();
        return hr;
    }

    // Every entry's script in map order and the type library, then the
    // application id script; stops at the first failure.
    HRESULT DllUnregisterServer(bool unregisterTypeLib = true) noexcept {
        HRESULT hr = S_OK;
        for (size_t i = 0; i < count_ && SUCCEEDED(hr); ++i)
            if (map_[i].scriptId) hr = UpdateRegistryFromResource(map_[i].scriptId, FALSE);
        if (SUCCEEDED(hr) && unregisterTypeLib) hr = UnRegisterTypeLib();
        if (SUCCEEDED(hr)) hr = T::UpdateRegistryAppId(FALSE);
        return hr;
    }

    // Hidden by DECLARE_REGISTRY_APPID_RESOURCEID in T.
    static HRESULT WINAPI UpdateRegistryAppId(BOOL) noexcept { return S_OK; }

private:
    const _ATL_OBJMAP_ENTRY* map_;
    size_t count_;
};
