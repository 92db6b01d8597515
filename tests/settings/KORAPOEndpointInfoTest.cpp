#include "settings/KORAPOEndpointInfo.h"

#include "standins/endpoints/FakeMMDevice.h"
#include "tests/support/EndpointRegistryFixture.h"
#include "tests/support/ScopedMta.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr wchar_t kSettingsKeyValue[] = L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},0";
constexpr wchar_t kDataFolderValue[] = L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},1";
constexpr wchar_t kConfigFileValue[] = L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},2";
constexpr wchar_t kText3Value[] = L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},3";
constexpr wchar_t kText4Value[] = L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},4";
constexpr wchar_t kAlternateKeyValue[] = L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},5";
constexpr wchar_t kInterfaceNameValue[] = L"{b3f8fa53-0004-438e-9003-51a46e139bfc},6";
constexpr wchar_t kDeviceDescValue[] = L"{a45c254e-df1c-4efd-8020-67d146a850e0},2";
constexpr wchar_t kSysFxValue[] = L"{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},5";
constexpr wchar_t kPreMixEffectValue[] = L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1";
constexpr wchar_t kModeEffectValue[] = L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},6";
constexpr wchar_t kEndpointEffectValue[] = L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7";
constexpr wchar_t kTechDllPathValue[] = L"KorApoTechDllPath";

constexpr wchar_t kProgramData[] = L"C:\\ProgramData\\Korvant\\APO";
constexpr wchar_t kDefaultConfig[] = L"C:\\Program Files\\Korvant\\APO\\kor_apo_config.xml";

std::wstring SystemTechLibraryPath() {
    wchar_t directory[MAX_PATH] = {};
    GetSystemDirectoryW(directory, MAX_PATH);
    return std::wstring(directory) + L"\\qvtech32.dll";
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// One render endpoint: its registry keys and a fake device with the matching id.
class EndpointInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mta_.Ok());
        ASSERT_TRUE(registry_.Ok());
    }
    bool Load(bool isRender = true) { return info_.Attach(device_->AsDevice(), isRender); }
    HKEY Properties() { return registry_.Properties(); }
    HKEY FxProperties() { return registry_.FxProperties(); }

    ScopedMta mta_;
    EndpointRegistryFixture registry_;
    CComPtr<FakeMMDevice> device_ = FakeMMDevice::Create(eRender, registry_.Guid());
    KORAPOEndpointInfo info_;
};

TEST_F(EndpointInfoTest, EmptyKeysGiveTheGuidTextAndTheDefaults) {
    EXPECT_TRUE(Load());
    EXPECT_EQ(device_->Id(), info_.deviceId);
    EXPECT_EQ(registry_.Guid(), info_.endpointGuid.guid);
    // The device id holds the GUID in lower case; the text is upper case, braces kept.
    EXPECT_EQ(registry_.GuidText(), info_.endpointGuid.text);
    EXPECT_EQ(L"Software\\Korvant\\APO\\" + registry_.GuidText(), info_.settingsKeyPath);
    EXPECT_EQ(kProgramData, info_.dataFolder);
    EXPECT_EQ(kDefaultConfig, info_.configFilePath);
    EXPECT_EQ(L"", info_.text3);
    EXPECT_EQ(L"", info_.text4);
    EXPECT_EQ(L" ", info_.displayName);
    EXPECT_TRUE(info_.isRender);
    for (const GuidText& effect : info_.effectClsids) {
        EXPECT_EQ(GUID_NULL, effect.guid);
        EXPECT_EQ(L"", effect.text);
    }
}

TEST_F(EndpointInfoTest, NoKeysGiveFalseButStillTheDefaults) {
    registry_.RemoveProperties();
    registry_.RemoveFxProperties();
    EXPECT_FALSE(Load());
    EXPECT_EQ(L"Software\\Korvant\\APO\\" + registry_.GuidText(), info_.settingsKeyPath);
    EXPECT_EQ(kDefaultConfig, info_.configFilePath);
    EXPECT_EQ(L"", info_.displayName);
    EXPECT_FALSE(info_.sysFxDisabled);
}

TEST(EndpointInfoNoDeviceTest, LoadWithoutDeviceIsFalseAndChangesNothing) {
    KORAPOEndpointInfo info;
    info.displayName = L"kept";
    EXPECT_FALSE(info.Load());
    EXPECT_EQ(L"kept", info.displayName);
    EXPECT_TRUE(info.isRender);
    EXPECT_FALSE(info.sysFxDisabled);
}

// Each field with a Properties row: the Properties value when non-empty, else
// the alternate key's value when non-empty, else the default.
TEST(EndpointInfoSourceTest, PropertiesThenAlternateKeyThenDefault) {
    struct Row {
        const wchar_t* valueName;
        std::wstring KORAPOEndpointInfo::*field;
        bool pathOfOwnKey;  // the value names a key Load writes to
    };
    const Row rows[] = {
        {kSettingsKeyValue, &KORAPOEndpointInfo::settingsKeyPath, true},
        {kDataFolderValue, &KORAPOEndpointInfo::dataFolder, false},
        {kConfigFileValue, &KORAPOEndpointInfo::configFilePath, false},
        {kText3Value, &KORAPOEndpointInfo::text3, false},
        {kText4Value, &KORAPOEndpointInfo::text4, false},
        {kInterfaceNameValue, &KORAPOEndpointInfo::interfaceName, false},
        {kDeviceDescValue, &KORAPOEndpointInfo::deviceDescription, false},
    };
    enum Winner { kProperties, kAlternate, kDefault };
    struct Case {
        const char* name;
        const wchar_t* properties;  // null: no such value
        const wchar_t* alternate;
        Winner winner;
    };
    const Case cases[] = {
        {"both set", L"P", L"A", kProperties},
        {"empty in Properties", L"", L"A", kAlternate},
        {"absent in Properties", nullptr, L"A", kAlternate},
        {"empty in both", L"", L"", kDefault},
        {"absent in both", nullptr, nullptr, kDefault},
    };
    ScopedMta mta;
    for (const Row& row : rows) {
        for (const Case& c : cases) {
            SCOPED_TRACE(Narrow(row.valueName) + ": " + c.name);
            EndpointRegistryFixture registry;
            ASSERT_TRUE(registry.Ok());
            auto text = [&](const wchar_t* value) {
                return row.pathOfOwnKey ? registry.OwnKeyPath(value) : std::wstring(L"C:\\") + value;
            };
            EndpointRegistryFixture::SetText(registry.Properties(), kAlternateKeyValue,
                                             registry.OwnKeyPath(L"Alternate"));
            HKEY alternate = registry.OwnKey(L"Alternate");
            auto set = [&](HKEY key, const wchar_t* value) {
                if (value) EndpointRegistryFixture::SetText(key, row.valueName, *value ? text(value) : L"");
            };
            set(registry.Properties(), c.properties);
            set(alternate, c.alternate);

            KORAPOEndpointInfo info;
            CComPtr<FakeMMDevice> device = FakeMMDevice::Create(eRender, registry.Guid());
            ASSERT_TRUE(info.Attach(device->AsDevice(), true));

            std::wstring expected;
            switch (c.winner) {
            case kProperties: expected = text(c.properties); break;
            case kAlternate: expected = text(c.alternate); break;
            case kDefault:
                if (row.field == &KORAPOEndpointInfo::settingsKeyPath) expected = registry.DefaultSettingsKeyPath();
                if (row.field == &KORAPOEndpointInfo::dataFolder) expected = kProgramData;
                if (row.field == &KORAPOEndpointInfo::configFilePath) expected = kDefaultConfig;
                break;
            }
            EXPECT_EQ(expected, info.*row.field);
            EXPECT_EQ(registry.OwnKeyPath(L"Alternate"), info.alternateKeyPath);
        }
    }
}

TEST_F(EndpointInfoTest, DisplayNameComesFromPropertiesOnly) {
    HKEY alternate = registry_.OwnKey(L"Alternate");
    EndpointRegistryFixture::SetText(Properties(), kAlternateKeyValue, registry_.OwnKeyPath(L"Alternate"));
    EndpointRegistryFixture::SetText(alternate, kInterfaceNameValue, L"Speakers");
    EndpointRegistryFixture::SetText(alternate, kDeviceDescValue, L"Other Device");
    ASSERT_TRUE(Load());
    EXPECT_EQ(L"Speakers", info_.interfaceName);
    EXPECT_EQ(L"Other Device", info_.deviceDescription);
    EXPECT_EQ(L" ", info_.displayName);

    EndpointRegistryFixture::SetText(Properties(), kInterfaceNameValue, L"Headphones");
    EndpointRegistryFixture::SetText(Properties(), kDeviceDescValue, L"Audio Device");
    ASSERT_TRUE(Load());
    EXPECT_EQ(L"Headphones Audio Device", info_.displayName);
    EXPECT_EQ(L"Headphones", info_.interfaceName);
}

TEST_F(EndpointInfoTest, SystemEffectsSwitch) {
    struct Case {
        const char* name;
        bool fxKey;
        DWORD type;  // REG_NONE: no value
        const wchar_t* text;
        DWORD number;
        bool disabled;
    };
    const Case cases[] = {
        {"no FxProperties key", false, REG_NONE, nullptr, 0, false},
        {"key without the value", true, REG_NONE, nullptr, 0, true},
        {"DWORD 0", true, REG_DWORD, nullptr, 0, false},
        {"DWORD 1", true, REG_DWORD, nullptr, 1, true},
        {"DWORD 2", true, REG_DWORD, nullptr, 2, false},
        {"text 1", true, REG_SZ, L"1", 0, true},
        {"empty text", true, REG_SZ, L"", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registry_.RemoveFxProperties();
        if (c.fxKey) {
            ASSERT_NE(nullptr, FxProperties());
        }
        if (c.type == REG_DWORD) EndpointRegistryFixture::SetDword(FxProperties(), kSysFxValue, c.number);
        if (c.type == REG_SZ) EndpointRegistryFixture::SetText(FxProperties(), kSysFxValue, c.text);
        EXPECT_TRUE(Load());
        EXPECT_EQ(c.disabled, info_.sysFxDisabled);
    }
}

TEST_F(EndpointInfoTest, EffectClassIdsAreParsedUpperCase) {
    EndpointRegistryFixture::SetText(FxProperties(), kPreMixEffectValue, L"not a guid");
    EndpointRegistryFixture::SetText(FxProperties(), kModeEffectValue, L"{637c490d-eee3-4c0a-973f-371958802da2}");
    ASSERT_TRUE(Load());
    const GUID mode = {0x637c490d, 0xeee3, 0x4c0a, {0x97, 0x3f, 0x37, 0x19, 0x58, 0x80, 0x2d, 0xa2}};
    EXPECT_EQ(GUID_NULL, info_.effectClsids[KORAPOEndpointInfo::kPreMixEffect].guid);
    EXPECT_EQ(L"", info_.effectClsids[KORAPOEndpointInfo::kPreMixEffect].text);
    EXPECT_EQ(mode, info_.effectClsids[KORAPOEndpointInfo::kModeEffect].guid);
    EXPECT_EQ(L"{637C490D-EEE3-4C0A-973F-371958802DA2}", info_.effectClsids[KORAPOEndpointInfo::kModeEffect].text);
    EXPECT_EQ(GUID_NULL, info_.effectClsids[KORAPOEndpointInfo::kEndpointEffect].guid);
}

// A value the registry-backed set cannot read (a REG_QWORD) stops Load where
// it is met: no later key, no default, no technology-library path.
TEST(EndpointInfoUnreadableTest, UnreadableValueEndsLoad) {
    enum Where { kInProperties, kInFxProperties, kInAlternate };
    struct Case {
        const char* name;
        Where where;
        bool result;
    };
    const Case cases[] = {
        {"Properties", kInProperties, false},
        {"FxProperties", kInFxProperties, true},
        {"alternate key", kInAlternate, true},
    };
    ScopedMta mta;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndpointRegistryFixture registry;
        ASSERT_TRUE(registry.Ok());
        EndpointRegistryFixture::SetText(registry.Properties(), kAlternateKeyValue, registry.OwnKeyPath(L"Alternate"));
        HKEY alternate = registry.OwnKey(L"Alternate");
        EndpointRegistryFixture::SetText(alternate, kText3Value, L"from alternate");
        EndpointRegistryFixture::SetDword(registry.FxProperties(), kSysFxValue, 1);
        HKEY target = c.where == kInProperties ? registry.Properties()
                      : c.where == kInFxProperties ? registry.FxProperties()
                                                   : alternate;
        ASSERT_TRUE(EndpointRegistryFixture::SetQword(target, L"Quad", 0x123456789ull));

        TraceCapture trace;
        CComPtr<FakeMMDevice> device = FakeMMDevice::Create(eRender, registry.Guid());
        KORAPOEndpointInfo info;
        EXPECT_EQ(c.result, info.Attach(device->AsDevice(), true));
        EXPECT_EQ(registry.GuidText(), info.endpointGuid.text);
        EXPECT_EQ(device->Id(), info.deviceId);
        EXPECT_EQ(L"", info.settingsKeyPath);
        EXPECT_EQ(L"", info.configFilePath);
        EXPECT_EQ(L"", info.text3);
        // Only a readable FxProperties key sets the switch.
        EXPECT_EQ(c.where == kInAlternate, info.sysFxDisabled);
        DWORD type = 0;
        std::vector<BYTE> data;
        EXPECT_FALSE(EndpointRegistryFixture::Read(HKEY_LOCAL_MACHINE, registry.DefaultSettingsKeyPath(),
                                                   kTechDllPathValue, type, data));
        EXPECT_EQ(1u, trace.Count("\"Quad\""));
    }
}

TEST_F(EndpointInfoTest, TechnologyLibraryPathKeptOrRewritten) {
    const std::wstring longPath(300, L'x');
    const wchar_t unterminated[] = {L'a', L'b', L'c'};
    const wchar_t valid[] = L"D:\\Tech\\qvtech32.dll";
    struct Case {
        const char* name;
        DWORD type;  // REG_NONE: absent
        const void* data;
        DWORD bytes;
        bool kept;
    };
    const DWORD number = 7;
    const Case cases[] = {
        {"absent", REG_NONE, nullptr, 0, false},
        {"valid REG_SZ", REG_SZ, valid, sizeof(valid), true},
        {"valid REG_EXPAND_SZ", REG_EXPAND_SZ, valid, sizeof(valid), true},
        {"empty REG_SZ", REG_SZ, L"", 0, true},
        {"REG_SZ without terminator", REG_SZ, unterminated, sizeof(unterminated), false},
        {"odd byte count", REG_SZ, valid, sizeof(valid) - 1, false},
        {"REG_DWORD", REG_DWORD, &number, sizeof(number), false},
        {"longer than 260 characters", REG_SZ, longPath.c_str(),
         static_cast<DWORD>((longPath.size() + 1) * sizeof(wchar_t)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring settings = registry_.OwnKeyPath(L"Settings");
        EndpointRegistryFixture::SetText(Properties(), kSettingsKeyValue, settings);
        HKEY key = registry_.OwnKey(L"Settings");
        RegDeleteValueW(key, kTechDllPathValue);
        if (c.type != REG_NONE) {
            ASSERT_TRUE(EndpointRegistryFixture::SetRaw(key, kTechDllPathValue, c.type, c.data, c.bytes));
        }

        ASSERT_TRUE(Load());
        EXPECT_EQ(settings, info_.settingsKeyPath);
        DWORD type = 0;
        std::vector<BYTE> data;
        ASSERT_TRUE(EndpointRegistryFixture::Read(HKEY_LOCAL_MACHINE, settings, kTechDllPathValue, type, data));
        if (c.kept) {
            EXPECT_EQ(c.type, type);
            EXPECT_EQ(std::vector<BYTE>(static_cast<const BYTE*>(c.data), static_cast<const BYTE*>(c.data) + c.bytes),
                      data);
        } else {
            const std::wstring expected = SystemTechLibraryPath();
            EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
            ASSERT_EQ((expected.size() + 1) * sizeof(wchar_t), data.size());
            EXPECT_EQ(expected, std::wstring(reinterpret_cast<const wchar_t*>(data.data())));
        }
    }
}

TEST_F(EndpointInfoTest, AssignmentAndCopyLeaveAlternateKeyAndSubsysIdAlone) {
    device_->Store().AddTypical(L"Speakers", registry_.Guid(), false);
    EndpointRegistryFixture::SetText(Properties(), kAlternateKeyValue, L"Software\\Source\\Alternate");
    EndpointRegistryFixture::SetText(Properties(), kText3Value, L"three");
    EndpointRegistryFixture::SetDword(FxProperties(), kSysFxValue, 1);
    ASSERT_TRUE(Load());
    ASSERT_EQ(L"1028064A", info_.GetSubsysId());

    KORAPOEndpointInfo target;
    target.alternateKeyPath = L"Software\\Target\\Alternate";
    target.subsysId = L"ABCDEF01";
    target.interfaceName = L"overwritten";
    target = info_;
    EXPECT_EQ(L"Software\\Target\\Alternate", target.alternateKeyPath);
    EXPECT_EQ(L"ABCDEF01", target.subsysId);
    EXPECT_EQ(L"", target.interfaceName);
    EXPECT_EQ(info_.deviceId, target.deviceId);
    EXPECT_EQ(info_.endpointGuid.text, target.endpointGuid.text);
    EXPECT_EQ(L"three", target.text3);
    EXPECT_TRUE(target.sysFxDisabled);
    EXPECT_EQ(info_.device, target.device);

    const KORAPOEndpointInfo copy(info_);
    EXPECT_EQ(L"", copy.alternateKeyPath);
    EXPECT_EQ(L"", copy.subsysId);
    EXPECT_EQ(info_.settingsKeyPath, copy.settingsKeyPath);
    EXPECT_EQ(info_.device, copy.device);

    target = target;  // to itself: nothing changes
    EXPECT_EQ(L"three", target.text3);
}

// The subsystem id names a file that replaces the configuration: only
// "SUBSYS_" followed by exactly 8 hex digits counts.
TEST_F(EndpointInfoTest, SubsysIdNeedsExactlyEightHexDigits) {
    struct Case {
        const char* name;
        std::vector<std::wstring> texts;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {"typical", {L"HDAUDIO\\FUNC_01&VEN_1234&DEV_5678&SUBSYS_1028064A&REV_1000"}, L"1028064A"},
        {"lower case, at the end", {L"pci\\ven_8086&subsys_00e4103c"}, L"00E4103C"},
        {"path escape refused", {L"SUBSYS_\\..\\..\\a"}, L""},
        {"seven digits", {L"X&SUBSYS_1028064&REV"}, L""},
        {"nine digits", {L"X&SUBSYS_1028064AB&REV"}, L""},
        {"bad first, good later in the text", {L"SUBSYS_..\\x SUBSYS_12345678"}, L"12345678"},
        {"bad first value, good second", {L"SUBSYS_\\..\\a", L"SUBSYS_CAFEF00D"}, L"CAFEF00D"},
        {"no marker", {L"HDAUDIO\\FUNC_01"}, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_->Store().Clear();
        device_->Store().AddUInt(kFakeFormFactorKey, 1);
        PROPERTYKEY key = kFakeHardwareIdKey;
        for (const std::wstring& text : c.texts) {
            device_->Store().AddText(key, text);
            ++key.pid;
        }
        KORAPOEndpointInfo info;
        info.device = device_->AsDevice();
        EXPECT_EQ(c.expected, info.GetSubsysId());
        EXPECT_EQ(static_cast<DWORD>(STGM_READ), device_->LastStoreAccess());
    }
}

TEST_F(EndpointInfoTest, SubsysIdSkipsValuesThatCannotBeFetched) {
    device_->Store().AddText(kFakeFriendlyNameKey, L"SUBSYS_11111111");
    device_->Store().AddText(kFakeHardwareIdKey, L"SUBSYS_22222222");
    device_->Store().FailValueAt(0);
    KORAPOEndpointInfo info;
    info.device = device_->AsDevice();
    EXPECT_EQ(L"22222222", info.GetSubsysId());
}

// The alternate key path and the subsystem id survive Reset, but belong to
// the device they were found for: another device does not inherit them.
TEST_F(EndpointInfoTest, AnotherDeviceDoesNotInheritAlternateKeyOrSubsysId) {
    device_->Store().AddTypical(L"Speakers", registry_.Guid(), false);
    EndpointRegistryFixture::SetText(Properties(), kAlternateKeyValue, L"Software\\First\\Alternate");
    ASSERT_TRUE(Load());
    ASSERT_EQ(L"1028064A", info_.GetSubsysId());

    // The same device again, its keys no longer naming an alternate key.
    RegDeleteValueW(Properties(), kAlternateKeyValue);
    ASSERT_TRUE(Load());
    EXPECT_EQ(L"Software\\First\\Alternate", info_.alternateKeyPath);
    EXPECT_EQ(L"1028064A", info_.subsysId);

    EndpointRegistryFixture other;
    ASSERT_TRUE(other.Ok());
    CComPtr<FakeMMDevice> otherDevice = FakeMMDevice::Create(eRender, other.Guid());
    ASSERT_TRUE(info_.Attach(otherDevice->AsDevice(), true));
    EXPECT_EQ(L"", info_.alternateKeyPath);
    EXPECT_EQ(L"", info_.GetSubsysId());
}

TEST_F(EndpointInfoTest, CaptureEndpointReadsTheCaptureKeys) {
    EndpointRegistryFixture capture(false);
    ASSERT_TRUE(capture.Ok());
    EndpointRegistryFixture::SetText(capture.Properties(), kInterfaceNameValue, L"Microphone");
    EndpointRegistryFixture::SetText(capture.Properties(), kDeviceDescValue, L"Array");
    CComPtr<FakeMMDevice> microphone = FakeMMDevice::Create(eCapture, capture.Guid());
    KORAPOEndpointInfo info;
    ASSERT_TRUE(info.Attach(microphone->AsDevice(), false));
    EXPECT_FALSE(info.isRender);
    EXPECT_EQ(L"Microphone Array", info.displayName);
    EXPECT_EQ(capture.GuidText(), info.endpointGuid.text);
}

}  // namespace
