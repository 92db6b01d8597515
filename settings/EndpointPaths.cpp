/*
 * Builds path texts by plain concatenation from fixed parts, a known folder or registry value and
 * a GUID's text; nothing here checks that the resulting file or key exists. The two endpoint key
 * paths share one builder and differ only in their last part. The folder functions pass failure on
 * as an empty text, so callers must test for empty before use.
 */
#include "settings/EndpointPaths.h"

#include "platform/ScopedHandle.h"
#include "settings/SystemHelpers.h"

#include <windows.h>
#include <shlobj.h>

namespace {

constexpr wchar_t kMakerFolder[] = L"Korvant\\APO";
constexpr wchar_t kConfigFileName[] = L"kor_apo_config.xml";
constexpr wchar_t kEndpointsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\";

std::wstring EndpointKeyPath(const GuidText& guid, bool isRender, const wchar_t* leaf) {
    return std::wstring(kEndpointsKey) + (isRender ? L"Render\\" : L"Capture\\") + guid.text + leaf;
}

// The 64-bit program-files folder as the registry names it, without a
// trailing backslash. False when the key or the value cannot be read.
bool ReadNativeProgramFilesFolder(std::wstring& folder) {
    ScopedRegKey key;
    // KEY_WOW64_64KEY selects the 64-bit registry view, since a 32-bit process would otherwise be
    // redirected to its own view and read the x86 folder.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.Receive()) != ERROR_SUCCESS) {
        return false;
    }
    wchar_t buffer[MAX_PATH] = {};
    DWORD bytes = sizeof(buffer);
    DWORD type = REG_NONE;
    if (RegQueryValueExW(key.get(), L"ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return false;
    }
    // The stored text need not end in a NUL: only what was read counts.
    const std::wstring text(buffer, bytes / sizeof(wchar_t));
    // A stored "C:\Program Files" with its NUL is 34 bytes, so 17 characters are taken and cut at
    // index 16; without a NUL, find gives npos and the whole text stays.
    folder = text.substr(0, text.find(L'\0'));
    return true;
}

}  // namespace

std::wstring GetProgramDataFolder() {
    const std::wstring folder = GetKnownFolderPath(FOLDERID_ProgramData);
    if (folder.empty()) return folder;
    return folder + kMakerFolder;
}

std::wstring GetDefaultConfigurationFilePath() {
    if (IsWow64CurrentProcess()) {
        std::wstring folder;
        if (!ReadNativeProgramFilesFolder(folder)) return std::wstring();
        // The registry text has no trailing backslash, so one is added here; the known folder
        // below already ends in one.
        return folder + L"\\" + kMakerFolder + L"\\" + kConfigFileName;
    }
    const std::wstring folder = GetKnownFolderPath(FOLDERID_ProgramFiles);
    if (folder.empty()) return folder;
    return folder + kMakerFolder + L"\\" + kConfigFileName;
}

std::wstring EndpointPropertiesKeyPath(const GuidText& guid, bool isRender) {
    return EndpointKeyPath(guid, isRender, L"\\Properties");
}

std::wstring EndpointFxPropertiesKeyPath(const GuidText& guid, bool isRender) {
    return EndpointKeyPath(guid, isRender, L"\\FxProperties");
}

std::wstring AppendDefaultConfigFileName(const std::wstring& dir) { return dir + L"\\qvconfig.xml"; }
