/*
 * Tests the reader that lays stored values over a mode's public values and sets an event when the
 * settings key changes. The fixture builds a mode with X=1 and Y=2 and writes registry data under
 * the name made from its mode key, as a control panel would. Open binds the reader to endpoint,
 * mode and event, Read builds the list anew on each call, and Close ends both reading and
 * watching. Events are checked with a long wait where a signal is due and a short one where none
 * may come.
 */
#include "settings/KORAPOPublicSettingsReader.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/SettingsTestValues.h"
#include "tests/support/TestSettingsKey.h"

namespace {

// With an event from NewEvent a successful wait also resets it, so the next call needs a new
// change to succeed. A wait of 0 just looks at the current state.
bool IsSignalled(const ScopedHandle& event, DWORD waitMs) {
    return WaitForSingleObject(event.get(), waitMs) == WAIT_OBJECT_0;
}

class KORAPOPublicSettingsReaderTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(key_.Ok());
        ASSERT_TRUE(info_.endpointGuid.Parse(L"{6A4B1C2D-0000-4000-8000-00000000AB01}"));
        info_.settingsKeyPath = key_.Path();
        mode_.GetModeKey().SetMode("Music");
        mode_.GetModeKey().SetSpeakerType("Stereo");
        mode_.GetPublicValues().SetValue(KORUTSValue("X", 1L));
        mode_.GetPublicValues().SetValue(KORUTSValue("Y", 2L));
        // The mode key gives the value name, here ApoOpMode:Music/Stereo. Tests that change the
        // mode must work out the name again.
        valueName_ = mode_.GetModeKey().ToString();
    }
    // Auto-reset and unsignalled at the start, so a signal is used up by the check that sees it.
    ScopedHandle NewEvent() { return ScopedHandle(CreateEventW(nullptr, FALSE, FALSE, nullptr)); }
    // A control-panel write with data that differs each time.
    void ChangeStoredValue() {
        ASSERT_TRUE(key_.WriteRecords(valueName_, {TextProperty(L"X", std::to_string(++writes_).c_str())}));
    }

    TestSettingsKey key_;
    KORAPOEndpointInfo info_;
    KORAPOOperatingMode mode_;
    std::wstring valueName_;
    KORAPOPublicSettingsReader reader_;
    // Raised before use, so the first change stores 101, clear of the small numbers the tests
    // store themselves.
    int writes_ = 100;
};

TEST_F(KORAPOPublicSettingsReaderTest, StoredValuesOverwriteTheModesPublicValues) {
    // X is overwritten, Y keeps the mode's 2, and Z is dropped because the mode has no public
    // value of that name. The stale entry put into the list beforehand must be gone too, which
    // leaves two.
    ASSERT_TRUE(key_.WriteRecords(valueName_, {TextProperty(L"X", "5"), TextProperty(L"Z", "7")}));
    ASSERT_TRUE(reader_.Open(info_, mode_, nullptr));
    KORUTSValueList out;
    out.SetValue(KORUTSValue("Stale", 1L));
    EXPECT_TRUE(reader_.Read(out));
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(TextOf(out, "X"), "5");
    EXPECT_EQ(TextOf(out, "Y"), "2");

    // Built afresh each time: a name the store no longer holds is the mode's
    // again.
    ASSERT_TRUE(key_.WriteRecords(valueName_, {TextProperty(L"Y", "6")}));
    EXPECT_TRUE(reader_.Read(out));
    EXPECT_EQ(TextOf(out, "X"), "1");
    EXPECT_EQ(TextOf(out, "Y"), "6");
}

TEST_F(KORAPOPublicSettingsReaderTest, ReadFailsWithAnEmptyListWithoutAReadableValue) {
    KORUTSValueList out;
    out.SetValue(KORUTSValue("Stale", 1L));
    // Nothing has been opened yet; the failure still has to empty the list.
    EXPECT_FALSE(reader_.Read(out));
    EXPECT_TRUE(out.empty());

    ASSERT_TRUE(reader_.Open(info_, mode_, nullptr));
    // The order matters: the absent case comes first and writes nothing, as the later cases leave
    // a value behind.
    const struct {
        const char* name;
        DWORD type;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"absent", REG_NONE, {}},
        {"not binary", REG_SZ, {'5', 0, 0, 0}},
        {"empty", REG_BINARY, {}},
        {"cut record", REG_BINARY, {2, 0, 0, 0, 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.type != REG_NONE) {
            ASSERT_TRUE(key_.WriteRaw(valueName_, c.type, c.bytes));
        }
        // Filled again each round, so an empty list afterwards shows that this Read cleared it.
        out.SetValue(KORUTSValue("Stale", 1L));
        EXPECT_FALSE(reader_.Read(out));
        EXPECT_TRUE(out.empty());
    }

    reader_.Close();
    // The value is readable again, so the failure that follows can come only from the Close.
    ASSERT_TRUE(key_.WriteRecords(valueName_, {TextProperty(L"X", "5")}));
    EXPECT_FALSE(reader_.Read(out));
}

TEST_F(KORAPOPublicSettingsReaderTest, OpenFailsForAMissingKey) {
    info_.settingsKeyPath = key_.Path() + L"\\Missing";
    EXPECT_FALSE(reader_.Open(info_, mode_, nullptr));
    KORUTSValueList out;
    EXPECT_FALSE(reader_.Read(out));
}

TEST_F(KORAPOPublicSettingsReaderTest, EventIsSetOnEveryChangeOfTheKey) {
    const ScopedHandle event = NewEvent();
    ASSERT_TRUE(reader_.Open(info_, mode_, event.get()));
    ChangeStoredValue();
    EXPECT_TRUE(IsSignalled(event, 5000));
    // Any value of the key counts.
    ASSERT_TRUE(key_.WriteRecords(L"Unrelated", {TextProperty(L"A", "1")}));
    EXPECT_TRUE(IsSignalled(event, 5000));

    reader_.Close();
    ChangeStoredValue();
    // The stored value did change. Silence for 300 ms shows that Close ended the watch.
    EXPECT_FALSE(IsSignalled(event, 300));
}

TEST_F(KORAPOPublicSettingsReaderTest, SecondOpenForTheSameModeOnlyTakesTheNewEvent) {
    // Without an event first: the second Open does not start watching.
    ASSERT_TRUE(reader_.Open(info_, mode_, nullptr));
    const ScopedHandle first = NewEvent();
    // Succeeds without reopening. The watch is set up by the Open that binds the reader, and that
    // one had no event.
    EXPECT_TRUE(reader_.Open(info_, mode_, first.get()));
    ChangeStoredValue();
    EXPECT_FALSE(IsSignalled(first, 300));

    // With an event first: the running watch sets the event given last.
    KORAPOPublicSettingsReader watching;
    const ScopedHandle second = NewEvent();
    ASSERT_TRUE(watching.Open(info_, mode_, first.get()));
    EXPECT_TRUE(watching.Open(info_, mode_, second.get()));
    ChangeStoredValue();
    EXPECT_TRUE(IsSignalled(second, 5000));
    // No wait is needed: the change has already been signalled through the second event, so the
    // first would have been set by now if it were still in use.
    EXPECT_FALSE(IsSignalled(first, 0));
}

TEST_F(KORAPOPublicSettingsReaderTest, OpenForAnotherModeOrEndpointReopens) {
    const std::wstring movieName = L"ApoOpMode:Movie/Stereo";
    ASSERT_TRUE(key_.WriteRecords(valueName_, {TextProperty(L"X", "5")}));
    // Both modes have an X under the same key, so reading 8 instead of 5 proves that the value
    // name was switched.
    ASSERT_TRUE(key_.WriteRecords(movieName, {TextProperty(L"X", "8")}));
    ASSERT_TRUE(reader_.Open(info_, mode_, nullptr));

    KORAPOOperatingMode movie = mode_;
    movie.GetModeKey().SetMode("Movie");
    movie.GetPublicValues().SetValue(KORUTSValue("M", 3L));
    ASSERT_TRUE(reader_.Open(info_, movie, nullptr));
    KORUTSValueList out;
    ASSERT_TRUE(reader_.Read(out));
    EXPECT_EQ(TextOf(out, "X"), "8");
    // M exists only in the second mode's own list, so the reopened reader must have taken over
    // that list as well.
    EXPECT_EQ(TextOf(out, "M"), "3");

    TestSettingsKey otherKey(L"OtherEndpoint");
    ASSERT_TRUE(otherKey.WriteRecords(movieName, {TextProperty(L"X", "9")}));
    // The mode stays the same while the GUID and path change; an X of 9 shows that the endpoint
    // alone is enough to force a reopen.
    KORAPOEndpointInfo other = info_;
    ASSERT_TRUE(other.endpointGuid.Parse(L"{6A4B1C2D-0000-4000-8000-00000000AB02}"));
    other.settingsKeyPath = otherKey.Path();
    ASSERT_TRUE(reader_.Open(other, movie, nullptr));
    ASSERT_TRUE(reader_.Read(out));
    EXPECT_EQ(TextOf(out, "X"), "9");
}

}  // namespace
