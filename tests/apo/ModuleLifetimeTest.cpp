// The module's whole life in a host process, as the audio engine leads it:
// load, class objects, the five APOs created, initialised, locked, run for
// some periods, unlocked and released, DllCanUnloadNow, unload; then no
// thread that began in the module runs, the process lives on and the module
// loads again. The fake endpoints carry no settings key, so the managers do
// not bind and the APOs pass their audio through.
#include "engine/IKORAPOProcessManager.h"
#include "platform/KorAtlBase.h"
#include "platform/ScopedHandle.h"
#include "standins/audioengine/ApoLockDriver.h"
#include "standins/audioengine/HostConnection.h"
#include "standins/audioengine/HostFormats.h"
#include "standins/audioengine/InitBlock.h"
#include "standins/endpoints/FakeMMDeviceCollection.h"
#include "standins/endpoints/ScopedFakeEndpoints.h"
#include "tests/support/LoadedModule.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/ScopedMta.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using CanUnloadNowExport = HRESULT(STDAPICALLTYPE*)();
using GetClassObjectExport = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

constexpr GUID kRenderGuid = {0x4B0A7E11, 0x2C3D, 0x4E5F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7}};
constexpr GUID kCaptureGuid = {0x4B0A7E12, 0x2C3D, 0x4E5F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7}};
constexpr GUID kDefaultMode = {0xC18E2F7E, 0x933D, 0x4965, {0xB7, 0xD1, 0x1E, 0xEF, 0x22, 0x8D, 0x2A, 0xF3}};

struct ApoClass {
    const char* name;
    CLSID clsid;
    bool capture;
};
const ApoClass kClasses[] = {
    {"LFX", {0xCB0EAF7D, 0x3991, 0x4921, {0xAA, 0x30, 0xCD, 0x32, 0x79, 0x8E, 0xDC, 0x3A}}, false},
    {"capture", {0x3C8BA013, 0x2AA8, 0x4687, {0x89, 0x13, 0x4E, 0xA8, 0x3E, 0x26, 0x9A, 0xE8}}, true},
    {"SFX", {0x1B917FE2, 0x47D1, 0x425D, {0xA2, 0x6E, 0xAF, 0xCD, 0xBD, 0xA7, 0xA2, 0xE8}}, false},
    {"MFX", {0x5B98E1AC, 0xA670, 0x4311, {0xB4, 0xF8, 0xDC, 0x25, 0xE3, 0x0C, 0xFB, 0xFF}}, false},
    {"EFX", {0x93520346, 0xFA48, 0x4F56, {0x8C, 0xB0, 0xD9, 0x2C, 0xC1, 0x77, 0x5E, 0x37}}, false},
};

// Creates, initialises, locks, runs, unlocks and releases one APO of the
// module through its class object.
void RunOne(GetClassObjectExport getClassObject, const ApoClass& apoClass, ScopedFakeEndpoints& endpoints) {
    SCOPED_TRACE(apoClass.name);
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(apoClass.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    CComPtr<IUnknown> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
    factory.Release();
    ApoLockDriver driver(object);
    ASSERT_TRUE(driver.Ok());

    CComPtr<FakeMMDevice> device =
        endpoints.AddDevice(apoClass.capture ? eCapture : eRender, apoClass.capture ? kCaptureGuid : kRenderGuid);
    CComPtr<FakeMMDeviceCollection> devices = FakeMMDeviceCollection::Create({device->AsDevice()}, S_OK, 1);
    InitBlock block = apoClass.capture ? InitBlock::SystemEffects(&device->Store(), devices)
                                       : InitBlock::SystemEffects2(&device->Store(), devices, 0, kDefaultMode, false);
    ASSERT_EQ(driver.Initialize(block), S_OK);

    const uint32_t channels = apoClass.capture ? 1 : 2;
    constexpr uint32_t kFrames = 480;
    HostConnection input(MakeFloatFormat(channels, 48000.0f), channels, kFrames);
    HostConnection output(MakeFloatFormat(channels, 48000.0f), channels, kFrames);
    const HRESULT locked = driver.Lock(input, output);
    ASSERT_EQ(locked, S_OK);
    for (int period = 0; period < 20; ++period) {
        input.Fill(0.25f);
        driver.Period(input, output, kFrames, BUFFER_VALID);
        ASSERT_EQ(output.Property()->u32ValidFrameCount, kFrames);
    }
    EXPECT_TRUE(input.GuardIntact());
    EXPECT_TRUE(output.GuardIntact());
    EXPECT_EQ(driver.Unlock(), S_OK);
}

DWORD WINAPI Idle(void* stop) { return WaitForSingleObject(stop, INFINITE); }

TEST(ModuleLifetimeTest, ThreadsAreFoundByWhereTheyBegan) {
    ScopedHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ScopedHandle thread(CreateThread(nullptr, 0, &Idle, stop.get(), 0, nullptr));
    const auto range = ImageRange(GetModuleHandleW(nullptr));
    EXPECT_EQ(ThreadsStartedIn(range), 2u) << "the main thread and this one";
    SetEvent(stop.get());
    WaitForSingleObject(thread.get(), INFINITE);
    EXPECT_EQ(ThreadsStartedIn(range), 1u);
}

TEST(ModuleLifetimeTest, FiveApoRoundTripsThenUnloadAndLoadAgain) {
    ScopedMta mta;
    ScopedFakeEndpoints endpoints;
    ASSERT_TRUE(endpoints.Registered());
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE("load " + std::to_string(load + 1));
        ScopedModule module(LoadLibraryW(BuiltFilePath(L"..\\..\\apo\\KOR_APO_Omnira.dll").c_str()));
        ASSERT_TRUE(module.is_valid());
        const auto canUnloadNow = GetModuleExport<CanUnloadNowExport>(module.get(), "DllCanUnloadNow");
        const auto getClassObject = GetModuleExport<GetClassObjectExport>(module.get(), "DllGetClassObject");
        ASSERT_TRUE(canUnloadNow && getClassObject);
        const auto range = ImageRange(module.get());
        for (const ApoClass& apoClass : kClasses) RunOne(getClassObject, apoClass, endpoints);
        EXPECT_EQ(canUnloadNow(), S_OK);
        module.reset();
        EXPECT_EQ(GetModuleHandleW(L"KOR_APO_Omnira.dll"), nullptr) << "unloaded";
        // Checked on the range the module had: no thread it started is left.
        EXPECT_TRUE(WaitUntil([&] { return ThreadsStartedIn(range) == 0; }));
    }
}

}  // namespace
