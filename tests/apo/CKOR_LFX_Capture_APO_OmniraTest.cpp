/*
 * Runs the capture APO against a stub manager and fake endpoints, and checks what it returns and
 * what reaches the manager. A test builds an APO, usually initializes it with a property store and
 * device collection, then drives Lock, Period and Unlock through ApoLockDriver and reads the calls
 * recorded in the stub. The named capture mutex is the state shared across APOs: it appears with a
 * successful Lock and must be gone after the last Unlock. Format checks need no Initialize, so
 * that test skips it.
 */
#include "apo/CKOR_LFX_Capture_APO_Omnira.h"

#include "standins/audioengine/ApoLockDriver.h"
#include "standins/audioengine/HostFormats.h"
#include "standins/endpoints/FakeMMDevice.h"
#include "standins/endpoints/FakeMMDeviceCollection.h"
#include "standins/endpoints/FakePropertyStore.h"
#include "standins/endpoints/ScopedFakeEndpoints.h"
#include "tests/support/ApoTestModule.h"
#include "tests/support/CaptureMutexProbe.h"
#include "tests/support/ScopedMta.h"
#include "tests/support/StubApoManager.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// CComObject counts itself in the ATL module, so the module has to exist before an APO is created.
ApoTestModule<CKOR_LFX_Capture_APO_Omnira> g_module;

// The capture APO over a stub manager. Its own manager is built too, and
// asks the fake device service for endpoints.
class TestCaptureApo : public CKOR_LFX_Capture_APO_Omnira {
public:
    // The base is constructed before stub, so its constructor may bind the reference but must not
    // use the object behind it yet.
    TestCaptureApo() : CKOR_LFX_Capture_APO_Omnira(stub) {}
    StubApoManager stub;
};

constexpr GUID kEndpointGuid = {0x7A5E0017, 0x0004, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x17}};
constexpr uint32_t kFrames = 160;  // 10 ms at 16000 Hz

// One capture APO, its engine connections at 16000 Hz mono, and the fake
// device service. The mutex name is machine-wide: this program holds the
// CTest resource lock for it.
class CaptureApoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mta_.Ok());
        ASSERT_TRUE(endpoints_.Registered());
        // A mutex left over from elsewhere would make the later existence checks meaningless. A
        // fatal failure here also keeps the test body from running.
        ASSERT_FALSE(CaptureMutexExists());
        store_ = FakePropertyStore::Create();
        // Same GUID as kEndpointGuid, in text form, so the store and the device name one endpoint.
        store_->AddText(kFakeEndpointGuidKey, L"{7A5E0017-0004-4000-8000-000000000017}");
        devices_ = FakeMMDeviceCollection::Create({FakeMMDevice::Create(eCapture, kEndpointGuid).p}, S_OK, 99);
        in_ = std::make_unique<HostConnection>(MakeFloatFormat(1, 16000.0f), 1, kFrames);
        out_ = std::make_unique<HostConnection>(MakeFloatFormat(1, 16000.0f), 1, kFrames);
    }

    // raw owns nothing and is valid only while a reference is held. Members are destroyed in
    // reverse order, so driver goes before unknown drops its reference.
    struct Apo {
        CComObject<TestCaptureApo>* raw;
        CComPtr<IUnknown> unknown;
        std::unique_ptr<ApoLockDriver> driver;
    };
    Apo Make() {
        Apo apo;
        // A CComObject made with new starts at a reference count of zero and GetUnknown adds none.
        // Storing the result in the CComPtr takes the first reference, and the last release
        // deletes the object.
        apo.raw = new CComObject<TestCaptureApo>();
        apo.raw->stub.outputChannels = 1;
        apo.unknown = apo.raw->GetUnknown();
        apo.driver = std::make_unique<ApoLockDriver>(apo.unknown);
        return apo;
    }
    Apo MakeInitialized() {
        Apo apo = Make();
        InitBlock block = InitBlock::SystemEffects(store_, devices_);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function
        // returns an Apo.
        EXPECT_EQ(apo.driver->Initialize(block), S_OK);
        return apo;
    }

    // Declared first so that it is destroyed last: the COM pointers below are released while the
    // apartment still exists.
    ScopedMta mta_;
    ScopedFakeEndpoints endpoints_;
    CComPtr<FakePropertyStore> store_;
    CComPtr<FakeMMDeviceCollection> devices_;
    std::unique_ptr<HostConnection> in_;
    std::unique_ptr<HostConnection> out_;
};

TEST_F(CaptureApoTest, InitializeHandsTheEndpointToTheManager) {
    Apo apo = MakeInitialized();
    EXPECT_EQ(apo.raw->stub.setEndpointCalls, 1);
    EXPECT_EQ(apo.raw->stub.endpointLocation, 0u);
    EXPECT_EQ(apo.raw->stub.store.p, static_cast<IPropertyStore*>(store_));
    CComPtr<IMMDevice> first;
    ASSERT_EQ(devices_->Item(0, &first), S_OK);
    // Compares pointers, so the manager must get the collection's own device object at index 0,
    // not an equal one.
    EXPECT_EQ(apo.raw->stub.device.p, first.p);
}

// A refused Initialize still uses up the only attempt: the valid block that follows gets
// APOERR_ALREADY_INITIALIZED and the manager never sees an endpoint. The missing store is
// therefore tried on a fresh APO.
TEST_F(CaptureApoTest, SecondStructureRefusedThenAlreadyInitialized) {
    Apo apo = Make();
    InitBlock block2 = InitBlock::SystemEffects2(store_, devices_, 0, GUID{}, false);
    EXPECT_EQ(apo.driver->Initialize(block2), E_INVALIDARG);
    InitBlock block = InitBlock::SystemEffects(store_, devices_);
    EXPECT_EQ(apo.driver->Initialize(block), APOERR_ALREADY_INITIALIZED);
    EXPECT_EQ(apo.raw->stub.setEndpointCalls, 0);

    Apo noStore = Make();
    InitBlock empty = InitBlock::SystemEffects(nullptr, devices_);
    EXPECT_EQ(noStore.driver->Initialize(empty), E_INVALIDARG);
}

TEST_F(CaptureApoTest, FormatTable) {
    Apo apo = Make();
    struct Case {
        const char* name;
        CComPtr<IAudioMediaType> requested;
        CComPtr<IAudioMediaType> opposite;
        HRESULT expected;
    };
    // A null opposite means there is no other side to match. A channel mismatch such as 2 against
    // 6 is refused, while a rate mismatch such as 16000 against 48000 gives S_FALSE with a
    // suggested format.
    const Case cases[] = {
        {"MonoAt16000", MakeFloatFormat(1, 16000.0f), MakeFloatFormat(1, 16000.0f), S_OK},
        {"Stereo", MakeFloatFormat(2, 48000.0f), nullptr, S_OK},
        {"StereoAgainstSix", MakeFloatFormat(2, 48000.0f), MakeFloatFormat(6, 48000.0f), APOERR_FORMAT_NOT_SUPPORTED},
        {"SixChannels", MakeFloatFormat(6, 48000.0f), nullptr, APOERR_FORMAT_NOT_SUPPORTED},
        {"NoChannels", MakeFloatFormat(0, 16000.0f), nullptr, APOERR_FORMAT_NOT_SUPPORTED},
        {"RateDiffers", MakeFloatFormat(1, 16000.0f), MakeFloatFormat(1, 48000.0f), S_FALSE},
        {"ZeroRate", MakeFloatFormat(1, 0.0f), nullptr, APOERR_FORMAT_NOT_SUPPORTED},
        {"AboveTheTop", MakeFloatFormat(1, 384000.0f), nullptr, APOERR_FORMAT_NOT_SUPPORTED},
        {"Pcm16", MakePcm16Format(1, 16000), nullptr, APOERR_FORMAT_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.requested, nullptr);
        CComPtr<IAudioMediaType> supported;
        // CComPtr overloads & to yield the raw interface pointer's address; std::addressof gives
        // the address of the smart pointer itself.
        EXPECT_EQ(apo.driver->CheckInput(c.opposite, c.requested, std::addressof(supported)), c.expected);
        // S_FALSE is a success code, so RateDiffers must also return a format; only the refused
        // cases leave it null.
        EXPECT_EQ(supported == nullptr, FAILED(c.expected));
    }
}

TEST_F(CaptureApoTest, MutexHeldWhileLocked) {
    Apo apo = MakeInitialized();
    ASSERT_EQ(apo.driver->Lock(*in_, *out_), S_OK);
    EXPECT_TRUE(CaptureMutexExists());
    EXPECT_EQ(apo.raw->stub.initializeLocation, 0xFFFFFFFFu);
    EXPECT_EQ(apo.raw->stub.inputChannels, 1u);
    EXPECT_EQ(apo.raw->stub.sampleRate, 16000u);
    ASSERT_EQ(apo.driver->Unlock(), S_OK);
    EXPECT_FALSE(CaptureMutexExists());
    // Locking again after an unlock must recreate the mutex and initialize the manager a second
    // time, hence the count of 2 below.
    ASSERT_EQ(apo.driver->Lock(*in_, *out_), S_OK);
    EXPECT_TRUE(CaptureMutexExists());
    EXPECT_EQ(apo.raw->stub.initializeCalls, 2);
    ASSERT_EQ(apo.driver->Unlock(), S_OK);
    EXPECT_EQ(apo.driver->Unlock(), APOERR_ALREADY_UNLOCKED);
    EXPECT_EQ(apo.raw->CaptureMutex(), nullptr);
}

// A named mutex lives until its last handle is closed, so the first Unlock must not make the name
// disappear while the second APO is locked.
TEST_F(CaptureApoTest, TwoCaptureApoKeepTheMutexUntilBothUnlock) {
    Apo first = MakeInitialized();
    Apo second = MakeInitialized();
    HostConnection in2(MakeFloatFormat(1, 16000.0f), 1, kFrames);
    HostConnection out2(MakeFloatFormat(1, 16000.0f), 1, kFrames);
    ASSERT_EQ(first.driver->Lock(*in_, *out_), S_OK);
    ASSERT_EQ(second.driver->Lock(in2, out2), S_OK);
    ASSERT_EQ(first.driver->Unlock(), S_OK);
    EXPECT_TRUE(CaptureMutexExists());
    ASSERT_EQ(second.driver->Unlock(), S_OK);
    EXPECT_FALSE(CaptureMutexExists());
}

// A manager that returns false and one that throws must look alike to the host: the same error
// code, no mutex left behind, and an APO that still counts as unlocked.
TEST_F(CaptureApoTest, ManagerThatCannotInitialiseFailsTheLock) {
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws);
        Apo apo = MakeInitialized();
        apo.raw->stub.initializeResult = false;
        apo.raw->stub.initializeThrows = throws;
        EXPECT_EQ(apo.driver->Lock(*in_, *out_), APOERR_INVALID_CONNECTION_FORMAT);
        EXPECT_FALSE(CaptureMutexExists());
        EXPECT_EQ(apo.driver->Unlock(), APOERR_ALREADY_UNLOCKED);
    }
}

TEST_F(CaptureApoTest, PeriodsAndLatency) {
    Apo apo = MakeInitialized();
    apo.raw->stub.latency = 3000000;
    ASSERT_EQ(apo.driver->Lock(*in_, *out_), S_OK);
    HNSTIME latency = 0;
    EXPECT_EQ(apo.raw->GetLatency(&latency), S_OK);
    // The APO reports a tenth of the manager's figure: 3000000 / 10 = 300000, which is 30 ms in
    // HNSTIME's 100 ns units.
    EXPECT_EQ(latency, 300000);
    EXPECT_EQ(apo.raw->GetLatency(nullptr), E_POINTER);

    // The fill marks the output so that an unwanted write shows. The silent period uses 100 frames
    // rather than the full 160, which proves the frame count is carried over from the input.
    out_->Fill(0.75f);
    apo.driver->Period(*in_, *out_, 100, BUFFER_SILENT);
    EXPECT_EQ(apo.raw->stub.processCalls.load(), 0);
    EXPECT_EQ(out_->Property()->u32BufferFlags, BUFFER_SILENT);
    EXPECT_EQ(out_->Property()->u32ValidFrameCount, 100u);
    EXPECT_EQ(out_->At(0, 0), 0.75f);  // no buffer touched

    apo.driver->Period(*in_, *out_, kFrames, BUFFER_VALID);
    EXPECT_EQ(apo.raw->stub.processCalls.load(), 1);
    EXPECT_EQ(out_->Property()->u32BufferFlags, BUFFER_VALID);
    // Index 159 is the last frame. A value other than the 0.75 fill shows that the valid period
    // was written right to its end.
    EXPECT_EQ(out_->At(kFrames - 1, 0), 0.5f);
    EXPECT_TRUE(out_->GuardIntact());
    ASSERT_EQ(apo.driver->Unlock(), S_OK);
}

}  // namespace
