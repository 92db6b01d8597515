/*
 * Pins down the text that DebugTrace and DebugTraceW emit. A TraceCapture collects the lines while
 * it is in scope, so each test creates it before tracing and then compares whole lines as narrow
 * text. A line is the site's file, line number and function, followed by the formatted message.
 * The tests also fix the behaviour at the buffer limit, where narrow and wide calls must give the
 * same result.
 */
#include "settings/DebugTrace.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TraceCapture.h"

#pragma GCC diagnostic ignored "-Wformat-zero-length"

namespace {

TEST(DebugTraceTest, NarrowLineHasPrefixAndMessage) {
    TraceCapture capture;
    DebugTrace(TraceSite{"Widget.cpp", 42, "Widget::Run"}, "value %d, %s\n", 7, "ok");
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0], "Widget.cpp(42) | Widget::Run | value 7, ok\n");
}

// No line end is added for the caller: with an empty message the line stops after the last
// separator.
TEST(DebugTraceTest, EmptyMessageIsPrefixAlone) {
    TraceCapture capture;
    DebugTrace(TraceSite{"A.cpp", 1, "A::B"}, "");
    DebugTraceW(TraceSite{"A.cpp", 2, "A::C"}, L"");
    ASSERT_EQ(capture.Lines().size(), 2u);
    EXPECT_EQ(capture.Lines()[0], "A.cpp(1) | A::B | ");
    EXPECT_EQ(capture.Lines()[1], "A.cpp(2) | A::C | ");
}

// The file and function texts must be treated as data. Used as part of a format string, %s and %n
// would fetch arguments that were not passed, and %n would even write through one.
TEST(DebugTraceTest, PercentSignsInSiteArePrintedUnchanged) {
    TraceCapture capture;
    DebugTrace(TraceSite{"100%s.cpp", 3, "F%n%d::G"}, "x\n");
    DebugTraceW(TraceSite{"100%s.cpp", 4, "F%n%d::G"}, L"y\n");
    ASSERT_EQ(capture.Lines().size(), 2u);
    EXPECT_EQ(capture.Lines()[0], "100%s.cpp(3) | F%n%d::G | x\n");
    EXPECT_EQ(capture.Lines()[1], "100%s.cpp(4) | F%n%d::G | y\n");
}

// Wide formats follow the Microsoft convention: %S is narrow, %s is wide.
TEST(DebugTraceTest, WideLineTakesNarrowCapitalSAndWideS) {
    TraceCapture capture;
    DebugTraceW(TraceSite{"Intel.cpp", 9, "Intel::Info"}, L"Intel GetModuleInfo: 0x%x, %S, %s\n", 0x1f, "narrow",
                L"wide");
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0], "Intel.cpp(9) | Intel::Info | Intel GetModuleInfo: 0x1f, narrow, wide\n");
}

TEST(DebugTraceTest, LineOfExactly16383CharactersIsWhole) {
    const std::string prefix = "F.cpp(5) | F::G | ";
    // The prefix has 18 characters, so the message gets kTraceBufferChars - 19. Together they fill
    // the buffer up to the one place left for the terminator.
    const std::string message(kTraceBufferChars - 1 - prefix.size(), 'm');
    const std::wstring wideMessage(message.begin(), message.end());
    TraceCapture capture;
    DebugTrace(TraceSite{"F.cpp", 5, "F::G"}, "%s", message.c_str());
    DebugTraceW(TraceSite{"F.cpp", 5, "F::G"}, L"%s", wideMessage.c_str());
    ASSERT_EQ(capture.Lines().size(), 2u);
    for (const auto& line : capture.Lines()) {
        EXPECT_EQ(line.size(), static_cast<size_t>(kTraceBufferChars - 1));
        EXPECT_EQ(line, prefix + message);
    }
}

// The message alone is three times the buffer, so the cut falls inside it. The prefix must survive
// whole and the line must be as long as the longest one that fits.
TEST(DebugTraceTest, OverlongMessageIsCutAndTerminated) {
    const std::string prefix = "F.cpp(6) | F::G | ";
    const std::string message(3 * kTraceBufferChars, 'z');
    const std::wstring wideMessage(message.begin(), message.end());
    TraceCapture capture;
    DebugTrace(TraceSite{"F.cpp", 6, "F::G"}, "%s", message.c_str());
    DebugTraceW(TraceSite{"F.cpp", 6, "F::G"}, L"%s", wideMessage.c_str());
    ASSERT_EQ(capture.Lines().size(), 2u);
    for (const auto& line : capture.Lines()) {
        EXPECT_EQ(line.size(), static_cast<size_t>(kTraceBufferChars - 1));
        EXPECT_EQ(line.substr(0, prefix.size()), prefix);
        // Finding nothing but z after the prefix shows that the cut adds no marker, line end or
        // stray character.
        EXPECT_EQ(line.find_first_not_of('z', prefix.size()), std::string::npos);
    }
}

TEST(DebugTraceTest, SiteMacroNamesBareFile) {
    TraceCapture capture;
    DebugTrace(KOR_TRACE_SITE("Test::Macro"), "m\n");
    ASSERT_EQ(capture.Lines().size(), 1u);
    // Searching backwards from position 0 can match at the start alone, so this is a test for a
    // prefix. It fails if the macro keeps a directory, and it leaves the line number open, since
    // that moves with edits.
    EXPECT_EQ(capture.Lines()[0].rfind("DebugTraceTest.cpp(", 0), 0u);
    EXPECT_NE(capture.Lines()[0].find(") | Test::Macro | m\n"), std::string::npos);
}

}  // namespace
