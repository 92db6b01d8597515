#pragma once
// Reads of registry keys and texts for tests that check what a registration
// wrote, under any root (HKEY_CLASSES_ROOT by default), through whatever
// override a ScopedRegistrySandbox has put on the roots.

#include <windows.h>

#include <string>

bool RegistryKeyExists(const std::wstring& path, HKEY root = HKEY_CLASSES_ROOT);

// The REG_SZ value name (the default value when name is null) of the key, or
// "<missing>".
std::wstring RegistryText(const std::wstring& path, const wchar_t* name = nullptr, HKEY root = HKEY_CLASSES_ROOT);
