/*
 * Wraps Win32 and C runtime calls so that a failure comes back as false or an empty string instead
 * of an error code. The functions work on their arguments and local buffers; the one thing kept
 * between calls is the cached bitness, held in an atomic.
 */
#include "settings/SystemHelpers.h"

#include "platform/ScopedCoTaskMem.h"

#include <atomic>

#include <objbase.h>

#include <cstdlib>
#include <cwctype>
#include <vector>

bool IsWindowsVersion(DWORD major, DWORD minor, WORD spMajor, WORD spMinor, bool orGreater) {
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    info.wServicePackMajor = spMajor;
    info.wServicePackMinor = spMinor;

    // The conditions are judged from major version down, and a lower part counts only while the
    // higher ones are equal: asking for at least 6.1 with service pack 1 is met by 6.2 without a
    // service pack.
    const BYTE versionCondition = orGreater ? VER_GREATER_EQUAL : VER_EQUAL;
    ULONGLONG conditions = 0;
    conditions = VerSetConditionMask(conditions, VER_MAJORVERSION, versionCondition);
    conditions = VerSetConditionMask(conditions, VER_MINORVERSION, versionCondition);
    conditions = VerSetConditionMask(conditions, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    conditions = VerSetConditionMask(conditions, VER_SERVICEPACKMINOR, VER_GREATER_EQUAL);

    const DWORD typeMask = VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR | VER_SERVICEPACKMINOR;
    // From Windows 8.1 on, a process whose manifest does not declare support for the running
    // version is judged as 6.2.
    return VerifyVersionInfoW(&info, typeMask, conditions) != FALSE;
}

namespace {

enum class WindowsBits : LONG { kNotAsked = 0, k32 = 32, k64 = 64 };

// Written without a lock: concurrent first calls store the same answer.
std::atomic<LONG> g_windowsBits{static_cast<LONG>(WindowsBits::kNotAsked)};

}  // namespace

bool Is64BitWindows() {
    LONG bits = g_windowsBits.load();
    if (bits == static_cast<LONG>(WindowsBits::kNotAsked)) {
        SYSTEM_INFO info = {};
        // GetSystemInfo would report x86 to a 32-bit process on 64-bit Windows; the native call
        // reports the real processor.
        GetNativeSystemInfo(&info);
        bits = static_cast<LONG>(info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL ? WindowsBits::k32
                                                                                             : WindowsBits::k64);
        g_windowsBits.store(bits);
    }
    return bits == static_cast<LONG>(WindowsBits::k64);
}

bool IsWow64CurrentProcess() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

std::wstring GetKnownFolderPath(const KNOWNFOLDERID& folder) {
    PWSTR raw = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(folder, 0, nullptr, &raw);
    // The buffer is the caller's to free on failure too; null is accepted.
    const ScopedCoTaskMem<wchar_t> path(raw);
    if (FAILED(hr) || !path) return std::wstring();
    std::wstring result = path.get();
    // A path that already ends in a backslash keeps just that one, so a file name can be appended
    // directly.
    if (result.empty() || result.back() != L'\\') result += L'\\';
    return result;
}

std::wstring ToUpperText(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

std::string WideToNarrow(const std::wstring& text) {
    std::vector<char> buffer(text.size() + 1, '\0');
    size_t converted = 0;
    // The buffer allows one byte per character plus the NUL, which fits the default locale; a
    // multibyte locale would need more room.
    if (wcstombs_s(&converted, buffer.data(), buffer.size(), text.c_str(), text.size()) != 0) return std::string();
    return std::string(buffer.data());
}

std::wstring NarrowToWide(const std::string& text) {
    std::vector<wchar_t> buffer(text.size() + 1, L'\0');
    size_t converted = 0;
    // A wide character takes at least one byte, so "abc" needs at most 3 characters plus the NUL.
    if (mbstowcs_s(&converted, buffer.data(), buffer.size(), text.c_str(), text.size()) != 0) return std::wstring();
    return std::wstring(buffer.data());
}
