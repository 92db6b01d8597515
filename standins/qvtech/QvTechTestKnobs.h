#pragma once
// Test-only exports of the stand-in technology library (QvTechLog): resolve
// them from a loaded qvtech32.dll with GetProcAddress.

#include <windows.h>

typedef LONG(WINAPI* QvTechQueryFn)(const char* what);
typedef BOOL(WINAPI* QvTechSetKnobFn)(const char* what, LONG value);
typedef void(WINAPI* QvTechResetFn)();

constexpr const char* kQvTechQueryExport = "QvTechQuery";
constexpr const char* kQvTechSetKnobExport = "QvTechSetKnob";
constexpr const char* kQvTechResetExport = "QvTechReset";
