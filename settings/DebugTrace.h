#pragma once
// The system's one log: single lines on the debugger output, each prefixed
// with "file(line) | function | ". Always on, no levels. Formats on the
// caller's stack (16 KB narrow, 32 KB wide) with no heap use and no lock, so
// any thread may trace, the audio thread included.
//
// Format strings follow the Microsoft printf convention: in a wide format %s
// is a wide text and %S a narrow one; %hs is always narrow, %ls always wide.

#include <cstdarg>

struct TraceSite {
    const char* file;  // bare source file name
    int line;
    const char* function;  // "Class::Method", or a free function's bare name
};

// Builds a TraceSite for the current line; function is "Class::Method".
// The rule for the tree: where the specified behaviour names a trace's site
// (file, line, function), the trace passes that site exactly as given, as a
// TraceSite{"File", line, "Class::Method"} literal; everywhere else it uses
// KOR_TRACE_SITE, which gives this source's own bare file name and line.
#define KOR_TRACE_SITE(function) \
    TraceSite { __FILE_NAME__, __LINE__, function }

constexpr int kTraceBufferChars = 16384;

void DebugTrace(const TraceSite& site, const char* format, ...) __attribute__((format(ms_printf, 2, 3)));
void DebugTraceV(const TraceSite& site, const char* format, va_list args) __attribute__((format(ms_printf, 2, 0)));
void DebugTraceW(const TraceSite& site, const wchar_t* format, ...);
void DebugTraceVW(const TraceSite& site, const wchar_t* format, va_list args);
