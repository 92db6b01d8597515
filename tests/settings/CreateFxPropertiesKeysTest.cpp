/*
 * Tests the function that creates an FxProperties subkey below each audio endpoint key when a
 * machine-wide switch is on. The fixture builds three endpoint keys under both the render and the
 * capture root inside a registry sandbox. A test sets the switch, calls the function and counts
 * the subkeys that now exist. The switch has to be written before the call, since the function
 * reads it from the registry.
 */
#include "settings/CreateFxPropertiesKeys.h"

#include "platform/ScopedHandle.h"
#include "standins/endpoints/EndpointRegistryFixture.h"
#include "tests/support/RegistryProbe.h"
#include "tests/support/ScopedRegistrySandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr wchar_t kRenderKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
constexpr wchar_t kCaptureKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture";

// Creates missing parent keys along the path too, so the roots need no step of their own.
bool CreateKey(const std::wstring& path) {
    ScopedRegKey key;
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Receive(),
                           nullptr) == ERROR_SUCCESS;
}

// HKLM is the sandbox's: the switch is machine-wide.
class CreateFxPropertiesKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sandbox_.Ok());
        // A short name before a long one: the walk must not end after the short one.
        for (const wchar_t* root : {kRenderKey, kCaptureKey}) {
            for (const std::wstring& name : names_) ASSERT_TRUE(CreateKey(std::wstring(root) + L"\\" + name));
        }
    }
    // Type and data are separate so that a test can store the same four bytes under a wrong type.
    void SetSwitch(DWORD type, DWORD value) {
        ScopedRegKey key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Korvant\\APO", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, key.Receive(), nullptr));
        ASSERT_TRUE(EndpointRegistryFixture::SetRaw(key.get(), L"InitFxProperties", type, &value, sizeof(value)));
    }
    // Looks for each name under both roots, so the result runs from 0 to 6: two roots times three
    // endpoint names.
    int FxKeys() {
        int count = 0;
        for (const wchar_t* root : {kRenderKey, kCaptureKey}) {
            for (const std::wstring& name : names_) {
                if (RegistryKeyExists(std::wstring(root) + L"\\" + name + L"\\FxProperties", HKEY_LOCAL_MACHINE))
                    ++count;
            }
        }
        return count;
    }

    ScopedRegistrySandbox sandbox_{false};
    const std::vector<std::wstring> names_ = {L"A", L"{0F3D2A1B-8E44-4C6F-9B0D-3A5E7C9D1F20}",
                                              L"{B0000000-1111-2222-3333-444455556666}"};
};

TEST_F(CreateFxPropertiesKeysTest, SwitchOnGivesEveryEndpointKeyFxProperties) {
    SetSwitch(REG_DWORD, 1);
    EXPECT_TRUE(CreateFxPropertiesKeys(nullptr));
    EXPECT_EQ(6, FxKeys());
    EXPECT_TRUE(CreateFxPropertiesKeys(nullptr));  // existing keys are opened
    EXPECT_EQ(6, FxKeys());
}

TEST_F(CreateFxPropertiesKeysTest, SwitchOffTouchesNothing) {
    struct Case {
        const char* name;
        DWORD type;  // REG_NONE: no value
        DWORD value;
    };
    // The absent row has to come first: the rows share one sandbox and nothing deletes the switch
    // once a later row has written it. The last row holds a 1 under a binary type, which must
    // count as off.
    const Case cases[] = {{"absent", REG_NONE, 0}, {"0", REG_DWORD, 0}, {"not a DWORD", REG_BINARY, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.type != REG_NONE) SetSwitch(c.type, c.value);
        EXPECT_TRUE(CreateFxPropertiesKeys(nullptr));
        // With the switch off even a root that does not exist gives true, so no root may be needed
        // before the switch has been read.
        EXPECT_TRUE(CreateFxPropertiesKeys(L"No\\Such\\Key"));
        EXPECT_EQ(0, FxKeys());
    }
}

TEST_F(CreateFxPropertiesKeysTest, MissingRootFailsButTheOtherFlowIsStillDone) {
    SetSwitch(REG_DWORD, 1);
    EXPECT_FALSE(CreateFxPropertiesKeys(L"No\\Such\\Key"));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, kRenderKey));
    EXPECT_FALSE(CreateFxPropertiesKeys(nullptr));
    // The render root was deleted together with its endpoints, so the three keys counted are those
    // below the capture root.
    EXPECT_EQ(3, FxKeys());
}

}  // namespace
