#pragma once
// A built module in a test: an owner that frees it, its exports looked up
// by undecorated name as regsvr32 and COM look them up, and the full path of
// a built file given relative to this test program's folder.

#include "platform/ScopedHandle.h"

#include <windows.h>

#include <string>

struct LoadedModuleTraits {
    using Type = HMODULE;
    static Type Null() { return nullptr; }
    static bool IsValid(Type module) { return module != nullptr; }
    static void Close(Type module) { FreeLibrary(module); }
};
using ScopedLibrary = ScopedGeneric<LoadedModuleTraits>;

// An export of a loaded module (null when missing).
template <typename Function>
Function ModuleExport(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// relative ("..\\..\\apo\\X.dll") resolved against this program's folder.
std::wstring BuiltFilePath(const std::wstring& relative);
