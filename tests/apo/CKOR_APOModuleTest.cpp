// The module object's registration sequence, run in this program over its
// own copy of the module's resources, inside a registry sandbox: every key,
// a second run, unregistration, an APO registration failing at each record,
// a registry that refuses the first record, and the thread locale.
#include "apo/CKOR_APOModule.h"

#include "engine/IKORAPOProcessManager.h"
#include "platform/KorAtlBase.h"
#include "platform/RegisterAPO.h"
#include "platform/ScopedHandle.h"
#include "tests/apo/ModuleRegistrationKeys.h"
#include "tests/support/ScopedRegistrySandbox.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace module_keys;

// One module object serves all the tests here. The lock test begins by expecting that nothing
// holds it, so a test must not leave an object, class object or server lock behind.
CKOR_APOModule g_testModule;

// The module code is linked into this program, so the path it registers for its classes is the
// path of the test executable.
std::wstring ProgramPath() {
    std::wstring path;
    EXPECT_EQ(CAtlModule::ModulePath(path), S_OK);
    return path;
}

// Records seen by CountingRegisterApo; the one at failAt (1-based) fails.
int g_calls = 0;
// Zero means no failure: the count is raised before it is compared, so it is at least 1 by then.
int g_failAt = 0;
LCID g_localeSeen = 0;
constexpr HRESULT kRefused = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);

// The locale is noted on each call, so the last call's value remains. With g_failAt at 3, the
// first two records reach the registry through RegisterAPO, and the third is refused without being
// written.
HRESULT CountingRegisterApo(const APO_REG_PROPERTIES* properties) {
    g_localeSeen = GetThreadLocale();
    return ++g_calls == g_failAt ? kRefused : RegisterAPO(properties);
}

class CKOR_APOModuleTest : public ::testing::Test {
protected:
    // The counters are globals and would otherwise carry over from the test before. A fatal
    // failure here also keeps the test body from running outside a sandbox.
    void SetUp() override {
        ASSERT_TRUE(sandbox_.Ok());
        g_calls = 0;
        g_failAt = 0;
    }

    ScopedRegistrySandbox sandbox_;
};

TEST_F(CKOR_APOModuleTest, RegistersTheApoRecordsThenEveryComKey) {
    ASSERT_EQ(g_testModule.RegisterServer(&CountingRegisterApo), S_OK);
    EXPECT_EQ(g_calls, 5);
    ExpectApoKeys(5);
    ExpectComRegistered(ProgramPath());
}

TEST_F(CKOR_APOModuleTest, RegisteringTwiceReplacesEveryClassKey) {
    ASSERT_EQ(g_testModule.RegisterServer(&RegisterAPO), S_OK);
    // Strays under a replaced class key and an APO key.
    const std::wstring strays[] = {ClassKey(kSfx) + L"\\Stray", ClassKey(kLfx) + L"\\Stray",
                                   ApoKeyPath(kEfx) + L"\\Stray"};
    // Each stray's handle closes at the end of its pass, before the second registration has to
    // delete the keys.
    for (const std::wstring& stray : strays) {
        ScopedRegKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, stray.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.Receive(),
                                  nullptr),
                  ERROR_SUCCESS);
    }
    // Writing the same values over the old keys would leave the strays in place. Their absence
    // shows that the old trees are deleted before they are written again.
    ASSERT_EQ(g_testModule.RegisterServer(&RegisterAPO), S_OK);
    for (const std::wstring& stray : strays) EXPECT_FALSE(RegistryKeyExists(stray)) << testing::PrintToString(stray);
    ExpectApoKeys(5);
    ExpectComRegistered(ProgramPath());
}

TEST_F(CKOR_APOModuleTest, UnregisteringRemovesTheComKeysAndKeepsTheApoKeys) {
    ASSERT_EQ(g_testModule.RegisterServer(&RegisterAPO), S_OK);
    ASSERT_EQ(g_testModule.UnregisterServer(), S_OK);
    ExpectNoComKeys();
    ExpectApoKeys(5);
    EXPECT_TRUE(RegistryKeyExists(L"CLSID")) << "kept";
    EXPECT_TRUE(RegistryKeyExists(L"AppID")) << "kept";
    // Unregistering with the keys already gone must still succeed, so missing keys are not treated
    // as errors.
    EXPECT_EQ(g_testModule.UnregisterServer(), S_OK) << "nothing left to remove";
}

TEST_F(CKOR_APOModuleTest, ApoFailureStopsAtOnceAndKeepsTheRecordsBefore) {
    for (int k = 1; k <= 5; ++k) {
        SCOPED_TRACE("record " + std::to_string(k) + " fails");
        // The fixture's sandbox lasts for the whole test, so each pass needs its own; otherwise
        // the records written in one pass would still be there in the next. For k = 3 the routine
        // is called three times and two records remain.
        ScopedRegistrySandbox sandbox;
        ASSERT_TRUE(sandbox.Ok());
        g_calls = 0;
        g_failAt = k;
        EXPECT_EQ(g_testModule.RegisterServer(&CountingRegisterApo), kRefused);
        EXPECT_EQ(g_calls, k) << "no record after the failing one";
        ExpectApoKeys(static_cast<size_t>(k - 1));
        ExpectNoComKeys();
    }
}

TEST_F(CKOR_APOModuleTest, RegistryRefusingTheFirstRecordWritesNoComKey) {
    // A volatile parent refuses the non-volatile keys RegisterAPO creates.
    ScopedRegKey engine;
    ScopedRegKey objects;
    // The outer key is an ordinary one and just the inner key is volatile, so the refusal comes at
    // the point where a record's own key is created below it.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"AudioEngine", 0, nullptr, 0, KEY_WRITE, nullptr, engine.Receive(),
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExW(engine.get(), L"AudioProcessingObjects", 0, nullptr, REG_OPTION_VOLATILE, KEY_WRITE,
                              nullptr, objects.Receive(), nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(g_testModule.RegisterServer(&RegisterAPO), HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE));
    ExpectApoKeys(0);
    ExpectNoComKeys();
}

TEST_F(CKOR_APOModuleTest, NullRoutineIsRefused) {
    EXPECT_EQ(g_testModule.RegisterServer(nullptr), E_POINTER);
    ExpectApoKeys(0);
    ExpectNoComKeys();
}

TEST_F(CKOR_APOModuleTest, ThreadLocaleIsRestored) {
    const LCID saved = GetThreadLocale();
    const LCID german = MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT);
    // The assertions matter: if the locale did not take, the later comparisons would say nothing
    // about restoring it.
    ASSERT_TRUE(SetThreadLocale(german));
    ASSERT_EQ(GetThreadLocale(), german);
    EXPECT_EQ(g_testModule.RegisterServer(&CountingRegisterApo), S_OK);
    EXPECT_EQ(g_localeSeen, german) << "the APO records are written before the locale changes";
    EXPECT_EQ(GetThreadLocale(), german);
    EXPECT_EQ(g_testModule.UnregisterServer(), S_OK);
    EXPECT_EQ(GetThreadLocale(), german);
    g_failAt = 1;
    // The first registration left the count at 5. Without this reset the next call would be number
    // 6 and would not match g_failAt, so nothing would fail.
    g_calls = 0;
    EXPECT_EQ(g_testModule.RegisterServer(&CountingRegisterApo), kRefused);
    EXPECT_EQ(GetThreadLocale(), german);
    SetThreadLocale(saved);
}

// Each call asks for the class object anew and hands its reference to the caller, which holds the
// module for as long as it is kept.
CComPtr<IClassFactory> ManagerFactory() {
    CComPtr<IClassFactory> factory;
    EXPECT_EQ(g_testModule.DllGetClassObject(CLSID_CKORAPOProcessManager, IID_IClassFactory,
                                             reinterpret_cast<void**>(&factory)),
              S_OK);
    return factory;
}

TEST(CKOR_APOModuleLockTest, ObjectsClassObjectsAndServerLocksHoldTheModule) {
    ASSERT_EQ(g_testModule.DllCanUnloadNow(), S_OK);
    CComPtr<IClassFactory> factory = ManagerFactory();
    ASSERT_TRUE(factory);
    EXPECT_EQ(g_testModule.DllCanUnloadNow(), S_FALSE) << "a live class object";
    CComPtr<IKORAPOProcessManager> manager;
    ASSERT_EQ(factory->CreateInstance(nullptr, __uuidof(IKORAPOProcessManager), reinterpret_cast<void**>(&manager)),
              S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    // Dropping the class object leaves two holders. They are then released one at a time, so each
    // is shown to hold the module without the help of the others.
    factory.Release();
    EXPECT_EQ(g_testModule.DllCanUnloadNow(), S_FALSE) << "a live object and a server lock";
    manager.Release();
    EXPECT_EQ(g_testModule.DllCanUnloadNow(), S_FALSE) << "a server lock";
    // The server lock belongs to the module and not to one class object, so a fresh one can undo
    // it. That temporary dies at the end of this statement and does not hold the module at the
    // next check.
    ASSERT_EQ(ManagerFactory()->LockServer(FALSE), S_OK);
    EXPECT_EQ(g_testModule.DllCanUnloadNow(), S_OK);
}

TEST(CKOR_APOModuleLockTest, UnknownClassIsNotAvailable) {
    // The non-null start value shows that the failing call itself writes null. The interface id in
    // the next line serves as a class id that the module does not know.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(g_testModule.DllGetClassObject(IID_IUnknown, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
}

}  // namespace
