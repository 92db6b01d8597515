/*
 * Makes sure the device keys under a registry root have an FxProperties subkey, provided a
 * machine-wide switch is on. A null root makes the function call itself for the render and the
 * capture device lists. With the switch off it reports success and creates nothing.
 */
#include "settings/CreateFxPropertiesKeys.h"

#include "platform/ScopedHandle.h"

#include <windows.h>

#include <string>

namespace {

// Registry key names have at most 255 characters, so each fits with its terminator.
constexpr DWORD kSubkeyChars = 260;

bool SwitchIsOn() {
    ScopedRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Korvant\\APO", 0, KEY_QUERY_VALUE, key.Receive()) !=
        ERROR_SUCCESS) {
        return false;
    }
    DWORD value = 0;
    DWORD bytes = sizeof(value);
    DWORD type = REG_NONE;
    if (RegQueryValueExW(key.get(), L"InitFxProperties", nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) !=
        ERROR_SUCCESS) {
        return false;
    }
    // The type is checked because a short value of another type would also fit into the four
    // bytes.
    return type == REG_DWORD && value != 0;
}

}  // namespace

bool CreateFxPropertiesKeys(const wchar_t* rootKey) {
    if (!SwitchIsOn()) return true;
    if (!rootKey) {
        // Both calls finish before the results are combined, so a render failure does not skip
        // capture.
        const bool render =
            CreateFxPropertiesKeys(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\");
        const bool capture =
            CreateFxPropertiesKeys(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture\\");
        return render && capture;
    }
    ScopedRegKey root;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, rootKey, 0, KEY_ENUMERATE_SUB_KEYS | KEY_CREATE_SUB_KEY, root.Receive()) !=
        ERROR_SUCCESS) {
        return false;
    }
    bool ok = true;
    wchar_t name[kSubkeyChars] = {};
    for (DWORD index = 0;; ++index) {
        // In and out: reset for every index, or a long name after a short one ends the walk.
        DWORD chars = kSubkeyChars;
        if (RegEnumKeyExW(root.get(), index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        ScopedRegKey fx;
        const std::wstring path = std::wstring(name, chars) + L"\\FxProperties";
        // An existing key is merely opened, its values untouched. A failure is remembered and the
        // walk goes on to the next device.
        if (RegCreateKeyExW(root.get(), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_QUERY_VALUE, nullptr,
                            fx.Receive(), nullptr) != ERROR_SUCCESS) {
            ok = false;
        }
    }
    return ok;
}
