// Loads the test COM server (KorTestServer.dll, built beside this program),
// registers it inside a registry sandbox and lets COM create its classes:
// the ATL module, class factories, registrar, REGISTRY resources and the
// type library working together, through undecorated exports.

#include "tests/platform/KorTestServerIds.h"

#include "platform/KorAtlBase.h"
#include "platform/ScopedHandle.h"
#include "tests/support/LoadedModule.h"
#include "tests/support/RegistryProbe.h"
#include "tests/support/ScopedMta.h"
#include "tests/support/ScopedRegistrySandbox.h"

#include <gtest/gtest.h>

#include <oleauto.h>

#include <string>

namespace {

using NoArgumentExport = HRESULT(STDAPICALLTYPE*)();
using GetClassObjectExport = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// Has to equal the application id that the server feeds into its scripts.
const wchar_t kAppId[] = L"{6D1B00AA-5A5A-4C4C-9D9D-0123456789AB}";
// The keys are relative to HKEY_CLASSES_ROOT, and the ids in them repeat those of the two classes
// and the type library as text.
const wchar_t kWidgetKey[] = L"CLSID\\{6D1B0011-5A5A-4C4C-9D9D-0123456789AB}";
const wchar_t kGadgetKey[] = L"CLSID\\{6D1B0012-5A5A-4C4C-9D9D-0123456789AB}";
const wchar_t kTypeLibKey[] = L"TypeLib\\{6D1B0000-5A5A-4C4C-9D9D-0123456789AB}";

std::wstring ServerPath() { return BuiltFilePath(L"KorTestServer.dll"); }

class KorTestServerTest : public ::testing::Test {
protected:
    // The sandbox comes first, so that nothing the server registers can reach the real registry.
    // The assertions end the set-up early, and the test body does not run if the server or one of
    // its exports is missing.
    void SetUp() override {
        ASSERT_TRUE(sandbox_.Ok());
        server_.reset(LoadLibraryW(ServerPath().c_str()));
        ASSERT_TRUE(server_.is_valid()) << "KorTestServer.dll beside the test";
        wchar_t path[MAX_PATH] = {};
        // Asks the loader for the path instead of reusing ServerPath, because this is the form the
        // server sees for itself and writes into InprocServer32.
        GetModuleFileNameW(server_.get(), path, MAX_PATH);
        path_ = path;
        // Undecorated names, as regsvr32 and COM look them up.
        canUnloadNow_ = GetModuleExport<NoArgumentExport>(server_.get(), "DllCanUnloadNow");
        getClassObject_ = GetModuleExport<GetClassObjectExport>(server_.get(), "DllGetClassObject");
        registerServer_ = GetModuleExport<NoArgumentExport>(server_.get(), "DllRegisterServer");
        unregisterServer_ = GetModuleExport<NoArgumentExport>(server_.get(), "DllUnregisterServer");
        ASSERT_TRUE(canUnloadNow_ && getClassObject_ && registerServer_ && unregisterServer_);
    }

    // Members are destroyed in reverse order, so the server is unloaded before the sandbox ends.
    ScopedRegistrySandbox sandbox_;
    ScopedModule server_;
    std::wstring path_;
    NoArgumentExport canUnloadNow_ = nullptr;
    GetClassObjectExport getClassObject_ = nullptr;
    NoArgumentExport registerServer_ = nullptr;
    NoArgumentExport unregisterServer_ = nullptr;
};

TEST_F(KorTestServerTest, RegistersItsScriptsAndTypeLibrary) {
    ASSERT_EQ(registerServer_(), S_OK);
    // A null name stands for the default value of the key. The paths are compared with path_,
    // which is known only at run time, so the expected texts are strings and not literals.
    const struct {
        std::wstring key;
        const wchar_t* name;
        std::wstring expected;
    } values[] = {
        {std::wstring(L"AppID\\") + kAppId, nullptr, L"KorTestServer"},
        {L"AppID\\KorTestServer.DLL", L"AppID", kAppId},
        {L"KorTestServer.KorTestWidget.1", nullptr, L"KorTestWidget Class"},
        {L"KorTestServer.KorTestWidget.1\\CLSID", nullptr, L"{6D1B0011-5A5A-4C4C-9D9D-0123456789AB}"},
        {L"KorTestServer.KorTestWidget\\CurVer", nullptr, L"KorTestServer.KorTestWidget.1"},
        {kWidgetKey, nullptr, L"KorTestWidget Class"},
        {kWidgetKey, L"AppID", kAppId},
        {std::wstring(kWidgetKey) + L"\\ProgID", nullptr, L"KorTestServer.KorTestWidget.1"},
        {std::wstring(kWidgetKey) + L"\\VersionIndependentProgID", nullptr, L"KorTestServer.KorTestWidget"},
        {std::wstring(kWidgetKey) + L"\\InprocServer32", nullptr, path_},
        {std::wstring(kWidgetKey) + L"\\InprocServer32", L"ThreadingModel", L"Both"},
        {std::wstring(kWidgetKey) + L"\\TypeLib", nullptr, L"{6D1B0000-5A5A-4C4C-9D9D-0123456789AB}"},
        {kGadgetKey, nullptr, L"KorTestGadget Class"},
        {std::wstring(kGadgetKey) + L"\\InprocServer32", nullptr, path_},
        {std::wstring(kGadgetKey) + L"\\Version", nullptr, L"1.0"},
        {std::wstring(kTypeLibKey) + L"\\1.0\\0\\win32", nullptr, path_},
    };
    for (const auto& v : values) {
        // Adds the key to a failure message, which would otherwise not say which row of the table
        // was wrong.
        SCOPED_TRACE(testing::PrintToString(v.key));
        EXPECT_EQ(RegistryText(v.key, v.name), v.expected);
    }
    // The widget has a ProgID and the gadget does not, so this also shows that each class is
    // registered from its own script.
    EXPECT_FALSE(RegistryKeyExists(std::wstring(kGadgetKey) + L"\\ProgID"));
    EXPECT_FALSE(RegistryKeyExists(L"Interface\\{6D1B0001-5A5A-4C4C-9D9D-0123456789AB}"))
        << "a non-automation interface gets no Interface key";

    {
        // The block releases the type library before the server is unregistered, and the scope
        // object, declared first, is destroyed after the pointers.
        ScopedMta mta;
        CComPtr<ITypeLib> library;
        // Finds the library through the registry by id and version 1.0, so it proves that the
        // registered entry leads to a library that can be loaded, beyond the values compared
        // above.
        ASSERT_EQ(LoadRegTypeLib(LIBID_KorTestServerLib, 1, 0, 0, &library), S_OK);
        CComPtr<ITypeInfo> widget;
        EXPECT_EQ(library->GetTypeInfoOfGuid(__uuidof(IKorTestWidget), &widget), S_OK);
        CComPtr<ITypeInfo> gadgetClass;
        EXPECT_EQ(library->GetTypeInfoOfGuid(CLSID_KorTestGadget, &gadgetClass), S_OK);
    }

    ASSERT_EQ(unregisterServer_(), S_OK);
    const wchar_t* gone[] = {L"AppID\\KorTestServer.DLL",
                             L"KorTestServer.KorTestWidget.1",
                             L"KorTestServer.KorTestWidget",
                             kWidgetKey,
                             kGadgetKey,
                             kTypeLibKey};
    for (const wchar_t* key : gone) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(key)));
        EXPECT_FALSE(RegistryKeyExists(key));
    }
    EXPECT_FALSE(RegistryKeyExists(std::wstring(L"AppID\\") + kAppId));
    // These parent keys are shared with other servers, so unregistering may remove the entries
    // beneath them but not the keys themselves.
    EXPECT_TRUE(RegistryKeyExists(L"AppID")) << "NoRemove";
    EXPECT_TRUE(RegistryKeyExists(L"CLSID")) << "NoRemove";
    EXPECT_EQ(unregisterServer_(), S_OK) << "unregistering what is not there";
}

// Creates an object the way COM does from a class's registration: the
// InprocServer32 path, its DllGetClassObject, the class factory. Wine's COM
// class lookup does not see the sandbox's HKCR override, so the test follows
// the registration itself.
HRESULT CreateFromRegistration(REFCLSID clsid, IUnknown* outer, REFIID iid, void** result, ScopedModule& library) {
    // A GUID in braces takes 38 characters and a terminator, so 40 is enough.
    wchar_t clsidText[40] = {};
    StringFromGUID2(clsid, clsidText, 40);
    const std::wstring key = std::wstring(L"CLSID\\") + clsidText + L"\\InprocServer32";
    const std::wstring path = RegistryText(key);
    // RegistryText reports a value that is not there as the text "<missing>", so absence is tested
    // by comparing with it.
    if (path == L"<missing>" || RegistryText(key, L"ThreadingModel") != L"Both") return REGDB_E_CLASSNOTREG;
    // The caller owns the loaded module, because the object returned runs code from it and has to
    // be released before the module is freed.
    library.reset(LoadLibraryW(path.c_str()));
    if (!library) return HRESULT_FROM_WIN32(GetLastError());
    auto getClassObject = GetModuleExport<GetClassObjectExport>(library.get(), "DllGetClassObject");
    if (!getClassObject) return HRESULT_FROM_WIN32(GetLastError());
    CComPtr<IClassFactory> factory;
    const HRESULT hr = getClassObject(clsid, __uuidof(IClassFactory), reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    // The factory is released on return; the object has its own reference count and does not need
    // it.
    return factory->CreateInstance(outer, iid, result);
}

TEST_F(KorTestServerTest, ItsRegistrationLeadsToWorkingClasses) {
    ASSERT_EQ(registerServer_(), S_OK);
    ASSERT_EQ(registerServer_(), S_OK) << "a second registration replaces the first";
    // Both modules are declared before the interface pointers, so if an assertion leaves the test
    // early the pointers are released first, while the code they call is still loaded.
    ScopedModule widgetLibrary;
    ScopedModule gadgetLibrary;
    CComPtr<IKorTestWidget> widget;
    ASSERT_EQ(CreateFromRegistration(CLSID_KorTestWidget, nullptr, __uuidof(IKorTestWidget),
                                     reinterpret_cast<void**>(&widget), widgetLibrary),
              S_OK);
    // Loading a path that is already loaded returns the same handle and raises its count, so equal
    // handles show that the registration points back to the server under test.
    EXPECT_EQ(widgetLibrary.get(), server_.get()) << "the registered path is this very module";
    long value = 0;
    EXPECT_EQ(widget->Value(&value), S_OK);
    EXPECT_EQ(value, kKorTestWidgetValue);
    EXPECT_EQ(canUnloadNow_(), S_FALSE) << "a live object holds the module";

    CComPtr<IKorTestGadget> gadget;
    EXPECT_EQ(CreateFromRegistration(CLSID_KorTestGadget, nullptr, __uuidof(IKorTestGadget),
                                     reinterpret_cast<void**>(&gadget), gadgetLibrary),
              S_OK);
    IUnknown* outer = widget;  // any object will do: the gadget refuses aggregation first
    CComPtr<IUnknown> aggregated;
    // Reuses gadgetLibrary while a gadget is alive. The new load happens before the old handle is
    // let go, so the module stays in memory throughout.
    EXPECT_EQ(CreateFromRegistration(CLSID_KorTestGadget, outer, __uuidof(IUnknown),
                                     reinterpret_cast<void**>(&aggregated), gadgetLibrary),
              CLASS_E_NOAGGREGATION);
    // Both objects have to go before the module may report that it can unload. Nothing else holds
    // it here, since the factories were released inside the helper.
    widget = nullptr;
    gadget = nullptr;
    EXPECT_EQ(canUnloadNow_(), S_OK);
    EXPECT_EQ(unregisterServer_(), S_OK);
}

TEST_F(KorTestServerTest, ClassObjectsAndUnknownClasses) {
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject_(CLSID_KorTestWidget, __uuidof(IClassFactory), reinterpret_cast<void**>(&factory)), S_OK);
    // The class object alone is enough to hold the module, before any widget exists.
    EXPECT_EQ(canUnloadNow_(), S_FALSE);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory = nullptr;
    EXPECT_EQ(canUnloadNow_(), S_FALSE) << "the server lock";
    // The lock taken through the widget's factory is given back through the gadget's: the count
    // belongs to the module, so either factory will do.
    ASSERT_EQ(getClassObject_(CLSID_KorTestGadget, __uuidof(IClassFactory), reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory = nullptr;
    EXPECT_EQ(canUnloadNow_(), S_OK);

    void* none = reinterpret_cast<void*>(1);
    // Passes an interface id where a class id belongs. It is a valid GUID but not in the server's
    // map, so the lookup fails and clears the result, which started as a value that is not null.
    EXPECT_EQ(getClassObject_(__uuidof(IKorTestWidget), __uuidof(IClassFactory), &none), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
