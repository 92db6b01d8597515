/*
 * Records the debug strings this process prints, which OutputDebugString raises as exceptions. A
 * vectored handler turns each into narrow text and appends it to a list that the methods read
 * under the same lock. The list and the handler are globals, so only one TraceCapture may live at
 * a time.
 */
#include "tests/support/TraceCapture.h"

#include <windows.h>

#include <mutex>

namespace {
constexpr DWORD kPrintException = 0x40010006;      // DBG_PRINTEXCEPTION_C
constexpr DWORD kPrintExceptionWide = 0x4001000A;  // DBG_PRINTEXCEPTION_WIDE_C

std::mutex gLock;
std::vector<std::string>* gLines = nullptr;
PVOID gHandler = nullptr;

LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode != kPrintException && record->ExceptionCode != kPrintExceptionWide) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    if (record->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
    // The first parameter is the length with its terminator, the second the text's address: "abc"
    // arrives as 4, and 3 characters are taken.
    const size_t length = static_cast<size_t>(record->ExceptionInformation[0]);
    std::string text;
    if (record->ExceptionCode == kPrintException) {
        const char* data = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        if (data) text.assign(data, length > 0 ? length - 1 : 0);
    } else {
        const wchar_t* data = reinterpret_cast<const wchar_t*>(record->ExceptionInformation[1]);
        if (data) {
            int chars = static_cast<int>(length > 0 ? length - 1 : 0);
            int bytes = WideCharToMultiByte(CP_ACP, 0, data, chars, nullptr, 0, nullptr, nullptr);
            text.resize(bytes > 0 ? bytes : 0);
            if (bytes > 0) WideCharToMultiByte(CP_ACP, 0, data, chars, &text[0], bytes, nullptr, nullptr);
        }
    }
    // The length counts the terminator; keep what stands before the first NUL.
    text = text.c_str();
    std::lock_guard<std::mutex> hold(gLock);
    if (gLines) gLines->push_back(text);
    // Marks the exception as handled: the printing thread goes on, and later handlers don't see
    // it.
    return EXCEPTION_CONTINUE_EXECUTION;
}
}  // namespace

TraceCapture::TraceCapture() {
    std::lock_guard<std::mutex> hold(gLock);
    // The list exists before the handler is added, so the first string has somewhere to go.
    gLines = new std::vector<std::string>();
    gHandler = AddVectoredExceptionHandler(1, &OnException);
}

TraceCapture::~TraceCapture() {
    // Removed before the list is deleted. A call still in the handler takes the lock afterwards,
    // finds gLines null and drops its text.
    if (gHandler) RemoveVectoredExceptionHandler(gHandler);
    std::lock_guard<std::mutex> hold(gLock);
    gHandler = nullptr;
    delete gLines;
    gLines = nullptr;
}

std::vector<std::string> TraceCapture::Lines() const {
    std::lock_guard<std::mutex> hold(gLock);
    return gLines ? *gLines : std::vector<std::string>();
}

bool TraceCapture::Contains(const std::string& text) const { return Count(text) > 0; }

// Counts lines, not occurrences: "a" in the single line "aa" gives 1.
size_t TraceCapture::Count(const std::string& text) const {
    std::lock_guard<std::mutex> hold(gLock);
    size_t n = 0;
    if (gLines) {
        for (const auto& line : *gLines) {
            if (line.find(text) != std::string::npos) ++n;
        }
    }
    return n;
}

void TraceCapture::Clear() {
    std::lock_guard<std::mutex> hold(gLock);
    if (gLines) gLines->clear();
}
