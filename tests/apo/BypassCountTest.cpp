/*
 * Feeds ReadBypassCount a table of registry states and checks which ones it accepts. Each row
 * builds its state in a registry sandbox of its own, so nothing written for one row is seen by the
 * next. A value counts when it is a four-byte REG_DWORD within range; the other rows give 8. The
 * last test looks at BypassCount, which holds the number read at load and so is not changed by the
 * rows.
 */
#include "apo/BypassCount.h"

#include "platform/ScopedHandle.h"
#include "tests/support/ScopedRegistrySandbox.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

constexpr wchar_t kKeyPath[] = L"Software\\ZAV\\ZAV Calvera";

struct ValueCase {
    const char* name;
    bool createKey;
    DWORD type;
    std::string data;  // raw bytes of the value; empty with createKey: no value
    uint32_t expected;
};

// Gives the number's bytes as they lie in memory, so a row can pair them with a wrong type or join
// two of them into a wrong size.
std::string Dword(DWORD value) { return std::string(reinterpret_cast<const char*>(&value), sizeof(value)); }

TEST(BypassCountTest, RegistryValueTable) {
    // Nine is the highest number taken and ten already falls back to 8. The text and binary rows
    // also hold exactly four bytes, so their type alone must cause the fallback. The explicit
    // lengths keep the zero bytes inside the strings.
    const ValueCase cases[] = {
        {"NoKey", false, REG_NONE, "", 8},
        {"NoValue", true, REG_NONE, "", 8},
        {"Zero", true, REG_DWORD, Dword(0), 0},
        {"Nine", true, REG_DWORD, Dword(9), 9},
        {"Ten", true, REG_DWORD, Dword(10), 8},
        {"Huge", true, REG_DWORD, Dword(0xFFFFFFFF), 8},
        {"Text", true, REG_SZ, std::string("5\0\0\0", 4), 8},
        {"BinaryOfFour", true, REG_BINARY, Dword(3), 8},
        // A short DWORD leaves bytes of the buffer unwritten.
        {"TwoBytes", true, REG_DWORD, std::string("\x03\x00", 2), 8},
        {"EightBytes", true, REG_DWORD, Dword(3) + Dword(0), 8},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedRegistrySandbox sandbox;
        ASSERT_TRUE(sandbox.Ok());
        if (c.createKey) {
            // The handle's scope ends before ReadBypassCount runs, so the reader opens the key by
            // itself.
            ScopedRegKey key;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                      key.Receive(), nullptr),
                      ERROR_SUCCESS);
            if (!c.data.empty()) {
                EXPECT_EQ(
                    RegSetValueExW(key.get(), L"BypassCount", 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                                   static_cast<DWORD>(c.data.size())),
                    ERROR_SUCCESS);
            }
        }
        EXPECT_EQ(ReadBypassCount(), c.expected);
    }
}

// The module's count was read at load, from this prefix, which holds no
// value: the default.
TEST(BypassCountTest, LoadTimeCountIsTheDefault) { EXPECT_EQ(BypassCount(), kDefaultBypassCount); }

}  // namespace
