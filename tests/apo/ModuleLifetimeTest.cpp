// The module's whole life in a host process, as the audio engine leads it:
// load, class objects, the five APOs created, initialised, locked, run for
// some periods, unlocked and released, DllCanUnloadNow, unload; then no
// thread that began in the module runs, the process lives on and the module
// loads again. The fake endpoints carry no settings key, so the managers do
// not bind and the APOs pass their audio through.
#include "apo/KorApoIds.h"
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

struct ApoClass {
    const char* name;
    CLSID clsid;
    bool capture;
};
const ApoClass kClasses[] = {
    {"LFX", CLSID_KOR_LFX_APO_Omnira, false}, {"capture", CLSID_KOR_LFX_Capture_APO_Omnira, true},
    {"SFX", CLSID_ZAV_SFX_APO, false},        {"MFX", CLSID_ZAV_MFX_APO, false},
    {"EFX", CLSID_ZAV_EFX_APO, false},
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
                                       : InitBlock::SystemEffects2(&device->Store(), devices, 0,
                                                                   AUDIO_SIGNALPROCESSINGMODE_DEFAULT, false);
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
        ScopedModule module(LoadLibraryW(BuiltApoModulePath().c_str()));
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
