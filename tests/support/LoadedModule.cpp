/*
 * Builds absolute paths from the running program's own location, so the current directory does not
 * matter.
 */
#include "tests/support/LoadedModule.h"

#include <vector>

std::wstring BuiltFilePath(const std::wstring& relative) {
    std::vector<wchar_t> path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring folder(path.data(), length);
    // Keeps the trailing backslash. With no backslash, npos + 1 wraps to 0 and the folder becomes
    // empty.
    folder.resize(folder.find_last_of(L'\\') + 1);
    std::vector<wchar_t> full(32768, L'\0');
    const DWORD fullLength =
        GetFullPathNameW((folder + relative).c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    return std::wstring(full.data(), fullLength);
}

std::wstring BuiltApoModulePath() { return BuiltFilePath(L"..\\..\\apo\\KOR_APO_Omnira.dll"); }
