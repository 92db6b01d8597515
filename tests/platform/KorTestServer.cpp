// A small in-process COM server built on the platform's ATL, registrar and
// type-library support: two classes (one aggregatable, one not), an
// application id script, one script per class and a type library, behind the
// four standard exports.

#include "tests/platform/KorTestServerIds.h"

#include "platform/KorAtlCom.h"
#include "platform/KorAtlModule.h"

namespace {

// The registration scripts receive this text through the APPID replacement, and the registry test
// compares the stored values with its own copy, so the two have to stay the same.
inline constexpr wchar_t kAppId[] = L"{6D1B00AA-5A5A-4C4C-9D9D-0123456789AB}";

class CKorTestWidget : public CComObjectRootEx<CComMultiThreadModel>,
                       public CComCoClass<CKorTestWidget, &CLSID_KorTestWidget>,
                       public IKorTestWidget {
public:
    BEGIN_COM_MAP(CKorTestWidget)
    COM_INTERFACE_ENTRY(IKorTestWidget)
    END_COM_MAP()

    HRESULT STDMETHODCALLTYPE Value(long* value) override {
        if (!value) return E_POINTER;
        *value = kKorTestWidgetValue;
        return S_OK;
    }
};

class CKorTestGadget : public CComObjectRootEx<CComMultiThreadModel>,
                       public CComCoClass<CKorTestGadget, &CLSID_KorTestGadget>,
                       public IKorTestGadget {
public:
    // Creating a gadget with an outer object gives CLASS_E_NOAGGREGATION; the widget has no such
    // line and stays aggregatable.
    DECLARE_NOT_AGGREGATABLE(CKorTestGadget)
    BEGIN_COM_MAP(CKorTestGadget)
    COM_INTERFACE_ENTRY(IKorTestGadget)
    END_COM_MAP()
};

class CKorTestServerModule : public CAtlDllModuleT<CKorTestServerModule> {
public:
    DECLARE_LIBID(LIBID_KorTestServerLib)
    DECLARE_REGISTRY_APPID_RESOURCEID(101)

    CKorTestServerModule() noexcept : CAtlDllModuleT(ObjectMap()) {}

    // Makes the value available to the scripts under the name APPID, so the id is written once
    // here and not in each script.
    HRESULT AddCommonRGSReplacements(IRegistrarBase* registrar) noexcept override {
        return registrar->AddReplacement(L"APPID", kAppId);
    }

private:
    // A static inside a function, so the map exists when the module's constructor passes it on.
    // The numbers are the resource ids of the class scripts and have to match the resource file.
    static const _ATL_OBJMAP_ENTRY (&ObjectMap())[2] {
        static const _ATL_OBJMAP_ENTRY map[] = {
            AtlObjectMapEntry<CKorTestWidget>(102),
            AtlObjectMapEntry<CKorTestGadget>(103),
        };
        return map;
    }
};

CKorTestServerModule g_module;

}  // namespace

// The exports only forward to the one module object, so object counts and server locks meet in a
// single place.
STDAPI DllCanUnloadNow() { return g_module.DllCanUnloadNow(); }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** result) {
    return g_module.DllGetClassObject(clsid, iid, result);
}

STDAPI DllRegisterServer() { return g_module.DllRegisterServer(); }

STDAPI DllUnregisterServer() { return g_module.DllUnregisterServer(); }
