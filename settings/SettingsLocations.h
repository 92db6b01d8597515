#pragma once
// Where the settings classes keep their values: the registry key and value
// names under an endpoint's settings key, the name of a tuned-settings block,
// and the one way the settings classes open the settings key. The key lies
// under HKEY_LOCAL_MACHINE at the endpoint's settingsKeyPath; the settings
// classes never create it (loading the endpoint information does).

#include <windows.h>

#include <string>

#include "platform/ScopedHandle.h"
#include "settings/KORAPOEndpointInfo.h"
#include "settings/KORAPOOperatingMode.h"
#include "settings/KORPropertySet.h"
#include "settings/KORPropertySetRegistry.h"

// Read, write and watch the settings key, in its 64-bit view.
constexpr REGSAM kSettingsKeyAccess = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_NOTIFY | KEY_WOW64_64KEY;
// Read and watch only.
constexpr REGSAM kSettingsKeyReadAccess = KEY_QUERY_VALUE | KEY_NOTIFY | KEY_WOW64_64KEY;

// keyPath = the settings key; valueName = the mode key's text form, the
// REG_BINARY value of the mode's public settings.
void MakePublicSettingsLocation(const KORAPOEndpointInfo& info, const KORAPOOperatingMode& mode, std::wstring& keyPath,
                                std::wstring& valueName);
// keyPath = the settings key; valueName = "KorApoGlobal".
void MakeGlobalSettingsLocation(const KORAPOEndpointInfo& info, std::wstring& keyPath, std::wstring& valueName);
// keyPath = the settings key; valueName = "KorApoCurrOpMode".
void MakeModeSelectorLocation(const KORAPOEndpointInfo& info, std::wstring& keyPath, std::wstring& valueName);
// out = "Global\" + the endpoint GUID's text + the mode key's text form.
void MakeTunedSettingsName(const KORAPOEndpointInfo& info, const KORAPOOperatingMode& mode, std::wstring& out);

// Closes key, then opens HKEY_LOCAL_MACHINE + keyPath with access into it.
// False when the key does not exist or cannot be opened so.
bool OpenSettingsKey(const std::wstring& keyPath, REGSAM access, ScopedRegKey& key);

// Opens the settings key for reading, writing and watching into key, hands it
// to registry with set attached, and merges the stored value valueName over
// set (overwriting existing names, adding new ones only when addNew; a
// missing or unreadable value changes nothing). False when the key cannot be
// opened: registry then holds no key either, so nothing goes on reading the
// key of an earlier endpoint or mode.
bool OpenAndLoadSettingsKey(const std::wstring& keyPath, const std::wstring& valueName, bool addNew, ScopedRegKey& key,
                            KORPropertySetRegistry& registry, KORPropertySet& set);
