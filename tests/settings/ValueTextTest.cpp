/*
 * Checks how a boost::any value turns into wide and narrow text, and how plain C strings convert
 * between the two forms. One table runs both conversions over the same values; the other tests
 * cover embedded NULs, null and empty input, and the byte to code unit mapping. Outputs mostly
 * start with old content, so a conversion that fails without clearing its output is noticed.
 */
#include "settings/ValueText.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// One value with the result and both texts expected of it. The single ok stands for both
// conversions, so they must succeed or fail together even where only one text can be represented.
struct TextCase {
    const char* label;
    boost::any value;
    bool ok;
    std::wstring wide;
    std::string narrow;
};

// Both text forms of every value type. The two forms differ only for texts
// that one side cannot hold.
TEST(ValueTextTest, TextsOfEveryType) {
    // Floats show nine significant digits and doubles seventeen, enough to read the same value
    // back, without trailing zeros: 0.1f gives 0.100000001 but 1.5f gives 1.5. Each byte of a
    // vector becomes two upper-case hex digits with no separator, so {0, 0x10, 0xAB} gives 0010AB.
    const TextCase cases[] = {
        {"int", -5, true, L"-5", "-5"},
        {"int min", std::numeric_limits<int>::min(), true, L"-2147483648", "-2147483648"},
        {"long", 2147483647L, true, L"2147483647", "2147483647"},
        {"short", short{-32768}, true, L"-32768", "-32768"},
        {"float 0.1", 0.1f, true, L"0.100000001", "0.100000001"},
        {"float 1.5", 1.5f, true, L"1.5", "1.5"},
        {"float 100", 100.0f, true, L"100", "100"},
        {"double 0.1", 0.1, true, L"0.10000000000000001", "0.10000000000000001"},
        {"double -2.5", -2.5, true, L"-2.5", "-2.5"},
        {"bool true", true, true, L"1", "1"},
        {"bool false", false, true, L"0", "0"},
        {"char vector", std::vector<char>{0x0A, static_cast<char>(0xFF)}, true, L"0AFF", "0AFF"},
        {"byte vector", std::vector<unsigned char>{0x0A, 0xFF}, true, L"0AFF", "0AFF"},
        {"byte vector zeros", std::vector<unsigned char>{0, 0x10, 0xAB}, true, L"0010AB", "0010AB"},
        {"empty byte vector", std::vector<unsigned char>{}, true, L"", ""},
        {"narrow", std::string("Music"), true, L"Music", "Music"},
        {"narrow Latin-1", std::string("caf\xE9"), true, L"caf\u00E9", "caf\xE9"},
        {"narrow empty", std::string(), true, L"", ""},
        {"wide", std::wstring(L"Music"), true, L"Music", "Music"},
        {"wide Latin-1", std::wstring(L"\u00FF"), true, L"\u00FF", "\xFF"},
        // A character above U+00FF cannot be narrowed: the narrow text is
        // empty, and still true.
        {"wide above Latin-1", std::wstring(L"a\u20AC"), true, L"a\u20AC", ""},
        {"empty value", boost::any(), false, L"", ""},
        {"unsigned", 1u, false, L"", ""},
        {"long long", 1LL, false, L"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::wstring wide = L"old";
        std::string narrow = "old";
        EXPECT_EQ(AnyToWString(c.value, wide), c.ok);
        EXPECT_EQ(AnyToString(c.value, narrow), c.ok);
        EXPECT_EQ(wide, c.wide);
        EXPECT_EQ(narrow, c.narrow);
    }
}

// The converted side ends at the first NUL; the own side is the text itself.
TEST(ValueTextTest, EmbeddedNul) {
    std::wstring wide;
    std::string narrow;
    // The explicit length 5 keeps the NUL and the two characters after it in the string. Without
    // it the constructor would stop at "ab" and the test would show nothing.
    ASSERT_TRUE(AnyToWString(std::string("ab\0cd", 5), wide));
    EXPECT_EQ(wide, L"ab");
    ASSERT_TRUE(AnyToString(std::string("ab\0cd", 5), narrow));
    EXPECT_EQ(narrow, std::string("ab\0cd", 5));
    ASSERT_TRUE(AnyToString(std::wstring(L"ab\0cd", 5), narrow));
    EXPECT_EQ(narrow, "ab");
    ASSERT_TRUE(AnyToWString(std::wstring(L"ab\0cd", 5), wide));
    EXPECT_EQ(wide, std::wstring(L"ab\0cd", 5));
}

TEST(ValueTextTest, NarrowAndWideConversions) {
    std::wstring wide = L"old";
    EXPECT_TRUE(CharToWString("abc", wide));
    EXPECT_EQ(wide, L"abc");
    // Empty text counts as a failure here, whereas an empty string inside a boost::any converts
    // with true in the table above.
    EXPECT_FALSE(CharToWString("", wide));
    EXPECT_EQ(wide, L"");
    wide = L"old";
    EXPECT_FALSE(CharToWString(nullptr, wide));
    EXPECT_EQ(wide, L"");

    // Every byte becomes the code unit of the same value.
    std::string allBytes;
    // Starts at 1 because a zero byte would end the C string, which leaves 255 characters.
    for (int b = 1; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
    ASSERT_TRUE(CharToWString(allBytes.c_str(), wide));
    ASSERT_EQ(wide.size(), 255u);
    // The character for byte b sits at index b - 1. A sign-extending conversion would fail from
    // 128 on: 0xE9 must give 233, not 0xFFE9.
    for (int b = 1; b < 256; ++b) EXPECT_EQ(static_cast<int>(wide[b - 1]), b);

    std::string narrow = "old";
    ASSERT_TRUE(WCharToString(wide.c_str(), narrow));
    EXPECT_EQ(narrow, allBytes);
    EXPECT_FALSE(WCharToString(L"", narrow));
    EXPECT_EQ(narrow, "");
    narrow = "old";
    // One character above U+00FF fails the whole text; the convertible "ok" before it is not kept.
    EXPECT_FALSE(WCharToString(L"ok\u0100", narrow));
    EXPECT_EQ(narrow, "");
    narrow = "old";
    EXPECT_FALSE(WCharToString(nullptr, narrow));
    EXPECT_EQ(narrow, "");
}

}  // namespace
