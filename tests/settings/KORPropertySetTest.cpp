/*
 * Exercises a named property store that tells subscribers about its changes, mainly by comparing
 * written-out notifications with an expected list. The shared fixture subscribes a recorder that
 * turns each callback into one line of text, so a single comparison checks count, order, stored
 * spelling and value together. A typical test stores some starting properties, clears the log and
 * the modified flag where those would disturb the result, acts once and then compares. Tests that
 * need several subscribers, a derived set or a fresh set per table row build their own objects
 * instead of using the fixture. Equality of values, conversion to text and reading as integers are
 * checked through tables of cases.
 */
#include "settings/KORPropertySet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "settings/ValueText.h"

namespace {

// One line per notification, shared by several subscribers so that their
// order shows: "<id> changed|changing <name>=<text of value>".
struct NotifyLog {
    std::vector<std::string> lines;
};

// Takes the text through c_str(), so anything after an embedded NUL is lost. That is enough here,
// where the result goes into log lines and trace labels.
std::string Narrow(const std::wstring& text) {
    std::string out;
    WCharToString(text.c_str(), out);
    return out;
}

// Gives an empty boost::any and a value that cannot be converted their own marker texts, so
// neither can be mistaken in a log line for a value whose text is simply empty.
std::string ValueText(const boost::any& value) {
    if (value.empty()) {
        return "<empty>";
    }
    std::string text;
    if (!AnyToString(value, text)) {
        return "<no text>";
    }
    return text;
}

// Counts callbacks and, when a log is attached, also writes them there. Several recorders can
// share one log, each with its own id, which makes the order between subscribers visible.
class RecordingSubscriber : public IKORPropertySetNotify {
public:
    // Needed for the fixture member and for arrays of recorders, which are created first and get
    // their log later through Attach.
    RecordingSubscriber() = default;
    RecordingSubscriber(NotifyLog* log, std::string id) : log_(log), id_(std::move(id)) {}
    void Attach(NotifyLog* log, std::string id) {
        log_ = log;
        id_ = std::move(id);
    }

    // Remembers the set that called, so a test can check that the sender passed itself.
    void OnPropertyChanged(KORPropertySet* set, const Property& property) override {
        lastSet = set;
        ++changed;
        Record("changed", property);
    }
    // Records before answering, so a refused change leaves the same trace as an accepted one. The
    // answer is whatever the test put in answerChanging.
    bool OnPropertyChanging(KORPropertySet* set, const Property& property) override {
        lastSet = set;
        ++changing;
        Record("changing", property);
        return answerChanging;
    }

    int changed = 0;
    int changing = 0;
    bool answerChanging = false;
    KORPropertySet* lastSet = nullptr;

private:
    // With no log attached this does nothing, while the counters in the callers still advance. Id
    // "s", a property Gain and the value 3 give "s changed Gain=3".
    void Record(const char* what, const Property& property) {
        if (log_) {
            log_->lines.push_back(id_ + " " + what + " " + Narrow(property.name) + "=" + ValueText(property.value));
        }
    }

    // Not owned; the log has to outlive every callback that reaches this recorder.
    NotifyLog* log_ = nullptr;
    std::string id_;
};

// GoogleTest builds a new fixture object for each test, so the set, the log and the counters start
// fresh and no test depends on another.
class KORPropertySetTest : public ::testing::Test {
protected:
    // The recorder gets its log before it is subscribed, so even the first notification is written
    // down.
    void SetUp() override {
        subscriber_.Attach(&log_, "s");
        set_.AddNotify(&subscriber_);
    }

    // Fills a new vector on each call, so entries from an earlier call cannot mix into the result.
    // The order is the one the set reports, which the tests rely on when they index into it.
    std::vector<Property> List() {
        std::vector<Property> list;
        set_.GetAllProperties(list);
        return list;
    }

    KORPropertySet set_;
    NotifyLog log_;
    RecordingSubscriber subscriber_;
};

TEST_F(KORPropertySetTest, NewPropertyIsAppendedAndNotifiedOnce) {
    EXPECT_FALSE(set_.IsModified());
    set_.SetProperty(L"Gain", boost::any(3));
    set_.SetProperty(L"Mode", boost::any(std::wstring(L"Music")));

    // Both lines say "changed" and neither says "changing": a name that is not stored yet is added
    // without asking first.
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"s changed Gain=3", "s changed Mode=Music"}));
    EXPECT_EQ(subscriber_.lastSet, &set_);
    EXPECT_TRUE(set_.IsModified());
    const auto list = List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, L"Gain");
    EXPECT_EQ(list[1].name, L"Mode");
}

TEST_F(KORPropertySetTest, SameValueAsksButDoesNotNotifyOrMarkModified) {
    set_.SetProperty(L"Gain", boost::any(3));
    // The first store set the flag and wrote a line. Both are reset here so that the checks below
    // see the effect of the second store alone.
    set_.SetModified(false);
    log_.lines.clear();

    set_.SetProperty(L"Gain", boost::any(3));

    // The question comes before the comparison of values, so storing 3 over 3 still produces a
    // "changing" line. The equality then ends the call before the "changed" notification and the
    // flag.
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"s changing Gain=3"}));
    EXPECT_FALSE(set_.IsModified());
}

TEST_F(KORPropertySetTest, NameMatchesWithoutCaseAndKeepsStoredSpelling) {
    set_.SetProperty(L"Gain", boost::any(1));
    log_.lines.clear();
    set_.SetProperty(L"GAIN", boost::any(2));

    // The call passed "GAIN", yet both lines carry "Gain", because subscribers get the stored
    // spelling. The "changing" line already holds the new value 2, not the old 1.
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"s changing Gain=2", "s changed Gain=2"}));
    const auto list = List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, L"Gain");
    int value = 0;
    EXPECT_TRUE(set_.GetProperty(L"gAiN", value));
    EXPECT_EQ(value, 2);
}

// Only A-Z fold to a-z: Latin-1 letters and the ASCII signs 0x20 apart from a
// letter's range ('@' and '`', '[' and '{') are different names.
TEST_F(KORPropertySetTest, OnlyAsciiLettersFoldCase) {
    const struct {
        const wchar_t* a;
        const wchar_t* b;
        bool same;
    } cases[] = {
        {L"z", L"Z", true},
        {L"VELQ3-Process Enable", L"velq3-PROCESS enable", true},
        {L"\u00C9", L"\u00E9", false},
        {L"@", L"`", false},
        {L"[", L"{", false},
        {L"a", L"a ", false},
        {L"ab", L"a", false},
    };
    // Each pair is tested twice: through a set, where a second store under an equal name replaces
    // the first and leaves one entry, and directly through PropertyNamesEqual. This keeps the
    // lookup and the helper in agreement. For "ab" and "a" the set must end with two entries, so a
    // matching prefix is not enough.
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.a) + " / " + Narrow(c.b));
        KORPropertySet set;
        set.SetProperty(c.a, boost::any(1));
        set.SetProperty(c.b, boost::any(2));
        std::vector<Property> list;
        set.GetAllProperties(list);
        EXPECT_EQ(list.size(), c.same ? 1u : 2u);
        EXPECT_EQ(PropertyNamesEqual(c.a, c.b), c.same);
    }
}

TEST(AnyValuesEqualTest, SameTypeAndValueOnly) {
    // NaN differs from itself under IEEE rules while 0.0 equals -0.0. The NaN and signed zero rows
    // therefore expect comparison with ==, not comparison of bits.
    const float nanF = std::numeric_limits<float>::quiet_NaN();
    const double nanD = std::numeric_limits<double>::quiet_NaN();
    // Types must match before values count, so 1L and 1 are unequal. The embedded NUL rows pass
    // the length 3 explicitly; without it both strings would stop at "a" and the rows would not
    // show that the characters after the NUL are compared. The last two rows expect false for
    // identical contents: an empty value and an unsigned int are not kinds that compare equal.
    const struct {
        const char* label;
        boost::any a;
        boost::any b;
        bool equal;
    } cases[] = {
        {"int", 1, 1, true},
        {"int differs", 1, 2, false},
        {"long", 1L, 1L, true},
        {"short", short{-1}, short{-1}, true},
        {"long vs int", 1L, 1, false},
        {"int vs short", 1, short{1}, false},
        {"float", 0.5f, 0.5f, true},
        {"float vs double", 0.5f, 0.5, false},
        {"float NaN", nanF, nanF, false},
        {"double NaN", nanD, nanD, false},
        {"double signed zero", 0.0, -0.0, true},
        {"bool", true, true, true},
        {"bool differs", true, false, false},
        {"wide", std::wstring(L"ab"), std::wstring(L"ab"), true},
        {"wide case", std::wstring(L"ab"), std::wstring(L"AB"), false},
        {"wide embedded NUL", std::wstring(L"a\0b", 3), std::wstring(L"a\0c", 3), false},
        {"narrow", std::string("ab"), std::string("ab"), true},
        {"narrow vs wide", std::string("ab"), std::wstring(L"ab"), false},
        {"chars", std::vector<char>{1, 2}, std::vector<char>{1, 2}, true},
        {"chars longer", std::vector<char>{1, 2}, std::vector<char>{1, 2, 0}, false},
        {"bytes", std::vector<unsigned char>{1}, std::vector<unsigned char>{1}, true},
        {"chars vs bytes", std::vector<char>{1}, std::vector<unsigned char>{1}, false},
        {"empty values", boost::any(), boost::any(), false},
        {"other type", 1u, 1u, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(AnyValuesEqual(c.a, c.b), c.equal);
    }
}

// Values that never compare equal are replaced and notified every time.
TEST_F(KORPropertySetTest, UnequalKindsNotifyEachTime) {
    set_.SetProperty(L"Level", boost::any(1L));
    // The number is the same but the type goes from long to int, so this counts as a change and
    // the stored type follows the new value.
    set_.SetProperty(L"Level", boost::any(1));
    boost::any stored;
    ASSERT_TRUE(set_.GetProperty(L"Level", stored));
    EXPECT_EQ(stored.type(), typeid(int));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One add followed by two replacements, since NaN is unequal to the NaN already stored.
    set_.SetProperty(L"Nan", boost::any(nan));
    set_.SetProperty(L"Nan", boost::any(nan));
    set_.SetProperty(L"Nan", boost::any(nan));

    set_.SetProperty(L"Empty", boost::any());
    set_.SetProperty(L"Empty", boost::any());

    // Adds notify once each; every replacement asks and notifies.
    EXPECT_EQ(subscriber_.changed, 3 + 1 + 2 + 1);
    // The names Level, Nan and Empty are added once each without a question. Replacements number
    // one, two and one, which gives four questions and, with the three adds, seven "changed"
    // calls.
    EXPECT_EQ(subscriber_.changing, 1 + 2 + 1);
}

// The answer to OnPropertyChanging does not stop the change.
TEST_F(KORPropertySetTest, ChangingAnswerDoesNotVeto) {
    set_.SetProperty(L"A", boost::any(1));
    // From here the recorder answers true; the first store of A was an add and asked nothing. The
    // replacement below goes through, as replacements also do elsewhere with the default answer
    // false.
    subscriber_.answerChanging = true;
    set_.SetProperty(L"A", boost::any(2));
    int value = 0;
    ASSERT_TRUE(set_.GetProperty(L"A", value));
    EXPECT_EQ(value, 2);
    // Called directly, NotifyChanging hands back the subscriber's answer. With a single subscriber
    // this does not show how several answers would be combined.
    EXPECT_TRUE(set_.NotifyChanging(Property{L"A", 3}));
    subscriber_.answerChanging = false;
    EXPECT_FALSE(set_.NotifyChanging(Property{L"A", 3}));
}

TEST_F(KORPropertySetTest, TypedSettersStoreTheirTypes) {
    // The first five calls pass the name as std::wstring and the next five as a wide literal, so
    // both families of overloads are used for every value type.
    const std::wstring n1 = L"narrow ptr", n2 = L"narrow str", n3 = L"wide ptr", n4 = L"wide str", n5 = L"long";
    set_.SetProperty(n1, "a");
    set_.SetProperty(n2, std::string("b"));
    set_.SetProperty(n3, L"c");
    set_.SetProperty(n4, std::wstring(L"d"));
    set_.SetProperty(n5, 5L);
    set_.SetProperty(L"narrow ptr2", "e");
    set_.SetProperty(L"narrow str2", std::string("f"));
    set_.SetProperty(L"wide ptr2", L"g");
    set_.SetProperty(L"wide str2", std::wstring(L"h"));
    set_.SetProperty(L"long2", -6L);

    // Type and text are checked separately because the text alone cannot tell a std::string "a"
    // from a wide L"a". Character pointers are expected to be stored as string objects, so the
    // stored value does not depend on the caller's buffer.
    const struct {
        const wchar_t* name;
        const std::type_info& type;
        const char* text;
    } expected[] = {
        {L"narrow ptr", typeid(std::string), "a"},
        {L"narrow str", typeid(std::string), "b"},
        {L"wide ptr", typeid(std::wstring), "c"},
        {L"wide str", typeid(std::wstring), "d"},
        {L"long", typeid(long), "5"},
        {L"narrow ptr2", typeid(std::string), "e"},
        {L"narrow str2", typeid(std::string), "f"},
        {L"wide ptr2", typeid(std::wstring), "g"},
        {L"wide str2", typeid(std::wstring), "h"},
        {L"long2", typeid(long), "-6"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(Narrow(e.name));
        boost::any value;
        ASSERT_TRUE(set_.GetProperty(e.name, value));
        EXPECT_EQ(value.type(), e.type);
        EXPECT_EQ(ValueText(value), e.text);
    }
    // All ten names are different, so each store is an add and notifies exactly once.
    EXPECT_EQ(subscriber_.changed, 10);
}

TEST_F(KORPropertySetTest, NullTextChangesNothing) {
    set_.SetProperty(L"Text", "kept");
    log_.lines.clear();
    // The variables give the null pointers a type, which selects the narrow or the wide overload;
    // a bare nullptr would not say which is meant.
    const char* nullNarrow = nullptr;
    const wchar_t* nullWide = nullptr;
    set_.SetProperty(L"Text", nullNarrow);
    set_.SetProperty(L"Text", nullWide);
    // A null text for an unknown name must not create an entry either, hence the list size of 1
    // below.
    set_.SetProperty(std::wstring(L"Other"), nullNarrow);
    set_.SetProperty(std::wstring(L"Other"), nullWide);

    EXPECT_TRUE(log_.lines.empty());
    EXPECT_EQ(List().size(), 1u);
    std::string text;
    ASSERT_TRUE(set_.GetProperty(L"Text", text));
    EXPECT_EQ(text, "kept");
}

// Every typed form reaches SetProperty(name, any) and GetProperty(name, any)
// through the virtual table, so a derived set's override sees them all.
class CountingSet : public KORPropertySet {
public:
    using KORPropertySet::GetProperty;
    using KORPropertySet::SetProperty;
    // Overriding one overload hides the others of the same name, which is why the using
    // declarations above are needed. The base call is qualified because an unqualified one would
    // come back to this override and recurse without end.
    void SetProperty(const wchar_t* name, const boost::any& value) override {
        ++stores;
        KORPropertySet::SetProperty(name, value);
    }
    bool GetProperty(const wchar_t* name, boost::any& out) const override {
        ++lookups;
        return KORPropertySet::GetProperty(name, out);
    }
    int stores = 0;
    // Mutable because the lookup it counts is a const method.
    mutable int lookups = 0;
};

TEST(KORPropertySetOverrideTest, TypedFormsGoThroughTheVirtualSlots) {
    CountingSet set;
    const std::wstring name = L"N";
    set.SetProperty(name, "a");
    set.SetProperty(name, std::string("a"));
    set.SetProperty(L"N", "a");
    set.SetProperty(L"N", std::string("a"));
    set.SetProperty(name, L"a");
    set.SetProperty(name, std::wstring(L"a"));
    set.SetProperty(L"N", L"a");
    set.SetProperty(L"N", std::wstring(L"a"));
    set.SetProperty(name, 1L);
    set.SetProperty(L"N", 1L);
    // Ten calls give ten stores, so each typed form reaches the slot once, neither bypassing it
    // nor passing through it twice.
    EXPECT_EQ(set.stores, 10);

    std::string narrow;
    std::wstring wide;
    int number = 0;
    // The last store left the long 1 under this name, which can be read as narrow text, as wide
    // text and as an int, so all six reads succeed.
    EXPECT_TRUE(set.GetProperty(name, narrow));
    EXPECT_TRUE(set.GetProperty(L"N", narrow));
    EXPECT_TRUE(set.GetProperty(name, wide));
    EXPECT_TRUE(set.GetProperty(L"N", wide));
    EXPECT_TRUE(set.GetProperty(name, number));
    EXPECT_TRUE(set.GetProperty(L"N", number));
    EXPECT_EQ(set.lookups, 6);

    // MergeProperties and SetAllProperties(list, true) store through the slot too.
    set.stores = 0;
    set.lookups = 0;
    // N exists and M is new, and both flags are on. Each of the two entries costs one lookup, to
    // decide between overwriting and adding, and one store.
    set.MergeProperties(std::vector<Property>{{L"N", 2L}, {L"M", 3L}}, true, true);
    EXPECT_EQ(set.lookups, 2);
    EXPECT_EQ(set.stores, 2);
    set.SetAllProperties(std::vector<Property>{{L"X", 1}}, true);
    // The store counter was not reset after the merge: its two stores plus one for X make 3.
    EXPECT_EQ(set.stores, 3);
}

TEST_F(KORPropertySetTest, TypedGettersGiveTextsOrFalse) {
    set_.SetProperty(L"Float", boost::any(0.1f));
    set_.SetProperty(L"Wide", boost::any(std::wstring(L"caf\u00E9")));
    set_.SetProperty(L"Other", boost::any(7u));

    std::string narrow = "untouched";
    std::wstring wide = L"untouched";
    EXPECT_TRUE(set_.GetProperty(L"Float", narrow));
    // Nine significant digits are enough to tell any two float values apart, so 0.1f shows its
    // rounding error instead of printing as 0.1.
    EXPECT_EQ(narrow, "0.100000001");
    EXPECT_TRUE(set_.GetProperty(std::wstring(L"Wide"), narrow));
    // The accented letter becomes the single byte E9. UTF-8 would need two bytes, so this fixes a
    // one-byte form for the narrow text.
    EXPECT_EQ(narrow, "caf\xE9");
    EXPECT_TRUE(set_.GetProperty(L"Float", wide));
    EXPECT_EQ(wide, L"0.100000001");

    // Both outputs are reset to a marker, because the next calls must show whether a failed read
    // touches them. An absent name leaves the output alone, whereas a value that is found but has
    // no text clears it.
    narrow = "untouched";
    wide = L"untouched";
    EXPECT_FALSE(set_.GetProperty(L"Absent", narrow));
    EXPECT_FALSE(set_.GetProperty(L"Absent", wide));
    EXPECT_EQ(narrow, "untouched");
    EXPECT_EQ(wide, L"untouched");

    // A value without a text form gives false and an empty text.
    EXPECT_FALSE(set_.GetProperty(L"Other", narrow));
    EXPECT_FALSE(set_.GetProperty(L"Other", wide));
    EXPECT_EQ(narrow, "");
    EXPECT_EQ(wide, L"");

    boost::any any = 5;
    EXPECT_FALSE(set_.GetProperty(L"Absent", any));
    EXPECT_EQ(boost::any_cast<int>(any), 5);
}

// The expected number matters in rows where ok is true; in the others the output must keep what
// the caller put there.
struct IntReadingCase {
    const char* label;
    boost::any value;
    bool ok;
    int expected;
};

TEST(KORPropertySetIntTest, IntegerReading) {
    // Text has to be a whole decimal number in int range, with an optional sign and no blanks, so
    // "12" reads as 12 while "12 " and "2147483648" fail. A float or double is refused even when
    // it holds 1.0, but a bool reads as 1 or 0. The smallest int is written as -2147483647 - 1
    // because 2147483648 does not fit an int literal.
    const IntReadingCase cases[] = {
        {"int", -7, true, -7},
        {"short", short{-32768}, true, -32768},
        {"long", 2147483647L, true, 2147483647},
        {"bool true", true, true, 1},
        {"bool false", false, true, 0},
        {"wide 12", std::wstring(L"12"), true, 12},
        {"narrow 12", std::string("12"), true, 12},
        {"narrow -12", std::string("-12"), true, -12},
        {"narrow +12", std::string("+12"), true, 12},
        {"narrow int min", std::string("-2147483648"), true, -2147483647 - 1},
        {"narrow leading blank", std::string(" 12"), false, 0},
        {"wide leading blank", std::wstring(L" 12"), false, 0},
        {"narrow trailing blank", std::string("12 "), false, 0},
        {"narrow 1.5", std::string("1.5"), false, 0},
        {"narrow 0.100000001", std::string("0.100000001"), false, 0},
        {"narrow 0.10000000000000001", std::string("0.10000000000000001"), false, 0},
        {"narrow Enabled", std::string("Enabled"), false, 0},
        {"wide Enabled", std::wstring(L"Enabled"), false, 0},
        {"narrow empty", std::string(), false, 0},
        {"wide empty", std::wstring(), false, 0},
        {"narrow 99999999999", std::string("99999999999"), false, 0},
        {"narrow 2147483648", std::string("2147483648"), false, 0},
        {"float", 1.0f, false, 0},
        {"double", 1.0, false, 0},
        {"bytes", std::vector<unsigned char>{1}, false, 0},
        {"chars", std::vector<char>{'1'}, false, 0},
        {"empty value", boost::any(), false, 0},
        {"other type", 1u, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        KORPropertySet set;
        set.SetProperty(L"V", c.value);
        // A value that no row expects, so an output that was wrongly written shows up in the
        // failing rows.
        int out = 4242;
        EXPECT_EQ(set.GetProperty(L"V", out), c.ok);
        EXPECT_EQ(out, c.ok ? c.expected : 4242);
    }
    KORPropertySet empty;
    int out = 4242;
    // An absent name behaves like an unreadable value: false, with the output unchanged.
    EXPECT_FALSE(empty.GetProperty(std::wstring(L"V"), out));
    EXPECT_EQ(out, 4242);
}

TEST_F(KORPropertySetTest, SetAllWithoutNotifyTakesEntriesAsGiven) {
    set_.SetProperty(L"Old", boost::any(1));
    set_.SetModified(false);
    log_.lines.clear();

    // Without notification the entries are taken over as they stand, including two names that
    // differ just in case. SetProperty would have merged those into one entry.
    set_.SetAllProperties(std::vector<Property>{{L"Dup", 1}, {L"dup", 2}, {L"X", 3}}, false);

    EXPECT_TRUE(log_.lines.empty());
    // Skipping the notifications does not skip the modified flag.
    EXPECT_TRUE(set_.IsModified());
    const auto list = List();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].name, L"dup");
    int value = 0;
    // Both "Dup" and "dup" match this name, and the lookup stops at the first, so the value 2
    // stays hidden behind it.
    ASSERT_TRUE(set_.GetProperty(L"DUP", value));
    EXPECT_EQ(value, 1);  // the first entry in list order
}

TEST_F(KORPropertySetTest, SetAllWithNotifyStoresEachEntry) {
    set_.SetProperty(L"Old", boost::any(1));
    log_.lines.clear();

    // With notification the entries are stored one by one. "Dup" is added, then "dup" finds it and
    // replaces 1 with 2 under the first spelling, and X is added, leaving two entries. No line
    // mentions "Old", whose removal is not announced.
    set_.SetAllProperties(std::vector<Property>{{L"Dup", 1}, {L"dup", 2}, {L"X", 3}}, true);

    // The list is emptied silently; the repeated name follows the found rule.
    EXPECT_EQ(log_.lines,
              (std::vector<std::string>{"s changed Dup=1", "s changing Dup=2", "s changed Dup=2", "s changed X=3"}));
    const auto list = List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, L"Dup");
    EXPECT_EQ(ValueText(list[0].value), "2");
}

TEST_F(KORPropertySetTest, SetAllFromAnotherSetAlwaysNotifies) {
    KORPropertySet other;
    other.SetProperty(L"A", boost::any(1));
    other.SetProperty(L"B", boost::any(2));
    set_.SetProperty(L"Gone", boost::any(0));
    log_.lines.clear();

    // The flag is false, yet both stores are notified: the overload that takes a set does not
    // follow the flag in the way the overload for a list does.
    set_.SetAllProperties(other, false);

    EXPECT_EQ(log_.lines, (std::vector<std::string>{"s changed A=1", "s changed B=2"}));
    EXPECT_EQ(List().size(), 2u);
}

TEST_F(KORPropertySetTest, SetAllFromItselfDoesNothing) {
    set_.SetProperty(L"A", boost::any(1));
    set_.SetModified(false);
    log_.lines.clear();

    // The set is both source and target, so emptying the target first would destroy the values to
    // be copied. The call has to leave the list, the log and the flag untouched.
    set_.SetAllProperties(set_, true);

    EXPECT_TRUE(log_.lines.empty());
    EXPECT_FALSE(set_.IsModified());
    EXPECT_EQ(List().size(), 1u);
}

struct MergeCase {
    const char* label;
    bool overwriteExisting;
    bool addNew;
    // Leaves out the question about "Same", which the test inserts itself for the rows that
    // overwrite.
    std::vector<std::string> expectedLog;
    const char* expectedPresent;  // text of "Present" afterwards
    bool expectAdded;
};

TEST(KORPropertySetMergeTest, FlagsChooseWhatIsMerged) {
    const MergeCase cases[] = {
        {"neither", false, false, {}, "1", false},
        {"overwrite only", true, false, {"s changing Present=2", "s changed Present=2"}, "2", false},
        {"add only", false, true, {"s changed Absent=3"}, "1", true},
        {"both", true, true, {"s changing Present=2", "s changed Present=2", "s changed Absent=3"}, "2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        KORPropertySet set;
        NotifyLog log;
        RecordingSubscriber subscriber(&log, "s");
        set.SetProperty(L"Present", boost::any(1));
        set.SetProperty(L"Same", boost::any(5));
        // Subscribed after the starting values are stored, so their adds do not appear in the log.
        set.AddNotify(&subscriber);
        set.SetModified(false);

        KORPropertySet source;
        // Spelled differently from the stored "Present" to show that merging matches names without
        // case. The expected lines keep the stored spelling.
        source.SetProperty(L"PRESENT", boost::any(2));
        source.SetProperty(L"Same", boost::any(5));
        source.SetProperty(L"Absent", boost::any(3));
        std::vector<Property> list;
        source.GetAllProperties(list);

        // A stored equal value is asked about but not notified as changed.
        std::vector<std::string> expected = c.expectedLog;
        if (c.overwriteExisting) {
            // Position 2 lies behind the two lines for "Present" and before the one for "Absent",
            // matching the source order. Rows that overwrite have at least those two lines, so the
            // position is valid; the other rows do not get here.
            expected.insert(expected.begin() + 2, "s changing Same=5");
        }
        set.MergeProperties(list, c.overwriteExisting, c.addNew);
        EXPECT_EQ(log.lines, expected);
        std::string present;
        ASSERT_TRUE(set.GetProperty(L"Present", present));
        EXPECT_EQ(present, c.expectedPresent);
        boost::any absent;
        EXPECT_EQ(set.GetProperty(L"Absent", absent), c.expectAdded);
        // Either flag alone is enough to set it: overwriting changes Present from 1 to 2, and
        // adding brings in Absent. With neither flag nothing is stored.
        EXPECT_EQ(set.IsModified(), c.overwriteExisting || c.addNew);

        // The same merge from the set itself.
        KORPropertySet copy;
        // This copy starts without "Same" and has no subscriber, so just the final values are
        // compared for the overload that takes a set.
        copy.SetProperty(L"Present", boost::any(1));
        copy.MergeProperties(source, c.overwriteExisting, c.addNew);
        ASSERT_TRUE(copy.GetProperty(L"Present", present));
        EXPECT_EQ(present, c.expectedPresent);
        EXPECT_EQ(copy.GetProperty(L"Absent", absent), c.expectAdded);
    }
}

TEST_F(KORPropertySetTest, MergeOfItselfChangesNothing) {
    set_.SetProperty(L"A", boost::any(1));
    set_.SetProperty(L"B", boost::any(2));
    log_.lines.clear();
    set_.MergeProperties(set_, true, true);
    EXPECT_EQ(List().size(), 2u);
    // Unlike SetAllProperties with itself, this merge does walk the entries. Each one finds its
    // own equal value, so it is asked about but not changed, and nothing is appended while the
    // list is being read.
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"s changing A=1", "s changing B=2"}));
}

TEST(KORPropertySetNotifyTest, SubscribersAreCalledInAddressOrder) {
    NotifyLog log;
    RecordingSubscriber subscribers[3];
    subscribers[0].Attach(&log, "0");
    subscribers[1].Attach(&log, "1");
    subscribers[2].Attach(&log, "2");
    KORPropertySet set;
    // Subscribed in the order 2, 0, 1 on purpose. Array elements lie at rising addresses, so calls
    // in address order must come out as 0, 1, 2.
    set.AddNotify(&subscribers[2]);
    set.AddNotify(&subscribers[0]);
    set.AddNotify(&subscribers[1]);
    set.AddNotify(&subscribers[1]);                                    // a second subscription keeps one entry
    set.RemoveNotify(reinterpret_cast<IKORPropertySetNotify*>(&log));  // not subscribed: nothing

    set.SetProperty(L"A", boost::any(1));
    // The replacement asks all three subscribers before the first of them hears "changed", so the
    // log shows two complete rounds and not question and change in pairs.
    set.SetProperty(L"A", boost::any(2));

    EXPECT_EQ(log.lines, (std::vector<std::string>{"0 changed A=1", "1 changed A=1", "2 changed A=1", "0 changing A=2",
                                                   "1 changing A=2", "2 changing A=2", "0 changed A=2", "1 changed A=2",
                                                   "2 changed A=2"}));

    log.lines.clear();
    set.RemoveNotify(&subscribers[1]);
    set.SetProperty(L"B", boost::any(1));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"0 changed B=1", "2 changed B=1"}));
}

// A subscriber that stores more properties grows the list; a later subscriber
// must still get the property that was added, not a moved-away element.
class GrowingSubscriber : public IKORPropertySetNotify {
public:
    void OnPropertyChanged(KORPropertySet* set, const Property& property) override {
        // Stores again from inside the callback, which calls this method once more for each
        // filler. The name test ends that nesting, because no filler is called "First".
        if (property.name == L"First") {
            for (int i = 0; i < 64; ++i) {
                // The temporary string lives until the end of the full expression, so the pointer
                // from c_str() stays valid during the call.
                set->SetProperty((L"Filler" + std::to_wstring(i)).c_str(), boost::any(i));
            }
        }
    }
    bool OnPropertyChanging(KORPropertySet*, const Property&) override { return false; }
};

TEST(KORPropertySetNotifyTest, LaterSubscriberGetsIntactPropertyWhenListGrows) {
    class AllSeen : public IKORPropertySetNotify {
    public:
        void OnPropertyChanged(KORPropertySet*, const Property& property) override {
            // Copies name and text during the callback, so the checks see what was passed at that
            // moment and not what the list holds later.
            names.push_back(property.name);
            texts.push_back(ValueText(property.value));
        }
        bool OnPropertyChanging(KORPropertySet*, const Property&) override { return false; }
        std::vector<std::wstring> names;
        std::vector<std::string> texts;
    };
    // Members of one struct are laid out in declaration order, which puts grower at the lower
    // address and so makes it the first to be called. Two separate local variables would not
    // guarantee that order.
    struct Pair2 {
        GrowingSubscriber grower;
        AllSeen watcher;
    } pair2;
    KORPropertySet set2;
    set2.AddNotify(&pair2.grower);
    set2.AddNotify(&pair2.watcher);
    set2.SetProperty(L"First", boost::any(std::wstring(L"long enough to live on the heap, not inline")));
    // The 64 fillers are announced while grower is still handling "First", so watcher sees them
    // before it gets the outer call. That makes 65 names with "First" at the end, delivered after
    // the list has grown.
    ASSERT_EQ(pair2.watcher.names.size(), 65u);
    EXPECT_EQ(pair2.watcher.names.back(), L"First");
    EXPECT_EQ(pair2.watcher.texts.back(), "long enough to live on the heap, not inline");
}

TEST_F(KORPropertySetTest, ClearIsSilentAndKeepsFlagAndSubscribers) {
    set_.SetProperty(L"A", boost::any(1));
    log_.lines.clear();
    set_.ClearAllProperties();
    EXPECT_TRUE(log_.lines.empty());
    // Still set by the store above; clearing the properties does not reset it.
    EXPECT_TRUE(set_.IsModified());
    EXPECT_TRUE(List().empty());

    set_.SetProperty(L"A", boost::any(1));
    // A plain "changed" line without a question shows that A was really gone and that the
    // subscription survived the clearing.
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"s changed A=1"}));
}

TEST_F(KORPropertySetTest, ModifiedFlagFollowsChanges) {
    set_.SetModified(true);
    EXPECT_TRUE(set_.IsModified());
    set_.SetModified(false);
    EXPECT_FALSE(set_.IsModified());
    // Nothing is stored here: announcing a change is itself what sets the flag. Asking through
    // NotifyChanging, as done below, leaves it clear.
    set_.NotifyChanged(Property{L"X", 1});
    EXPECT_TRUE(set_.IsModified());
    set_.SetModified(false);
    set_.NotifyChanging(Property{L"X", 1});
    EXPECT_FALSE(set_.IsModified());
}

}  // namespace
