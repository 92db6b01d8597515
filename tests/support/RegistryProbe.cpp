/*
 * Answers whether a key can be opened for reading and what text a value holds.
 */
#include "tests/support/RegistryProbe.h"

#include "platform/ScopedHandle.h"

#include <vector>

bool RegistryKeyExists(const std::wstring& path, HKEY root) {
    ScopedRegKey key;
    return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.Receive()) == ERROR_SUCCESS;
}

std::wstring RegistryText(const std::wstring& path, const wchar_t* name, HKEY root) {
    std::vector<wchar_t> data(2048, L'\0');
    // In bytes, one element short of the buffer: longer texts fail and read as "<missing>".
    DWORD size = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data.data(), &size) != ERROR_SUCCESS)
        return L"<missing>";
    return data.data();
}
