#pragma once
// Where the technology library is found: beside this module, or beside the
// host program when no module path was recorded. Never from a path read from
// the registry. The module path is written once, by DllMain at process
// attach, before any chain exists; afterwards it is only read.

#include <string>

// Records this module's full file name; null empties it.
void SetModulePath(const wchar_t* path);

// The library's full path in out: the folder of the recorded module path (or
// of the host executable), then "qvtech32.dll" ("qvtech64.dll" in a 64-bit
// build). True only when that file exists; out holds the path in either case
// (empty when no folder could be formed).
bool GetTechLibraryPath(std::wstring& out);
