/*
 * Builds the key paths and value names of the stored settings, opens the settings key and loads a
 * value from it into a property set.
 */
#include "settings/SettingsLocations.h"

void MakePublicSettingsLocation(const KORAPOEndpointInfo& info, const KORAPOOperatingMode& mode, std::wstring& keyPath,
                                std::wstring& valueName) {
    keyPath = info.settingsKeyPath;
    valueName = mode.GetModeKey().ToString();
}

void MakeGlobalSettingsLocation(const KORAPOEndpointInfo& info, std::wstring& keyPath, std::wstring& valueName) {
    keyPath = info.settingsKeyPath;
    valueName = L"KorApoGlobal";
}

void MakeModeSelectorLocation(const KORAPOEndpointInfo& info, std::wstring& keyPath, std::wstring& valueName) {
    keyPath = info.settingsKeyPath;
    valueName = L"KorApoCurrOpMode";
}

void MakeTunedSettingsName(const KORAPOEndpointInfo& info, const KORAPOOperatingMode& mode, std::wstring& out) {
    out = L"Global\\" + info.endpointGuid.text + mode.GetModeKey().ToString();
}

bool OpenSettingsKey(const std::wstring& keyPath, REGSAM access, ScopedRegKey& key) {
    // Closing first means that a failed open does not leave the caller with the handle of an
    // earlier key.
    key.reset();
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, access, key.Receive()) == ERROR_SUCCESS;
}

bool OpenAndLoadSettingsKey(const std::wstring& keyPath, const std::wstring& valueName, bool addNew, ScopedRegKey& key,
                            KORPropertySetRegistry& registry, KORPropertySet& set) {
    if (!OpenSettingsKey(keyPath, kSettingsKeyAccess, key)) {
        (void)registry.SetKey(nullptr);
        return false;
    }
    (void)registry.SetKey(key.get());
    // The key and the set must both be in place before LoadBinary, which is passed neither. Its
    // result is dropped, so true says only that the key was opened.
    registry.AttachPropertySet(&set);
    (void)registry.LoadBinary(valueName.c_str(), true, true, addNew);
    return true;
}
