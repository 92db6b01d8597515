/*
 * Runs RegisterAPO and UnregisterAPO against a sandboxed registry and reads the result back with
 * plain registry calls. A fixed record with two interfaces is registered, and the helpers then
 * open its key under HKEY_CLASSES_ROOT to fetch single values or count them. The tests cover the
 * written values, replacement of an existing key, texts that fill their arrays, a null record, a
 * refused key and removal. Each test depends on the sandbox being in place before the first
 * registry access.
 */
#include "platform/RegisterAPO.h"

#include "platform/CRegAPOProperties.h"
#include "platform/ScopedHandle.h"
#include "tests/support/RegistryProbe.h"
#include "tests/support/ScopedRegistrySandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr CLSID kClassId = {0x5B98E1AC, 0x0001, 0x4311, {0xB4, 0xCE, 0xDC, 0x25, 0xE3, 0x0C, 0xFB, 0xFF}};
constexpr IID kFirst = {0x5B98E1AC, 0x0002, 0x4311, {0xB4, 0xCE, 0xDC, 0x25, 0xE3, 0x0C, 0xFB, 0xFF}};
constexpr IID kSecond = {0x5B98E1AC, 0x0003, 0x4311, {0xB4, 0xCE, 0xDC, 0x25, 0xE3, 0x0C, 0xFB, 0xFF}};
// The two flags are 4 and 8, which is why the Flags value is expected to read 12. The last
// argument is the second interface id, matching the template argument 2.
constexpr CRegAPOProperties<2> kRecord(kClassId, L"Test SFX APO", L"Copyright (C) Test", 1, 0, kFirst,
                                       APO_FLAG_FRAMESPERSECOND_MUST_MATCH | APO_FLAG_BITSPERSAMPLE_MUST_MATCH, 1, 1, 1,
                                       1, 0xFFFFFFFF, kSecond);

// Relative to HKEY_CLASSES_ROOT. The braced part is kClassId as text, so the two must be changed
// together.
const wchar_t kKeyPath[] = L"AudioEngine\\AudioProcessingObjects\\{5B98E1AC-0001-4311-B4CE-DC25E30CFBFF}";

struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Asks for the size first, then fetches the data into a buffer of that size. A missing key and a
// missing value both give false, so a false result does not tell which of them was absent.
bool ReadValue(const wchar_t* name, Value& value) {
    ScopedRegKey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kKeyPath, 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) return false;
    value.data.resize(size);
    return RegQueryValueExW(key.get(), name, nullptr, &value.type, value.data.data(), &size) == ERROR_SUCCESS;
}

// A wchar_t has two bytes on Windows, so half the byte count is the length. A stored terminator
// stays in the result, which lets the tests check that it was written.
std::wstring TextOf(const Value& value) {
    return std::wstring(reinterpret_cast<const wchar_t*>(value.data.data()), value.data.size() / 2);
}

// Gives 0 when the key cannot be opened, so a missing key and a key without values look the same
// here.
DWORD ValueCount() {
    ScopedRegKey key;
    DWORD count = 0;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kKeyPath, 0, KEY_READ, key.Receive()) == ERROR_SUCCESS)
        RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                         nullptr, nullptr);
    return count;
}

class RegisterAPOTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so nothing is registered without
    // a working sandbox.
    void SetUp() override { ASSERT_TRUE(sandbox_.Ok()); }
    ScopedRegistrySandbox sandbox_;
};

TEST_F(RegisterAPOTest, WritesTheRecordsValues) {
    ASSERT_EQ(RegisterAPO(&kRecord), S_OK);
    const struct {
        const wchar_t* name;
        DWORD number;
    } numbers[] = {
        {L"MajorVersion", 1},         {L"MinorVersion", 0},          {L"Flags", 12},
        {L"MinInputConnections", 1},  {L"MaxInputConnections", 1},   {L"MinOutputConnections", 1},
        {L"MaxOutputConnections", 1}, {L"MaxInstances", 0xFFFFFFFF}, {L"NumAPOInterfaces", 2},
    };
    for (const auto& n : numbers) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(n.name)));
        Value value;
        ASSERT_TRUE(ReadValue(n.name, value));
        EXPECT_EQ(value.type, static_cast<DWORD>(REG_DWORD));
        // Fatal, because the next line reads four bytes from the buffer.
        ASSERT_EQ(value.data.size(), 4u);
        EXPECT_EQ(*reinterpret_cast<const DWORD*>(value.data.data()), n.number);
    }
    const struct {
        const wchar_t* name;
        const wchar_t* text;
    } texts[] = {
        {L"FriendlyName", L"Test SFX APO"},
        {L"Copyright", L"Copyright (C) Test"},
        {L"APOInterface0", L"{5B98E1AC-0002-4311-B4CE-DC25E30CFBFF}"},
        {L"APOInterface1", L"{5B98E1AC-0003-4311-B4CE-DC25E30CFBFF}"},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(t.name)));
        Value value;
        ASSERT_TRUE(ReadValue(t.name, value));
        EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
        // The terminator is part of the expected data: a REG_SZ value stored without it would be
        // one character shorter and fail.
        EXPECT_EQ(TextOf(value), std::wstring(t.text) + L'\0');
    }
    // The 9 numbers and 4 texts above make 13, so a value written beyond those in the tables is
    // noticed as well.
    EXPECT_EQ(ValueCount(), 13u);
}

TEST_F(RegisterAPOTest, ASecondRunReplacesTheKey) {
    ASSERT_EQ(RegisterAPO(&kRecord), S_OK);
    {
        // The block ends the handle's lifetime before the key is counted and registered again.
        ScopedRegKey key;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, kKeyPath, 0, KEY_SET_VALUE, key.Receive()), ERROR_SUCCESS);
        const DWORD stray = 7;
        ASSERT_EQ(
            RegSetValueExW(key.get(), L"Stray", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&stray), sizeof(stray)),
            ERROR_SUCCESS);
    }
    EXPECT_EQ(ValueCount(), 14u);
    ASSERT_EQ(RegisterAPO(&kRecord), S_OK);
    Value value;
    // If the second run merely overwrote the values in place, the stray one would survive and the
    // count would stay at 14.
    EXPECT_FALSE(ReadValue(L"Stray", value));
    EXPECT_EQ(ValueCount(), 13u);
}

// Both text arrays hold 256 characters and are filled to the last one. The writer therefore has to
// stop at the array's end and add a terminator of its own, giving 257 stored characters. Reading
// on to the next zero would pull in the fields that follow.
TEST_F(RegisterAPOTest, TextsWithoutTerminatorStayWithinTheirArrays) {
    APO_REG_PROPERTIES record = kRecord;
    // The copy is the plain structure, with room for one interface id, so the count has to drop
    // from 2 to 1 to match it.
    record.u32NumAPOInterfaces = 1;
    for (WCHAR& c : record.szFriendlyName) c = L'F';
    for (WCHAR& c : record.szCopyrightInfo) c = L'C';
    ASSERT_EQ(RegisterAPO(&record), S_OK);
    Value name;
    ASSERT_TRUE(ReadValue(L"FriendlyName", name));
    EXPECT_EQ(TextOf(name), std::wstring(256, L'F') + L'\0');
    Value notice;
    ASSERT_TRUE(ReadValue(L"Copyright", notice));
    EXPECT_EQ(TextOf(notice), std::wstring(256, L'C') + L'\0');
}

TEST_F(RegisterAPOTest, NullRecord) { EXPECT_EQ(RegisterAPO(nullptr), E_POINTER); }

// Windows refuses a non-volatile key below a volatile one. Creating the parent as volatile
// beforehand thus makes the key creation inside RegisterAPO fail in a predictable way, and the
// test sees which error comes back.
TEST_F(RegisterAPOTest, AVolatileParentRefusesTheKeyAndNothingIsWritten) {
    ScopedRegKey engine;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"AudioEngine", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, engine.Receive(), nullptr),
              ERROR_SUCCESS);
    ScopedRegKey parent;
    ASSERT_EQ(RegCreateKeyExW(engine.get(), L"AudioProcessingObjects", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, parent.Receive(), nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegisterAPO(&kRecord), HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE));
    EXPECT_FALSE(RegistryKeyExists(kKeyPath));
    // Starts at a value other than 0, so the 0 expected below has to come from the query.
    DWORD subkeys = 99;
    ASSERT_EQ(RegQueryInfoKeyW(parent.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 0u);
}

TEST_F(RegisterAPOTest, UnregisterRemovesTheKey) {
    // Removing a key that does not exist counts as success, both before the first registration and
    // after the removal below.
    EXPECT_EQ(UnregisterAPO(kClassId), S_OK) << "nothing registered yet";
    ASSERT_EQ(RegisterAPO(&kRecord), S_OK);
    ASSERT_TRUE(RegistryKeyExists(kKeyPath));
    EXPECT_EQ(UnregisterAPO(kClassId), S_OK);
    EXPECT_FALSE(RegistryKeyExists(kKeyPath));
    EXPECT_EQ(UnregisterAPO(kClassId), S_OK);
}

}  // namespace
