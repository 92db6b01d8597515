#include "apo/CKOR_LFX_APO_Omnira.h"

#include "standins/audioengine/ApoLockDriver.h"
#include "standins/audioengine/HostFormats.h"
#include "standins/endpoints/FakeMMDeviceCollection.h"
#include "standins/endpoints/FakePropertyStore.h"
#include "tests/support/ApoTestModule.h"
#include "standins/endpoints/EndpointRegistryFixture.h"
#include "tests/support/ManagerTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace managertest;

ApoTestModule<CKOR_LFX_APO_Omnira> g_module;

// The pre-mix render APO over its own manager, in the manager tests' world:
// a fake device service listing this test's endpoint, whose values name this
// test's settings key and configuration, the stand-in library beside the
// program, and the "Loud" mode stored, which doubles stereo.
class LfxApoTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();  // with the fake device service in place
        ASSERT_TRUE(endpoint_.Ok());
        device_ = fakes_.AddDevice(eRender, endpoint_.Guid());
        const std::wstring path = folder_.WriteFile(L"lfx_apo.xml", ConfigXml(kOffAndLoud));
        ASSERT_TRUE(EndpointRegistryFixture::SetText(endpoint_.Properties(),
                                                     L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},0", key_.Path()));
        ASSERT_TRUE(EndpointRegistryFixture::SetText(endpoint_.Properties(),
                                                     L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},2", path));
        ASSERT_TRUE(key_.WriteMode("Loud"));
        devices_ = FakeMMDeviceCollection::Create({CComPtr<IMMDevice>(device_)}, S_OK, 99);
    }

    // Periods of steady input through APOProcess; the last output sample.
    float Run(ApoLockDriver& driver, HostConnection& in, HostConnection& out, int periods) {
        for (int i = 0; i < periods; ++i) {
            in.Fill(kLevel);
            driver.Period(in, out, kPeriod, BUFFER_VALID);
        }
        return out.At(out.Property()->u32ValidFrameCount - 1, 1);
    }

    EndpointRegistryFixture endpoint_;
    CComPtr<FakeMMDevice> device_;
    CComPtr<FakeMMDeviceCollection> devices_;
    CComPtr<FakePropertyStore> store_ = FakePropertyStore::Create();
};

// A store without the endpoint GUID leaves the manager unbound: the lock
// succeeds and the audio passes through. Once the store holds it, the next
// lock binds, and the periods run through the stored mode's chain.
TEST_F(LfxApoTest, UnboundPassesThroughThenTheNextLockBindsAndProcesses) {
    CComObject<CKOR_LFX_APO_Omnira>* raw = new CComObject<CKOR_LFX_APO_Omnira>();
    CComPtr<IUnknown> apo(raw->GetUnknown());
    ApoLockDriver driver(apo);
    InitBlock block = InitBlock::SystemEffects(store_, devices_);
    ASSERT_EQ(driver.Initialize(block), S_OK);
    HostConnection in(MakeFloatFormat(2, 48000.0f), 2, kPeriod);
    HostConnection out(MakeFloatFormat(2, 48000.0f), 2, kPeriod);

    ASSERT_EQ(driver.Lock(in, out), S_OK);
    EXPECT_FALSE(raw->Ready());
    EXPECT_EQ(Run(driver, in, out, 2), kLevel);
    ASSERT_EQ(driver.Unlock(), S_OK);

    store_->SetText(PKEY_AudioEndpoint_GUID, endpoint_.GuidText());
    ASSERT_EQ(driver.Lock(in, out), S_OK);
    EXPECT_TRUE(raw->Ready());
    EXPECT_FLOAT_EQ(Run(driver, in, out, 4), 2 * kLevel);
    EXPECT_EQ(out.Property()->u32BufferFlags, BUFFER_VALID);
    EXPECT_TRUE(out.GuardIntact());
    HNSTIME latency = -1;
    EXPECT_EQ(driver.Apo()->GetLatency(&latency), S_OK);
    EXPECT_GT(latency, 0);  // the 64-frame block process pads every chain
    ASSERT_EQ(driver.Unlock(), S_OK);
}

}  // namespace
