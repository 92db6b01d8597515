/*
 * Tests the public settings of a mode: which values win, what is written to the registry, what is
 * traced and who is told of changes. The fixture gives the mode public values X and Y and a
 * combined list that also has P, and tests store records directly to play the control panel. Init
 * binds the object to an endpoint and mode; reads, writes and the watch then work on that binding,
 * and a failed Init must leave no earlier key in use. Watch calls arrive on another thread, so the
 * listener locks its records.
 */
#include "settings/KORAPOPublicSettings.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/SettingsTestValues.h"
#include "tests/support/TestSettingsKey.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/WaitUntil.h"

namespace {

// Tells two failures apart: <unreadable> when the value itself cannot be read, <absent> from
// TextOf when it can but lacks the name.
std::string StoredText(const TestSettingsKey& key, const std::wstring& valueName, const wchar_t* name) {
    KORPropertySet stored;
    return key.ReadRecords(valueName, stored) ? TextOf(stored, name) : std::string("<unreadable>");
}

// Records every change it is told of, with the thread it came on.
class RecordingListener : public IKORAPOPublicSettingsNotify {
public:
    void OnSettingChanged(KORAPOPublicSettings*, const KORUTSValue& changed) override {
        std::lock_guard<std::mutex> guard(lock_);
        changes_.push_back(changed.name + "=" + changed.GetValueText());
        threads_.push_back(GetCurrentThreadId());
    }
    // Returns a copy made under the lock, so the caller can compare it while more changes arrive.
    std::vector<std::string> Changes() {
        std::lock_guard<std::mutex> guard(lock_);
        return changes_;
    }
    std::vector<DWORD> Threads() {
        std::lock_guard<std::mutex> guard(lock_);
        return threads_;
    }
    // Takes no lock itself: Changes does, and locking a std::mutex twice on one thread is not
    // allowed.
    size_t Count() { return Changes().size(); }

private:
    std::mutex lock_;
    std::vector<std::string> changes_;
    std::vector<DWORD> threads_;
};

class KORAPOPublicSettingsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(key_.Ok());
        info_.settingsKeyPath = key_.Path();
        mode_.GetModeKey().SetMode("Music");
        mode_.GetModeKey().SetSpeakerType("Stereo");
        mode_.GetPublicValues().SetValue(KORUTSValue("X", 1L));
        mode_.GetPublicValues().SetValue(KORUTSValue("Y", 2L));
        // The combined list is the public one plus P, three names in all. P shows which of the two
        // lists a method used.
        mode_.GetAllValues() = mode_.GetPublicValues();
        mode_.GetAllValues().SetValue(KORUTSValue("P", std::string("private")));
        valueName_ = mode_.GetModeKey().ToString();
    }

    TestSettingsKey key_;
    KORAPOEndpointInfo info_;
    KORAPOOperatingMode mode_;
    std::wstring valueName_;
    KORAPOPublicSettings settings_;
};

TEST_F(KORAPOPublicSettingsTest, StoredValuesOverwriteTheModesAndAddNoNames) {
    ASSERT_EQ(valueName_, L"ApoOpMode:Music/Stereo");
    ASSERT_TRUE(key_.WriteRecords(valueName_, {TextProperty(L"X", "5"), TextProperty(L"Z", "7")}));
    // Has to exist before Init so that it catches the line Init traces.
    TraceCapture trace;
    ASSERT_TRUE(settings_.Init(info_, mode_));
    EXPECT_EQ(trace.Count("| KORAPOPublicSettings::Init | OK: " + std::string(key_.Path().begin(), key_.Path().end()) +
                          " found in registry\n"),
              1u);

    KORUTSValueList out;
    // True asks for names the list lacks to be added. The result is the mode's two names; Z is in
    // the registry but not in the mode, so it stays out.
    EXPECT_TRUE(settings_.ReadControls(out, true));
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(TextOf(out, "X"), "5");
    EXPECT_EQ(TextOf(out, "Y"), "2");
    EXPECT_EQ(TextOf(out, "Z"), "<absent>");

    // Into a list that names only some, only those are updated.
    KORUTSValueList named;
    named.SetValue(KORUTSValue("Y", 0L));
    EXPECT_TRUE(settings_.ReadControls(named, false));
    EXPECT_EQ(named.size(), 1u);
    EXPECT_EQ(TextOf(named, "Y"), "2");
}

TEST_F(KORAPOPublicSettingsTest, MissingOrUnreadableStoredValueKeepsTheModesValues) {
    ASSERT_TRUE(settings_.Init(info_, mode_));
    KORUTSValueList out;
    // False reports that nothing was stored, while the list is filled from the mode all the same.
    EXPECT_FALSE(settings_.ReadControls(out, true));
    EXPECT_EQ(TextOf(out, "X"), "1");
    EXPECT_EQ(TextOf(out, "Y"), "2");

    // A value of a type other than binary counts as unreadable, and the mode's X=1 stands.
    ASSERT_TRUE(key_.WriteRaw(valueName_, REG_SZ, {'5', 0, 0, 0}));
    EXPECT_FALSE(settings_.ReadControls(out, true));
    EXPECT_EQ(TextOf(out, "X"), "1");
}

TEST_F(KORAPOPublicSettingsTest, InitOnAMissingKeyTracesItsPathAndKeepsThePublicValues) {
    TestSettingsKey other(L"Other");
    ASSERT_TRUE(other.WriteRecords(valueName_, {TextProperty(L"X", "8")}));
    KORAPOEndpointInfo elsewhere = info_;
    elsewhere.settingsKeyPath = other.Path();
    // Binds to a working key first, so the failing Init below has an earlier binding it must let
    // go of.
    ASSERT_TRUE(settings_.Init(elsewhere, mode_));

    info_.settingsKeyPath = key_.Path() + L"\\Missing";
    TraceCapture trace;
    EXPECT_FALSE(settings_.Init(info_, mode_));
    const std::string path(info_.settingsKeyPath.begin(), info_.settingsKeyPath.end());
    EXPECT_EQ(trace.Count("| KORAPOPublicSettings::Init | Error: " + path + " NOT found in registry\n"), 1u);

    KORUTSValueList out;
    out.SetValue(KORUTSValue("Kept", 1L));
    // With false nothing may be added, so the list keeps its single entry although X and Y are in
    // the set.
    EXPECT_FALSE(settings_.ReadControls(out, false));
    EXPECT_EQ(out.size(), 1u);
    // X is still in the set, but nothing is written without a key.
    trace.Clear();
    EXPECT_FALSE(settings_.WriteControl(KORUTSValue("X", 3L)));
    EXPECT_EQ(trace.Count("| KORAPOPublicSettings::WriteControl | WriteControl: Registry key is not opened.\n"), 1u);
    EXPECT_FALSE(settings_.WriteControls(KORUTSValueList()));
    EXPECT_FALSE(settings_.DeleteValue());
    // The other endpoint's 8 is untouched: neither the writes nor the delete fell back on the key
    // opened first.
    EXPECT_EQ(StoredText(other, valueName_, L"X"), "8");

    // Nor does a watch follow the earlier endpoint's key.
    RecordingListener listener;
    settings_.SetNotify(&listener);
    ASSERT_TRUE(other.WriteRecords(valueName_, {TextProperty(L"X", "9")}));
    Sleep(300);
    EXPECT_EQ(listener.Count(), 0u);
    settings_.SetNotify(nullptr);
}

// The component's traces name their source "KORAPOPublicSettings", as the
// system's own lines do: "KORAPOPublicSettings(<line>) | <function> | ".
TEST_F(KORAPOPublicSettingsTest, TracesNameTheComponentAsTheirSource) {
    TraceCapture trace;
    ASSERT_TRUE(settings_.Init(info_, mode_));
    EXPECT_FALSE(settings_.WriteControl(KORUTSValue("Q", 3L)));
    KORAPOEndpointInfo missing = info_;
    missing.settingsKeyPath = key_.Path() + L"\\Missing";
    EXPECT_FALSE(settings_.Init(missing, mode_));
    EXPECT_FALSE(settings_.WriteControl(KORUTSValue("X", 3L)));

    // One entry for each traced step above. The message starts tell the two Init lines and the two
    // WriteControl lines apart.
    const struct {
        const char* function;
        const char* message;
    } expected[] = {
        {"KORAPOPublicSettings::Init", "OK: "},
        {"KORAPOPublicSettings::WriteControl", "WriteControl: Unable to get property Q"},
        {"KORAPOPublicSettings::Init", "Error: "},
        {"KORAPOPublicSettings::WriteControl", "WriteControl: Registry key is not opened."},
    };
    const std::vector<std::string> lines = trace.Lines();
    for (const auto& e : expected) {
        SCOPED_TRACE(e.message);
        // Starts at the bracket that closes the source's line number, so the match does not depend
        // on that number.
        const std::string infix = std::string(") | ") + e.function + " | " + e.message;
        size_t found = 0;
        for (const std::string& line : lines) {
            const size_t at = line.find(infix);
            if (at == std::string::npos) continue;
            ++found;
            // Keeps the text before the first bracket: a line starting with
            // KORAPOPublicSettings(120) gives KORAPOPublicSettings.
            const std::string source = line.substr(0, line.find('('));
            EXPECT_EQ(source, "KORAPOPublicSettings") << line;
        }
        // Without this count, a trace that never appeared would pass, as the inner check would
        // simply not run.
        EXPECT_EQ(found, 1u);
    }
}

TEST_F(KORAPOPublicSettingsTest, WriteControlOnlyForTheModesPublicNames) {
    ASSERT_TRUE(settings_.Init(info_, mode_));
    TraceCapture trace;
    EXPECT_FALSE(settings_.WriteControl(KORUTSValue("Q", 3L)));
    EXPECT_EQ(trace.Count("| KORAPOPublicSettings::WriteControl | WriteControl: Unable to get property Q\n"), 1u);
    // The refused name must not cause a save either, so the value does not even exist yet.
    EXPECT_FALSE(key_.HasValue(valueName_));

    ASSERT_TRUE(settings_.WriteControl(KORUTSValue("X", 9L)));
    EXPECT_EQ(StoredText(key_, valueName_, L"X"), "9");
    // Y was not written by the test. Saving one control stores the whole public set, with Y at the
    // mode's 2.
    EXPECT_EQ(StoredText(key_, valueName_, L"Y"), "2");
    // Values are stored as narrow text.
    KORPropertySet stored;
    ASSERT_TRUE(key_.ReadRecords(valueName_, stored));
    boost::any x;
    ASSERT_TRUE(stored.GetProperty(L"X", x));
    // The pointer form of any_cast gives null for another type instead of throwing, so a wrong
    // type shows up as a failed check.
    EXPECT_NE(boost::any_cast<std::string>(&x), nullptr);

    KORUTSValueList more;
    more.SetValue(KORUTSValue("New", std::string("n")));
    // Unlike WriteControl, writing a list adds names the mode does not have.
    ASSERT_TRUE(settings_.WriteControls(more));
    EXPECT_EQ(StoredText(key_, valueName_, L"New"), "n");

    EXPECT_TRUE(settings_.DeleteValue());
    EXPECT_FALSE(key_.HasValue(valueName_));
}

TEST_F(KORAPOPublicSettingsTest, AllControlsKeepTheModesCombinedValues) {
    ASSERT_TRUE(key_.WriteRecords(valueName_, {TextProperty(L"X", "5")}));
    ASSERT_TRUE(settings_.Init(info_, mode_));
    // The combined values stay apart from the public set, which is what the
    // registry value holds.
    ASSERT_TRUE(settings_.WriteAllControls());
    EXPECT_EQ(StoredText(key_, valueName_, L"X"), "5");
    EXPECT_EQ(StoredText(key_, valueName_, L"P"), "<absent>");

    KORUTSValueList out;
    out.SetValue(KORUTSValue("Gone", 1L));
    EXPECT_TRUE(settings_.ReadAllControls(out, false));
    // X, Y and P. The entry put in beforehand is gone even though the flag is false, so here the
    // list is replaced and not just updated.
    EXPECT_EQ(out.size(), 3u);
    // The registry holds 5, but the combined values do not follow it and keep the mode's 1.
    EXPECT_EQ(TextOf(out, "X"), "1");
    EXPECT_EQ(TextOf(out, "P"), "private");

    // Never given an Init, so it has no combined values: reading fails and empties the list, and
    // writing fails too.
    KORAPOPublicSettings unbound;
    EXPECT_FALSE(unbound.ReadAllControls(out, true));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(unbound.WriteAllControls());
}

TEST_F(KORAPOPublicSettingsTest, OneChangedControlReachesTheListenerAloneOnTheWatchThread) {
    ASSERT_TRUE(key_.WriteRecords(valueName_, {TextProperty(L"X", "5"), TextProperty(L"Y", "2")}));
    ASSERT_TRUE(settings_.Init(info_, mode_));
    RecordingListener listener;
    settings_.SetNotify(&listener);
    // The first reload found nothing new.
    Sleep(100);
    ASSERT_EQ(listener.Count(), 0u);

    // Three names, one report: X changes from 5 to 6, Y is the same as before, and Z is unknown to
    // the mode.
    ASSERT_TRUE(
        key_.WriteRecords(valueName_, {TextProperty(L"X", "6"), TextProperty(L"Y", "2"), TextProperty(L"Z", "1")}));
    ASSERT_TRUE(WaitUntil([&] { return listener.Count() >= 1; }));
    // Time for a wrong second report, for Y or Z, to show up before the list is compared.
    Sleep(200);
    EXPECT_EQ(listener.Changes(), std::vector<std::string>{"X=6"});
    EXPECT_NE(listener.Threads().at(0), GetCurrentThreadId());

    // A read on the owner's thread while the watch runs sees the same set.
    KORUTSValueList out;
    EXPECT_TRUE(settings_.ReadControls(out, true));
    EXPECT_EQ(TextOf(out, "X"), "6");

    settings_.SetNotify(nullptr);
    ASSERT_TRUE(key_.WriteRecords(valueName_, {TextProperty(L"X", "7"), TextProperty(L"Y", "2")}));
    Sleep(300);
    // Still the one call from before; the change to 7 came after the listener was removed.
    EXPECT_EQ(listener.Count(), 1u);
}

TEST_F(KORAPOPublicSettingsTest, InitForAnotherModeStopsTheWatch) {
    ASSERT_TRUE(settings_.Init(info_, mode_));
    RecordingListener listener;
    settings_.SetNotify(&listener);
    // Same key, other value name. Both values are changed below, so a watch left on either one
    // would be noticed.
    KORAPOOperatingMode movie = mode_;
    movie.GetModeKey().SetMode("Movie");
    ASSERT_TRUE(settings_.Init(info_, movie));
    ASSERT_TRUE(key_.WriteRecords(valueName_, {TextProperty(L"X", "4")}));
    ASSERT_TRUE(key_.WriteRecords(movie.GetModeKey().ToString(), {TextProperty(L"X", "4")}));
    Sleep(300);
    EXPECT_EQ(listener.Count(), 0u);
}

}  // namespace
