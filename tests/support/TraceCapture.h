#pragma once
// Collects what the process writes to the debugger output, from any thread,
// while an instance lives. Works by a vectored exception handler for the
// debug-print exceptions that OutputDebugStringA/W raise, so the product code
// needs no hook. Wide lines arrive as ANSI text (Wine converts them; on
// Windows the wide exception is converted here).

#include <string>
#include <vector>

class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<std::string> Lines() const;
    // True when some captured line contains the text.
    bool Contains(const std::string& text) const;
    // Number of captured lines that contain the text.
    size_t Count(const std::string& text) const;
    void Clear();
};
