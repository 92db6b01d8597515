/*
 * Gives a test its own registry key and reads or writes property records there. The path holds the
 * process id and a name, so test programs running side by side stay apart. Writes go from
 * properties to one run of record bytes and then to a REG_BINARY value; reads take the reverse way
 * into a property set.
 */
#include "tests/support/TestSettingsKey.h"

#include <gtest/gtest.h>

#include "tests/support/SettingsTestValues.h"

namespace {

std::wstring CurrentTestName() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test there is no test info, and the key is named "NoTest".
    const std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "NoTest";
    // Parameterised names hold '/', which a key name cannot.
    std::wstring wide;
    // The step through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    for (char c : name) wide.push_back(c == '/' ? L'_' : static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

}  // namespace

TestSettingsKey::TestSettingsKey() : TestSettingsKey(CurrentTestName()) {}

TestSettingsKey::TestSettingsKey(const std::wstring& name)
    : path_(L"Software\\KorApoTest\\" + std::to_wstring(GetCurrentProcessId()) + L"\\" + name) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, path_.c_str());
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key_.Receive(), nullptr);
}

TestSettingsKey::~TestSettingsKey() {
    // A key deleted while a handle is open lingers until that handle closes, so this one goes
    // first.
    key_.reset();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, path_.c_str());
    // The process's parent goes once its last test key has.
    const std::wstring parent = path_.substr(0, path_.find_last_of(L'\\'));
    // RegDeleteKeyW refuses a key that has subkeys, so the parent survives while another test key
    // is under it.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, parent.c_str());
}

bool TestSettingsKey::WriteRecords(const std::wstring& valueName, const std::vector<Property>& properties) {
    std::vector<unsigned char> records;
    // A property without a record form stops here, before the stored value is touched.
    return RecordsOf(properties, records) && WriteRaw(valueName, REG_BINARY, records);
}

bool TestSettingsKey::WriteMode(const std::string& mode, const std::string& speakerType) {
    return WriteRecords(L"KorApoCurrOpMode", {TextProperty(L"VELQ3-Operating Mode", mode),
                                              TextProperty(L"VELQ3-Speaker Type", speakerType)});
}

bool TestSettingsKey::WriteRaw(const std::wstring& valueName, DWORD type, const std::vector<unsigned char>& bytes) {
    return RegSetValueExW(key_.get(), valueName.c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size())) ==
           ERROR_SUCCESS;
}

bool TestSettingsKey::ReadRecords(const std::wstring& valueName, KORPropertySet& out) const {
    out.ClearAllProperties();
    DWORD type = REG_NONE;
    DWORD size = 0;
    // The first query gets only type and size. If the value grows before the second, that one
    // fails and the read returns false.
    if (RegQueryValueExW(key_.get(), valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_BINARY) {
        return false;
    }
    std::vector<unsigned char> data(size);
    if (RegQueryValueExW(key_.get(), valueName.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
        return false;
    }
    data.resize(size);
    return out.SetAllPropertiesBinary(data);
}

bool TestSettingsKey::HasValue(const std::wstring& valueName) const {
    return RegQueryValueExW(key_.get(), valueName.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}
