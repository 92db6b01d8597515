/*
 * Drives the render and capture APOs the way an audio engine does: initialise with a block, lock
 * with connections, run periods, unlock. Most tests use TestRenderApo, whose manager is a stub, so
 * they can set what the manager answers and count how often it is asked. Others use the real
 * classes over their own managers, with fake endpoints in place. The order of calls matters
 * throughout: an object takes one Initialize in its life, the manager is bound and initialised at
 * lock time, and a lock can succeed with the manager not ready, in which case audio is copied
 * through. The later tests check COM identity, aggregation and the layout of the method tables.
 */
#include "apo/CKOR_LFX_APO_Omnira_Base.h"

#include "apo/ApoRegistrationRecords.h"
#include "apo/CKOR_LFX_APO_Omnira.h"
#include "apo/CKOR_LFX_Capture_APO_Omnira.h"
#include "apo/CZAV_EFX_APO.h"
#include "apo/CZAV_MFX_APO.h"
#include "apo/CZAV_SFX_APO.h"
#include "settings/SystemHelpers.h"
#include "standins/audioengine/ApoLockDriver.h"
#include "standins/audioengine/HostFormats.h"
#include "standins/audioengine/HostMediaType.h"
#include "standins/endpoints/FakeMMDevice.h"
#include "standins/endpoints/FakeMMDeviceCollection.h"
#include "standins/endpoints/FakePropertyStore.h"
#include "standins/endpoints/ScopedFakeEndpoints.h"
#include "tests/support/ApoEndpointWorld.h"
#include "tests/support/ApoTestModule.h"
#include "tests/support/ScopedMta.h"
#include "tests/support/StubApoManager.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

// The class interface of the stub-managed render APO below.
struct ITestRenderApo : public IUnknown {};
// Ties the id to the type so that __uuidof works on it, which the COM map and the smart pointers
// below rely on. It has to stand at global scope, outside the unnamed namespace.
__CRT_UUID_DECL(ITestRenderApo, 0x7A5E0017, 0x0001, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x17)

namespace {

// Supplies the class factories for the aggregation test and keeps the module's count of live
// objects.
ApoTestModule<CKOR_LFX_APO_Omnira, CKOR_LFX_Capture_APO_Omnira, CZAV_SFX_APO, CZAV_MFX_APO, CZAV_EFX_APO> g_module;

// A render APO over a stub manager, at the mode-effect location.
class TestRenderApo : public CKOR_LFX_APO_Omnira_Base, public ITestRenderApo {
public:
    // The first entry in the map is the one that answers for IUnknown, so the class interface is
    // the object's identity. The chain entry passes the remaining ids on to the base class's own
    // map.
    BEGIN_COM_MAP(TestRenderApo)
    COM_INTERFACE_ENTRY(ITestRenderApo)
    COM_INTERFACE_ENTRY_CHAIN(CKOR_LFX_APO_Omnira_Base)
    END_COM_MAP()

    TestRenderApo() : CKOR_LFX_APO_Omnira_Base(&g_regZAV_MFX_APO, stub) {}
    // The base class hands this location to the manager; the tests find it again in the stub's
    // endpointLocation and initializeLocation.
    APO_FX_Type GetAPOLocation() override { return iMFX; }

    // Bases are constructed before members, so the base constructor receives this object before it
    // exists. It may keep the reference but must not use it yet.
    StubApoManager stub;
};

// The same GUID as the text that the fixture and the discovery tests put in the store.
constexpr GUID kEndpointGuid = {0x7A5E0017, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x17}};
// Used both as a processing mode and as the GUID of the second device.
constexpr GUID kMode = {0x7A5E0017, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x17}};
// One period: 10 ms at 48000 Hz.
constexpr uint32_t kFrames = 480;

// One stub-managed render APO with an engine around it: a store that holds
// the endpoint GUID, two devices, and 48000 Hz stereo connections.
class RenderApoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mta_.Ok());
        raw_ = new CComObject<TestRenderApo>();
        // A new CComObject has no references yet. This assignment takes the first one, and from
        // here on apo_ keeps the object alive.
        apo_ = raw_->GetUnknown();
        driver_ = std::make_unique<ApoLockDriver>(apo_);
        ASSERT_TRUE(driver_->Ok());
        store_ = FakePropertyStore::Create();
        store_->AddText(kFakeEndpointGuidKey, L"{7A5E0017-0002-4000-8000-000000000017}");
        devices_ = FakeMMDeviceCollection::Create(
            {FakeMMDevice::Create(eRender, kEndpointGuid).p, FakeMMDevice::Create(eRender, kMode).p}, S_OK, 99);
    }

    StubApoManager& Stub() { return raw_->stub; }
    TestRenderApo& Apo() { return *raw_; }

    // Good for one use per test, because it calls Initialize; later locks in a test call the
    // driver directly. Its assertions leave just this helper, so a test goes on after a failure
    // here.
    void InitializeAndLock(uint32_t channels = 2, float rate = 48000.0f) {
        InitBlock block = InitBlock::SystemEffects(store_, devices_);
        ASSERT_EQ(driver_->Initialize(block), S_OK);
        Connect(channels, rate);
        ASSERT_EQ(driver_->Lock(*in_, *out_), S_OK);
    }
    void Connect(uint32_t channels = 2, float rate = 48000.0f) {
        in_ = std::make_unique<HostConnection>(MakeFloatFormat(channels, rate), channels, kFrames);
        out_ = std::make_unique<HostConnection>(MakeFloatFormat(channels, rate), channels, kFrames);
    }

    ScopedMta mta_;
    // Not counted: it is valid while apo_ or the driver holds the object, and it exists to reach
    // members that no interface offers.
    CComObject<TestRenderApo>* raw_ = nullptr;
    CComPtr<IUnknown> apo_;
    std::unique_ptr<ApoLockDriver> driver_;
    CComPtr<FakePropertyStore> store_;
    CComPtr<FakeMMDeviceCollection> devices_;
    std::unique_ptr<HostConnection> in_;
    std::unique_ptr<HostConnection> out_;
};

// ---- Initialize ----------------------------------------------------------------

TEST_F(RenderApoTest, InitializeWithTheFirstStructureTakesItemZero) {
    InitBlock block = InitBlock::SystemEffects(store_, devices_);
    EXPECT_EQ(driver_->Initialize(block), S_OK);
    CComPtr<IMMDevice> first;
    ASSERT_EQ(devices_->Item(0, &first), S_OK);
    // Device identity is compared by address, so the APO must have kept the very device that the
    // collection hands out.
    EXPECT_EQ(Apo().Device(), first.p);
    EXPECT_TRUE(IsEqualGUID(Apo().ProcessingMode(), GUID{}));
    EXPECT_FALSE(Apo().DiscoveryOnly());
    // The store does hold a GUID text, but this structure does not ask for discovery, so the text
    // is not taken over.
    EXPECT_TRUE(Apo().EndpointGuidText().empty());
}

TEST_F(RenderApoTest, InitializeWithTheSecondStructureTakesTheSoftwareIoDevice) {
    // Index 1 is used because item 0 is what the first structure picks; taking item 0 here as well
    // would go unnoticed if the index were 0.
    InitBlock block = InitBlock::SystemEffects2(store_, devices_, 1, kMode, true);
    EXPECT_EQ(driver_->Initialize(block), S_OK);
    CComPtr<IMMDevice> second;
    ASSERT_EQ(devices_->Item(1, &second), S_OK);
    EXPECT_EQ(Apo().Device(), second.p);
    EXPECT_TRUE(IsEqualGUID(Apo().ProcessingMode(), kMode));
    EXPECT_TRUE(Apo().DiscoveryOnly());
    EXPECT_EQ(Apo().EndpointGuidText(), L"{7A5E0017-0002-4000-8000-000000000017}");
}

// In discovery mode the endpoint GUID counts only as a non-null text.
TEST(RenderApoDiscoveryTest, EndpointGuidOnlyAsText) {
    ScopedMta mta;
    struct Case {
        const char* name;
        bool asNumber;
        bool failRead;
    };
    for (const Case& c : {Case{"Number", true, false}, Case{"FailingRead", false, true}}) {
        SCOPED_TRACE(c.name);
        CComPtr<FakePropertyStore> store = FakePropertyStore::Create();
        if (c.asNumber) store->AddUInt(kFakeEndpointGuidKey, 7);
        // The text is valid and present in this case, so an empty result can come from the failing
        // read alone.
        if (c.failRead) {
            store->AddText(kFakeEndpointGuidKey, L"{7A5E0017-0002-4000-8000-000000000017}");
            store->FailValueAt(0);
        }
        CComPtr<FakeMMDeviceCollection> devices =
            FakeMMDeviceCollection::Create({FakeMMDevice::Create(eRender, kEndpointGuid).p}, S_OK, 99);
        CComPtr<IUnknown> apo((new CComObject<TestRenderApo>())->GetUnknown());
        ApoLockDriver driver(apo);
        InitBlock block = InitBlock::SystemEffects2(store, devices, 0, kMode, true);
        // An unusable GUID is no reason to refuse the block; it just leaves the text empty.
        EXPECT_EQ(driver.Initialize(block), S_OK);
        CComQIPtr<ITestRenderApo> typed(apo);
        // The query gives the test interface, and the downcast from it is valid because the object
        // was created as a TestRenderApo just above.
        EXPECT_TRUE(static_cast<TestRenderApo*>(typed.p)->EndpointGuidText().empty());
    }
}

TEST_F(RenderApoTest, ShortStructureRefusedThenAlreadyInitialized) {
    // The first structure takes 36 bytes with 4-byte pointers: 20 for the size and class id, then
    // four pointers. 35 is therefore the largest size that is too short.
    InitBlock shortBlock = InitBlock::Raw(35, store_, devices_);
    EXPECT_EQ(driver_->Initialize(shortBlock), E_INVALIDARG);
    InitBlock block = InitBlock::SystemEffects(store_, devices_);
    // The refused block has still used up the object's one Initialize, so even a complete block is
    // turned away now. A caller has to start again with a new object.
    EXPECT_EQ(driver_->Initialize(block), APOERR_ALREADY_INITIALIZED);
}

TEST_F(RenderApoTest, StructureWithoutStoreOrDevicesRefused) {
    InitBlock noStore = InitBlock::SystemEffects(nullptr, devices_);
    EXPECT_EQ(driver_->Initialize(noStore), E_INVALIDARG);
    // A second object is needed because the refusal above already counts as the first one's
    // initialisation.
    CComPtr<IUnknown> other((new CComObject<TestRenderApo>())->GetUnknown());
    ApoLockDriver second(other);
    InitBlock noDevices = InitBlock::SystemEffects(store_, nullptr);
    EXPECT_EQ(second.Initialize(noDevices), E_INVALIDARG);
}

// ---- Format checks ---------------------------------------------------------------

struct FormatCase {
    const char* name;
    CComPtr<IAudioMediaType> requested;
    // Null when the other side has no format yet; the requested format is then judged alone.
    CComPtr<IAudioMediaType> opposite;
    HRESULT expected;
    DWORD proposedChannels;  // with S_FALSE
    float proposedRate;
};

// A proposal keeps the requested channels and takes the opposite side's rate: 6 channels at 48000
// Hz against 2 channels at 44100 Hz gives 6 channels at 44100 Hz. Two, six and eight channels pass
// here, while one and four are refused on either side. NaN compares false with any bound, so a
// range check has to be written to reject it, and 0.5 is above zero yet holds no whole frame. A
// proposal is not made when the rate it would carry is itself out of range.
std::vector<FormatCase> RenderFormatCases() {
    return {
        {"RateDiffersGivesProposal", MakeFloatFormat(6, 48000.0f), MakeFloatFormat(2, 44100.0f), S_FALSE, 6, 44100.0f},
        {"SameFormat", MakeFloatFormat(2, 48000.0f), MakeFloatFormat(2, 48000.0f), S_OK, 0, 0},
        {"ChannelsMayDiffer", MakeFloatFormat(8, 48000.0f), MakeFloatFormat(2, 48000.0f), S_OK, 0, 0},
        {"NoOpposite", MakeFloatFormat(2, 48000.0f), nullptr, S_OK, 0, 0},
        {"NoOppositeAtTheTop", MakeFloatFormat(6, 192000.0f), nullptr, S_OK, 0, 0},
        {"PlainFloat", MakeFloatFormat(2, 48000.0f, false), nullptr, S_OK, 0, 0},
        {"FourChannels", MakeFloatFormat(4, 48000.0f), nullptr, APOERR_FORMAT_NOT_SUPPORTED, 0, 0},
        {"MonoRefused", MakeFloatFormat(1, 48000.0f), nullptr, APOERR_FORMAT_NOT_SUPPORTED, 0, 0},
        {"OppositeFourChannels", MakeFloatFormat(2, 48000.0f), MakeFloatFormat(4, 48000.0f),
         APOERR_FORMAT_NOT_SUPPORTED, 0, 0},
        {"AboveTheTopEvenWhenMatched", MakeFloatFormat(2, 384000.0f), MakeFloatFormat(2, 384000.0f),
         APOERR_FORMAT_NOT_SUPPORTED, 0, 0},
        {"ZeroRate", MakeFloatFormat(2, 0.0f), nullptr, APOERR_FORMAT_NOT_SUPPORTED, 0, 0},
        {"BelowOneFrame", MakeFloatFormat(2, 0.5f), nullptr, APOERR_FORMAT_NOT_SUPPORTED, 0, 0},
        {"NaNRate", MakeFloatFormat(2, std::nanf("")), nullptr, APOERR_FORMAT_NOT_SUPPORTED, 0, 0},
        {"NoProposalAboveTheTop", MakeFloatFormat(2, 48000.0f), MakeFloatFormat(2, 384000.0f),
         APOERR_FORMAT_NOT_SUPPORTED, 0, 0},
        {"NoProposalAtZero", MakeFloatFormat(2, 48000.0f), MakeFloatFormat(2, 0.0f), APOERR_FORMAT_NOT_SUPPORTED, 0, 0},
        {"ValidBits24", MakeFloatFormat(2, 48000.0f, true, 24), nullptr, APOERR_FORMAT_NOT_SUPPORTED, 0, 0},
        {"Pcm16", MakePcm16Format(2, 48000), nullptr, APOERR_FORMAT_NOT_SUPPORTED, 0, 0},
        {"Compressed", MakeCompressedFormat(2, 48000), nullptr, APOERR_FORMAT_NOT_SUPPORTED, 0, 0},
        {"CompressedOpposite", MakeFloatFormat(2, 48000.0f), MakeCompressedFormat(2, 48000),
         APOERR_FORMAT_NOT_SUPPORTED, 0, 0},
    };
}

TEST_F(RenderApoTest, FormatTableBothDirections) {
    for (const FormatCase& c : RenderFormatCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.requested, nullptr);
        // One expected result serves both directions, so the input and output checks must apply
        // the same rules.
        for (bool input : {true, false}) {
            SCOPED_TRACE(input ? "input" : "output");
            // The odd start value shows whether the call wrote its result: a refusal must store
            // null and not leave the pointer alone.
            IAudioMediaType* supported = reinterpret_cast<IAudioMediaType*>(1);
            const HRESULT hr = input ? Apo().IsInputFormatSupported(c.opposite, c.requested, &supported)
                                     : Apo().IsOutputFormatSupported(c.opposite, c.requested, &supported);
            CComPtr<IAudioMediaType> held;
            // Attach takes over the reference that the call returned without adding another, so it
            // is released once at the end of the pass.
            held.Attach(supported);
            EXPECT_EQ(hr, c.expected);
            if (c.expected == S_OK) {
                // An accepted format comes back as the same object, not as an equal copy.
                EXPECT_EQ(supported, c.requested.p);
            } else if (c.expected == S_FALSE) {
                ASSERT_NE(supported, nullptr);
                UNCOMPRESSEDAUDIOFORMAT proposal{};
                ASSERT_EQ(supported->GetUncompressedAudioFormat(&proposal), S_OK);
                EXPECT_EQ(proposal.dwSamplesPerFrame, c.proposedChannels);
                EXPECT_EQ(proposal.fFramesPerSecond, c.proposedRate);
                EXPECT_EQ(proposal.dwValidBitsPerSample, 32u);
            } else {
                EXPECT_EQ(supported, nullptr);
            }
        }
    }
}

TEST_F(RenderApoTest, FormatCheckNullPointers) {
    CComPtr<IAudioMediaType> format = MakeFloatFormat(2, 48000.0f);
    IAudioMediaType* supported = nullptr;
    // A missing requested format is an error, unlike a missing opposite format, which the table
    // above accepts.
    EXPECT_EQ(Apo().IsInputFormatSupported(nullptr, nullptr, &supported), E_POINTER);
    EXPECT_EQ(Apo().IsOutputFormatSupported(nullptr, format, nullptr), E_POINTER);
}

// ---- Lock, ordinals, manager ----------------------------------------------------------

TEST(RenderApoOrdinalTest, OrdinalsAreNotRenumbered) {
    ScopedMta mta;
    CComPtr<FakePropertyStore> store = FakePropertyStore::Create();
    CComPtr<FakeMMDeviceCollection> devices =
        FakeMMDeviceCollection::Create({FakeMMDevice::Create(eRender, kEndpointGuid).p}, S_OK, 99);
    struct Locked {
        CComPtr<IUnknown> apo;
        std::unique_ptr<ApoLockDriver> driver;
        std::unique_ptr<HostConnection> in;
        std::unique_ptr<HostConnection> out;
        // Goes through the object's test interface and back down to the class. The smart pointer
        // drops its extra reference on return.
        int32_t Ordinal() const {
            CComQIPtr<ITestRenderApo> typed(apo);
            return static_cast<TestRenderApo*>(typed.p)->LockOrdinal();
        }
    };
    // The count is shared by all render APOs in the process, so the expectations are relative to
    // its value at the start.
    const int32_t countBefore = CKOR_LFX_APO_Omnira_Base::RenderLockCount();
    std::vector<Locked> apos(4);
    for (Locked& a : apos) {
        a.apo = (new CComObject<TestRenderApo>())->GetUnknown();
        a.driver = std::make_unique<ApoLockDriver>(a.apo);
        InitBlock block = InitBlock::SystemEffects(store, devices);
        ASSERT_EQ(a.driver->Initialize(block), S_OK);
        a.in = std::make_unique<HostConnection>(MakeFloatFormat(2, 48000.0f), 2, kFrames);
        a.out = std::make_unique<HostConnection>(MakeFloatFormat(2, 48000.0f), 2, kFrames);
    }
    // -1 stands for not locked, both before the first lock and after an unlock.
    EXPECT_EQ(apos[0].Ordinal(), -1);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(apos[i].driver->Lock(*apos[i].in, *apos[i].out), S_OK);
        // The ordinal is the count just after this object's lock was added, so the three objects
        // get 1, 2 and 3 above the start value.
        EXPECT_EQ(apos[i].Ordinal(), countBefore + i + 1);
    }
    EXPECT_EQ(apos[0].driver->Unlock(), S_OK);
    EXPECT_EQ(apos[0].Ordinal(), -1);
    // Unlocking the first object brought the count down to 2 above the start, so this lock raises
    // it to 3 again. The third object keeps its 3, which means ordinals are not unique among
    // locked objects.
    ASSERT_EQ(apos[3].driver->Lock(*apos[3].in, *apos[3].out), S_OK);
    EXPECT_EQ(apos[3].Ordinal(), countBefore + 3);  // the same as the third's
    EXPECT_EQ(apos[2].Ordinal(), countBefore + 3);
    // A failed lock takes no ordinal.
    EXPECT_EQ(apos[3].driver->Lock(*apos[3].in, *apos[3].out), APOERR_APO_LOCKED);
    EXPECT_EQ(CKOR_LFX_APO_Omnira_Base::RenderLockCount(), countBefore + 3);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(apos[i].driver->Unlock(), S_OK);
    EXPECT_EQ(CKOR_LFX_APO_Omnira_Base::RenderLockCount(), countBefore);
    // An unlock that is refused must not lower the count a second time, or later ordinals would
    // come out too small.
    EXPECT_EQ(apos[1].driver->Unlock(), APOERR_ALREADY_UNLOCKED);
    EXPECT_EQ(CKOR_LFX_APO_Omnira_Base::RenderLockCount(), countBefore);
}

TEST_F(RenderApoTest, LockTracesItsConnectionCounts) {
    // Has to exist before the lock so that the line written during it is caught.
    TraceCapture trace;
    InitializeAndLock();
    EXPECT_TRUE(trace.Contains("u32NumInputConnections=1, u32NumOutputConnections=1"));
}

TEST_F(RenderApoTest, FailingSetEndpointIsRetriedAtTheNextLock) {
    Stub().setEndpointResult = false;
    InitializeAndLock();
    EXPECT_FALSE(Apo().Ready());
    EXPECT_EQ(Stub().setEndpointCalls, 1);
    // The manager is not initialised until it has accepted an endpoint, so a refusal stops the
    // sequence here.
    EXPECT_EQ(Stub().initializeCalls, 0);
    EXPECT_EQ(Stub().endpointLocation, static_cast<uint32_t>(iMFX));
    EXPECT_EQ(Stub().store.p, static_cast<IPropertyStore*>(store_));
    // Not ready: the period copies through.
    in_->Fill(0.25f);
    driver_->Period(*in_, *out_, kFrames, BUFFER_VALID);
    EXPECT_EQ(Stub().processCalls.load(), 0);
    // 0.25 is the input unchanged. The stub's own output would be 0.5, so the two cases cannot be
    // confused.
    EXPECT_EQ(out_->At(kFrames - 1, 1), 0.25f);
    ASSERT_EQ(driver_->Unlock(), S_OK);

    Stub().setEndpointResult = true;
    // No new Initialize is needed: the store and location from the first one were kept for the
    // retry.
    ASSERT_EQ(driver_->Lock(*in_, *out_), S_OK);
    EXPECT_TRUE(Apo().Ready());
    EXPECT_EQ(Stub().setEndpointCalls, 2);
    EXPECT_EQ(Stub().initializeCalls, 1);
    EXPECT_EQ(Stub().inputChannels, 2u);
    // The manager gets the rate as a whole number, although the connection's format states it as a
    // float.
    EXPECT_EQ(Stub().sampleRate, 48000u);
    EXPECT_EQ(Stub().initializeLocation, static_cast<uint32_t>(iMFX));
    driver_->Period(*in_, *out_, kFrames, BUFFER_VALID);
    EXPECT_EQ(Stub().processCalls.load(), 1);
    EXPECT_EQ(out_->At(kFrames - 1, 1), 0.5f);
    ASSERT_EQ(driver_->Unlock(), S_OK);

    // Accepted once: only initialised again.
    ASSERT_EQ(driver_->Lock(*in_, *out_), S_OK);
    // Two locks failed or succeeded in asking for the endpoint, and the third did not ask. The
    // channel count and rate belong to a lock, so the manager is initialised again each time.
    EXPECT_EQ(Stub().setEndpointCalls, 2);
    EXPECT_EQ(Stub().initializeCalls, 2);
    EXPECT_TRUE(out_->GuardIntact());
}

// The product's stream-effect APO over its own manager, bound through the
// effects store to an endpoint of this test whose stored mode doubles stereo.
const std::string kDoublingConfig =
    "<?xml version=\"1.0\"?>\n<kor_configuration><properties><control name=\"Product Name\">Korvo</control>"
    "</properties><operating_mode><control name=\"VELQ3-Operating Mode\">Loud</control>"
    "<control name=\"VELQ3-Speaker Type\">Stereo</control>"
    "<chain_v2 position=\"SFX\" input=\"Stereo\" output=\"Stereo\"><process tech_id=\"KOR Gain\" instance_id=\"g\"/>"
    "<control name=\"g:Gain\">200</control></chain_v2>"
    "</operating_mode></kor_configuration>\n";

// SetEndpoint fails at the first lock (the store's read shows it was asked),
// is asked again at the next lock once the cause is mended, and, accepted,
// never again: the store is not read at the third lock.
TEST(RenderApoEndpointTest, FailingSetEndpointIsRetriedAtTheNextLockOnly) {
    ScopedMta mta;
    ASSERT_TRUE(mta.Ok());
    ScopedFakeEndpoints endpoints;
    // The lambdas capture nothing, so they convert to plain function pointers. Each pair causes
    // one reason for SetEndpoint to fail and then removes it, without touching the APO.
    const struct {
        const char* name;
        void (*breakIt)(ApoEndpointWorld&);
        void (*mendIt)(ApoEndpointWorld&);
    } cases[] = {
        {"a store without the endpoint GUID", [](ApoEndpointWorld& w) { w.FxStore().Clear(); },
         [](ApoEndpointWorld& w) { w.FxStore().SetText(PKEY_AudioEndpoint_GUID, w.Registry().GuidText()); }},
        {"a configuration that does not load",
         [](ApoEndpointWorld& w) { ASSERT_TRUE(w.SetConfiguration("<kor_configuration/>")); },
         [](ApoEndpointWorld& w) { ASSERT_TRUE(w.SetConfiguration(kDoublingConfig)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world per case, so that the damage done in the first case does not reach the
        // second.
        ApoEndpointWorld world(endpoints, true, kDoublingConfig, "Loud");
        ASSERT_TRUE(world.Ok());
        c.breakIt(world);
        CComObject<CZAV_SFX_APO>* raw = new CComObject<CZAV_SFX_APO>();
        CComPtr<IUnknown> apo(raw->GetUnknown());
        ApoLockDriver driver(apo);
        InitBlock block = InitBlock::SystemEffects(&world.FxStore(), world.Devices());
        ASSERT_EQ(driver.Initialize(block), S_OK);
        HostConnection in(MakeFloatFormat(2, 48000.0f), 2, kFrames);
        HostConnection out(MakeFloatFormat(2, 48000.0f), 2, kFrames);
        in.Fill(0.25f);

        // The real manager has no call counters like the stub's. The number of store reads stands
        // in for them: a rise means the endpoint was asked for.
        int reads = world.FxStore().Reads();
        ASSERT_EQ(driver.Lock(in, out), S_OK);
        EXPECT_FALSE(raw->Ready());
        EXPECT_GT(world.FxStore().Reads(), reads) << "SetEndpoint asked";
        driver.Period(in, out, kFrames, BUFFER_VALID);
        EXPECT_EQ(out.At(kFrames - 1, 1), 0.25f) << "copied through";
        ASSERT_EQ(driver.Unlock(), S_OK);

        c.mendIt(world);
        reads = world.FxStore().Reads();
        ASSERT_EQ(driver.Lock(in, out), S_OK);
        EXPECT_TRUE(raw->Ready());
        EXPECT_GT(world.FxStore().Reads(), reads) << "SetEndpoint asked again";
        // Two periods are 960 frames, so the sample looked at lies well past the ramp at the start
        // of processing.
        for (int p = 0; p < 2; ++p) driver.Period(in, out, kFrames, BUFFER_VALID);
        EXPECT_FLOAT_EQ(out.At(kFrames - 1, 1), 0.5f) << "the stored mode's chain";
        ASSERT_EQ(driver.Unlock(), S_OK);

        reads = world.FxStore().Reads();
        ASSERT_EQ(driver.Lock(in, out), S_OK);
        EXPECT_TRUE(raw->Ready());
        // Equality is the point here: a single further read would mean that the accepted endpoint
        // was looked up again.
        EXPECT_EQ(world.FxStore().Reads(), reads) << "accepted once: not asked again";
        ASSERT_EQ(driver.Unlock(), S_OK);
        EXPECT_TRUE(out.GuardIntact());
    }
}

TEST_F(RenderApoTest, FailingInitializeLocksAndPassesThrough) {
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws);
        // Both passes leave the result false; the second adds an exception, which must end the
        // same way as a plain refusal and not escape from the lock.
        Stub().initializeResult = false;
        Stub().initializeThrows = throws;
        if (!throws) {
            InitializeAndLock();
        } else {
            // The object and connections of the first pass are reused, because a second Initialize
            // would be refused.
            ASSERT_EQ(driver_->Lock(*in_, *out_), S_OK);
        }
        EXPECT_FALSE(Apo().Ready());
        // The lock itself succeeded, so the object takes its ordinal even though its manager is
        // not ready.
        EXPECT_NE(Apo().LockOrdinal(), -1);
        ASSERT_EQ(driver_->Unlock(), S_OK);
    }
}

TEST_F(RenderApoTest, ManagerRunsAtTimeCriticalPriorityAndThePriorityComesBack) {
    // Below normal differs from the usual priority, so code that simply set the thread back to
    // normal would be noticed.
    ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
    InitializeAndLock();
    EXPECT_EQ(Stub().priorityAtInitialize, THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
    ASSERT_EQ(driver_->Unlock(), S_OK);

    // After a lock the base class refuses, and after a manager that throws.
    std::unique_ptr<HostConnection> mono = std::make_unique<HostConnection>(MakeFloatFormat(1, 48000.0f), 1, kFrames);
    // One channel is refused, which ends the lock early. The priority has to be put back on that
    // path too, and the object stays unlocked for the next attempt.
    EXPECT_EQ(driver_->Lock(*mono, *out_), APOERR_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
    Stub().initializeThrows = true;
    EXPECT_EQ(driver_->Lock(*in_, *out_), S_OK);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(driver_->Unlock(), S_OK);
    // The thread goes on to run other tests, so it gets its usual priority back.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
}

TEST_F(RenderApoTest, LatencyInEngineUnits) {
    HNSTIME latency = -1;
    EXPECT_EQ(Apo().GetLatency(&latency), S_OK);
    EXPECT_EQ(latency, 0);
    Stub().latency = 3000000;  // 30 ms
    InitializeAndLock();
    EXPECT_EQ(Apo().GetLatency(&latency), S_OK);
    // The engine counts in units of 100 ns, and 30 ms are 300000 of them. The stub's 3000000 is
    // ten times finer, so the APO divides by 10.
    EXPECT_EQ(latency, 300000);
    EXPECT_EQ(Apo().GetLatency(nullptr), E_POINTER);
}

TEST_F(RenderApoTest, FormatsCachedAsFarAsCbSizeCounts) {
    struct Case {
        const char* name;
        CComPtr<IAudioMediaType> format;
        size_t copied;  // bytes of the cached structure taken from the block
    };
    // The bytes taken are the 18 of the basic header plus what its cbSize announces: 18 + 22 = 40,
    // 18 + 0 = 18 and 18 + 6 = 24. The longest format comes first, so bytes left over from it
    // would show up in the shorter cases.
    const Case cases[] = {
        {"Extensible", MakeFloatFormat(2, 48000.0f, true, 32, 3), 40},
        {"Plain", MakeFloatFormat(2, 48000.0f, false), 18},
        {"ShortCbSize", MakeShortCbSizeFormat(2, 48000, 6), 24},
    };
    InitBlock block = InitBlock::SystemEffects(store_, devices_);
    ASSERT_EQ(driver_->Initialize(block), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostConnection in(c.format, 2, kFrames);
        HostConnection out(c.format, 2, kFrames);
        ASSERT_EQ(driver_->Lock(in, out), S_OK);
        const auto* cached = reinterpret_cast<const BYTE*>(&Apo().InputFormat());
        const auto* source = reinterpret_cast<const BYTE*>(c.format->GetAudioFormat());
        EXPECT_EQ(std::memcmp(cached, source, c.copied), 0);
        // Everything after the copied part must be zero; the cached structure has to be cleared at
        // each lock, not just overwritten from the front.
        for (size_t i = c.copied; i < sizeof(WAVEFORMATEXTENSIBLE); ++i) ASSERT_EQ(cached[i], 0) << i;
        EXPECT_TRUE(Apo().Ready());
        ASSERT_EQ(driver_->Unlock(), S_OK);
    }
}

// A format whose block says 0 Hz while its description passes the checks:
// the manager is not initialised with it.
TEST_F(RenderApoTest, CachedZeroRateLeavesNotReady) {
    // This block is what the lock copies into its cache. It is a full extensible header with the
    // rate as its single odd field.
    WAVEFORMATEXTENSIBLE block{};
    block.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    block.Format.nChannels = 2;
    block.Format.nSamplesPerSec = 0;
    block.Format.wBitsPerSample = 32;
    block.Format.cbSize = 22;
    block.Samples.wValidBitsPerSample = 32;
    block.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    std::vector<BYTE> bytes(sizeof(block));
    std::memcpy(bytes.data(), &block, sizeof(block));
    // This description is what the format checks read: 2 channels, 4 bytes per sample, 32 valid
    // bits and 48000 Hz, all of which pass. Just the cached copy can therefore reveal the zero
    // rate.
    UNCOMPRESSEDAUDIOFORMAT description{KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 4, 32, 48000.0f, 0};
    CComPtr<IAudioMediaType> format = HostMediaType::Create(bytes, description, false);
    InitBlock init = InitBlock::SystemEffects(store_, devices_);
    ASSERT_EQ(driver_->Initialize(init), S_OK);
    HostConnection in(format, 2, kFrames);
    HostConnection out(format, 2, kFrames);
    // The lock succeeds all the same, so the zero rate ends in pass-through and not in an error to
    // the engine.
    ASSERT_EQ(driver_->Lock(in, out), S_OK);
    EXPECT_FALSE(Apo().Ready());
    EXPECT_EQ(Stub().initializeCalls, 0);
}

TEST_F(RenderApoTest, EffectsListIsEmpty) {
    // Both start values are ones that an empty answer cannot give, so the call must have written
    // the null and the zero itself.
    LPGUID effects = reinterpret_cast<LPGUID>(1);
    UINT count = 7;
    CComQIPtr<IAudioSystemEffects2> effects2(apo_);
    ASSERT_NE(effects2, nullptr);
    EXPECT_EQ(effects2->GetEffectsList(&effects, &count, nullptr), S_OK);
    EXPECT_EQ(effects, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(effects2->GetEffectsList(nullptr, &count, nullptr), E_POINTER);
    EXPECT_EQ(effects2->GetEffectsList(&effects, nullptr, nullptr), E_POINTER);
}

// Runs as Windows 7 and as Windows 10 (a copy of this program): a silent
// period whose manager leaves sound.
TEST_F(RenderApoTest, SilentPeriodThatLeavesSoundOnThisWindows) {
    InitializeAndLock();
    const bool windows61 = IsWindowsVersion(6, 1, 0, 0, false);
    // 0.75 is neither silence nor the stub's 0.5, so the first sample afterwards tells whether the
    // output was written at all.
    out_->Fill(0.75f);  // what the engine left in the output
    driver_->Period(*in_, *out_, kFrames, BUFFER_SILENT);
    if (windows61) {
        // On this version the manager is skipped and the buffer stays as it was. The silent flag
        // tells the reader to ignore its contents.
        EXPECT_EQ(Stub().processCalls.load(), 0);
        EXPECT_EQ(out_->Property()->u32BufferFlags, BUFFER_SILENT);
        EXPECT_EQ(out_->At(0, 0), 0.75f);
    } else {
        EXPECT_EQ(Stub().processCalls.load(), 1);
        // The manager did run and left sound, so the flag has to turn from silent to valid, or the
        // sound would be dropped.
        EXPECT_EQ(out_->Property()->u32BufferFlags, BUFFER_VALID);
        EXPECT_EQ(out_->At(0, 0), 0.5f);
    }
    // The next period ramps in from gain 0 on either version.
    driver_->Period(*in_, *out_, kFrames, BUFFER_VALID);
    EXPECT_EQ(out_->At(0, 0), 0.0f);
    // The gains seen fit a squared ramp over 20 frames: 0 at frame 0, (1/20) x (1/20) = 0.0025 at
    // frame 1 and 1 from frame 20, each times the stub's 0.5.
    EXPECT_FLOAT_EQ(out_->At(1, 0), 0.5f * 0.0025f);
    EXPECT_EQ(out_->At(20, 0), 0.5f);
}

// ---- Identity, interfaces, aggregation -------------------------------------------------

template <class T, class ClassInterface>
void ExpectRenderInterfaces(APO_FX_Type location, const APO_REG_PROPERTIES& record) {
    // The raw pointer is used for casts and calls while unknown, which takes the first reference,
    // keeps the object alive.
    CComObject<T>* raw = new CComObject<T>();
    CComPtr<IUnknown> unknown(raw->GetUnknown());
    EXPECT_EQ(raw->GetAPOLocation(), location);
    struct Entry {
        const IID& iid;
        void* expected;
    };
    // Each cast yields the address of that interface's own part of the object. A query must return
    // exactly this address, since the caller will use it with that interface's table.
    const Entry entries[] = {
        {__uuidof(ClassInterface), static_cast<ClassInterface*>(raw)},
        {__uuidof(IAudioSystemEffects), static_cast<IAudioSystemEffects*>(raw)},
        {__uuidof(IAudioSystemEffects2), static_cast<IAudioSystemEffects2*>(raw)},
        {__uuidof(IAudioProcessingObjectRT), static_cast<IAudioProcessingObjectRT*>(raw)},
        {__uuidof(IAudioProcessingObject), static_cast<IAudioProcessingObject*>(raw)},
        {__uuidof(IAudioProcessingObjectConfiguration), static_cast<IAudioProcessingObjectConfiguration*>(raw)},
    };
    for (const Entry& e : entries) {
        void* answer = nullptr;
        ASSERT_EQ(unknown->QueryInterface(e.iid, &answer), S_OK);
        EXPECT_EQ(answer, e.expected);
        CComPtr<IUnknown> identity;
        // COM requires that asking for IUnknown gives the same pointer whichever interface is
        // asked. The cast from void works because each of these tables begins with IUnknown's
        // methods.
        static_cast<IUnknown*>(answer)->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&identity));
        EXPECT_EQ(identity.p, unknown.p);
        // Gives back the reference that the query above added; the plain pointer would not do so
        // by itself.
        static_cast<IUnknown*>(answer)->Release();
    }
    EXPECT_EQ(unknown.p, static_cast<IUnknown*>(static_cast<ClassInterface*>(raw)));
    APO_REG_PROPERTIES* properties = nullptr;
    CComQIPtr<IAudioProcessingObject> apo(unknown);
    ASSERT_EQ(apo->GetRegistrationProperties(&properties), S_OK);
    EXPECT_TRUE(IsEqualGUID(properties->clsid, record.clsid));
    CoTaskMemFree(properties);
}

// The product's classes over their own managers, with the fake device
// service in place (the managers ask it for the endpoints).
class RenderApoClassesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mta_.Ok());
        ASSERT_TRUE(endpoints_.Registered());
    }
    // Declared before the fake endpoints, so COM is ready when they register and is still there
    // when they are torn down.
    ScopedMta mta_;
    ScopedFakeEndpoints endpoints_;
};

TEST_F(RenderApoClassesTest, InterfacesIdentityAndLocation) {
    ExpectRenderInterfaces<CKOR_LFX_APO_Omnira, IKOR_LFX_APO_Omnira>(iPreBlue, g_regKOR_LFX_APO_Omnira);
    ExpectRenderInterfaces<CZAV_SFX_APO, IZAV_SFX_APO>(iSFX, g_regZAV_SFX_APO);
    ExpectRenderInterfaces<CZAV_MFX_APO, IZAV_MFX_APO>(iMFX, g_regZAV_MFX_APO);
    ExpectRenderInterfaces<CZAV_EFX_APO, IZAV_EFX_APO>(iEFX, g_regZAV_EFX_APO);
}

TEST_F(RenderApoClassesTest, CaptureInterfacesHaveNoEffectsList) {
    CComObject<CKOR_LFX_Capture_APO_Omnira>* raw = new CComObject<CKOR_LFX_Capture_APO_Omnira>();
    CComPtr<IUnknown> unknown(raw->GetUnknown());
    EXPECT_EQ(unknown.p, static_cast<IUnknown*>(static_cast<IKOR_LFX_Capture_APO_Omnira*>(raw)));
    for (const IID& iid :
         {__uuidof(IKOR_LFX_Capture_APO_Omnira), __uuidof(IAudioSystemEffects), __uuidof(IAudioProcessingObjectRT),
          __uuidof(IAudioProcessingObject), __uuidof(IAudioProcessingObjectConfiguration)}) {
        // Declared inside the loop so that each answer's reference is released before the next
        // query.
        CComPtr<IUnknown> answer;
        EXPECT_EQ(unknown->QueryInterface(iid, reinterpret_cast<void**>(&answer)), S_OK);
    }
    CComPtr<IUnknown> none;
    // The capture APO has the older effects interface but not the second one, so an engine must be
    // prepared for this refusal.
    EXPECT_EQ(unknown->QueryInterface(__uuidof(IAudioSystemEffects2), reinterpret_cast<void**>(&none)), E_NOINTERFACE);
}

// An outer object that counts the references its inner part takes.
class CountingOuter final : public IUnknown {
public:
    // Keeps IUnknown for itself, so the outer object is the identity, and passes other ids to the
    // inner object. Before inner is set, those are refused.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override {
        if (iid == __uuidof(IUnknown)) {
            *result = this;
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(iid, result) : E_NOINTERFACE;
    }
    // Plain counting with no deletion, because the object lives on the test's stack. The count
    // starts at 1 for the test's own hold.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
    ULONG STDMETHODCALLTYPE Release() override { return --count; }
    LONG count = 1;
    IUnknown* inner = nullptr;
};

TEST_F(RenderApoClassesTest, AggregatedThroughTheClassFactory) {
    for (const APO_REG_PROPERTIES* record : kApoRegistrationOrder) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(record->szFriendlyName)));
        CComPtr<IClassFactory> factory;
        ASSERT_EQ(
            g_module.DllGetClassObject(record->clsid, __uuidof(IClassFactory), reinterpret_cast<void**>(&factory)),
            S_OK);
        // Declared before inner, so the inner object is destroyed first and can still reach its
        // outer one while it goes.
        CountingOuter outer;
        CComPtr<IUnknown> inner;
        // An aggregated object must be requested as IUnknown. What comes back is the inner
        // object's own IUnknown, which does not forward to the outer one and so does not change
        // its count.
        ASSERT_EQ(factory->CreateInstance(&outer, __uuidof(IUnknown), reinterpret_cast<void**>(&inner)), S_OK);
        outer.inner = inner;
        IAudioProcessingObject* apo = nullptr;
        ASSERT_EQ(inner->QueryInterface(__uuidof(IAudioProcessingObject), reinterpret_cast<void**>(&apo)), S_OK);
        EXPECT_EQ(outer.count, 2);  // the interface counts the outer object
        CComPtr<IUnknown> identity;
        apo->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&identity));
        EXPECT_EQ(identity.p, static_cast<IUnknown*>(&outer));
        // This reference also counts on the outer object, so it must go before the count is
        // expected to be back at 1.
        identity.Release();
        apo->Release();
        EXPECT_EQ(outer.count, 1);
        // Not aggregated: an object of its own.
        CComPtr<IAudioProcessingObject> alone;
        EXPECT_EQ(factory->CreateInstance(nullptr, __uuidof(IAudioProcessingObject), reinterpret_cast<void**>(&alone)),
                  S_OK);
        outer.inner = nullptr;
    }
    // Leaving each pass released its factory and both objects. A reference leaked by any of the
    // five classes would keep the module in use.
    EXPECT_EQ(g_module.DllCanUnloadNow(), S_OK);
}

// ---- Table slots, as the engine calls them ------------------------------------------

// The slot a g++ pointer to a virtual member names (stored as 1 + 4 x slot).
template <class C, class F>
int SlotOf(F C::*member) {
    // Starts at zero and receives just the first word of the member pointer; any adjustment stored
    // after it is left out.
    uintptr_t raw = 0;
    static_assert(sizeof(member) >= sizeof(raw), "a pointer to member holds the slot first");
    std::memcpy(&raw, &member, sizeof(raw));
    // The low bit marks a virtual member. For example 13 gives (13 - 1) / 4 = slot 3, with 4 bytes
    // per table entry. Without that bit the word is a function's address and there is no slot to
    // name.
    return (raw & 1) ? static_cast<int>((raw - 1) / 4) : -1;
}

// The entry at slot of an interface pointer's table, as a binary peer reads it.
template <class Fn>
Fn RawSlot(void* itf, int slot) {
    // The first word of an interface pointer's target is the address of its method table. The
    // result is a plain function, so the caller passes the interface pointer itself as the first
    // argument.
    return reinterpret_cast<Fn>((*static_cast<void***>(itf))[slot]);
}

// IUnknown's QueryInterface beside its template overload.
using QueryMember = HRESULT (STDMETHODCALLTYPE IUnknown::*)(REFIID, void**);

using RawQuery = HRESULT(STDMETHODCALLTYPE*)(void*, REFIID, void**);
using RawCount = ULONG(STDMETHODCALLTYPE*)(void*);
using RawProperties = HRESULT(STDMETHODCALLTYPE*)(void*, APO_REG_PROPERTIES**);
using RawFrames = UINT32(STDMETHODCALLTYPE*)(void*, UINT32);
using RawUnlock = HRESULT(STDMETHODCALLTYPE*)(void*);
using RawEffects = HRESULT(STDMETHODCALLTYPE*)(void*, LPGUID*, UINT*, HANDLE);

TEST(ApoTableSlotsTest, InterfaceMethodsAtTheEnginesSlots) {
    // Slots 0 to 2 belong to IUnknown, so the first method an interface adds is at 3; that is why
    // Reset, APOProcess, LockForProcess and GetEffectsList share the number. Reordering a
    // declaration would still compile but would make a binary caller reach the wrong method.
    const struct {
        const char* name;
        int slot;
        int expected;
    } slots[] = {
        {"QueryInterface", SlotOf(static_cast<QueryMember>(&IUnknown::QueryInterface)), 0},
        {"AddRef", SlotOf(&IUnknown::AddRef), 1},
        {"Release", SlotOf(&IUnknown::Release), 2},
        {"Reset", SlotOf(&IAudioProcessingObject::Reset), 3},
        {"GetLatency", SlotOf(&IAudioProcessingObject::GetLatency), 4},
        {"GetRegistrationProperties", SlotOf(&IAudioProcessingObject::GetRegistrationProperties), 5},
        {"Initialize", SlotOf(&IAudioProcessingObject::Initialize), 6},
        {"IsInputFormatSupported", SlotOf(&IAudioProcessingObject::IsInputFormatSupported), 7},
        {"IsOutputFormatSupported", SlotOf(&IAudioProcessingObject::IsOutputFormatSupported), 8},
        {"GetInputChannelCount", SlotOf(&IAudioProcessingObject::GetInputChannelCount), 9},
        {"APOProcess", SlotOf(&IAudioProcessingObjectRT::APOProcess), 3},
        {"CalcInputFrames", SlotOf(&IAudioProcessingObjectRT::CalcInputFrames), 4},
        {"CalcOutputFrames", SlotOf(&IAudioProcessingObjectRT::CalcOutputFrames), 5},
        {"LockForProcess", SlotOf(&IAudioProcessingObjectConfiguration::LockForProcess), 3},
        {"UnlockForProcess", SlotOf(&IAudioProcessingObjectConfiguration::UnlockForProcess), 4},
        {"GetEffectsList", SlotOf(&IAudioSystemEffects2::GetEffectsList), 3},
    };
    for (const auto& s : slots) EXPECT_EQ(s.slot, s.expected) << s.name;
    // The class interfaces add nothing to IUnknown: one table pointer, and
    // IUnknown's three methods where IUnknown has them.
    EXPECT_EQ(sizeof(IKOR_LFX_APO_Omnira), sizeof(void*));
    // A size of one pointer shows that the interface carries no data and no second table.
    EXPECT_EQ(sizeof(IZAV_SFX_APO), sizeof(void*));
    EXPECT_EQ(sizeof(IZAV_MFX_APO), sizeof(void*));
    EXPECT_EQ(sizeof(IZAV_EFX_APO), sizeof(void*));
    EXPECT_EQ(sizeof(IKOR_LFX_Capture_APO_Omnira), sizeof(void*));
    EXPECT_EQ(SlotOf(&IZAV_SFX_APO::Release), 2);
    EXPECT_EQ(SlotOf(&IKOR_LFX_Capture_APO_Omnira::AddRef), 1);
}

// Through the raw tables of a live object: the class interface pointer is the
// identity (a static_cast of the object) and answers QueryInterface, AddRef
// and Release at 0, 1 and 2; the other tables' methods at their slots give
// what only they give.
template <class T, class ClassInterface>
void ExpectRawSlots(const APO_REG_PROPERTIES& record, bool render) {
    CComObject<T>* raw = new CComObject<T>();
    CComPtr<IUnknown> unknown(raw->GetUnknown());
    void* classItf = static_cast<ClassInterface*>(raw);
    EXPECT_EQ(classItf, static_cast<void*>(unknown.p));

    void* apoItf = nullptr;
    // Uses the raw table for the query as well, so slot 0 is proven by the pointer it returns.
    ASSERT_EQ(RawSlot<RawQuery>(classItf, 0)(classItf, __uuidof(IAudioProcessingObject), &apoItf), S_OK);
    CComPtr<IUnknown> apoOwner;
    // Takes over the reference from the raw query, so it is released even if a later assertion
    // leaves the function.
    apoOwner.Attach(static_cast<IUnknown*>(apoItf));
    EXPECT_EQ(apoItf, static_cast<void*>(static_cast<IAudioProcessingObject*>(raw)));
    const ULONG counted = RawSlot<RawCount>(classItf, 1)(classItf);
    // The two results are compared with each other and not with fixed numbers, because other
    // holders already count on the object. Release must undo just what the AddRef above added.
    EXPECT_EQ(RawSlot<RawCount>(classItf, 2)(classItf), counted - 1);

    APO_REG_PROPERTIES* properties = nullptr;
    ASSERT_EQ(RawSlot<RawProperties>(apoItf, 5)(apoItf, &properties), S_OK);
    EXPECT_TRUE(IsEqualGUID(properties->clsid, record.clsid));
    CoTaskMemFree(properties);

    void* rt = static_cast<IAudioProcessingObjectRT*>(raw);
    // These methods return the frame count they are given. Using different numbers for the two
    // slots keeps each check separate.
    EXPECT_EQ(RawSlot<RawFrames>(rt, 4)(rt, 123), 123u);
    EXPECT_EQ(RawSlot<RawFrames>(rt, 5)(rt, 77), 77u);
    void* configuration = static_cast<IAudioProcessingObjectConfiguration*>(raw);
    // The object was not locked, so this answer is specific to the unlock method and shows that
    // slot 4 leads there.
    EXPECT_EQ(RawSlot<RawUnlock>(configuration, 4)(configuration), APOERR_ALREADY_UNLOCKED);
    if (render) {
        void* effects = nullptr;
        ASSERT_EQ(unknown->QueryInterface(__uuidof(IAudioSystemEffects2), &effects), S_OK);
        CComPtr<IUnknown> effectsOwner;
        effectsOwner.Attach(static_cast<IUnknown*>(effects));
        UINT count = 7;
        // The null effects pointer is refused before anything is written, so the count keeps its
        // 7.
        EXPECT_EQ(RawSlot<RawEffects>(effects, 3)(effects, nullptr, &count, nullptr), E_POINTER);
        EXPECT_EQ(count, 7u);
    }
}

TEST_F(RenderApoClassesTest, RawTableSlotsOfEachClass) {
    {
        // The braces end each trace label with its own class. A fatal failure inside the helper
        // returns to this test, so the remaining classes are still checked.
        SCOPED_TRACE("LFX");
        ExpectRawSlots<CKOR_LFX_APO_Omnira, IKOR_LFX_APO_Omnira>(g_regKOR_LFX_APO_Omnira, true);
    }
    {
        SCOPED_TRACE("SFX");
        ExpectRawSlots<CZAV_SFX_APO, IZAV_SFX_APO>(g_regZAV_SFX_APO, true);
    }
    {
        SCOPED_TRACE("MFX");
        ExpectRawSlots<CZAV_MFX_APO, IZAV_MFX_APO>(g_regZAV_MFX_APO, true);
    }
    {
        SCOPED_TRACE("EFX");
        ExpectRawSlots<CZAV_EFX_APO, IZAV_EFX_APO>(g_regZAV_EFX_APO, true);
    }
    {
        SCOPED_TRACE("capture");
        ExpectRawSlots<CKOR_LFX_Capture_APO_Omnira, IKOR_LFX_Capture_APO_Omnira>(g_regKOR_LFX_Capture_APO_Omnira,
                                                                                 false);
    }
}

}  // namespace
