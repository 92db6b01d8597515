/*
 * Checks a single named value, which holds a boost::any and can be read as text or as an integer
 * whatever its kind. Parameterised tables feed texts to the integer reading, and plain tables
 * cover numbers, floats, empty values and types without a reading. The remaining tests cover
 * splitting the name into group and short name, equality by value text, and the narrow and wide
 * setters and getters. The value text is central: equality and the wide getter both follow from
 * it.
 */
#include "settings/KORUTSValue.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <ostream>
#include <string>

namespace {

struct IntReadingCase {
    const char* text;
    int expected;
};

// GoogleTest uses this operator to print the parameter of a failing case; without it the struct
// would be shown as raw bytes. It has to be in the struct's own namespace to be found.
std::ostream& operator<<(std::ostream& os, const IntReadingCase& c) {
    return os << '"' << c.text << "\" -> " << c.expected;
}

class KORUTSValueTextToIntTest : public ::testing::TestWithParam<IntReadingCase> {};

TEST_P(KORUTSValueTextToIntTest, ReadsTextAsInteger) {
    // The text is stored as a std::string, so even "12" goes through the text reading and not the
    // one for numbers.
    const KORUTSValue value("Control", std::string(GetParam().text));
    EXPECT_EQ(value.GetValueInt(), GetParam().expected);
}

// The two words are matched exactly, including case and trailing spaces. A text that is neither a
// word nor a number reads as -1, and so does the empty text.
INSTANTIATE_TEST_SUITE_P(Words, KORUTSValueTextToIntTest,
                         ::testing::Values(IntReadingCase{"Enabled", 1}, IntReadingCase{"Disabled", 0},
                                           IntReadingCase{"enabled", -1}, IntReadingCase{"DISABLED", -1},
                                           IntReadingCase{"Enabled ", -1}, IntReadingCase{"", -1}));

// The whole text must be a decimal integer with at most one sign. The limits are those of int:
// 2147483647 is read, 2147483648 gives -1. Overflow is judged by value and not by length, since 42
// behind twenty or so zeros is still 42.
INSTANTIATE_TEST_SUITE_P(Integers, KORUTSValueTextToIntTest,
                         ::testing::Values(IntReadingCase{"12", 12}, IntReadingCase{"+12", 12},
                                           IntReadingCase{"-12", -12}, IntReadingCase{" 12", -1},
                                           IntReadingCase{"12 ", -1}, IntReadingCase{"12abc", -1},
                                           IntReadingCase{"1e3", -1}, IntReadingCase{"0x10", -1},
                                           IntReadingCase{"+", -1}, IntReadingCase{"-", -1}, IntReadingCase{"--1", -1},
                                           IntReadingCase{"2147483647", INT_MAX},
                                           IntReadingCase{"-2147483648", INT_MIN}, IntReadingCase{"2147483648", -1},
                                           IntReadingCase{"-2147483649", -1}, IntReadingCase{"99999999999", -1},
                                           IntReadingCase{"00000000000000000000042", 42}));

// Texts with a '.' must be a float literal that is an integer to within float
// rounding; the result is the truncation.
INSTANTIATE_TEST_SUITE_P(
    FloatTexts, KORUTSValueTextToIntTest,
    ::testing::Values(IntReadingCase{"2.0", 2}, IntReadingCase{"-7.0", -7}, IntReadingCase{"1.5e3", 1500},
                      IntReadingCase{"1.5E3", 1500}, IntReadingCase{"2.e0", 2}, IntReadingCase{".0", 0},
                      IntReadingCase{"1.5", -1}, IntReadingCase{"0.5", 0}, IntReadingCase{"-0.9", 0},
                      IntReadingCase{"0.100000001", 0}, IntReadingCase{"0.10000000000000001", 0},
                      IntReadingCase{"1.0000001", 1}, IntReadingCase{"1.001", -1}, IntReadingCase{"3000000000.0", -1},
                      IntReadingCase{"-3000000000.0", -1}, IntReadingCase{"2147483648.0", -1},
                      IntReadingCase{"1.0e50", -1}, IntReadingCase{"-2147483648.0", -1}, IntReadingCase{"1.0e-38", 0},
                      IntReadingCase{"-1.0e-50", 0}, IntReadingCase{".", -1}, IntReadingCase{"1..5", -1},
                      IntReadingCase{"1.5.2", -1}, IntReadingCase{" 1.0", -1}, IntReadingCase{"1.0 ", -1},
                      IntReadingCase{"1.0e", -1}, IntReadingCase{"1.0e+", -1}, IntReadingCase{"nan.", -1},
                      IntReadingCase{"inf.0", -1}, IntReadingCase{"0x1.0p3", -1}, IntReadingCase{"1.5f", -1},
                      IntReadingCase{"1,0", -1}));

TEST(KORUTSValueTest, DefaultIsUnnamedLongZero) {
    const KORUTSValue value;
    EXPECT_EQ(value.name, "Unnamed");
    // Asserted before the readings, because a text "0" would also give "0" and 0.
    ASSERT_NE(boost::any_cast<long>(&value.value), nullptr);
    EXPECT_EQ(value.GetValueText(), "0");
    EXPECT_EQ(value.GetValueInt(), 0);
}

TEST(KORUTSValueTest, ConstructorsKeepTheKind) {
    const KORUTSValue number("N", 5L);
    const KORUTSValue text("T", std::string("5"));
    EXPECT_NE(boost::any_cast<long>(&number.value), nullptr);
    EXPECT_NE(boost::any_cast<std::string>(&text.value), nullptr);
}

TEST(KORUTSValueTest, ValueTextOfEachKind) {
    struct Case {
        const char* label;
        boost::any value;
        const char* expected;
    };
    // Floats are written with up to nine significant digits and no trailing zeros, so 0.1f shows
    // its stored value 0.100000001 while 3.0f is just "3". A double or a short has no text form
    // and gives an empty text, the same as an empty value. The row for the smallest long expects a
    // 32-bit long.
    const Case cases[] = {
        {"long -5", -5L, "-5"},
        {"long min", std::numeric_limits<long>::min(), "-2147483648"},
        {"int 42", 42, "42"},
        {"float 0.1", 0.1f, "0.100000001"},
        {"float 3.0", 3.0f, "3"},
        {"float 0.5", 0.5f, "0.5"},
        {"float 48000", 48000.0f, "48000"},
        {"float -2.5", -2.5f, "-2.5"},
        {"float 1e20", 1e20f, "1.00000002e+20"},
        {"float inf", std::numeric_limits<float>::infinity(), "inf"},
        {"float -inf", -std::numeric_limits<float>::infinity(), "-inf"},
        {"float nan", std::numeric_limits<float>::quiet_NaN(), "nan"},
        {"text", std::string("Music"), "Music"},
        {"empty text", std::string(), ""},
        {"empty", boost::any(), ""},
        {"double", 1.5, ""},
        {"short", static_cast<short>(3), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        KORUTSValue value;
        // The constructors used here take a long or a text, so other kinds are put straight into
        // the public field.
        value.value = c.value;
        EXPECT_EQ(value.GetValueText(), c.expected);
    }
}

TEST(KORUTSValueTest, IntegerOfNonTextKinds) {
    struct Case {
        const char* label;
        boost::any value;
        int expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // A float is cut towards zero, so -3.9 gives -3. Outside the range of int, and for infinities
    // and NaN, the result is INT_MIN, whereas the text "3000000000.0" gives -1. A real -1 cannot
    // be told from a kind without a reading, as the rows for the long -1 and the bool show.
    const Case cases[] = {
        {"long -5", -5L, -5},
        {"long -1", -1L, -1},
        {"int 7", 7, 7},
        {"float 3.9", 3.9f, 3},
        {"float -3.9", -3.9f, -3},
        {"float -2147483648", -2147483648.0f, INT_MIN},
        {"float 2147483648", 2147483648.0f, INT_MIN},
        {"float 3e9", 3e9f, INT_MIN},
        {"float -3e9", -3e9f, INT_MIN},
        {"float inf", inf, INT_MIN},
        {"float -inf", -inf, INT_MIN},
        {"float nan", std::numeric_limits<float>::quiet_NaN(), INT_MIN},
        {"empty", boost::any(), -1},
        {"double", 2.0, -1},
        {"bool", true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        KORUTSValue value;
        value.value = c.value;
        EXPECT_EQ(value.GetValueInt(), c.expected);
    }
}

TEST(KORUTSValueTest, GroupAndShortName) {
    struct Case {
        const char* name;
        const char* group;
        const char* shortName;
    };
    // The name is split at its first colon, so "a:b:c" gives "a" and "b:c". A leading colon gives
    // an empty group, just as a name without a colon does, and a trailing colon gives an empty
    // short name.
    const Case cases[] = {
        {"Eq:Gain", "Eq", "Gain"}, {"Gain", "", "Gain"},  {":Gain", "", "Gain"},
        {"a:b:c", "a", "b:c"},     {"Gain:", "Gain", ""}, {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KORUTSValue value(c.name, 0L);
        EXPECT_EQ(value.GetGroupName(), c.group);
        EXPECT_EQ(value.GetShortName(), c.shortName);
    }
}

TEST(KORUTSValueTest, EqualityComparesNameAndValueText) {
    KORUTSValue floatOne("A", 0L);
    floatOne.value = 1.0f;
    EXPECT_EQ(KORUTSValue("A", 5L), KORUTSValue("A", std::string("5")));
    // The float 1.0 has the text "1", the same as the long 1, so the two are equal although their
    // types differ.
    EXPECT_EQ(floatOne, KORUTSValue("A", 1L));
    EXPECT_NE(KORUTSValue("A", 5L), KORUTSValue("a", 5L));
    EXPECT_NE(KORUTSValue("A", std::string("On")), KORUTSValue("A", std::string("on")));
    EXPECT_NE(KORUTSValue("A", std::string("5")), KORUTSValue("A", std::string(" 5")));
    EXPECT_TRUE(KORUTSValue("A", 5L).ValueTextEquals("5"));
    EXPECT_TRUE(KORUTSValue("A", 5L).ValueTextEquals(std::string("5")));
    // A null text equals no number here; the cast selects the const char* form.
    EXPECT_FALSE(KORUTSValue("A", 5L).ValueTextEquals(static_cast<const char*>(nullptr)));
}

TEST(KORUTSValueTest, WideTextNarrowsOrKeepsTheOldValue) {
    struct Case {
        const char* label;
        std::wstring text;
        std::string expected;
    };
    // A single character above U+00FF keeps the whole old value: "x" followed by U+0100 does not
    // become "x". The last row passes the length 5 so that the string really contains the NUL, and
    // the text then ends at it.
    const Case cases[] = {
        {"plain", L"Music", "Music"},
        {"latin-1", L"Caf\x00e9", "Caf\xe9"},
        {"empty keeps", L"", "old"},
        {"above U+00FF keeps", L"x\x0100", "old"},
        {"cut at NUL", std::wstring(L"ab\0cd", 5), "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        KORUTSValue value("V", std::string("old"));
        value.SetValueText(c.text);
        EXPECT_EQ(value.GetValueText(), c.expected);
    }
}

TEST(KORUTSValueTest, NarrowTextReplacesAnyKind) {
    KORUTSValue value("V", 3L);
    value.SetValueText("Stereo");
    ASSERT_NE(boost::any_cast<std::string>(&value.value), nullptr);
    EXPECT_EQ(value.GetValueText(), "Stereo");
    // A null narrow text empties the value, whereas an empty wide text keeps the old one.
    value.SetValueText(static_cast<const char*>(nullptr));
    EXPECT_EQ(value.GetValueText(), "");
}

TEST(KORUTSValueTest, WideFormsWidenByteForByte) {
    // Each byte becomes the code unit of the same number, so 0xE9 turns into U+00E9. A hex escape
    // takes in all hex digits that follow, so a literal edited here must not have a letter from a
    // to f right after it.
    const KORUTSValue value("Caf\xe9:Gain", std::string("\xe9t\xe9"));
    EXPECT_EQ(value.GetNameW(), L"Caf\x00e9:Gain");
    EXPECT_EQ(value.GetValueTextW(), L"\x00e9t\x00e9");
    EXPECT_EQ(KORUTSValue("N", -12L).GetValueTextW(), L"-12");
}

TEST(KORUTSValueTest, CopiesAreIndependent) {
    KORUTSValue original("Gain", std::string("3"));
    KORUTSValue copy(original);
    copy.SetValueText("4");
    copy.name = "Other";
    EXPECT_EQ(original.name, "Gain");
    EXPECT_EQ(original.GetValueText(), "3");

    KORUTSValue assigned;
    assigned = original;
    EXPECT_EQ(assigned, original);
    // Self-assignment must leave the text in place.
    assigned = assigned;
    EXPECT_EQ(assigned.GetValueText(), "3");
}

}  // namespace
