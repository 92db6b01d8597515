#include "settings/DebugTrace.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

// msvcrt's own formatters (_snprintf, _vsnprintf, _snwprintf, _vsnwprintf)
// give the Microsoft meaning of %s/%S; mingw's C99 family, which vsnprintf and
// friends are in C++ mode, reverses them in wide formats. msvcrt's formatters
// leave no terminator when they truncate, so each call gets one character less
// than the room: the cleared buffer keeps its last character a terminator.

// GCC's ms_printf checker does not know msvcrt's %hs (always a narrow text).
#pragma GCC diagnostic ignored "-Wformat"

namespace {
const char* OrEmpty(const char* text) { return text ? text : ""; }
}  // namespace

void DebugTrace(const TraceSite& site, const char* format, ...) {
    va_list args;
    va_start(args, format);
    DebugTraceV(site, format, args);
    va_end(args);
}

void DebugTraceV(const TraceSite& site, const char* format, va_list args) {
    char buffer[kTraceBufferChars];
    std::memset(buffer, 0, sizeof(buffer));
    _snprintf(buffer, kTraceBufferChars - 1, "%hs(%d) | %hs | ", OrEmpty(site.file), site.line, OrEmpty(site.function));
    const size_t prefix = std::strlen(buffer);
    const size_t room = kTraceBufferChars - prefix;  // terminator included
    if (format && room > 1) {
        _vsnprintf(buffer + prefix, room - 1, format, args);
    }
    OutputDebugStringA(buffer);
}

void DebugTraceW(const TraceSite& site, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    DebugTraceVW(site, format, args);
    va_end(args);
}

void DebugTraceVW(const TraceSite& site, const wchar_t* format, va_list args) {
    wchar_t buffer[kTraceBufferChars];
    std::memset(buffer, 0, sizeof(buffer));
    _snwprintf(buffer, kTraceBufferChars - 1, L"%hs(%d) | %hs | ", OrEmpty(site.file), site.line,
               OrEmpty(site.function));
    const size_t prefix = std::wcslen(buffer);
    const size_t room = kTraceBufferChars - prefix;
    if (format && room > 1) {
        _vsnwprintf(buffer + prefix, room - 1, format, args);
    }
    OutputDebugStringW(buffer);
}
