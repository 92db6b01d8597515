// The module file KOR_APO_Omnira.dll as Windows meets it: undecorated
// exports, the type library in resource 1, the version, string and inert
// property-page resources, registration and unregistration through the
// exports inside a registry sandbox (from its build folder, a folder whose
// name holds a quote and a folder deeper than MAX_PATH), and loading,
// unloading and loading again.
#include "engine/IKORAPOProcessManager.h"
#include "platform/KorAtlBase.h"
#include "platform/ScopedHandle.h"
#include "tests/support/LoadedModule.h"
#include "tests/apo/ModuleRegistrationKeys.h"
#include "tests/support/ScopedRegistrySandbox.h"
#include "tests/support/ScopedTempFolder.h"

#include <gtest/gtest.h>

#include <oleauto.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace module_keys;

using NoArgumentExport = HRESULT(STDAPICALLTYPE*)();
using GetClassObjectExport = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// The buffer has room for the longest extended path, so a path beyond MAX_PATH is not cut.
// GetModuleFileNameW returns the length without the terminator, and resizing to it trims the rest;
// a failure returns 0 and so gives an empty string.
std::wstring LoadedPath(HMODULE module) {
    std::vector<wchar_t> path(32768, L'\0');
    path.resize(GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())));
    return std::wstring(path.begin(), path.end());
}

// Entry points looked up by their plain names. They point into the module, so a set must not be
// used after that module is unloaded; load it again and build a new set.
struct ModuleExports {
    NoArgumentExport canUnloadNow = nullptr;
    GetClassObjectExport getClassObject = nullptr;
    NoArgumentExport registerServer = nullptr;
    NoArgumentExport unregisterServer = nullptr;

    explicit ModuleExports(HMODULE module)
        : canUnloadNow(GetModuleExport<NoArgumentExport>(module, "DllCanUnloadNow")),
          getClassObject(GetModuleExport<GetClassObjectExport>(module, "DllGetClassObject")),
          registerServer(GetModuleExport<NoArgumentExport>(module, "DllRegisterServer")),
          unregisterServer(GetModuleExport<NoArgumentExport>(module, "DllUnregisterServer")) {}
    bool Complete() const { return canUnloadNow && getClassObject && registerServer && unregisterServer; }
};

class KOR_APO_OmniraTest : public ::testing::Test {
protected:
    // Each test gets its own load of the built module, and a missing file fails the test here
    // before any export is looked up.
    void SetUp() override {
        module_.reset(LoadLibraryW(BuiltApoModulePath().c_str()));
        ASSERT_TRUE(module_.is_valid()) << "KOR_APO_Omnira.dll in the build's apo folder";
    }

    ScopedModule module_;
};

TEST_F(KOR_APO_OmniraTest, ExportsAreUndecorated) {
    EXPECT_TRUE(ModuleExports(module_.get()).Complete());
    // The 32-bit stdcall forms carry the argument bytes after the @: three 4-byte arguments make
    // 12 for DllGetClassObject, no arguments make 0. COM looks the exports up by plain name, so
    // none of these may exist.
    for (const char* decorated : {"DllCanUnloadNow@0", "DllGetClassObject@12", "DllRegisterServer@0",
                                  "_DllRegisterServer@0", "DllUnregisterServer@0"})
        EXPECT_EQ(GetProcAddress(module_.get(), decorated), nullptr) << decorated;
}

// The type description of a library member by name.
CComPtr<ITypeInfo> InfoNamed(ITypeLib* library, const wchar_t* name, TYPEKIND expectedKind) {
    // Walks the library by index and returns the first entry with this name. A wrong kind is
    // reported but the entry is still returned; a name not found fails the test and gives null,
    // which callers have to check before using it.
    for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
        BSTR found = nullptr;
        if (FAILED(library->GetDocumentation(static_cast<INT>(i), &found, nullptr, nullptr, nullptr))) continue;
        const bool same = found && std::wcscmp(found, name) == 0;
        // The caller owns the returned string, so it is freed before either way out of this round;
        // freeing null is allowed.
        SysFreeString(found);
        if (!same) continue;
        TYPEKIND kind;
        EXPECT_EQ(library->GetTypeInfoType(i, &kind), S_OK);
        EXPECT_EQ(kind, expectedKind) << testing::PrintToString(name);
        CComPtr<ITypeInfo> info;
        EXPECT_EQ(library->GetTypeInfo(i, &info), S_OK);
        return info;
    }
    ADD_FAILURE() << "no " << testing::PrintToString(name);
    return nullptr;
}

// MEMBERID_NIL asks for the name of the type itself, other ids for one of its members. A failed
// call leaves name null, which becomes an empty string.
std::wstring MemberName(ITypeInfo* info, MEMBERID id) {
    BSTR name = nullptr;
    info->GetDocumentation(id, &name, nullptr, nullptr, nullptr);
    std::wstring text = name ? name : L"";
    SysFreeString(name);
    return text;
}

// A copy of the attributes, so the original can be released at once and the ITypeInfo need not
// outlive it. Only plain values such as counts, flags and the GUID may be read, as pointers inside
// the copy end with the release. A null info or a failed call leaves all fields zero.
struct TypeAttr {
    TYPEATTR attr{};
    explicit TypeAttr(ITypeInfo* info) {
        TYPEATTR* got = nullptr;
        if (info && SUCCEEDED(info->GetTypeAttr(&got))) {
            attr = *got;
            info->ReleaseTypeAttr(got);
        }
    }
};

TEST_F(KOR_APO_OmniraTest, TypeLibraryDeclaresTheClassesInterfacesAndLocations) {
    CComPtr<ITypeLib> library;
    // REGKIND_NONE loads the library without registering it, so this test needs no registry
    // sandbox.
    ASSERT_EQ(LoadTypeLibEx(LoadedPath(module_.get()).c_str(), REGKIND_NONE, &library), S_OK);
    TLIBATTR* libAttr = nullptr;
    ASSERT_EQ(library->GetLibAttr(&libAttr), S_OK);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(libAttr->guid, (GUID{0x7FBEFE6C, 0x4533, 0x4E2C, {0x97, 0x40, 0x2A, 0x7B, 0xB5, 0x20, 0xAC, 0x16}}));
    EXPECT_EQ(libAttr->wMajorVerNum, 1);
    EXPECT_EQ(libAttr->wMinorVerNum, 0);
    library->ReleaseTLibAttr(libAttr);
    EXPECT_EQ(MemberName(CComPtr<ITypeInfo>(InfoNamed(library, L"APO_FX_Type", TKIND_ENUM)), MEMBERID_NIL),
              L"APO_FX_Type");

    // Each row ties a class to its class id, its default interface and that interface's id, all as
    // text so that a mismatch is readable in the failure.
    const struct {
        const wchar_t* coclass;
        const wchar_t* clsid;
        const wchar_t* interfaceName;
        const wchar_t* iid;
    } classes[] = {
        {L"KOR_LFX_APO_Omnira", kLfx, L"IKOR_LFX_APO_Omnira", L"{F76E042F-08A3-4D93-90E8-D7470FAC37A3}"},
        {L"KOR_LFX_Capture_APO_Omnira", kCapture, L"IKOR_LFX_Capture_APO_Omnira",
         L"{2D2FDC3D-4E41-4134-817A-70E681354F75}"},
        {L"ZAV_SFX_APO", kSfx, L"IZAV_SFX_APO", L"{C5BFB901-0AC1-40F5-B738-078DF230590D}"},
        {L"ZAV_MFX_APO", kMfx, L"IZAV_MFX_APO", L"{F25D9FEB-B36D-4E3B-BA9F-86DBD5BF4CEB}"},
        {L"ZAV_EFX_APO", kEfx, L"IZAV_EFX_APO", L"{F9A6B6D9-26EE-418A-B02C-7BA5060CEA8D}"},
        {L"CKORAPOProcessManager", kProcessManager, L"IKORAPOProcessManager",
         L"{5882C333-89BE-4099-8A8B-2C3550615A18}"},
    };
    for (const auto& c : classes) {
        SCOPED_TRACE(testing::PrintToString(c.coclass));
        CComPtr<ITypeInfo> coclass = InfoNamed(library, c.coclass, TKIND_COCLASS);
        ASSERT_TRUE(coclass);
        const TypeAttr classAttr(coclass);
        // A GUID in braces takes 38 characters and a terminator, so 40 is enough; the buffer is
        // used again for the interface id below.
        wchar_t text[40] = {};
        StringFromGUID2(classAttr.attr.guid, text, 40);
        EXPECT_STREQ(text, c.clsid);
        EXPECT_TRUE(classAttr.attr.wTypeFlags & TYPEFLAG_FCANCREATE);
        // With a single implemented interface, index 0 below is the whole list, and it must carry
        // the default flag.
        ASSERT_EQ(classAttr.attr.cImplTypes, 1);
        INT flags = 0;
        EXPECT_EQ(coclass->GetImplTypeFlags(0, &flags), S_OK);
        EXPECT_TRUE(flags & IMPLTYPEFLAG_FDEFAULT);
        // A class holds just a reference to its interface; GetRefTypeInfo turns that handle into
        // the description whose name, id and kind are checked.
        HREFTYPE ref = 0;
        ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &ref), S_OK);
        CComPtr<ITypeInfo> iface;
        ASSERT_EQ(coclass->GetRefTypeInfo(ref, &iface), S_OK);
        EXPECT_EQ(MemberName(iface, MEMBERID_NIL), c.interfaceName);
        const TypeAttr ifaceAttr(iface);
        StringFromGUID2(ifaceAttr.attr.guid, text, 40);
        EXPECT_STREQ(text, c.iid);
        EXPECT_EQ(ifaceAttr.attr.typekind, TKIND_INTERFACE) << "not a dispatch interface";
        EXPECT_FALSE(ifaceAttr.attr.wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION));
    }

    CComPtr<ITypeInfo> manager = InfoNamed(library, L"IKORAPOProcessManager", TKIND_INTERFACE);
    ASSERT_TRUE(manager);
    // Counts the methods the interface declares itself; those inherited from IUnknown are not
    // among them.
    ASSERT_EQ(TypeAttr(manager).attr.cFuncs, 4);
    const struct {
        const wchar_t* name;
        SHORT params;
    } methods[] = {{L"SetEndpoint", 3}, {L"Initialize", 4}, {L"Process", 4}, {L"GetLatency", 1}};
    // The order is checked as well as the names: the position of a method is its slot in the
    // vtable, so swapped methods would break callers.
    for (UINT i = 0; i < 4; ++i) {
        FUNCDESC* desc = nullptr;
        ASSERT_EQ(manager->GetFuncDesc(i, &desc), S_OK);
        EXPECT_EQ(MemberName(manager, desc->memid), methods[i].name);
        EXPECT_EQ(desc->cParams, methods[i].params);
        // cParams leaves out the return value, which is described here.
        EXPECT_EQ(desc->elemdescFunc.tdesc.vt, VT_HRESULT);
        manager->ReleaseFuncDesc(desc);
    }
    // The system interfaces are opaque and not automation ones.
    for (const wchar_t* name : {L"IMMDevice", L"IPropertyStore"}) {
        SCOPED_TRACE(testing::PrintToString(name));
        // The temporary pointer is gone after this statement; attr stays usable because TypeAttr
        // copied what it needs.
        const TypeAttr attr(CComPtr<ITypeInfo>(InfoNamed(library, name, TKIND_INTERFACE)));
        EXPECT_EQ(attr.attr.cFuncs, 0);
        EXPECT_FALSE(attr.attr.wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION));
    }

    CComPtr<ITypeInfo> locations = InfoNamed(library, L"APO_FX_Type", TKIND_ENUM);
    ASSERT_TRUE(locations);
    // The place in this array is the expected value: iPreBlue is 0, iEFX is 3, and
    // iNumAPOLocations is 4, the number of locations before it.
    const wchar_t* names[] = {L"iPreBlue", L"iSFX", L"iMFX", L"iEFX", L"iNumAPOLocations"};
    ASSERT_EQ(TypeAttr(locations).attr.cVars, 5);
    for (UINT i = 0; i < 5; ++i) {
        VARDESC* desc = nullptr;
        ASSERT_EQ(locations->GetVarDesc(i, &desc), S_OK);
        EXPECT_EQ(MemberName(locations, desc->memid), names[i]);
        EXPECT_EQ(desc->lpvarValue->lVal, static_cast<LONG>(i));
        locations->ReleaseVarDesc(desc);
    }
}

// Reads one string from the block for US English (0409) in Unicode (04B0). The value found points
// into block, so it is returned as a copy; a name that is not there gives a marker text that shows
// up in the failed comparison.
std::wstring VersionText(const std::vector<BYTE>& block, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || !value) return L"<missing>";
    return static_cast<const wchar_t*>(value);
}

TEST_F(KOR_APO_OmniraTest, VersionAndProjectName) {
    const std::wstring path = LoadedPath(module_.get());
    // A size of 0 means that the file has no version resource.
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    EXPECT_EQ(VersionText(block, L"OriginalFilename"), L"KOR_APO_Omnira.dll");
    EXPECT_EQ(VersionText(block, L"ProductName"), L"KOR_APO_Omnira");
    // Points into block and is valid only as long as that vector is.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    // The high word of the upper half is the major version.
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), 1);

    wchar_t name[64] = {};
    // LoadStringW returns the number of characters copied, and 0 when the string is not there.
    ASSERT_GT(LoadStringW(module_.get(), 100, name, 64), 0);
    EXPECT_STREQ(name, L"KOR_APO_Omnira");
}

// Reads a DLGTEMPLATEEX: its header, font and items.
struct DialogItem {
    DWORD id;
    DWORD style;
    std::wstring className;  // "#128" style atoms as "#<n>"
    std::wstring title;
};
struct Dialog {
    DWORD style = 0;
    short cx = 0, cy = 0;
    WORD pointSize = 0;
    std::wstring typeface;
    std::vector<DialogItem> items;
};

// Reads one variable-length field and returns the position after it. The words FFFF 0082 give
// "#130" and move on by 2; a lone zero word gives an empty string and moves on by 1; a two-letter
// text moves on by 3, terminator included.
const WORD* ReadNameOrOrdinal(const WORD* at, std::wstring& out) {
    if (*at == 0xFFFF) {
        out = L"#" + std::to_wstring(at[1]);
        return at + 2;
    }
    out = reinterpret_cast<const wchar_t*>(at);
    return at + out.size() + 1;
}
// Rounds up to the next multiple of 4: an address ending in 2 moves on by one word, one already
// aligned stays.
const WORD* AlignDword(const WORD* at) {
    return reinterpret_cast<const WORD*>((reinterpret_cast<UINT_PTR>(at) + 3) & ~UINT_PTR(3));
}

// Walks the template in words, since its names vary in length and no fixed structure fits it. The
// fields must be taken in exactly this order: one wrong step shifts everything read after it.
Dialog ReadDialog(const void* resource) {
    Dialog dialog;
    const WORD* at = static_cast<const WORD*>(resource);
    EXPECT_EQ(at[0], 1);       // dlgVer
    EXPECT_EQ(at[1], 0xFFFF);  // signature of the extended form
    // Copied as bytes because these DWORDs are reached through a WORD pointer.
    DWORD fields[3];
    std::memcpy(fields, at + 2, sizeof fields);  // helpID, exStyle, style
    dialog.style = fields[2];
    // Two words of version and signature and six for the three DWORDs put the item count at word
    // 8. Then come x, y, cx and cy at 9 to 12, so the names start at word 13.
    const WORD count = at[8];
    dialog.cx = static_cast<short>(at[11]);
    dialog.cy = static_cast<short>(at[12]);
    at += 13;
    std::wstring ignored;
    at = ReadNameOrOrdinal(at, ignored);  // menu
    at = ReadNameOrOrdinal(at, ignored);  // class
    at = ReadNameOrOrdinal(at, ignored);  // title
    // The font fields are stored only when this style is set; reading them without it would
    // swallow the start of the first item.
    if (dialog.style & DS_SETFONT) {
        dialog.pointSize = at[0];
        at += 3;  // point size, weight, italic and charset
        at = ReadNameOrOrdinal(at, dialog.typeface);
    }
    for (WORD i = 0; i < count; ++i) {
        // Items start on a DWORD boundary, while the names and creation data before them can end
        // on any word.
        at = AlignDword(at);
        DialogItem item;
        DWORD header[3];
        std::memcpy(header, at, sizeof header);  // helpID, exStyle, style
        item.style = header[2];
        // 10 words are 20 bytes, which leads to the item's id, a full DWORD in the extended form.
        at += 6 + 4;  // the three DWORDs, then x, y, cx, cy
        std::memcpy(&item.id, at, sizeof item.id);
        at += 2;
        at = ReadNameOrOrdinal(at, item.className);
        at = ReadNameOrOrdinal(at, item.title);
        // The word here counts the bytes of creation data after it: 0 moves on by 1 word, 4 bytes
        // by 3.
        at += 1 + *at / sizeof(WORD);  // creation data
        dialog.items.push_back(item);
    }
    return dialog;
}

TEST_F(KOR_APO_OmniraTest, PropertyPageResourcesAreCarried) {
    EXPECT_NE(FindResourceW(module_.get(), MAKEINTRESOURCEW(104), L"REGISTRY"), nullptr);
    HRSRC found = FindResourceW(module_.get(), MAKEINTRESOURCEW(105), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    ASSERT_NE(found, nullptr);
    // The locked data belongs to the module and needs no release; ReadDialog copies all it keeps.
    const Dialog dialog = ReadDialog(LockResource(LoadResource(module_.get(), found)));
    EXPECT_TRUE(dialog.style & WS_CHILD);
    EXPECT_EQ(dialog.cx, 225);
    EXPECT_EQ(dialog.cy, 239);
    EXPECT_EQ(dialog.pointSize, 8);
    EXPECT_EQ(dialog.typeface, L"MS Shell Dlg");
    ASSERT_EQ(dialog.items.size(), 2u);
    EXPECT_EQ(dialog.items[0].className, L"#130") << "static";
    EXPECT_EQ(dialog.items[0].title, L"Korvant APO Control Panel");
    EXPECT_EQ(dialog.items[1].className, L"#128") << "button";
    EXPECT_EQ(dialog.items[1].id, 201u);
    // The low four bits of a button's style hold its kind, the others are flags.
    EXPECT_EQ(dialog.items[1].style & 0xF, static_cast<DWORD>(BS_AUTOCHECKBOX));
    EXPECT_EQ(dialog.items[1].title, L"Disable SysFx");
}

// Registers and unregisters the module at path through its exports in a
// sandbox, checking every key.
void RoundTripInSandbox(HMODULE module) {
    // Has to stand before the exports are called, so that their writes go to the sandbox and not
    // to the machine's registry.
    ScopedRegistrySandbox sandbox;
    ASSERT_TRUE(sandbox.Ok());
    const ModuleExports exports(module);
    ASSERT_TRUE(exports.Complete());
    const std::wstring path = LoadedPath(module);
    ASSERT_EQ(exports.registerServer(), S_OK);
    ExpectApoKeys(5);
    ExpectComRegistered(path);
    ASSERT_EQ(exports.unregisterServer(), S_OK);
    ExpectNoComKeys();
    // Unregistering removes the COM keys but leaves the APO keys, so the same check as after
    // registration must still pass.
    ExpectApoKeys(5);
}

TEST_F(KOR_APO_OmniraTest, RegistersAndUnregistersThroughItsExports) { RoundTripInSandbox(module_.get()); }

// A module copied to a folder of the given name (relative to a temp folder).
class CopiedModule {
public:
    // Copies the built module below a temp folder and loads it from there. If the folder, the copy
    // or the load fails, no module is held, so callers test get() before they go on.
    explicit CopiedModule(const std::wstring& subfolders) {
        if (!folder_.Ok()) return;
        std::wstring path = folder_.Path();
        size_t start = 0;
        // Creates one level per round, as CreateDirectoryW makes just the last folder of a path.
        // For "a\b" the first round makes a and sets start to 2; the second finds no further
        // separator, takes the rest and ends the loop.
        while (start < subfolders.size()) {
            const size_t end = subfolders.find(L'\\', start);
            path += subfolders.substr(start, end - start) + L"\\";
            // The prefix lifts the MAX_PATH limit for this call, and likewise for the copy and the
            // delete below.
            CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr);
            start = end == std::wstring::npos ? subfolders.size() : end + 1;
        }
        path_ = path + L"KOR_APO_Omnira.dll";
        if (CopyFileW(BuiltApoModulePath().c_str(), (L"\\\\?\\" + path_).c_str(), FALSE))
            module_.reset(LoadLibraryW(path_.c_str()));
    }
    ~CopiedModule() {
        // Unloaded first, because Windows does not delete the file of a module that is still
        // mapped.
        module_.reset();
        DeleteFileW((L"\\\\?\\" + path_).c_str());
    }
    HMODULE get() const { return module_.get(); }
    const std::wstring& Path() const { return path_; }

private:
    // Declared first so that it is destroyed last, after the module is unloaded and its file
    // deleted.
    ScopedTempFolder folder_;
    std::wstring path_;
    ScopedModule module_;
};

// A single quote delimits strings in ATL's registry scripts, so a path put in without care would
// end its value early. The round trip compares the registered path with the loaded one.
TEST(KOR_APO_OmniraPathTest, AQuoteInTheModulePathIsWrittenAsItStands) {
    CopiedModule copy(L"it's a folder");
    ASSERT_NE(copy.get(), nullptr);
    // Makes sure that the copy was loaded and not the module from the build folder.
    EXPECT_NE(LoadedPath(copy.get()).find(L"it's a folder\\KOR_APO_Omnira.dll"), std::wstring::npos);
    RoundTripInSandbox(copy.get());
}

TEST(KOR_APO_OmniraPathTest, AModulePathLongerThanMaxPathIsWrittenWhole) {
    // Five names of 60 and four separators are 304 characters, over MAX_PATH (260) even before the
    // temp folder is added.
    const std::wstring level(60, L'x');
    CopiedModule copy(level + L"\\" + level + L"\\" + level + L"\\" + level + L"\\" + level);
    if (!copy.get()) GTEST_SKIP() << "this system loads no module from a path this long";
    const std::wstring path = LoadedPath(copy.get());
    ASSERT_GT(path.size(), 300u);
    ScopedRegistrySandbox sandbox;
    ASSERT_TRUE(sandbox.Ok());
    const ModuleExports exports(copy.get());
    // The scripts run before the type library, which LoadTypeLibEx cannot
    // load from a path this long.
    const HRESULT hr = exports.registerServer();
    // Both results are accepted, as the type library may fail to load while the scripts have
    // already written their keys, which are checked next.
    EXPECT_TRUE(hr == S_OK || hr == TYPE_E_CANTLOADLIBRARY) << std::hex << hr;
    for (const wchar_t* clsid : {kLfx, kCapture, kSfx, kMfx, kEfx})
        EXPECT_EQ(RegistryText(ClassKey(clsid) + L"\\InprocServer32"), path);
    // Unregistering must give the same result as registering did, whichever of the two that was.
    EXPECT_EQ(exports.unregisterServer(), hr);
}

TEST_F(KOR_APO_OmniraTest, ObjectsHoldTheModuleAndItLoadsAgainAfterUnloading) {
    {
        // The inner block ends the life of these pointers before the module they lead into is
        // unloaded.
        const ModuleExports exports(module_.get());
        EXPECT_EQ(exports.canUnloadNow(), S_OK);
        CComPtr<IClassFactory> factory;
        ASSERT_EQ(
            exports.getClassObject(CLSID_CKORAPOProcessManager, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
        CComPtr<IKORAPOProcessManager> manager;
        ASSERT_EQ(factory->CreateInstance(nullptr, __uuidof(IKORAPOProcessManager), reinterpret_cast<void**>(&manager)),
                  S_OK);
        // Released first so that the manager alone keeps the module in use at the next check.
        factory.Release();
        EXPECT_EQ(exports.canUnloadNow(), S_FALSE) << "a live object";
        manager.Release();
        EXPECT_EQ(exports.canUnloadNow(), S_OK);
    }
    // Dropped before loading again; with the first load still held, LoadLibraryW would just add a
    // reference to the same module.
    module_.reset();
    module_.reset(LoadLibraryW(BuiltApoModulePath().c_str()));
    ASSERT_TRUE(module_.is_valid());
    // The exports are looked up anew, since the module may now lie at another address, and a fresh
    // load must start with no objects counted.
    EXPECT_EQ(ModuleExports(module_.get()).canUnloadNow(), S_OK);
}

}  // namespace
