#include "engine/KORTechLibraryPath.h"

#include <windows.h>

#include <shlwapi.h>

#include <new>

namespace {

// This module's path, destroyed at process exit.
std::wstring g_modulePath;

// The module's bitness decides, not the system's.
constexpr const wchar_t* kLibraryName = sizeof(void*) == 8 ? L"qvtech64.dll" : L"qvtech32.dll";

}  // namespace

void SetModulePath(const wchar_t* path) {
    try {
        if (path == nullptr) {
            g_modulePath.clear();
        } else {
            g_modulePath = path;
        }
    } catch (const std::bad_alloc&) {
        // Called from DllMain: without a path the host's folder is used.
        g_modulePath.clear();
    }
}

bool GetTechLibraryPath(std::wstring& out) {
    out.clear();
    // The path functions below work on buffers of MAX_PATH characters.
    wchar_t folder[MAX_PATH + 1] = {};
    if (!g_modulePath.empty()) {
        if (g_modulePath.size() >= MAX_PATH) {
            return false;
        }
        g_modulePath.copy(folder, g_modulePath.size());
    } else {
        const DWORD length = GetModuleFileNameW(nullptr, folder, MAX_PATH + 1);
        if (length == 0 || length >= MAX_PATH) {
            return false;
        }
    }
    PathRemoveFileSpecW(folder);
    if (PathAddBackslashW(folder) == nullptr) {
        return false;
    }
    out = folder;
    out += kLibraryName;
    return PathFileExistsW(out.c_str()) == TRUE;
}
