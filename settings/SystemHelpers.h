#pragma once
// Small services over Windows that several components share: the Windows
// version test, the 64-bit Windows test, known folder paths, and the
// conversions between wide and narrow text. Any thread may call them.
//
// The text conversions run in the C runtime's default locale, which the
// system never changes: a byte becomes the character of the same value, and a
// character above U+00FF cannot be narrowed.

#include <windows.h>
#include <shlobj.h>

#include <string>

// Major and minor version compared exactly, or as "at least" with orGreater;
// the service pack always as "at least". (6, 1, 0, 0, false) is Windows 7
// with any service pack. Any failure of the check gives false.
bool IsWindowsVersion(DWORD major, DWORD minor, WORD spMajor, WORD spMinor, bool orGreater);

// True when the native processor architecture is not x86, so a 32-bit process
// on 64-bit Windows counts. Asked once per process, then remembered.
bool Is64BitWindows();

// True when this is a 32-bit process on 64-bit Windows (IsWow64Process
// succeeds and says so).
bool IsWow64CurrentProcess();

// The folder's path with a trailing backslash; empty when the folder is
// unknown or cannot be found.
std::wstring GetKnownFolderPath(const KNOWNFOLDERID& folder);

// The text with every character upper-cased by towupper.
std::wstring ToUpperText(std::wstring text);

// The text up to its first NUL as bytes; empty when a character cannot be
// converted.
std::string WideToNarrow(const std::wstring& text);

// The text up to its first NUL as wide characters; empty when the conversion
// fails.
std::wstring NarrowToWide(const std::string& text);
