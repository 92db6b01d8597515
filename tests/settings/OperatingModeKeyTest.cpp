/*
 * Checks the key made of two named texts, an operating mode and a speaker type, which is read from
 * a value list and copied back to one. A key counts as set when neither text is its default. The
 * tests walk through a fresh key, reads from lists with one, both or neither entry, the copy back
 * into a list, and equality. ToString shows both texts at once, so most results are compared
 * through it.
 */
#include "settings/OperatingModeKey.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// These are the entry names looked up in the list; they are matched with case and stay the same
// whatever the key holds.
const char* const kMode = "VELQ3-Operating Mode";
const char* const kSpeaker = "VELQ3-Speaker Type";

TEST(OperatingModeKeyTest, FreshKeyIsNotSet) {
    const OperatingModeKey key;
    EXPECT_FALSE(key.IsSet());
    EXPECT_EQ(key.GetMode().name, kMode);
    EXPECT_EQ(key.GetSpeakerType().name, kSpeaker);
    EXPECT_EQ(key.ToString(), L"ApoOpMode:VELQ3-Undefined/VELQ3-Disabled");
}

TEST(OperatingModeKeyTest, ReadFrom) {
    struct Case {
        const char* label;
        const char* mode;     // null: absent from the list
        const char* speaker;  // null: absent from the list
        bool set;
        const wchar_t* text;
    };
    // Both texts must differ from their defaults for the key to be set. The comparison is exact:
    // an empty text counts as set, and so does the default written in lower case. An absent entry
    // gives the default text.
    const Case cases[] = {
        {"empty list", nullptr, nullptr, false, L"ApoOpMode:VELQ3-Undefined/VELQ3-Disabled"},
        {"mode only", "Music", nullptr, false, L"ApoOpMode:Music/VELQ3-Disabled"},
        {"speaker only", nullptr, "Stereo", false, L"ApoOpMode:VELQ3-Undefined/Stereo"},
        {"both", "Music", "Stereo", true, L"ApoOpMode:Music/Stereo"},
        {"default mode text", "VELQ3-Undefined", "Stereo", false, L"ApoOpMode:VELQ3-Undefined/Stereo"},
        {"default speaker text", "Music", "VELQ3-Disabled", false, L"ApoOpMode:Music/VELQ3-Disabled"},
        {"empty mode text", "", "Stereo", true, L"ApoOpMode:/Stereo"},
        {"lower-case default", "velq3-undefined", "Stereo", true, L"ApoOpMode:velq3-undefined/Stereo"},
        {"latin-1 text", "Musik\xe9", "Stereo", true, L"ApoOpMode:Musik\x00e9/Stereo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        KORUTSValueList list;
        // An entry the key does not know must be ignored, also when it is alone in the list.
        list.SetValue(KORUTSValue("Other", std::string("x")));
        if (c.mode) {
            list.SetValue(KORUTSValue(kMode, std::string(c.mode)));
        }
        if (c.speaker) {
            list.SetValue(KORUTSValue(kSpeaker, std::string(c.speaker)));
        }
        // Start from a set key: every read overwrites both values.
        OperatingModeKey key;
        key.SetMode("Previous");
        key.SetSpeakerType("Previous");
        EXPECT_EQ(key.ReadFrom(list), c.set);
        EXPECT_EQ(key.IsSet(), c.set);
        EXPECT_EQ(key.ToString(), c.text);
        EXPECT_EQ(key.GetMode().name, kMode);
        EXPECT_EQ(key.GetSpeakerType().name, kSpeaker);
    }
}

TEST(OperatingModeKeyTest, ReadFromTakesTheTextOfANumber) {
    KORUTSValueList list;
    list.SetValue(KORUTSValue(kMode, 3L));
    list.SetValue(KORUTSValue(kSpeaker, std::string("Stereo")));
    OperatingModeKey key;
    EXPECT_TRUE(key.ReadFrom(list));
    // The key keeps the text "3" and not the long, so later comparisons work on texts.
    EXPECT_NE(boost::any_cast<std::string>(&key.GetMode().value), nullptr);
    EXPECT_EQ(key.ToString(), L"ApoOpMode:3/Stereo");
}

TEST(OperatingModeKeyTest, NamesAreMatchedWithCase) {
    KORUTSValueList list;
    list.SetValue(KORUTSValue("velq3-operating mode", std::string("Music")));
    list.SetValue(KORUTSValue(kSpeaker, std::string("Stereo")));
    OperatingModeKey key;
    EXPECT_FALSE(key.ReadFrom(list));
    // The entry with the lower-case name is not found, so the mode falls back to its default and
    // the key is not set, although the speaker type was read.
    EXPECT_TRUE(key.GetMode().ValueTextEquals("VELQ3-Undefined"));
}

TEST(OperatingModeKeyTest, CopyToLeavesOnlyTheKeyAndRoundTrips) {
    OperatingModeKey key;
    key.SetMode("Movie");
    key.SetSpeakerType("Headphones");
    KORUTSValueList list;
    list.SetValue(KORUTSValue("Gain", 1L));
    list.SetValue(KORUTSValue(kMode, std::string("Stale")));
    key.CopyTo(list);
    // The list is emptied before the two entries go in: Gain is gone, and the old mode text
    // "Stale" has been replaced.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.Find(kMode)->GetValueText(), "Movie");
    EXPECT_EQ(list.Find(kSpeaker)->GetValueText(), "Headphones");

    OperatingModeKey back;
    EXPECT_TRUE(back.ReadFrom(list));
    EXPECT_EQ(back, key);
}

TEST(OperatingModeKeyTest, EqualityAndAssignment) {
    OperatingModeKey a;
    a.SetMode("Music");
    a.SetSpeakerType("Stereo");
    OperatingModeKey b;
    EXPECT_NE(a, b);
    b = a;
    EXPECT_EQ(a, b);
    b.SetSpeakerType("stereo");
    EXPECT_NE(a, b);
    // Resets b so that the next difference lies in the mode alone; a trailing space is enough to
    // make two keys differ.
    b = a;
    b.SetMode("Music ");
    EXPECT_NE(a, b);
    OperatingModeKey c(a);
    c = c;
    EXPECT_EQ(c, a);
    EXPECT_EQ(OperatingModeKey(), OperatingModeKey());
}

}  // namespace
