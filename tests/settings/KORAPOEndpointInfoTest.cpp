/*
 * Runs KORAPOEndpointInfo against a fake device and the registry keys of a made-up endpoint, and
 * checks what Attach, Load and GetSubsysId leave in its public fields. A registry fixture supplies
 * a GUID and its keys, FakeMMDevice is created with the same GUID, and the load finds the keys
 * through the GUID in the device id. Values therefore have to be in the registry, and files on
 * disk, before Attach or Load is called. Most scenarios are tables of cases walked in a loop, with
 * SCOPED_TRACE naming the failing one. Some loads also write to the registry, which the tests read
 * back separately.
 */
#include "settings/KORAPOEndpointInfo.h"

#include "standins/endpoints/FakeMMDevice.h"
#include "standins/endpoints/EndpointRegistryFixture.h"
#include "tests/support/ScopedMta.h"
#include "tests/support/ScopedRegistrySandbox.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The names down to kEndpointEffectValue have the form of a GUID in braces, a comma and a number.
// The tests put these in the Properties or FxProperties key of the endpoint.
constexpr wchar_t kSettingsKeyValue[] = L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},0";
constexpr wchar_t kDataFolderValue[] = L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},1";
constexpr wchar_t kConfigFileValue[] = L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},2";
constexpr wchar_t kText3Value[] = L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},3";
constexpr wchar_t kText4Value[] = L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},4";
// Holds the path of a second key, in which text values are looked up when Properties lacks them or
// has them empty.
constexpr wchar_t kAlternateKeyValue[] = L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},5";
constexpr wchar_t kInterfaceNameValue[] = L"{b3f8fa53-0004-438e-9003-51a46e139bfc},6";
constexpr wchar_t kDeviceDescValue[] = L"{a45c254e-df1c-4efd-8020-67d146a850e0},2";
// Read from FxProperties, as are the three effect values below.
constexpr wchar_t kSysFxValue[] = L"{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},5";
constexpr wchar_t kPreMixEffectValue[] = L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1";
// The mode and endpoint effects also decide which presets file is chosen, while the pre-mix effect
// has no say in that.
constexpr wchar_t kModeEffectValue[] = L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},6";
constexpr wchar_t kEndpointEffectValue[] = L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7";
// Unlike the names above, this value is written by Load itself, in the key that settingsKeyPath
// names.
constexpr wchar_t kTechDllPathValue[] = L"KorApoTechDllPath";

constexpr wchar_t kProgramData[] = L"C:\\ProgramData\\Korvant\\APO";
constexpr wchar_t kDefaultConfig[] = L"C:\\Program Files\\Korvant\\APO\\kor_apo_config.xml";

// Asks Windows for the directory instead of spelling it out, so the expected text follows the
// installation: C:\windows\system32 gives C:\windows\system32\qvtech32.dll.
std::wstring SystemTechLibraryPath() {
    wchar_t directory[MAX_PATH] = {};
    GetSystemDirectoryW(directory, MAX_PATH);
    return std::wstring(directory) + L"\\qvtech32.dll";
}

// Cuts each wide character down to one char, which keeps the text intact for ASCII only. That is
// enough for the registry value names passed in for trace messages.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// An empty file for the lifetime of the object.
class ScopedFile {
public:
    // CreateFileW does not create missing directories, so both levels are made first, outer before
    // inner. Their results are ignored because a directory that already exists also makes the call
    // fail; a real problem shows up in Ok().
    explicit ScopedFile(std::wstring path) : path_(std::move(path)) {
        CreateDirectoryW(L"C:\\ProgramData\\Korvant", nullptr);
        CreateDirectoryW(kProgramData, nullptr);
        HANDLE file =
            CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ok_ = file != INVALID_HANDLE_VALUE;
        // The file was opened with share mode 0, so an open handle would keep the code under test
        // from opening it.
        if (ok_) CloseHandle(file);
    }
    // Removes the file but leaves the directories, which other files may share.
    ~ScopedFile() { DeleteFileW(path_.c_str()); }
    // A copy would hold the same path, and the first of the two to go would delete the file under
    // the other.
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;
    bool Ok() const { return ok_; }

private:
    std::wstring path_;
    bool ok_ = false;
};

// A subsystem id no other test process uses: 8 hex digits from the process
// id and a counter.
std::wstring UniqueSubsysId() {
    static unsigned count = 0;
    wchar_t text[16] = {};
    // The process id fills the upper six digits and the counter the lower two: process 0x1234 gets
    // 00123401 on its first call, as the counter is raised before use. The digits are upper case
    // because GetSubsysId returns upper case and the id becomes part of an expected path that is
    // compared exactly. The count of 15 leaves the last element of the zeroed buffer as
    // terminator.
    _snwprintf(text, 15, L"%08X", (GetCurrentProcessId() << 8) + (++count & 0xFF));
    return text;
}

// This program also runs as a copy that Wine reports as Windows 8.1.
bool RunsAsWindows81() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring name(path);
    const std::wstring tail = L"_win81.exe";
    // The size is compared first, since the subtraction would wrap round for a name shorter than
    // the tail. The comparison is case-sensitive, so the copy has to end in exactly "_win81.exe".
    return name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

// One render endpoint: its registry keys and a fake device with the matching id.
class EndpointInfoTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against keys that
    // were not set up.
    void SetUp() override {
        ASSERT_TRUE(mta_.Ok());
        ASSERT_TRUE(registry_.Ok());
    }
    // Passes the same device each time, so a second call within a test is a reload for that device
    // and not a change of device.
    bool Load(bool isRender = true) { return info_.Attach(device_->AsDevice(), isRender); }
    HKEY Properties() { return registry_.Properties(); }
    HKEY FxProperties() { return registry_.FxProperties(); }

    // The order of these members matters. The initialiser of device_ reads registry_.Guid(), so
    // registry_ has to come before it. Destruction runs backwards, so info_ and device_ let go of
    // their COM references before mta_ ends.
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
    // The name is the interface name, a blank and the device description, so two empty parts leave
    // the blank alone.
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
    // False reports the missing Properties key, not an unfilled object: the default paths are set
    // all the same.
    EXPECT_FALSE(Load());
    EXPECT_EQ(L"Software\\Korvant\\APO\\" + registry_.GuidText(), info_.settingsKeyPath);
    EXPECT_EQ(kDefaultConfig, info_.configFilePath);
    // Without a Properties key no name is put together, so this is empty and not the single blank
    // that an empty Properties key gives.
    EXPECT_EQ(L"", info_.displayName);
    EXPECT_FALSE(info_.sysFxDisabled);
}

TEST(EndpointInfoNoDeviceTest, LoadWithoutDeviceIsFalseAndChangesNothing) {
    KORAPOEndpointInfo info;
    // The marker text shows that Load returns before it resets any field when no device is set.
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
        // A pointer to member lets one loop check every field in the table with the same cases.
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
    // Names the source whose text must end up in the field; the switch further down turns it into
    // the expected string.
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
            // Created anew for every combination, so a value written for one case cannot answer
            // the lookup of the next.
            EndpointRegistryFixture registry;
            ASSERT_TRUE(registry.Ok());
            // Makes a full value from the short case text. "P" becomes C:\P for most rows, but a
            // path below the fixture's own key for the settings key path, because Load writes to
            // the key named there. "P" and "A" give different texts, so the result tells which
            // source won.
            auto text = [&](const wchar_t* value) {
                return row.pathOfOwnKey ? registry.OwnKeyPath(value) : std::wstring(L"C:\\") + value;
            };
            EndpointRegistryFixture::SetText(registry.Properties(), kAlternateKeyValue,
                                             registry.OwnKeyPath(L"Alternate"));
            HKEY alternate = registry.OwnKey(L"Alternate");
            auto set = [&](HKEY key, const wchar_t* value) {
                // A null case writes nothing and an empty one writes an empty string. The registry
                // tells these apart, but both have to fall through to the next source.
                if (value) EndpointRegistryFixture::SetText(key, row.valueName, *value ? text(value) : L"");
            };
            set(registry.Properties(), c.properties);
            set(alternate, c.alternate);

            KORAPOEndpointInfo info;
            CComPtr<FakeMMDevice> device = FakeMMDevice::Create(eRender, registry.Guid());
            ASSERT_TRUE(info.Attach(device->AsDevice(), true));

            std::wstring expected;
            switch (c.winner) {
            case kProperties:
                expected = text(c.properties);
                break;
            case kAlternate:
                expected = text(c.alternate);
                break;
            case kDefault:
                // Three fields have a default of their own; for the other rows expected stays
                // empty, which is their default.
                if (row.field == &KORAPOEndpointInfo::settingsKeyPath) expected = registry.DefaultSettingsKeyPath();
                if (row.field == &KORAPOEndpointInfo::dataFolder) expected = kProgramData;
                if (row.field == &KORAPOEndpointInfo::configFilePath) expected = kDefaultConfig;
                break;
            }
            EXPECT_EQ(expected, info.*row.field);
            // The path found in Properties is kept whichever source won, even when the alternate
            // key had nothing to offer.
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
    // Both parts were filled from the alternate key, yet the name still shows the blank that two
    // missing Properties values give.
    EXPECT_EQ(L" ", info_.displayName);

    EndpointRegistryFixture::SetText(Properties(), kInterfaceNameValue, L"Headphones");
    EndpointRegistryFixture::SetText(Properties(), kDeviceDescValue, L"Audio Device");
    // Loads into the same object again, so the Properties values also have to displace what the
    // alternate key supplied before.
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
    // A missing key leaves the effects on, while an existing key without the value counts as
    // disabled. With a value present, 1 disables, as a number or as text; 2 does not, so the check
    // is for 1 and not for non-zero.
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
        // Clears the value of the previous case together with its key.
        registry_.RemoveFxProperties();
        if (c.fxKey) {
            // Asking for the key brings it back after the removal. The first case must not do so,
            // which is why the call is conditional and the setters below are tied to a type.
            ASSERT_NE(nullptr, FxProperties());
        }
        if (c.type == REG_DWORD) EndpointRegistryFixture::SetDword(FxProperties(), kSysFxValue, c.number);
        if (c.type == REG_SZ) EndpointRegistryFixture::SetText(FxProperties(), kSysFxValue, c.text);
        // The result is true in every case, including the one without the key: a missing
        // FxProperties key is no failure.
        EXPECT_TRUE(Load());
        EXPECT_EQ(c.disabled, info_.sysFxDisabled);
    }
}

TEST_F(EndpointInfoTest, EffectClassIdsAreParsedUpperCase) {
    // Text that does not parse must leave the same result as no value at all, GUID_NULL with empty
    // text, and must not stop the load.
    EndpointRegistryFixture::SetText(FxProperties(), kPreMixEffectValue, L"not a guid");
    // Stored in lower case and expected in upper case, so the text has to be normalised and not
    // just passed on from the registry.
    EndpointRegistryFixture::SetText(FxProperties(), kModeEffectValue, L"{637c490d-eee3-4c0a-973f-371958802da2}");
    ASSERT_TRUE(Load());
    const GUID mode = {0x637c490d, 0xeee3, 0x4c0a, {0x97, 0x3f, 0x37, 0x19, 0x58, 0x80, 0x2d, 0xa2}};
    EXPECT_EQ(GUID_NULL, info_.effectClsids[KORAPOEndpointInfo::kPreMixEffect].guid);
    EXPECT_EQ(L"", info_.effectClsids[KORAPOEndpointInfo::kPreMixEffect].text);
    EXPECT_EQ(mode, info_.effectClsids[KORAPOEndpointInfo::kModeEffect].guid);
    EXPECT_EQ(L"{637C490D-EEE3-4C0A-973F-371958802DA2}", info_.effectClsids[KORAPOEndpointInfo::kModeEffect].text);
    EXPECT_EQ(GUID_NULL, info_.effectClsids[KORAPOEndpointInfo::kEndpointEffect].guid);
}

// Values of every type the registry-backed set reads leave Load going; a
// REG_DWORD gives its decimal text and a REG_EXPAND_SZ its text unexpanded.
TEST_F(EndpointInfoTest, ReadableValueTypesAndTheirTexts) {
    const BYTE binary[] = {1, 2, 3};
    // The explicit final zero and the one the compiler adds give the double terminator that
    // REG_MULTI_SZ needs: nine characters in all, which sizeof counts in full.
    const wchar_t multi[] = L"one\0two\0";
    // No field is filled from "Binary", "Multi" or "Empty". They matter because the load goes
    // through the values of a key, so types it has no use for must not stop it.
    ASSERT_TRUE(EndpointRegistryFixture::SetRaw(Properties(), L"Binary", REG_BINARY, binary, sizeof(binary)));
    ASSERT_TRUE(EndpointRegistryFixture::SetRaw(Properties(), L"Multi", REG_MULTI_SZ, multi, sizeof(multi)));
    ASSERT_TRUE(EndpointRegistryFixture::SetText(Properties(), L"Empty", L""));
    ASSERT_TRUE(EndpointRegistryFixture::SetDword(Properties(), kText3Value, 42));
    const wchar_t expand[] = L"%SystemRoot%\\four";
    ASSERT_TRUE(EndpointRegistryFixture::SetRaw(Properties(), kText4Value, REG_EXPAND_SZ, expand, sizeof(expand)));
    ASSERT_TRUE(EndpointRegistryFixture::SetRaw(FxProperties(), L"Binary", REG_BINARY, binary, sizeof(binary)));
    ASSERT_TRUE(Load());
    EXPECT_EQ(L"42", info_.text3);
    EXPECT_EQ(expand, info_.text4);
    EXPECT_EQ(L"Software\\Korvant\\APO\\" + registry_.GuidText(), info_.settingsKeyPath);
    // FxProperties exists here, holding just the binary value, so the absent switch counts as
    // disabled.
    EXPECT_TRUE(info_.sysFxDisabled);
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
    // Only a failure in Properties makes the result false. The other two keys are read after
    // Properties has succeeded, so the result stays true although the load ends early; true does
    // not mean that all fields are filled.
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
        // A readable value beside the unreadable one: text3 must still come out empty, even when
        // the alternate key is the one that fails.
        EndpointRegistryFixture::SetText(alternate, kText3Value, L"from alternate");
        // Set to 1 so that the switch tells the cases apart: it becomes true only if the load got
        // through FxProperties.
        EndpointRegistryFixture::SetDword(registry.FxProperties(), kSysFxValue, 1);
        HKEY target = c.where == kInProperties     ? registry.Properties()
                      : c.where == kInFxProperties ? registry.FxProperties()
                                                   : alternate;
        ASSERT_TRUE(EndpointRegistryFixture::SetQword(target, L"Quad", 0x123456789ull));

        TraceCapture trace;
        CComPtr<FakeMMDevice> device = FakeMMDevice::Create(eRender, registry.Guid());
        KORAPOEndpointInfo info;
        EXPECT_EQ(c.result, info.Attach(device->AsDevice(), true));
        // The id and the GUID come from the device before any key is opened, so they are present
        // in all three cases.
        EXPECT_EQ(registry.GuidText(), info.endpointGuid.text);
        EXPECT_EQ(device->Id(), info.deviceId);
        // Empty, and not the default path, because the defaults are filled in after the keys have
        // been read.
        EXPECT_EQ(L"", info.settingsKeyPath);
        EXPECT_EQ(L"", info.configFilePath);
        EXPECT_EQ(L"", info.text3);
        // Only a readable FxProperties key sets the switch.
        EXPECT_EQ(c.where == kInAlternate, info.sysFxDisabled);
        DWORD type = 0;
        std::vector<BYTE> data;
        // Looks under the default settings path, where a completed load would have written the
        // library path.
        EXPECT_FALSE(EndpointRegistryFixture::Read(HKEY_LOCAL_MACHINE, registry.DefaultSettingsKeyPath(),
                                                   kTechDllPathValue, type, data));
        // The trace has to name the offending value in quotes, and once only.
        EXPECT_EQ(1u, trace.Count("\"Quad\""));
    }
}

TEST_F(EndpointInfoTest, TechnologyLibraryPathKeptOrRewritten) {
    const std::wstring longPath(300, L'x');
    // Three characters stored; the fourth keeps the registry from adding the
    // terminator it adds when the character after the counted bytes is 0.
    const wchar_t unterminated[] = {L'a', L'b', L'c', L'd'};
    const DWORD unterminatedBytes = 3 * sizeof(wchar_t);
    const wchar_t valid[] = L"D:\\Tech\\qvtech32.dll";
    struct Case {
        const char* name;
        DWORD type;  // REG_NONE: absent
        const void* data;
        DWORD bytes;
        bool kept;
    };
    const DWORD number = 7;
    // A stored path survives if it is a string type with an even byte count, a terminator and no
    // more than 260 characters; an empty string of zero bytes survives too. The valid path has 20
    // characters and a terminator, 42 bytes, so the odd case stores 41. The long one stores 301
    // characters, 602 bytes.
    const Case cases[] = {
        {"absent", REG_NONE, nullptr, 0, false},
        {"valid REG_SZ", REG_SZ, valid, sizeof(valid), true},
        {"valid REG_EXPAND_SZ", REG_EXPAND_SZ, valid, sizeof(valid), true},
        {"empty REG_SZ", REG_SZ, L"", 0, true},
        {"REG_SZ without terminator", REG_SZ, unterminated, unterminatedBytes, false},
        {"odd byte count", REG_SZ, valid, sizeof(valid) - 1, false},
        {"REG_DWORD", REG_DWORD, &number, sizeof(number), false},
        {"longer than 260 characters", REG_SZ, longPath.c_str(),
         static_cast<DWORD>((longPath.size() + 1) * sizeof(wchar_t)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring settings = registry_.OwnKeyPath(L"Settings");
        // Points the settings key at one of the fixture's own, so that the value under test can be
        // planted before the load and read back after it.
        EndpointRegistryFixture::SetText(Properties(), kSettingsKeyValue, settings);
        HKEY key = registry_.OwnKey(L"Settings");
        // Puts the key back to having no value, so the "absent" case stays absent wherever it
        // stands in the table.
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
            // Type and bytes must both be unchanged, so a valid REG_EXPAND_SZ is left as it is and
            // not turned into REG_SZ.
            EXPECT_EQ(c.type, type);
            EXPECT_EQ(std::vector<BYTE>(static_cast<const BYTE*>(c.data), static_cast<const BYTE*>(c.data) + c.bytes),
                      data);
        } else {
            const std::wstring expected = SystemTechLibraryPath();
            EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
            // The stored size includes the terminator: a path of 32 characters takes 33 * 2 = 66
            // bytes. The check is fatal because the next line reads the bytes as text up to a
            // zero.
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
    // The call also stores the id in info_.subsysId, which gives the source a value that must not
    // be carried over.
    ASSERT_EQ(L"1028064A", info_.GetSubsysId());

    KORAPOEndpointInfo target;
    target.alternateKeyPath = L"Software\\Target\\Alternate";
    target.subsysId = L"ABCDEF01";
    target.interfaceName = L"overwritten";
    // The target keeps its own alternate key path and subsystem id. Other fields are taken over
    // even when empty, so "overwritten" gives way to an empty interface name.
    target = info_;
    EXPECT_EQ(L"Software\\Target\\Alternate", target.alternateKeyPath);
    EXPECT_EQ(L"ABCDEF01", target.subsysId);
    EXPECT_EQ(L"", target.interfaceName);
    EXPECT_EQ(info_.deviceId, target.deviceId);
    EXPECT_EQ(info_.endpointGuid.text, target.endpointGuid.text);
    EXPECT_EQ(L"three", target.text3);
    EXPECT_TRUE(target.sysFxDisabled);
    // Both objects now refer to the same device; it is not duplicated.
    EXPECT_EQ(info_.device, target.device);

    // A new object has no earlier values to keep, so the two fields that assignment leaves alone
    // start out empty.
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
    // The marker is found in any case and the id is returned in upper case. Nine digits are
    // refused and not cut to eight. After a bad match the search goes on, first within the same
    // text and then in the next value: "SUBSYS_..\x SUBSYS_12345678" gives 12345678.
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
        // A number placed ahead of the texts, which the search has to pass over.
        device_->Store().AddUInt(kFakeFormFactorKey, 1);
        PROPERTYKEY key = kFakeHardwareIdKey;
        for (const std::wstring& text : c.texts) {
            device_->Store().AddText(key, text);
            // Gives each text a property key of its own. A text under the second key is found as
            // well, so the search is not bound to one key.
            ++key.pid;
        }
        KORAPOEndpointInfo info;
        // The id needs only the device and its property store; no Attach or Load comes first.
        info.device = device_->AsDevice();
        EXPECT_EQ(c.expected, info.GetSubsysId());
        // The store must have been opened for reading only.
        EXPECT_EQ(static_cast<DWORD>(STGM_READ), device_->LastStoreAccess());
    }
}

TEST_F(EndpointInfoTest, SubsysIdSkipsValuesThatCannotBeFetched) {
    device_->Store().AddText(kFakeFriendlyNameKey, L"SUBSYS_11111111");
    device_->Store().AddText(kFakeHardwareIdKey, L"SUBSYS_22222222");
    // Index 0 is the friendly name, added first. Its id must not appear in the result, and the
    // failed fetch must not end the search before the second value.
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
    // Reloading for the same device keeps the path although the value is gone, so a kept path does
    // not prove that the key still names it.
    EXPECT_EQ(L"Software\\First\\Alternate", info_.alternateKeyPath);
    EXPECT_EQ(L"1028064A", info_.subsysId);

    EndpointRegistryFixture other;
    ASSERT_TRUE(other.Ok());
    CComPtr<FakeMMDevice> otherDevice = FakeMMDevice::Create(eRender, other.Guid());
    ASSERT_TRUE(info_.Attach(otherDevice->AsDevice(), true));
    EXPECT_EQ(L"", info_.alternateKeyPath);
    // Nothing was added to the store of the second device, so an id here could only be left over
    // from the first.
    EXPECT_EQ(L"", info_.GetSubsysId());
}

TEST_F(EndpointInfoTest, CaptureEndpointReadsTheCaptureKeys) {
    // The fixture, the device and the Attach argument must agree on capture. The keys of this
    // endpoint are not among the render ones.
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

// The presets file of the hardware subsystem replaces only a default
// configuration path of a render endpoint, and only when it exists.
TEST_F(EndpointInfoTest, PresetsFileReplacesOnlyADefaultRenderPath) {
    struct Case {
        const char* name;
        bool isRender;
        const wchar_t* registryConfig;  // null: the default path
        const wchar_t* effectValue;     // an effect set in FxProperties, or null
        bool plainFile;                 // presets_<id>.xml exists
        bool file81;                    // presets_<id>_81.xml exists
        const wchar_t* expected;        // "plain", "81", "default" or "registry"
    };
    // A mode or endpoint effect selects the file ending in _81, otherwise the plain one is meant.
    // There is no falling back from one to the other: if the chosen file is missing, the default
    // path stays even though the other exists. A path from the registry and a capture endpoint
    // leave both files unused.
    const Case cases[] = {
        {"default path, file exists", true, nullptr, nullptr, true, true, L"plain"},
        {"mode effect", true, nullptr, kModeEffectValue, true, true, L"81"},
        {"endpoint effect", true, nullptr, kEndpointEffectValue, true, true, L"81"},
        {"pre-mix effect only", true, nullptr, kPreMixEffectValue, true, true, L"plain"},
        {"file missing", true, nullptr, nullptr, false, true, L"default"},
        {"81 file missing", true, nullptr, kModeEffectValue, true, false, L"default"},
        {"registry path", true, L"D:\\Config\\mine.xml", nullptr, true, true, L"registry"},
        {"capture endpoint", false, nullptr, nullptr, true, true, L"default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new id per case gives new file names, so a case marked as having no file cannot find
        // one from an earlier case.
        const std::wstring id = UniqueSubsysId();
        device_->Store().Clear();
        device_->Store().AddText(kFakeHardwareIdKey, L"HDAUDIO\\FUNC_01&VEN_1234&DEV_5678&SUBSYS_" + id + L"&REV_1000");
        registry_.RemoveProperties();
        registry_.RemoveFxProperties();
        if (c.registryConfig) EndpointRegistryFixture::SetText(Properties(), kConfigFileValue, c.registryConfig);
        if (c.effectValue) {
            EndpointRegistryFixture::SetText(FxProperties(), c.effectValue, L"{637C490D-EEE3-4C0A-973F-371958802DA2}");
        }
        const std::wstring plain = std::wstring(kProgramData) + L"\\presets_" + id + L".xml";
        const std::wstring with81 = std::wstring(kProgramData) + L"\\presets_" + id + L"_81.xml";
        // Held by pointer so that a file is created only when the case asks for it; it is deleted
        // at the end of the iteration.
        std::unique_ptr<ScopedFile> plainFile;
        std::unique_ptr<ScopedFile> file81;
        if (c.plainFile) plainFile = std::make_unique<ScopedFile>(plain);
        if (c.file81) file81 = std::make_unique<ScopedFile>(with81);

        KORAPOEndpointInfo info;
        // The result is not checked because it differs by case. Unless a registry path was
        // written, the Properties key is still removed and Attach gives false, yet the file rules
        // are applied.
        info.Attach(device_->AsDevice(), c.isRender);
        // Wrapping the word in a wstring compares its characters; comparing the bare pointers
        // would not.
        const std::wstring expected = std::wstring(c.expected) == L"plain"      ? plain
                                      : std::wstring(c.expected) == L"81"       ? with81
                                      : std::wstring(c.expected) == L"registry" ? std::wstring(c.registryConfig)
                                                                                : std::wstring(kDefaultConfig);
        EXPECT_EQ(expected, info.configFilePath);
    }
}

// A registry-given program-data "qvconfig.xml" that does not exist becomes
// the WIN7 or WIN81 name by the Windows version (whether or not that exists).
TEST_F(EndpointInfoTest, MissingQvconfigBecomesTheVersionSpecificName) {
    const std::wstring qvconfig = std::wstring(kProgramData) + L"\\qvconfig.xml";
    const std::wstring versioned =
        std::wstring(kProgramData) + (RunsAsWindows81() ? L"\\qvconfig_WIN81.xml" : L"\\qvconfig_WIN7.xml");
    EndpointRegistryFixture::SetText(Properties(), kConfigFileValue, qvconfig);

    // Clears any file left on disk, so the first load really meets a missing one.
    DeleteFileW(qvconfig.c_str());
    ASSERT_TRUE(Load());
    EXPECT_EQ(versioned, info_.configFilePath);

    // A capture endpoint has no file rules.
    EndpointRegistryFixture capture(false);
    ASSERT_TRUE(capture.Ok());
    EndpointRegistryFixture::SetText(capture.Properties(), kConfigFileValue, qvconfig);
    CComPtr<FakeMMDevice> microphone = FakeMMDevice::Create(eCapture, capture.Guid());
    KORAPOEndpointInfo captureInfo;
    ASSERT_TRUE(captureInfo.Attach(microphone->AsDevice(), false));
    // The file is still missing at this point, so an unchanged path shows that the rule is skipped
    // for capture.
    EXPECT_EQ(qvconfig, captureInfo.configFilePath);

    // Created only now, after the checks that need the file to be missing, and kept until the test
    // ends. The same registry value then has to come through unchanged.
    ScopedFile exists(qvconfig);
    ASSERT_TRUE(exists.Ok());
    ASSERT_TRUE(Load());
    EXPECT_EQ(qvconfig, info_.configFilePath);
}

// Ids the information cannot take a GUID from. The key paths then lack the
// GUID and the technology-library path goes to "Software\Korvant\APO\";
// HKLM is a sandbox here.
TEST(EndpointInfoDeviceIdTest, IdsWithoutAGuid) {
    ScopedMta mta;
    ScopedRegistrySandbox sandbox(false);
    ASSERT_TRUE(sandbox.Ok());
    const GUID guid = {0x8ad3e5bd, 0x1b5e, 0x4a44, {0x9a, 0x71, 0x3c, 0x26, 0x55, 0x0c, 0xa1, 0x0b}};
    struct Case {
        const char* name;
        HRESULT idResult;
        const wchar_t* id;
        const wchar_t* guidText;
    };
    // The GUID is read from what follows the last dot, here "speakers", which does not parse. An
    // id without a dot is tried as a whole.
    const Case cases[] = {
        {"GetId fails", E_OUTOFMEMORY, nullptr, L""},
        {"tail not a GUID", S_OK, L"{0.0.0.00000000}.speakers", L""},
        {"no dot: the whole id", S_OK, L"{8ad3e5bd-1b5e-4a44-9a71-3c26550ca10b}",
         L"{8AD3E5BD-1B5E-4A44-9A71-3C26550CA10B}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first two cases share one settings path, so a value left by one would satisfy the
        // read at the end of the other.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Korvant");
        CComPtr<FakeMMDevice> device = FakeMMDevice::Create(eRender, guid);
        device->SetIdResult(c.idResult);
        if (c.id) device->SetId(c.id);
        KORAPOEndpointInfo info;
        // False even where the GUID parses, because this endpoint has no keys in the sandbox.
        EXPECT_FALSE(info.Attach(device->AsDevice(), true));
        EXPECT_EQ(c.guidText, info.endpointGuid.text);
        // The id is kept as given even when no GUID can be read from it; it is empty only when
        // GetId fails.
        EXPECT_EQ(c.id ? c.id : L"", info.deviceId);
        EXPECT_EQ(std::wstring(L"Software\\Korvant\\APO\\") + c.guidText, info.settingsKeyPath);
        DWORD type = 0;
        std::vector<BYTE> data;
        // The library path is written although Attach returned false, so a false result does not
        // mean that the registry was left untouched.
        EXPECT_TRUE(
            EndpointRegistryFixture::Read(HKEY_LOCAL_MACHINE, info.settingsKeyPath, kTechDllPathValue, type, data));
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Korvant");
}

}  // namespace
