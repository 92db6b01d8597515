/*
 * Tests the version check, the 64-bit check, the known-folder lookup and the two text conversions.
 * The version tests depend on the executable's own path, which selects the expected results for
 * the run; the first of them confirms that the system really reports that version, which the table
 * in the second relies on. The other tests expect the same results in both runs and take their
 * reference values from Windows calls or fixed tables.
 */
#include "settings/SystemHelpers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// This executable runs twice: under its own name Wine reports Windows 7 SP1
// (6.1.7601), and under the copy's name ending "_win10" Wine is set to
// Windows 10, which an executable without a manifest sees as 6.2 without a
// service pack. The test build registers both.
bool RunsAsLaterWindows() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    // Searches the full path, directories included, not just the file name.
    return std::wstring(path).find(L"_win10") != std::wstring::npos;
}

TEST(IsWindowsVersionTest, ReportedVersionIsTheOneThisRunExpects) {
    OSVERSIONINFOEXW info = {};
    // The size must be set before the call: GetVersionExW uses it to recognise the extended
    // structure, which carries the service pack fields. The cast is needed because the function is
    // declared for the shorter one.
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)));
    const DWORD expectedMinor = RunsAsLaterWindows() ? 2 : 1;
    const WORD expectedServicePack = RunsAsLaterWindows() ? 0 : 1;
    EXPECT_EQ(info.dwMajorVersion, 6u);
    EXPECT_EQ(info.dwMinorVersion, expectedMinor) << "per-program Windows version not set up for this executable";
    EXPECT_EQ(info.wServicePackMajor, expectedServicePack);
}

// One question to IsWindowsVersion with its answer for each of the two runs; only the answer for
// the current run is compared.
struct VersionCase {
    DWORD major;
    DWORD minor;
    WORD spMajor;
    WORD spMinor;
    bool orGreater;
    bool onWindows7Sp1;  // 6.1 SP1
    bool onLater;        // 6.2 SP0
};

TEST(IsWindowsVersionTest, ExactAndAtLeastAgainstTheRunningVersion) {
    // An exact question fixes major and minor but takes the service pack as a minimum: on 6.1 SP1,
    // exactly 6.1 SP0 is true and exactly 6.1 SP2 is false. With "or greater", a higher minor
    // version is enough, so 6.1 SP0 also holds on 6.2 SP0. 10.0 fails in both runs because neither
    // reports more than 6.2.
    const VersionCase cases[] = {
        {6, 1, 0, 0, false, true, false},  // the real-time path's and endpoint loader's question
        {6, 1, 0, 0, true, true, true},    {6, 1, 1, 0, false, true, false},  // SP1 is there on 6.1
        {6, 1, 2, 0, false, false, false}, {6, 0, 0, 0, false, false, false}, {6, 0, 0, 0, true, true, true},
        {6, 2, 0, 0, false, false, true},  {6, 2, 0, 0, true, false, true},   {6, 3, 0, 0, true, false, false},
        {5, 1, 0, 0, true, true, true},    {10, 0, 0, 0, true, false, false},
    };
    const bool later = RunsAsLaterWindows();
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " SP" << c.spMajor << "." << c.spMinor
                                        << (c.orGreater ? " or greater" : " exactly"));
        EXPECT_EQ(IsWindowsVersion(c.major, c.minor, c.spMajor, c.spMinor, c.orGreater),
                  later ? c.onLater : c.onWindows7Sp1);
    }
}

TEST(Is64BitWindowsTest, FollowsTheNativeArchitectureAndStaysTheSame) {
    SYSTEM_INFO info = {};
    // GetNativeSystemInfo describes the real processor even to a 32-bit process under WOW64, where
    // GetSystemInfo would report x86.
    GetNativeSystemInfo(&info);
    BOOL wow64 = FALSE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    const bool first = Is64BitWindows();
    EXPECT_EQ(first, info.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL);
    // A 32-bit process on 64-bit Windows runs under WOW64: that counts as 64-bit.
    if (wow64) {
        EXPECT_TRUE(first);
    }
    EXPECT_EQ(Is64BitWindows(), first);
}

TEST(GetKnownFolderPathTest, KnownFolderEndsWithOneBackslash) {
    wchar_t expected[MAX_PATH] = {};
    // The older folder call serves as an independent reference for the same directory; its result
    // has no trailing backslash, so one is appended for the comparison.
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, expected), S_OK);
    const std::wstring path = GetKnownFolderPath(FOLDERID_ProgramData);
    EXPECT_EQ(path, std::wstring(expected) + L"\\");
    // Stops the test on a shorter result, for which size() - 2 would wrap around and index outside
    // the string.
    ASSERT_GE(path.size(), 2u);
    EXPECT_NE(path[path.size() - 2], L'\\');
}

TEST(GetKnownFolderPathTest, UnknownFolderGivesEmptyText) {
    // A made-up identifier makes the lookup fail; the result must then be wholly empty, without a
    // lone backslash.
    const KNOWNFOLDERID unknown = {0x1234abcd, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x00}};
    EXPECT_EQ(GetKnownFolderPath(unknown), L"");
}

TEST(TextConversionTest, WideToNarrow) {
    // Characters up to U+00FF map to one byte of equal value. A single one above that discards
    // everything, so the "ab" before U+0100 is not returned either. The explicit length 5 keeps
    // the NUL and "cd" inside the input; a plain literal would end at "ab" and test nothing.
    const struct {
        const char* label;
        std::wstring text;
        std::string expected;
    } cases[] = {
        {"empty", L"", ""},
        {"ascii", L"VELQ3-Gain", "VELQ3-Gain"},
        {"latin-1 becomes the same bytes", L"caf\u00e9 \u00ff", "caf\xe9 \xff"},
        {"above U+00FF fails whole", L"ab\u0100cd", ""},
        {"stops at the first NUL", std::wstring(L"ab\0cd", 5), "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(WideToNarrow(c.text), c.expected);
    }
}

TEST(TextConversionTest, NarrowToWide) {
    // Byte 0x80 must become U+0080, not the euro sign of Windows code page 1252, and 0xE9 must not
    // be sign-extended to 0xFFE9.
    const struct {
        const char* label;
        std::string text;
        std::wstring expected;
    } cases[] = {
        {"empty", "", L""},
        {"ascii", "qvconfig.xml", L"qvconfig.xml"},
        {"each byte becomes the same character", "\xe9\x80\xff", L"\u00e9\u0080\u00ff"},
        {"stops at the first NUL", std::string("ab\0cd", 5), L"ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(NarrowToWide(c.text), c.expected);
    }
}

}  // namespace
