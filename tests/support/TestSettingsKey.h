#pragma once
// An endpoint settings key for one test: HKLM\Software\KorApoTest\<pid>\<name>
// (the name defaults to the running test's), created fresh and removed with
// everything in it when the object goes. Writes what a control panel writes:
// REG_BINARY values of property records.

#include <windows.h>

#include <string>
#include <vector>

#include "platform/ScopedHandle.h"
#include "settings/KORPropertySet.h"

class TestSettingsKey {
public:
    TestSettingsKey();
    explicit TestSettingsKey(const std::wstring& name);
    ~TestSettingsKey();
    TestSettingsKey(const TestSettingsKey&) = delete;
    TestSettingsKey& operator=(const TestSettingsKey&) = delete;

    bool Ok() const { return static_cast<bool>(key_); }
    // The path under HKLM, as an endpoint's settingsKeyPath gives it.
    const std::wstring& Path() const { return path_; }
    HKEY Key() const { return key_.get(); }

    // The properties' records as one REG_BINARY value; false when a property
    // has no record form or the write fails.
    bool WriteRecords(const std::wstring& valueName, const std::vector<Property>& properties);
    bool WriteRaw(const std::wstring& valueName, DWORD type, const std::vector<unsigned char>& bytes);
    // The current operating mode as the mode selector keeps it
    // ("KorApoCurrOpMode": the mode and the speaker type as text records).
    bool WriteMode(const std::string& mode, const std::string& speakerType = "Stereo");
    // The REG_BINARY value read strictly into out (cleared first); false when
    // absent, of another type, or unreadable.
    bool ReadRecords(const std::wstring& valueName, KORPropertySet& out) const;
    bool HasValue(const std::wstring& valueName) const;

private:
    std::wstring path_;
    ScopedRegKey key_;
};
