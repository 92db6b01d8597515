/*
 * Checks the conversion between properties with wide names and list entries with narrow names:
 * first one value at a time, then a whole set into a list, and last a list back into a set. Lists
 * are compared as one rendered string, so names, texts and order are checked together. A small
 * subscriber records the names the set reports as changed, which shows whether storing a list
 * altered something. Types other than long and the two text types have no conversion of their own,
 * and the tests pin down what ends up in their place.
 */
#include "settings/KORUTSPropertyConversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Render(const KORUTSValueList& list) {
    std::string out;
    for (const auto& entry : list) {
        if (!out.empty()) {
            out += ',';
        }
        out += entry.first + '=' + entry.second.GetValueText();
    }
    return out;
}

class ChangeCounter : public IKORPropertySetNotify {
public:
    void OnPropertyChanged(KORPropertySet*, const Property& property) override { changed.push_back(property.name); }
    // Returning false does not stop a change: the test that uses this subscriber still finds the
    // new texts stored.
    bool OnPropertyChanging(KORPropertySet*, const Property&) override { return false; }
    std::vector<std::wstring> changed;
};

TEST(PropertyToUTSValueTest, ConvertsLongAndTextsOnly) {
    struct Case {
        const char* label;
        boost::any value;
        bool result;
        std::string text;  // the value text afterwards; "old" when unchanged
    };
    // True means that the type is accepted, not that the value was written. A wide text that is
    // empty, or that holds U+4E2D, which does not fit in one byte, gives true and still leaves
    // "old" in place.
    const Case cases[] = {
        {"long", -7L, true, "-7"},
        {"narrow text", std::string("Music"), true, "Music"},
        {"wide text", std::wstring(L"Caf\x00e9"), true, "Caf\xe9"},
        {"empty wide text keeps", std::wstring(), true, "old"},
        {"unnarrowable wide text keeps", std::wstring(L"\x4e2d"), true, "old"},
        {"int", 5, false, "old"},
        {"short", static_cast<short>(5), false, "old"},
        {"float", 1.5f, false, "old"},
        {"double", 1.5, false, "old"},
        {"bool", true, false, "old"},
        {"bytes", std::vector<unsigned char>{1}, false, "old"},
        {"empty", boost::any(), false, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        KORUTSValue out("Previous", std::string("old"));
        EXPECT_EQ(PropertyToUTSValue(Property{L"Eq:Gain", c.value}, out), c.result);
        // The name is replaced even where the result is false, so a caller cannot take false to
        // mean that out is unchanged.
        EXPECT_EQ(out.name, "Eq:Gain");
        EXPECT_EQ(out.GetValueText(), c.text);
    }
}

TEST(PropertyToUTSValueTest, UnnarrowableNameBecomesEmpty) {
    KORUTSValue out;
    EXPECT_TRUE(PropertyToUTSValue(Property{L"\x4e2d", 3L}, out));
    EXPECT_EQ(out.name, "");
    EXPECT_EQ(out.GetValueText(), "3");
}

TEST(PropertySetToValueListTest, EmptyListTakesEveryProperty) {
    KORPropertySet set;
    set.SetProperty(L"Gain", 3L);
    set.SetProperty(L"Mode", std::string("Music"));
    set.SetProperty(L"Wide", std::wstring(L"Stereo"));
    set.SetProperty(L"Flag", boost::any(true));
    set.SetProperty(L"Level", boost::any(0.5f));
    KORUTSValueList list;
    PropertySetToValueList(set, list);
    // Other types arrive under their names as the long 0.
    EXPECT_EQ(Render(list), "Flag=0,Gain=3,Level=0,Mode=Music,Wide=Stereo");
    // Checks the stored kind as well, because a text "0" would render just like the long 0.
    EXPECT_NE(boost::any_cast<long>(&list.Find("Flag")->value), nullptr);
}

TEST(PropertySetToValueListTest, LaterPropertyOfTheSameNarrowNameWins) {
    KORPropertySet set;
    // The set is given A twice, but the list holds one entry per name: 1 is stored first, then 3
    // replaces it.
    set.SetAllProperties(std::vector<Property>{{L"A", 1L}, {L"B", 2L}, {L"A", 3L}}, false);
    KORUTSValueList list;
    PropertySetToValueList(set, list);
    EXPECT_EQ(Render(list), "A=3,B=2");
}

TEST(PropertySetToValueListTest, FilledListIsUpdatedButNeverExtended) {
    KORPropertySet set;
    set.SetProperty(L"gain", 9L);  // the set's lookup is case-blind
    set.SetProperty(L"Mode", std::wstring(L"Movie"));
    set.SetProperty(L"Flag", boost::any(true));
    set.SetProperty(L"Extra", 1L);
    KORUTSValueList list;
    list.SetValue(KORUTSValue("Gain", 1L));
    list.SetValue(KORUTSValue("Mode", std::string("Music")));
    list.SetValue(KORUTSValue("Flag", std::string("Enabled")));
    list.SetValue(KORUTSValue("Missing", 5L));
    // The list is not empty, so Extra is not added. Flag keeps its text because a bool has no
    // conversion, and Missing stays 5 because the set has no such property.
    PropertySetToValueList(set, list);
    EXPECT_EQ(Render(list), "Flag=Enabled,Gain=9,Missing=5,Mode=Movie");
    EXPECT_EQ(list.Find("Gain")->name, "Gain");
}

TEST(ValueListToPropertySetTest, StoresNarrowTextsWithNotification) {
    KORPropertySet set;
    set.SetProperty(L"gain", 5L);
    ChangeCounter counter;
    set.AddNotify(&counter);
    KORUTSValueList list;
    list.SetValue(KORUTSValue("Gain", 5L));
    list.SetValue(KORUTSValue("Mode", std::string("Music")));
    ValueListToPropertySet(list, set);

    // The long 5 is replaced by the text "5" under the stored spelling.
    EXPECT_EQ(counter.changed, (std::vector<std::wstring>{L"gain", L"Mode"}));
    boost::any gain;
    ASSERT_TRUE(set.GetProperty(L"Gain", gain));
    ASSERT_NE(boost::any_cast<std::string>(&gain), nullptr);
    EXPECT_EQ(boost::any_cast<std::string>(gain), "5");
    std::string mode;
    ASSERT_TRUE(set.GetProperty(L"Mode", mode));
    EXPECT_EQ(mode, "Music");

    // The same texts again change nothing.
    counter.changed.clear();
    ValueListToPropertySet(list, set);
    EXPECT_TRUE(counter.changed.empty());
    // The set was handed a pointer to counter, which is destroyed before the set because it was
    // declared later.
    set.RemoveNotify(&counter);
}

TEST(ValueListToPropertySetTest, RoundTripThroughASet) {
    KORUTSValueList list;
    list.SetValue(KORUTSValue("Eq:Gain", -3L));
    list.SetValue(KORUTSValue("Caf\xe9", std::string("\xe9t\xe9")));
    KORPropertySet set;
    ValueListToPropertySet(list, set);
    KORUTSValueList back;
    PropertySetToValueList(set, back);
    // The long -3 comes back as the text "-3". Both render alike, and AssignIfChanged finds no
    // difference because it compares value texts too.
    EXPECT_EQ(Render(back), Render(list));
    EXPECT_FALSE(back.AssignIfChanged(list));
}

}  // namespace
