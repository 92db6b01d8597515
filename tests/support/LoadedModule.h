#pragma once
// A built module in a test: ScopedModule owns it and GetModuleExport looks
// its exports up by undecorated name (platform/ScopedHandle.h); this gives
// the full path of a built file relative to this test program's folder.

#include "platform/ScopedHandle.h"

#include <windows.h>

#include <string>

// The path of relative ("..\\..\\apo\\X.dll") resolved against this program's folder.
std::wstring BuiltFilePath(const std::wstring& relative);
// The built KOR_APO_Omnira.dll, for a program in a folder under tests\.
std::wstring BuiltApoModulePath();
