/*
 * Checks how KORUTSControlInfo copies a control's name, values, type, scale and label texts out of
 * plain records that hold C strings. A TechControlInfo has no scale, so AssignFromTechDescriptor
 * derives it from the type, while a ControlDescriptor brings its own. Labels arrive as a pointer
 * and a separate count, and several tests cover what happens when the two do not agree.
 */
#include "settings/KORUTSControlInfo.h"

#include <gtest/gtest.h>

#include "tests/support/TraceCapture.h"

#include <string>
#include <vector>

namespace {

// Copies the labels into a plain vector so that they can be compared with a braced list.
std::vector<std::string> Labels(const KORUTSControlInfo& info) {
    return std::vector<std::string>(info.labels.begin(), info.labels.end());
}

TEST(KORUTSControlInfoTest, Defaults) {
    const KORUTSControlInfo info;
    EXPECT_EQ(info.name, "");
    EXPECT_EQ(info.firstValue, 0);
    EXPECT_EQ(info.secondValue, 0);
    EXPECT_EQ(info.type, 6);
    EXPECT_EQ(info.scale, 1.0f);
    EXPECT_TRUE(info.labels.empty());
}

TEST(KORUTSControlInfoTest, TechRecordIsCopied) {
    const char* labels[] = {"Off", "Low", "High"};
    // The last field is the type and the 3 before the array is the label count. Type 2 is what
    // makes the scale 100 below.
    const TechControlInfo record{"Bass Level", -12, 12, 0x7777, 3, labels, 2};
    KORUTSControlInfo info;
    info.AssignFromTechDescriptor(record);
    EXPECT_EQ(info.name, "Bass Level");
    EXPECT_EQ(info.firstValue, -12);
    EXPECT_EQ(info.secondValue, 12);
    EXPECT_EQ(info.type, 2);
    EXPECT_EQ(info.scale, 100.0f);
    EXPECT_EQ(Labels(info), (std::vector<std::string>{"Off", "Low", "High"}));
}

TEST(KORUTSControlInfoTest, ScaleFollowsTypeTwoOnly) {
    for (int32_t type : {0, 1, 2, 3, 6, -2}) {
        SCOPED_TRACE(type);
        KORUTSControlInfo info;
        info.AssignFromTechDescriptor(TechControlInfo{"C", 0, 0, 0, 0, nullptr, type});
        EXPECT_EQ(info.type, type);
        EXPECT_EQ(info.scale, type == 2 ? 100.0f : 1.0f);
    }
}

// The record comes from another binary: a null text or a negative count must
// not crash and reads as nothing.
TEST(KORUTSControlInfoTest, TechRecordFaultsReadAsNothing) {
    const char* withNull[] = {"A", nullptr, "C"};
    const char* two[] = {"A", "B"};
    struct Case {
        const char* label;
        TechControlInfo record;
        std::string name;
        std::vector<std::string> labels;
    };
    // A null label becomes an empty string and keeps its place, so "C" stays at index 2. The count
    // decides how much of a present array is read: 1 with two labels gives only "A".
    const Case cases[] = {
        {"null name", {nullptr, 1, 2, 0, 0, nullptr, 6}, "", {}},
        {"null label text", {"N", 1, 2, 0, 3, withNull, 6}, "N", {"A", "", "C"}},
        {"negative count", {"N", 1, 2, 0, -5, two, 6}, "N", {}},
        {"count without labels", {"N", 1, 2, 0, 4, nullptr, 6}, "N", {}},
        {"count below the array", {"N", 1, 2, 0, 1, two, 6}, "N", {"A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        KORUTSControlInfo info;
        // The leftover label shows that an assignment replaces the list, even when the record
        // supplies no labels.
        info.labels.push_back("stale");
        info.AssignFromTechDescriptor(c.record);
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(Labels(info), c.labels);
    }
}

// A library that claims an absurd label count must not make the copy throw
// or size the list without bound: the count is cut to 4096, and traced.
TEST(KORUTSControlInfoTest, HugeLabelCountIsCutAndTraced) {
    // Only slightly longer than the cap, so with a count of 0x7FFFFFFF the copy has to stop at
    // 4096 to stay inside the array. Index 4095 has its own text to prove that the last allowed
    // label is kept.
    static const char* labels[4100];
    for (size_t i = 0; i < 4100; ++i) {
        labels[i] = i == 4095 ? "last" : "x";
    }
    for (const int32_t count : {4096, 4097, 0x7FFFFFFF}) {
        SCOPED_TRACE(count);
        TraceCapture trace;
        KORUTSControlInfo info;
        EXPECT_NO_THROW(info.AssignFromTechDescriptor(TechControlInfo{"Many", 0, 1, 0, count, labels, 1}));
        ASSERT_EQ(info.labels.size(), 4096u);
        EXPECT_EQ(info.labels[4095], "last");
        // 4096 still fits and leaves no trace; 4097 is the first count that is cut, with one trace
        // line.
        EXPECT_EQ(trace.Count("label count"), count > 4096 ? 1u : 0u);
    }
}

TEST(KORUTSControlInfoTest, DescriptorTakesItsOwnScale) {
    const char* labels[] = {"Stereo", "5.1"};
    const ControlDescriptor record{"Downmix", 0, 1, 0, 2, labels, 2, 0.5f};
    KORUTSControlInfo info;
    info.AssignFromDescriptor(record);
    EXPECT_EQ(info.name, "Downmix");
    EXPECT_EQ(info.secondValue, 1);
    EXPECT_EQ(info.type, 2);
    // Type 2 would give 100 from a TechControlInfo; here the record's own 0.5 wins.
    EXPECT_EQ(info.scale, 0.5f);
    EXPECT_EQ(Labels(info), (std::vector<std::string>{"Stereo", "5.1"}));
}

TEST(KORUTSControlInfoTest, SetNameChangesOnlyTheName) {
    const char* labels[] = {"X"};
    KORUTSControlInfo info;
    // Type 2 gives a scale other than the default 1, so a reset by SetName would show.
    info.AssignFromTechDescriptor(TechControlInfo{"Old", 3, 4, 0, 1, labels, 2});
    info.SetName("Eq:New");
    EXPECT_EQ(info.name, "Eq:New");
    EXPECT_EQ(info.firstValue, 3);
    EXPECT_EQ(info.scale, 100.0f);
    EXPECT_EQ(Labels(info), std::vector<std::string>{"X"});

    // A copy has its own label list: clearing it leaves the original's single label in place.
    KORUTSControlInfo copy(info);
    copy.labels.clear();
    EXPECT_EQ(info.labels.size(), 1u);
}

}  // namespace
