// The effects list: the rule both DSP clients share, the configuration's
// fixed lists and mode-effect settings, and GetEffectsList on render objects
// over the Broadwell fake, with no DSP at all, and with the endpoint found
// through the fake device service (a lower-case store text, RAW mode), plus
// its failures and the change watcher it replaces.
#include "apo/ApoEffectsList.h"

#include "apo/CKOR_APOModule.h"
#include "apo/CZAV_EFX_APO.h"
#include "apo/CZAV_SFX_APO.h"
#include "drivers/IntelDspIds.h"
#include "platform/ScopedCoTaskMem.h"
#include "settings/KORUTSValueList.h"
#include "standins/audioengine/InitBlock.h"
#include "standins/endpoints/FakeMMDeviceCollection.h"
#include "standins/endpoints/ScopedFakeEndpoints.h"
#include "tests/support/EndpointRegistryFixture.h"
#include "tests/support/FakeBroadwellDriver.h"
#include "tests/support/ScopedMta.h"
#include "tests/support/ScopedRegistrySandbox.h"
#include "tests/support/SkylakeDspScenario.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

namespace {

// The objects' wrappers hold the module while they live.
CKOR_APOModule g_testModule;

const GUID kEq = kEffectEqualizer;
const GUID kLoud = kEffectLoudnessEqualizer;
const GUID kBass = kEffectBassBoost;
const GUID kSurround = kEffectVirtualSurround;
const GUID kProtect = kEffectSpeakerProtection;

// A DSP client whose tests answer from flags and log the order they are asked in.
struct ScriptedClient {
    bool eq = false, protect = false, protectEx = false, bass = false, loud = false, surround = false;
    std::string asked;
    bool Ask(const char* name, bool answer) {
        asked += asked.empty() ? name : std::string(" ") + name;
        return answer;
    }
    bool HasEqualizer() { return Ask("eq", eq); }
    bool HasSpeakerProtection() { return Ask("sp", protect); }
    bool HasSpeakerProtectionEx() { return Ask("spx", protectEx); }
    bool HasBassBoost() { return Ask("bass", bass); }
    bool HasLoudnessEqualizer() { return Ask("loud", loud); }
    bool HasVirtualSurround() { return Ask("vs", surround); }
};

TEST(ApoEffectsListRuleTest, DriverTestsInOrderAskingTheSecondOfAPairOnlyWhenNeeded) {
    ScriptedClient all{true, true, true, true, true, true, ""};
    ScriptedClient exOnly{false, false, true, false, false, false, ""};
    ScriptedClient plainOnly{false, true, false, false, false, false, ""};
    const struct {
        const char* name;
        ScriptedClient client;
        APO_FX_Type location;
        std::vector<GUID> effects;
        const char* asked;
    } cases[] = {
        {"stream, all", all, iSFX, {kEq, kProtect, kBass, kLoud, kSurround}, "eq sp bass loud vs"},
        {"mode, all", all, iMFX, {kEq, kProtect, kBass, kLoud, kSurround}, "eq sp bass loud vs"},
        {"pre-mix, extended protection only", exOnly, iPreBlue, {kProtect}, "eq sp spx bass loud vs"},
        {"endpoint, all: the extended test first", all, iEFX, {kProtect}, "spx"},
        {"endpoint, plain protection only", plainOnly, iEFX, {kProtect}, "spx sp"},
        {"endpoint, none", ScriptedClient{}, iEFX, {}, "spx sp"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<GUID> effects;
        AddDriverEffects(c.client, c.location, effects);
        EXPECT_EQ(effects, c.effects);
        EXPECT_EQ(c.client.asked, c.asked);
    }
}

TEST(ApoEffectsListRuleTest, ConfigurationListsByLocationAndModeSettingsExactlyOne) {
    KORUTSValueList controls;
    const struct {
        const char* name;
        const char* text;
    } values[] = {{"QW3D-GEQ Enable", "1"},       {"LUMTON-GEQ Enable", "1"},      {"QW3D-QLvlHD Enable", "true"},
                  {"LUMTON-QLvlHD Enable", "01"}, {"QW3D-QBHD Boost Enable", "0"}, {"LUMTON-QBHD Boost Enable", "1"}};
    for (const auto& v : values) controls.SetValue(KORUTSValue(v.name, std::string(v.text)));
    const struct {
        APO_FX_Type location;
        std::vector<GUID> effects;
    } cases[] = {
        {iSFX, {kEq, kSurround}},
        {iEFX, {kProtect}},
        {iMFX, {kEq, kEq, kBass}},
        {iPreBlue, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        std::vector<GUID> effects;
        AddConfigurationEffects(c.location, controls, effects);
        EXPECT_EQ(effects, c.effects);
    }
    std::vector<GUID> none;
    AddConfigurationEffects(iMFX, KORUTSValueList(), none);
    EXPECT_TRUE(none.empty());
}

TEST(ApoEffectsListRuleTest, GuidTextsCompareIgnoringAsciiCase) {
    EXPECT_TRUE(SameGuidText(L"{ABCDEF01-0000-4000-8000-00000000000A}", L"{abcdef01-0000-4000-8000-00000000000a}"));
    EXPECT_TRUE(SameGuidText(L"", L""));
    EXPECT_FALSE(SameGuidText(L"{ABCDEF01}", L"{ABCDEF02}"));
    EXPECT_FALSE(SameGuidText(L"{ABC}", L"{ABC} "));
    EXPECT_TRUE(IsTextOne("1"));
    EXPECT_FALSE(IsTextOne("01"));
    EXPECT_FALSE(IsTextOne(" 1"));
}

// One render object of a class, initialised from an endpoint device.
template <class Apo>
struct RenderObject {
    CComPtr<IAudioSystemEffects2> effects;

    RenderObject() { EXPECT_EQ(Apo::CreateInstance(&effects), S_OK); }

    // Initialize with a 64-byte block for the device, in discovery mode or not.
    HRESULT Initialize(FakeMMDevice& device, const GUID& mode, bool discovery) {
        CComPtr<FakeMMDeviceCollection> devices = FakeMMDeviceCollection::Create({device.AsDevice()}, S_OK, 1);
        InitBlock block = InitBlock::SystemEffects2(&device.Store(), devices, 0, mode, discovery);
        CComQIPtr<IAudioProcessingObject> apo(effects);
        return apo->Initialize(block.Size(), block.Data());
    }

    HRESULT List(std::vector<GUID>& out, HANDLE event = nullptr) {
        GUID* ids = nullptr;
        UINT count = 0;
        const HRESULT hr = effects->GetEffectsList(&ids, &count, event);
        out.assign(ids, ids + count);
        if (count == 0) EXPECT_EQ(ids, nullptr);
        CoTaskMemFree(ids);
        return hr;
    }
};

constexpr GUID kDefaultMode = {0xC18E2F7E, 0x933D, 0x4965, {0xB7, 0xD1, 0x1E, 0xEF, 0x22, 0x8D, 0x2A, 0xF3}};

TEST(ApoEffectsListComTest, NullOutputsAreRefused) {
    RenderObject<CZAV_SFX_APO> sfx;
    GUID* ids = reinterpret_cast<GUID*>(1);
    UINT count = 7;
    EXPECT_EQ(sfx.effects->GetEffectsList(nullptr, &count, nullptr), E_POINTER);
    EXPECT_EQ(count, 7u) << "unchanged";
    EXPECT_EQ(sfx.effects->GetEffectsList(&ids, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(ids, reinterpret_cast<GUID*>(1));
}

TEST(ApoEffectsListComTest, AnEventThatCannotBeDuplicatedFailsWithNoList) {
    RenderObject<CZAV_SFX_APO> sfx;
    GUID* ids = reinterpret_cast<GUID*>(1);
    UINT count = 7;
    EXPECT_EQ(sfx.effects->GetEffectsList(&ids, &count, reinterpret_cast<HANDLE>(0x7FFC)),
              HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(count, 0u);
}

// A Broadwell driver with the expected module (or another first text) and
// every effect active.
void ScriptBroadwell(FakeBroadwellDriver& driver, const std::string& firstText) {
    FakeBroadwellReply info;
    info.firstText = firstText;
    info.secondText = "2.5";
    driver.SetReply(kBroadwellRequestModuleInfo, info);
    auto words = [](std::vector<std::pair<uint32_t, uint32_t>> w) {
        FakeBroadwellReply r;
        r.words = std::move(w);
        return r;
    };
    driver.SetParameterReply(kBroadwellParamSpeakerProtection, words({{0, 1}}));
    driver.SetParameterReply(kBroadwellParamEqualizer, words({{0, 1}}));
    driver.SetParameterReply(kBroadwellParamSurround, words({{0, 1}, {48, 1}}));
    driver.SetParameterReply(kBroadwellParamLoudness, words({{0, 1}}));
    driver.SetParameterReply(kBroadwellParamSpeakerProtectionEx, words({{0, 1}}));
}

TEST(ApoEffectsListComTest, AcceptedBroadwellDriverAnswersForEachLocation) {
    FakeBroadwellDriver driver;
    ScriptBroadwell(driver, "LumTon01");
    RenderObject<CZAV_SFX_APO> sfx;
    std::vector<GUID> list;
    ASSERT_EQ(sfx.List(list), S_OK);
    EXPECT_EQ(list, (std::vector<GUID>{kEq, kProtect, kBass, kLoud, kSurround}));
    RenderObject<CZAV_EFX_APO> efx;
    ASSERT_EQ(efx.List(list), S_OK);
    EXPECT_EQ(list, (std::vector<GUID>{kProtect}));
    EXPECT_TRUE(driver.Faults().empty());
}

TEST(ApoEffectsListComTest, AnotherBroadwellModuleFallsToSkylakeThenTheConfiguration) {
    FakeBroadwellDriver driver;
    ScriptBroadwell(driver, "LumTon0X");
    TraceCapture trace;
    RenderObject<CZAV_SFX_APO> sfx;
    std::vector<GUID> list;
    ASSERT_EQ(sfx.List(list), S_OK);
    EXPECT_TRUE(list.empty()) << "no Skylake DSP and no endpoint with the kept GUID text";
    EXPECT_TRUE(trace.Contains("Skylake driver status=0x"));
}

// The configuration source: an endpoint of the fake device service with its
// registry keys in a sandbox.
class ConfigurationEffectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sandbox_.Ok());
        ASSERT_TRUE(endpoints_.Registered());
        ASSERT_TRUE(registry_.Ok());
        device_ = endpoints_.AddDevice(eRender, registry_.Guid());
        std::wstring lower = registry_.GuidText();
        for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
        // The store's text in lower case; the endpoint's own is upper-cased.
        device_->Store().SetText(PKEY_AudioEndpoint_GUID, lower);
    }

    template <class Apo>
    std::vector<GUID> ListOf(const GUID& mode, bool discovery) {
        RenderObject<Apo> apo;
        EXPECT_EQ(apo.Initialize(*device_, mode, discovery), S_OK);
        std::vector<GUID> list;
        EXPECT_EQ(apo.List(list), S_OK);
        return list;
    }

    ScopedMta mta_;
    ScopedRegistrySandbox sandbox_;
    ScopedFakeEndpoints endpoints_;
    EndpointRegistryFixture registry_;
    CComPtr<FakeMMDevice> device_;
};

TEST_F(ConfigurationEffectsTest, FoundEndpointGivesTheFixedListsWhateverTheCase) {
    EXPECT_EQ(ListOf<CZAV_SFX_APO>(kDefaultMode, true), (std::vector<GUID>{kEq, kSurround}));
    EXPECT_EQ(ListOf<CZAV_EFX_APO>(kDefaultMode, true), (std::vector<GUID>{kProtect}));
}

TEST_F(ConfigurationEffectsTest, RawModeAndNoDiscoveryListNothing) {
    EXPECT_TRUE(ListOf<CZAV_SFX_APO>(AUDIO_SIGNALPROCESSINGMODE_RAW, true).empty());
    EXPECT_TRUE(ListOf<CZAV_SFX_APO>(kDefaultMode, false).empty()) << "no kept GUID text";
}

TEST(ApoEffectsListSkylakeTest, SkylakeWithNoEffectActiveListsNothingAndSkipsTheConfiguration) {
    ScopedMta mta;
    ScopedRegistrySandbox sandbox;
    ASSERT_TRUE(sandbox.Ok());
    SkylakeDspScenario scenario;
    scenario.AddDspEndpoint(L"a");
    // An endpoint the configuration would answer for (equaliser and virtual
    // surround at the stream effect).
    EndpointRegistryFixture registry;
    ASSERT_TRUE(registry.Ok());
    CComPtr<FakeMMDevice> device = scenario.endpoints.AddDevice(eRender, registry.Guid());
    device->Store().SetText(PKEY_AudioEndpoint_GUID, registry.GuidText());
    scenario.Attach();
    TraceCapture trace;
    RenderObject<CZAV_SFX_APO> sfx;
    ASSERT_EQ(sfx.Initialize(*device, kDefaultMode, true), S_OK);
    std::vector<GUID> list;
    EXPECT_EQ(sfx.List(list), S_OK);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(trace.Contains("Skylake driver status=0x0"));
}

}  // namespace
