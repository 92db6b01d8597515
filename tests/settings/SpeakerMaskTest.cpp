/*
 * Runs SpeakerNameToMask over a table of texts, showing that it looks for known names anywhere
 * inside the text, with case respected, and gives 0 when none occurs.
 */
#include "settings/SpeakerMask.h"

#include <gtest/gtest.h>

namespace {

TEST(SpeakerMaskTest, NameToMask) {
    struct Case {
        const wchar_t* text;
        SpeakerMask mask;
    };
    const Case cases[] = {
        {L"Mono", 1},
        {L"Stereo", 2},
        {L"5.1 Surround", 4},
        {L"7.1 Surround", 8},
        {L"11.1 Surround", 16},
        {L"Any", 0xFFFFFFFF},
        {L"any", 0},
        {L"stereo", 0},
        {L"5.1", 0},
        {L"Quad", 0},
        {L"", 0},
        {L"Front Stereo Pair", 2},
        {L"Stereo Mono", 1},         // table order, not position in the text
        {L"11.1 Surround Any", 16},  // the earlier table entry wins
        {L"Anything", 0xFFFFFFFF},
        {L" Mono ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        EXPECT_EQ(SpeakerNameToMask(c.text), c.mask);
    }
    // Null stands outside the table because the loop builds a std::wstring from each text for its
    // trace, which a null pointer does not allow.
    EXPECT_EQ(SpeakerNameToMask(nullptr), 0u);
}

}  // namespace
