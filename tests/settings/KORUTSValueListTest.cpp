/*
 * Checks the value list, a map from name to value that iterates in byte order of the names, and
 * the plain list of names used to remove entries from it. The tests build small lists, apply one
 * operation and compare the rendered result with a string such as "A=1,B=2". They cover merging in
 * its modes, assignment that reports whether something changed, lookup, removal and copying. Names
 * are matched with case throughout, and two values count as equal when their texts are equal.
 */
#include "settings/KORUTSValueList.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace {

using Entries = std::initializer_list<std::pair<const char*, long>>;

// Entries go through SetValue, which replaces by name, so a name given twice would leave its last
// number.
KORUTSValueList MakeList(Entries entries) {
    KORUTSValueList list;
    for (const auto& entry : entries) {
        list.SetValue(KORUTSValue(entry.first, entry.second));
    }
    return list;
}

// "A=1,B=2" in iteration order; also checks that keys equal value names.
std::string Render(const KORUTSValueList& list) {
    std::string out;
    for (const auto& entry : list) {
        // A failure here is reported without stopping the loop, so the rendered text is still
        // complete for the caller's own comparison.
        EXPECT_EQ(entry.first, entry.second.name);
        if (!out.empty()) {
            out += ',';
        }
        out += entry.first + '=' + entry.second.GetValueText();
    }
    return out;
}

TEST(KORUTSValueListTest, MergeModes) {
    struct Case {
        // Kept as a plain number so that the table can hold values above the named modes; 5, 7 and
        // 0xFFFFFFFF give the same result as 0.
        uint32_t mode;
        const char* expected;
    };
    // {A 1, B 2} merged into {B 9, D 3}.
    const Case cases[] = {
        {0, "A=1,B=2"}, {1, "A=1,B=2,D=3"}, {2, "B=2,D=3"}, {3, "A=1,B=9,D=3"},
        {4, "D=3"},     {5, "A=1,B=2"},     {7, "A=1,B=2"}, {0xFFFFFFFF, "A=1,B=2"},
    };
    // B is in both lists with different values, which tells the modes apart. Mode 2 gives B the
    // value 2 and does not add A, mode 3 adds A and leaves B at 9, and mode 4 drops B because
    // other names it.
    const KORUTSValueList other = MakeList({{"A", 1}, {"B", 2}});
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        KORUTSValueList list = MakeList({{"B", 9}, {"D", 3}});
        list.Merge(other, static_cast<ValueListMergeMode>(c.mode));
        EXPECT_EQ(Render(list), c.expected);
        // The source must come out of the merge unaltered.
        EXPECT_EQ(Render(other), "A=1,B=2");
    }
}

TEST(KORUTSValueListTest, MergeWithItself) {
    struct Case {
        ValueListMergeMode mode;
        const char* expected;
    };
    const Case cases[] = {
        {ValueListMergeMode::Replace, "A=1,B=2"},
        {ValueListMergeMode::UpdateThenAdd, "A=1,B=2"},
        {ValueListMergeMode::UpdateExisting, "A=1,B=2"},
        {ValueListMergeMode::AddMissing, "A=1,B=2"},
        {ValueListMergeMode::Remove, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<uint32_t>(c.mode));
        KORUTSValueList list = MakeList({{"A", 1}, {"B", 2}});
        // Source and target are the same object here. Clearing the target before copying would
        // lose the entries, and removing entries while walking the source would invalidate the
        // walk.
        list.Merge(list, c.mode);
        EXPECT_EQ(Render(list), c.expected);
    }
}

TEST(KORUTSValueListTest, MergeMatchesNamesWithCase) {
    const KORUTSValueList other = MakeList({{"gain", 1}});
    KORUTSValueList updated = MakeList({{"Gain", 9}});
    updated.Merge(other, ValueListMergeMode::UpdateExisting);
    EXPECT_EQ(Render(updated), "Gain=9");

    KORUTSValueList added = MakeList({{"Gain", 9}});
    added.Merge(other, ValueListMergeMode::AddMissing);
    // Both spellings live side by side, and "Gain" comes first because G is 0x47 and g is 0x67.
    EXPECT_EQ(Render(added), "Gain=9,gain=1");

    KORUTSValueList removed = MakeList({{"Gain", 9}});
    removed.Merge(other, ValueListMergeMode::Remove);
    EXPECT_EQ(Render(removed), "Gain=9");
}

TEST(KORUTSValueListTest, UpdateTakesTheOthersValueKind) {
    KORUTSValueList list = MakeList({{"Mode", 1}});
    KORUTSValueList other;
    other.SetValue(KORUTSValue("Mode", std::string("Music")));
    list.Merge(other, ValueListMergeMode::UpdateExisting);
    const KORUTSValue* mode = list.Find("Mode");
    ASSERT_NE(mode, nullptr);
    // The pointer form of any_cast gives null for another type, so this proves that the long was
    // replaced by a text and not just given a new number.
    EXPECT_NE(boost::any_cast<std::string>(&mode->value), nullptr);
    EXPECT_EQ(mode->GetValueText(), "Music");
}

TEST(KORUTSValueListTest, AssignIfChanged) {
    struct Case {
        const char* label;
        Entries own;
        Entries other;
        bool changed;
    };
    // An initializer_list does not own its elements. The arrays behind these live as long as cases
    // because they are created in its own initializer; lists copied into a longer-lived container
    // would be left pointing at dead arrays.
    const Case cases[] = {
        {"both empty", {}, {}, false},
        {"equal", {{"A", 1}, {"B", 2}}, {{"A", 1}, {"B", 2}}, false},
        {"other larger", {{"A", 1}}, {{"A", 1}, {"B", 2}}, true},
        {"other smaller", {{"A", 1}, {"B", 2}}, {{"A", 1}}, true},
        {"other empty", {{"A", 1}}, {}, true},
        {"value differs", {{"A", 1}, {"B", 2}}, {{"A", 1}, {"B", 3}}, true},
        {"same size, other names", {{"A", 1}, {"B", 2}}, {{"A", 1}, {"C", 2}}, true},
        {"same size, no common name", {{"A", 1}}, {{"Z", 1}}, true},
        {"name case differs", {{"A", 1}}, {{"a", 1}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        KORUTSValueList list = MakeList(c.own);
        const KORUTSValueList other = MakeList(c.other);
        const std::string before = Render(list);
        EXPECT_EQ(list.AssignIfChanged(other), c.changed);
        // When nothing changed, the list must still match the snapshot taken before the call;
        // otherwise it must match other in full.
        EXPECT_EQ(Render(list), c.changed ? Render(other) : before);
    }
}

TEST(KORUTSValueListTest, AssignIfChangedKeepsEqualValuesUntouched) {
    // A long 5 and a text "5" are equal values, so the long stays.
    KORUTSValueList list = MakeList({{"A", 5}});
    KORUTSValueList other;
    other.SetValue(KORUTSValue("A", std::string("5")));
    EXPECT_FALSE(list.AssignIfChanged(other));
    EXPECT_NE(boost::any_cast<long>(&list.Find("A")->value), nullptr);
}

TEST(KORUTSValueListTest, FindIsExactAndNullSafe) {
    KORUTSValueList list = MakeList({{"Eq:Gain", 4}});
    const KORUTSValueList& constList = list;
    EXPECT_NE(list.Find("Eq:Gain"), nullptr);
    EXPECT_NE(list.Find(std::string("Eq:Gain")), nullptr);
    EXPECT_NE(constList.Find("Eq:Gain"), nullptr);
    EXPECT_EQ(list.Find("eq:gain"), nullptr);
    EXPECT_EQ(list.Find("Gain"), nullptr);
    // The cast sends the null to the const char* form; building a std::string from a null pointer
    // would be undefined behaviour.
    EXPECT_EQ(list.Find(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(constList.Find(static_cast<const char*>(nullptr)), nullptr);
}

TEST(KORUTSValueListTest, SetValueReplacesByNameAndOrdersByteWise) {
    KORUTSValueList list;
    list.SetValue(KORUTSValue("b", 1L));
    list.SetValue(KORUTSValue("B", 2L));
    list.SetValue(KORUTSValue("a", 3L));
    list.SetValue(KORUTSValue("b", 4L));
    // Upper case sorts before lower case byte-wise.
    EXPECT_EQ(Render(list), "B=2,a=3,b=4");
    EXPECT_EQ(list.size(), 3u);
}

TEST(KORUTSValueListTest, RemoveErasesListedNamesOnly) {
    KORUTSValueList list = MakeList({{"A", 1}, {"B", 2}, {"C", 3}});
    // Apart from "C" these names have no effect: "Missing" is absent, "a" differs in case from
    // "A", and the second "C" finds its entry already gone.
    KORUTSNameList names;
    names.push_back("C");
    names.push_back("Missing");
    names.push_back("a");
    names.push_back("C");
    list.Remove(names);
    EXPECT_EQ(Render(list), "A=1,B=2");
}

TEST(KORUTSValueListTest, CopiesAreIndependent) {
    KORUTSValueList original = MakeList({{"A", 1}});
    KORUTSValueList copy(original);
    copy.Find("A")->SetValueText("changed");
    copy.SetValue(KORUTSValue("B", 2L));
    EXPECT_EQ(Render(original), "A=1");

    KORUTSValueList assigned = MakeList({{"Z", 9}});
    assigned = original;
    EXPECT_EQ(Render(assigned), "A=1");
    // Self-assignment must keep the entries, which would be lost if the target were cleared first.
    assigned = assigned;
    EXPECT_EQ(Render(assigned), "A=1");
}

TEST(KORUTSNameListTest, ContainsAndRemoveFirstMatch) {
    KORUTSNameList names;
    // Unlike the value list, this one keeps duplicates and the order in which names were added.
    for (const char* name : {"Gain", "Mode", "Gain", "gain"}) {
        names.push_back(name);
    }
    EXPECT_TRUE(names.Contains("gain"));
    EXPECT_FALSE(names.Contains("GAIN"));
    EXPECT_FALSE(names.Contains(""));

    // Takes out the first "Gain" and moves the rest up, so the second "Gain" is left at index 1.
    names.Remove("Gain");
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "Mode");
    EXPECT_EQ(names[1], "Gain");
    EXPECT_EQ(names[2], "gain");
    names.Remove("Missing");
    EXPECT_EQ(names.size(), 3u);
}

}  // namespace
