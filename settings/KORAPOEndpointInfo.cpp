/*
 * Describes one audio endpoint by layering sources. The device gives an id, the id gives a GUID,
 * and the GUID selects two registry keys whose values fill the fields. A further key fills only
 * texts that are still empty, defaults fill what remains, and the configuration path is then
 * adjusted to the files found on disk. Attach resets the object, stores the device and calls Load,
 * which turns exceptions from LoadFromDevice into false. The steps depend on their order: the
 * presets file name, for one, needs effect class ids that come from the second key.
 */
#include "settings/KORAPOEndpointInfo.h"

#include "platform/KorRealtime.h"
#include "platform/ScopedCoTaskMem.h"
#include "platform/ScopedHandle.h"
#include "platform/ScopedPropVariant.h"
#include "settings/DebugTrace.h"
#include "settings/EndpointPaths.h"
#include "settings/EndpointValueDescriptor.h"
#include "settings/KORPropertySet.h"
#include "settings/KORPropertySetRegistry.h"
#include "settings/SystemHelpers.h"

#include <shlwapi.h>

#include <exception>
#include <vector>

namespace {

constexpr wchar_t kSettingsKeyRoot[] = L"Software\\Korvant\\APO\\";
constexpr wchar_t kTechDllPathValue[] = L"KorApoTechDllPath";
constexpr wchar_t kSubsysMarker[] = L"SUBSYS_";
constexpr size_t kSubsysDigits = 8;
// 260 + 1 = 261 characters, used for the stored path and for the system directory. A stored path
// that does not fit counts as missing and is replaced.
constexpr DWORD kTechPathChars = MAX_PATH + 1;

// Keeps a key that cannot be opened apart from one with a bad value: LoadFromDevice goes on after
// kNotOpened but returns at once on kUnreadable.
enum class KeyRead { kNotOpened, kRead, kUnreadable };

// Traces the first value of key that values did not take: the one the
// registry-backed set could not read.
void TraceUnreadableValue(HKEY key, const std::wstring& path, const KORPropertySet& values) {
    // Registry value names have at most 16383 characters, so one more for the terminator holds the
    // longest.
    std::vector<wchar_t> name(16384, L'\0');
    for (DWORD index = 0;; ++index) {
        // RegEnumValueW overwrites chars with the length of the name it found, so the full
        // capacity must be set again for the next value.
        DWORD chars = static_cast<DWORD>(name.size());
        if (RegEnumValueW(key, index, name.data(), &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        boost::any ignored;
        if (!values.GetProperty(name.data(), ignored)) {
            DebugTraceW(KOR_TRACE_SITE("KORAPOEndpointInfo::Load"),
                        L"value \"%s\" of key \"%s\" cannot be read; the endpoint is not loaded", name.data(),
                        path.c_str());
            return;
        }
    }
    // Reached when the enumeration ends without finding a missing name, so only the key can be
    // traced.
    DebugTraceW(KOR_TRACE_SITE("KORAPOEndpointInfo::Load"),
                L"a value of key \"%s\" cannot be read; the endpoint is not loaded", path.c_str());
}

// Reads every value of HKLM\path into values.
KeyRead ReadEndpointKey(const std::wstring& path, KORPropertySet& values) {
    ScopedRegKey key;
    // The 64-bit view is requested explicitly, so a 32-bit process reads the same key instead of a
    // redirected one.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.Receive()) !=
        ERROR_SUCCESS) {
        return KeyRead::kNotOpened;
    }
    KORPropertySetRegistry registry;
    registry.AttachPropertySet(&values);
    if (!registry.SetKey(key.get())) return KeyRead::kNotOpened;
    // After a failure values still holds what was read before the bad value; TraceUnreadableValue
    // relies on this to find the first missing name.
    if (!registry.LoadValues()) {
        TraceUnreadableValue(key.get(), path, values);
        return KeyRead::kUnreadable;
    }
    return KeyRead::kRead;
}

// The value's text when the set holds it with a non-empty text.
bool NonEmptyText(const KORPropertySet& values, const wchar_t* name, std::wstring& text) {
    // Treating an empty text as missing leaves the field open for the alternate key or a default.
    return values.GetProperty(name, text) && !text.empty();
}

// Lower case digits are not accepted, which is why GetSubsysId passes its text through ToUpperText
// first.
bool IsHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'); }

// The 8 hex digits after the first "SUBSYS_" that is followed by exactly 8
// of them; empty when there is none. text is upper case.
std::wstring FindSubsysId(const std::wstring& text) {
    // sizeof counts the terminator too: 8 characters less 1 gives the 7 of "SUBSYS_".
    const size_t markerChars = sizeof(kSubsysMarker) / sizeof(wchar_t) - 1;
    for (size_t at = text.find(kSubsysMarker); at != std::wstring::npos; at = text.find(kSubsysMarker, at + 1)) {
        const size_t start = at + markerChars;
        size_t digits = 0;
        while (start + digits < text.size() && IsHexDigit(text[start + digits])) ++digits;
        // In "SUBSYS_10EC0256&REV" the count stops at '&' with 8, giving "10EC0256". In
        // "SUBSYS_123456789" it reaches 9, so the search moves on to a later marker.
        if (digits == kSubsysDigits) return text.substr(start, kSubsysDigits);
    }
    return std::wstring();
}

// A stored "KorApoTechDllPath" counts when it is a terminated string that
// fits the buffer; an empty one counts too.
bool HasTechLibraryPath(HKEY key) {
    wchar_t buffer[kTechPathChars] = {};
    DWORD bytes = sizeof(buffer);
    DWORD type = REG_NONE;
    if (RegQueryValueExW(key, kTechDllPathValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) !=
        ERROR_SUCCESS) {
        return false;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    // Has to come before the terminator check, where zero bytes would index before the buffer.
    if (bytes == 0) return true;
    // bytes includes a stored terminator: "C:\a" takes 5 characters or 10 bytes, so buffer[4] must
    // be zero. An odd count is not whole characters and fails before the index is used.
    return bytes % sizeof(wchar_t) == 0 && buffer[bytes / sizeof(wchar_t) - 1] == L'\0';
}

// Makes sure the settings key names the technology library: the system
// directory + "\qvtech32.dll" (or "qvtech64.dll" in a native 64-bit process).
void EnsureTechLibraryPath(const std::wstring& settingsKeyPath) {
    ScopedRegKey key;
    // Opens the key, or creates it when it does not exist. Without write access this fails and the
    // value stays as it is; the result of the load does not depend on it.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, settingsKeyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE | KEY_WOW64_64KEY, nullptr, key.Receive(), nullptr) != ERROR_SUCCESS) {
        return;
    }
    if (HasTechLibraryPath(key.get())) return;
    wchar_t directory[kTechPathChars] = {};
    // 0 is a failure, kTechPathChars or more the size the path would need.
    const UINT chars = GetSystemDirectoryW(directory, kTechPathChars);
    if (chars == 0 || chars >= kTechPathChars) return;
    const wchar_t* library = Is64BitWindows() && !IsWow64CurrentProcess() ? L"qvtech64.dll" : L"qvtech32.dll";
    const std::wstring path = std::wstring(directory, chars) + L"\\" + library;
    // The size must include the terminator, which HasTechLibraryPath checks on the next load.
    // "C:\Windows\system32\qvtech64.dll" has 32 characters, so (32 + 1) * 2 = 66 bytes are
    // written.
    RegSetValueExW(key.get(), kTechDllPathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

KORAPOEndpointInfo::KORAPOEndpointInfo() { KORAPOEndpointInfo::Reset(); }

// keptForDeviceId_ is not copied either, so the copy's first Load that gets an id treats the
// device as a new one.
KORAPOEndpointInfo::KORAPOEndpointInfo(const KORAPOEndpointInfo& other) { CopyFrom(other); }

KORAPOEndpointInfo& KORAPOEndpointInfo::operator=(const KORAPOEndpointInfo& other) {
    // Without this check Reset would clear the source before CopyFrom reads it.
    if (this == &other) return *this;
    Reset();
    CopyFrom(other);
    return *this;
}

KORAPOEndpointInfo::~KORAPOEndpointInfo() = default;

void KORAPOEndpointInfo::CopyFrom(const KORAPOEndpointInfo& other) {
    device = other.device;
    endpointGuid = other.endpointGuid;
    deviceId = other.deviceId;
    displayName = other.displayName;
    settingsKeyPath = other.settingsKeyPath;
    dataFolder = other.dataFolder;
    configFilePath = other.configFilePath;
    text3 = other.text3;
    text4 = other.text4;
    interfaceName = other.interfaceName;
    deviceDescription = other.deviceDescription;
    for (int i = 0; i < kEffectCount; ++i) effectClsids[i] = other.effectClsids[i];
    sysFxDisabled = other.sysFxDisabled;
    isRender = other.isRender;
}

// keptForDeviceId_ also stays, so the next Load can tell whether the surviving path and subsystem
// id still belong to its device.
void KORAPOEndpointInfo::Reset() {
    device.Release();
    endpointGuid.Clear();
    for (GuidText& effect : effectClsids) effect.Clear();
    deviceId.clear();
    displayName.clear();
    settingsKeyPath.clear();
    dataFolder.clear();
    configFilePath.clear();
    text3.clear();
    text4.clear();
    interfaceName.clear();
    deviceDescription.clear();
    isRender = true;
    sysFxDisabled = false;
}

bool KORAPOEndpointInfo::Attach(const CComPtr<IMMDevice>& newDevice, bool render) {
    KOR_ASSERT_NOT_IN_PERIOD();
    // Keep a reference first: newDevice may be this object's own device.
    CComPtr<IMMDevice> kept = newDevice;
    // Must run before the two assignments below, as it releases device and sets isRender to true.
    Reset();
    device = kept;
    isRender = render;
    return Load();
}

// Does not reset first: a text from an earlier load stays unless a new one replaces it, so Attach
// and GetEndpoints reset beforehand. After an exception the fields filled so far keep their
// values.
bool KORAPOEndpointInfo::Load() {
    KOR_ASSERT_NOT_IN_PERIOD();
    try {
        return LoadFromDevice();
    } catch (const std::exception& e) {
        DebugTrace(KOR_TRACE_SITE("KORAPOEndpointInfo::Load"), "loading failed: %s", e.what());
    } catch (...) {
        DebugTrace(KOR_TRACE_SITE("KORAPOEndpointInfo::Load"), "loading failed");
    }
    return false;
}

bool KORAPOEndpointInfo::LoadFromDevice() {
    if (!device) return false;

    endpointGuid.Clear();
    bool gotId = false;
    {
        LPWSTR raw = nullptr;
        const HRESULT hr = device->GetId(&raw);
        // GetId hands over memory the caller must free; wrapping it before the checks frees it
        // whichever way they go.
        const ScopedCoTaskMem<wchar_t> id(raw);
        if (SUCCEEDED(hr) && id) {
            deviceId = id.get();
            gotId = true;
            const size_t dot = deviceId.rfind(L'.');
            // In an id of the form "{0.0.0.00000000}.{guid}" the last dot precedes the second
            // brace, so only "{guid}" is parsed. An id without a dot is parsed whole.
            endpointGuid.Parse(dot == std::wstring::npos ? deviceId.c_str() : deviceId.c_str() + dot + 1);
        }
    }
    // The alternate key and the subsystem id name another device's files.
    if (!gotId || deviceId != keptForDeviceId_) {
        alternateKeyPath.clear();
        subsysId.clear();
        keptForDeviceId_ = gotId ? deviceId : std::wstring();
    }

    const std::wstring defaultSettingsKey = kSettingsKeyRoot + endpointGuid.text;
    const std::wstring programData = GetProgramDataFolder();
    const std::wstring defaultConfig = GetDefaultConfigurationFilePath();
    auto defaultText = [&](EndpointValueDefault which) {
        switch (which) {
        case EndpointValueDefault::kSettingsKey:
            return defaultSettingsKey;
        case EndpointValueDefault::kProgramDataFolder:
            return programData;
        case EndpointValueDefault::kConfigurationFile:
            return defaultConfig;
        case EndpointValueDefault::kSystemEffectsOff:
            return std::wstring(L"1");
        case EndpointValueDefault::kEmpty:
            break;
        }
        return std::wstring();
    };

    bool result = false;
    std::wstring text;

    KORPropertySet properties;
    switch (ReadEndpointKey(EndpointPropertiesKeyPath(endpointGuid, isRender), properties)) {
    case KeyRead::kUnreadable:
        return result;
    case KeyRead::kNotOpened:
        break;
    case KeyRead::kRead:
        result = true;
        for (const EndpointValueDescriptor& row : kEndpointValues) {
            // row.field points to a text member, so the table decides which registry value fills
            // which field.
            if (InPropertiesKey(row) && NonEmptyText(properties, row.valueName, text)) this->*row.field = text;
        }
        displayName = interfaceName + L" " + deviceDescription;
        break;
    }

    KORPropertySet fxProperties;
    switch (ReadEndpointKey(EndpointFxPropertiesKeyPath(endpointGuid, isRender), fxProperties)) {
    case KeyRead::kUnreadable:
        // Keeps the outcome of the first key; the alternate key and the defaults are not applied.
        return result;
    case KeyRead::kNotOpened:
        break;
    case KeyRead::kRead: {
        result = true;
        // Present values count even when empty.
        std::wstring fxTexts[kEndpointValueCount - kEndpointFxRow];
        for (int row = kEndpointFxRow; row < kEndpointValueCount; ++row) {
            std::wstring& target = fxTexts[row - kEndpointFxRow];
            target = defaultText(kEndpointValues[row].defaultValue);
            // The default set above survives only when the value is absent, so a stored empty text
            // is not replaced by it.
            if (fxProperties.GetProperty(kEndpointValues[row].valueName, text)) target = text;
        }
        // Only the exact text "1" means off; an empty stored value leaves the effects on.
        sysFxDisabled = fxTexts[0] == L"1";
        for (int i = 0; i < kEffectCount; ++i) effectClsids[i].Parse(fxTexts[1 + i].c_str());
        break;
    }
    }

    if (!alternateKeyPath.empty()) {
        KORPropertySet alternate;
        switch (ReadEndpointKey(alternateKeyPath, alternate)) {
        case KeyRead::kUnreadable:
            return result;
        case KeyRead::kNotOpened:
            break;
        case KeyRead::kRead:
            result = true;
            for (const EndpointValueDescriptor& row : kEndpointValues) {
                // Only empty fields are filled, so values from the endpoint's own key win over the
                // alternate key.
                if (InPropertiesKey(row) && (this->*row.field).empty() &&
                    NonEmptyText(alternate, row.valueName, text)) {
                    this->*row.field = text;
                }
            }
            break;
        }
    }

    // Defaults come after all keys: applied earlier they would make fields non-empty and block the
    // alternate key.
    for (const EndpointValueDescriptor& row : kEndpointValues) {
        if (HasDefault(row) && (this->*row.field).empty()) this->*row.field = defaultText(row.defaultValue);
    }

    // Only a path equal to the default gives way to a presets file, and only when that file
    // exists; a different configured path is kept.
    if (isRender && configFilePath == defaultConfig) {
        const std::wstring presets = GetPresetsFilePath();
        if (!presets.empty() && PathFileExistsW(presets.c_str())) configFilePath = presets;
    }
    // A presets file chosen above no longer matches this path, so the choice by Windows version
    // applies only when the default file itself is absent. 6.1 is Windows 7.
    if (isRender && configFilePath == AppendDefaultConfigFileName(programData) &&
        !PathFileExistsW(configFilePath.c_str())) {
        configFilePath =
            programData + (IsWindowsVersion(6, 1, 0, 0, false) ? L"\\qvconfig_WIN7.xml" : L"\\qvconfig_WIN81.xml");
    }

    if (!settingsKeyPath.empty()) EnsureTechLibraryPath(settingsKeyPath);
    return result;
}

std::wstring KORAPOEndpointInfo::GetPresetsFilePath() {
    const std::wstring id = GetSubsysId();
    if (id.empty()) return id;
    const bool modeOrEndpointEffect =
        effectClsids[kModeEffect].guid != GUID_NULL || effectClsids[kEndpointEffect].guid != GUID_NULL;
    // With id "10EC0256" the name is "presets_10EC0256_81.xml" when a mode or endpoint effect is
    // registered, otherwise "presets_10EC0256.xml".
    return GetProgramDataFolder() + L"\\presets_" + id + (modeOrEndpointEffect ? L"_81" : L"") + L".xml";
}

std::wstring KORAPOEndpointInfo::GetSubsysId() {
    // Only a found id is cached; after an empty result the next call searches the property store
    // again.
    if (!subsysId.empty() || !device) return subsysId;
    CComPtr<IPropertyStore> store;
    if (FAILED(device->OpenPropertyStore(STGM_READ, &store)) || !store) return subsysId;
    DWORD count = 0;
    if (FAILED(store->GetCount(&count))) return subsysId;
    for (DWORD index = 0; index < count; ++index) {
        PROPERTYKEY key = {};
        if (FAILED(store->GetAt(index, &key))) continue;
        ScopedPropVariant value;
        if (FAILED(store->GetValue(key, value.Receive()))) continue;
        if (value.get().vt != VT_LPWSTR || !value.get().pwszVal) continue;
        // Assigned on each text tried, so it ends up empty when none of them matches.
        subsysId = FindSubsysId(ToUpperText(value.get().pwszVal));
        if (!subsysId.empty()) break;
    }
    return subsysId;
}
