// The effects list: the rule both DSP clients share, the configuration's
// fixed lists and mode-effect settings, and GetEffectsList on render objects
// over the Broadwell fake, with no DSP at all, and with the endpoint found
// through the fake device service (a lower-case store text, RAW mode), plus
// its failures and the change watcher it replaces; the mode effect's list
// through stored public settings, and the call under failing allocations and
// a watcher thread that cannot start.
#include "apo/ApoEffectsList.h"

#include "apo/CKOR_APOModule.h"
#include "apo/CZAV_EFX_APO.h"
#include "apo/CZAV_MFX_APO.h"
#include "apo/CZAV_SFX_APO.h"
#include "drivers/IntelDspIds.h"
#include "platform/ScopedCoTaskMem.h"
#include "settings/KORUTSValueList.h"
#include "standins/audioengine/InitBlock.h"
#include "standins/endpoints/FakeMMDeviceCollection.h"
#include "standins/endpoints/ScopedFakeEndpoints.h"
#include "tests/support/ApoEndpointWorld.h"
#include "standins/endpoints/EndpointRegistryFixture.h"
#include "tests/support/FakeBroadwellDriver.h"
#include "tests/support/ImportFaultInjector.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/ScopedMta.h"
#include "tests/support/ScopedRegistrySandbox.h"
#include "tests/support/SettingsTestValues.h"
#include "tests/support/SkylakeDspScenario.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

namespace {

// The objects' wrappers hold the module while they live.
CKOR_APOModule g_testModule;

const GUID kEq = AUDIO_EFFECT_TYPE_EQUALIZER;
const GUID kLoud = AUDIO_EFFECT_TYPE_LOUDNESS_EQUALIZER;
const GUID kBass = AUDIO_EFFECT_TYPE_BASS_BOOST;
const GUID kSurround = AUDIO_EFFECT_TYPE_VIRTUAL_SURROUND;
const GUID kProtect = AUDIO_EFFECT_TYPE_SPEAKER_PROTECTION;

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
        return Initialize(&device.Store(), devices, mode, discovery);
    }
    HRESULT Initialize(IPropertyStore* store, IMMDeviceCollection* devices, const GUID& mode, bool discovery) {
        InitBlock block = InitBlock::SystemEffects2(store, devices, 0, mode, discovery);
        CComQIPtr<IAudioProcessingObject> apo(effects);
        return apo->Initialize(block.Size(), block.Data());
    }

    HRESULT List(std::vector<GUID>& out, HANDLE event = nullptr) {
        GUID* ids = nullptr;
        UINT count = 0;
        const HRESULT hr = effects->GetEffectsList(&ids, &count, event);
        out.assign(ids, ids + count);
        if (count == 0) {
            EXPECT_EQ(ids, nullptr);
        }
        CoTaskMemFree(ids);
        return hr;
    }
};

// The list of a new object of the class, initialised by init.
template <class Apo, class Init>
std::vector<GUID> FreshList(Init&& init) {
    RenderObject<Apo> apo;
    EXPECT_EQ(init(apo), S_OK);
    std::vector<GUID> list;
    EXPECT_EQ(apo.List(list), S_OK);
    return list;
}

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
        return FreshList<Apo>([&](RenderObject<Apo>& apo) { return apo.Initialize(*device_, mode, discovery); });
    }

    ScopedMta mta_;
    ScopedRegistrySandbox sandbox_;
    ScopedFakeEndpoints endpoints_;
    EndpointRegistryFixture registry_;
    CComPtr<FakeMMDevice> device_;
};

TEST_F(ConfigurationEffectsTest, FoundEndpointGivesTheFixedListsWhateverTheCase) {
    EXPECT_EQ(ListOf<CZAV_SFX_APO>(AUDIO_SIGNALPROCESSINGMODE_DEFAULT, true), (std::vector<GUID>{kEq, kSurround}));
    EXPECT_EQ(ListOf<CZAV_EFX_APO>(AUDIO_SIGNALPROCESSINGMODE_DEFAULT, true), (std::vector<GUID>{kProtect}));
}

TEST_F(ConfigurationEffectsTest, RawModeAndNoDiscoveryListNothing) {
    EXPECT_TRUE(ListOf<CZAV_SFX_APO>(AUDIO_SIGNALPROCESSINGMODE_RAW, true).empty());
    EXPECT_TRUE(ListOf<CZAV_SFX_APO>(AUDIO_SIGNALPROCESSINGMODE_DEFAULT, false).empty()) << "no kept GUID text";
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
    ASSERT_EQ(sfx.Initialize(*device, AUDIO_SIGNALPROCESSINGMODE_DEFAULT, true), S_OK);
    std::vector<GUID> list;
    EXPECT_EQ(sfx.List(list), S_OK);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(trace.Contains("Skylake driver status=0x0"));
}

// ---- The mode effect through stored public settings; failures ----------------------

// "Even", the configuration's default, makes every mode-effect control public
// "1"; "Loud" (the stored mode) makes some public, with the bass-boost
// pair's second row private.
const std::string kModeEffectConfig =
    "<?xml version=\"1.0\"?>\n<kor_configuration><properties><control name=\"Product Name\">Korvo</control>"
    "</properties>"
    "<operating_mode><control name=\"VELQ3-Operating Mode\">Even</control>"
    "<control name=\"VELQ3-Speaker Type\">Stereo</control>"
    "<control name=\"QW3D-GEQ Enable\" public=\"true\">1</control>"
    "<control name=\"QW3D-QLvlHD Enable\" public=\"true\">1</control>"
    "<control name=\"QW3D-QBHD Boost Enable\" public=\"true\">1</control>"
    "<control name=\"LUMTON-GEQ Enable\" public=\"true\">1</control>"
    "<control name=\"LUMTON-QLvlHD Enable\" public=\"true\">1</control>"
    "<control name=\"LUMTON-QBHD Boost Enable\" public=\"true\">1</control>"
    "<chain input=\"Stereo\" output=\"Stereo\"><process tech_id=\"KOR Gain\"/></chain></operating_mode>"
    "<operating_mode><control name=\"VELQ3-Operating Mode\">Loud</control>"
    "<control name=\"VELQ3-Speaker Type\">Stereo</control>"
    "<control name=\"QW3D-GEQ Enable\" public=\"true\">0</control>"
    "<control name=\"QW3D-QLvlHD Enable\" public=\"true\">0</control>"
    "<control name=\"QW3D-QBHD Boost Enable\" public=\"true\">1</control>"
    "<control name=\"LUMTON-GEQ Enable\" public=\"true\">0</control>"
    "<control name=\"LUMTON-QLvlHD Enable\" public=\"true\">1</control>"
    "<control name=\"LUMTON-QBHD Boost Enable\">1</control>"
    "<chain input=\"Stereo\" output=\"Stereo\"><process tech_id=\"KOR Gain\"/></chain></operating_mode>"
    "</kor_configuration>\n";

constexpr wchar_t kLoudPublicValue[] = L"ApoOpMode:Loud/Stereo";

// What a control panel stores for "Loud": the equaliser rows on, a text that
// is not "1", the mode's bass boost off, and a name the mode has only as a
// private control.
bool StoreLoudPublicSettings(TestSettingsKey& key) {
    return key.WriteRecords(kLoudPublicValue,
                            {TextProperty(L"QW3D-GEQ Enable", "1"), TextProperty(L"QW3D-QLvlHD Enable", "true"),
                             TextProperty(L"QW3D-QBHD Boost Enable", "0"), TextProperty(L"LUMTON-GEQ Enable", "1"),
                             TextProperty(L"LUMTON-QBHD Boost Enable", "1")});
}

// The configuration source over an endpoint with a configuration file, a
// stored mode and stored public settings, all in a sandbox.
class StoredSettingsEffectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sandbox_.Ok());
        ASSERT_TRUE(endpoints_.Registered());
        ASSERT_TRUE(world_.Ok());
        ASSERT_TRUE(StoreLoudPublicSettings(world_.SettingsKey()));
    }

    template <class Apo>
    HRESULT Initialize(RenderObject<Apo>& apo) {
        return apo.Initialize(&world_.FxStore(), world_.Devices(), AUDIO_SIGNALPROCESSINGMODE_DEFAULT, true);
    }

    template <class Apo>
    std::vector<GUID> ListOf() {
        return FreshList<Apo>([&](RenderObject<Apo>& apo) { return Initialize(apo); });
    }

    ScopedMta mta_;
    ScopedRegistrySandbox sandbox_;
    ScopedFakeEndpoints endpoints_;
    ApoEndpointWorld world_{endpoints_, true, kModeEffectConfig, "Loud"};
};

TEST_F(StoredSettingsEffectsTest, ModeEffectListsTheStoredModesPublicControlsThatAreOne) {
    const std::vector<GUID> stored = {kEq, kEq, kLoud};
    const std::vector<GUID> modeOnly = {kBass, kLoud};
    const struct {
        const char* name;
        bool currentMode;
        bool publicSettings;
        std::vector<GUID> expected;
    } cases[] = {
        {"stored settings over the mode's public values", true, true, stored},
        {"the mode's public values alone", true, false, modeOnly},
        // The configuration's default mode is not used: no mode, no values.
        {"no stored current mode", false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HKEY key = world_.SettingsKey().Key();
        if (c.currentMode) {
            ASSERT_TRUE(world_.StoreMode("Loud"));
        } else {
            RegDeleteValueW(key, L"KorApoCurrOpMode");
        }
        if (c.publicSettings) {
            ASSERT_TRUE(StoreLoudPublicSettings(world_.SettingsKey()));
        } else {
            RegDeleteValueW(key, kLoudPublicValue);
        }
        EXPECT_EQ(ListOf<CZAV_MFX_APO>(), c.expected);
        // The other locations keep their fixed lists.
        EXPECT_EQ(ListOf<CZAV_SFX_APO>(), (std::vector<GUID>{kEq, kSurround}));
    }
}

// Every allocation of the call failed in turn, the first, the second, and so
// on until the call makes fewer: each answer is the whole list, E_OUTOFMEMORY
// with null and 0, or the empty list with S_OK (where the endpoint's loading
// or the configuration reader turned the failure into "not found" and the
// steps after went on with empty values), never a partial or other list; and
// no handle or thread is left behind. The engine's event is handed over, so
// the watcher starts and stops each time. The same for task memory, the
// array's allocation among them.
TEST_F(StoredSettingsEffectsTest, EachFailingAllocationGivesTheWholeListOrOutOfMemory) {
    const std::vector<GUID> expected = {kEq, kEq, kLoud};
    ASSERT_EQ(ListOf<CZAV_MFX_APO>(), expected);
    for (FaultedCall call : {FaultedCall::kMalloc, FaultedCall::kCoTaskMemAlloc}) {
        SCOPED_TRACE(call == FaultedCall::kMalloc ? "malloc" : "CoTaskMemAlloc");
        ImportFaultInjector injector(call);
        ASSERT_TRUE(injector.Ok());
        const ScopedHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        const size_t threadsBefore = ProcessThreadCount();
        DWORD handlesBefore = 0;
        ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &handlesBefore));
        int outOfMemory = 0;
        bool reachedTheEnd = false;
        for (uint64_t n = 1; n <= 20000 && !reachedTheEnd && !HasFailure(); ++n) {
            HRESULT hr = E_FAIL;
            GUID* ids = reinterpret_cast<GUID*>(1);
            UINT count = 7;
            {
                RenderObject<CZAV_MFX_APO> apo;
                ASSERT_EQ(Initialize(apo), S_OK);
                injector.FailNth(n);
                hr = apo.effects->GetEffectsList(&ids, &count, event.get());
                injector.Disarm();
                reachedTheEnd = !injector.Failed();
            }
            if (hr == S_OK) {
                const std::vector<GUID> list(ids, ids + count);
                if (!list.empty()) {
                    EXPECT_EQ(list, expected) << "allocation " << n;
                } else {
                    EXPECT_EQ(ids, nullptr) << "allocation " << n;
                }
                CoTaskMemFree(ids);
            } else {
                ++outOfMemory;
                EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << n;
                EXPECT_EQ(ids, nullptr) << "allocation " << n;
                EXPECT_EQ(count, 0u) << "allocation " << n;
            }
            DWORD handles = 0;
            GetProcessHandleCount(GetCurrentProcess(), &handles);
            EXPECT_EQ(handles, handlesBefore) << "allocation " << n;
            EXPECT_EQ(ProcessThreadCount(), threadsBefore) << "allocation " << n;
        }
        EXPECT_TRUE(reachedTheEnd);
        EXPECT_GT(outOfMemory, 0) << "some failure must reach the caller";
    }
}

// CreateThread refused for the watcher: traced, and the list still comes;
// the next call with the event starts a watcher that signals the engine.
TEST_F(StoredSettingsEffectsTest, AWatcherThatCannotStartIsTracedAndTheListStillReturned) {
    const std::vector<GUID> expected = {kEq, kEq, kLoud};
    // The key the watcher watches (it ends at once without it).
    ScopedRegKey watched;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Korvant\\APO", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              watched.Receive(), nullptr),
              ERROR_SUCCESS);
    RenderObject<CZAV_MFX_APO> apo;
    ASSERT_EQ(Initialize(apo), S_OK);
    const ScopedHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    const size_t threadsBefore = ProcessThreadCount();
    std::vector<GUID> list;
    {
        ImportFaultInjector injector(FaultedCall::kCreateThread);
        ASSERT_TRUE(injector.Ok());
        TraceCapture trace;
        injector.FailNth(1);
        EXPECT_EQ(apo.List(list, event.get()), S_OK);
        injector.Disarm();
        EXPECT_TRUE(injector.Failed());
        EXPECT_EQ(list, expected);
        EXPECT_TRUE(trace.Contains("The change watcher cannot start"));
        EXPECT_EQ(ProcessThreadCount(), threadsBefore);
    }
    EXPECT_EQ(apo.List(list, event.get()), S_OK);
    EXPECT_EQ(list, expected);
    EXPECT_EQ(ProcessThreadCount(), threadsBefore + 1);
    // A change under the watched key reaches the engine's event.
    const DWORD value = GetTickCount();
    ASSERT_EQ(RegSetValueExW(watched.get(), L"KorApoTestChange", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                             sizeof(value)),
              ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(event.get(), 5000), WAIT_OBJECT_0);
    RegDeleteValueW(watched.get(), L"KorApoTestChange");
}

}  // namespace
