/*
 * Runs a mode selector against a settings key made for the test. The test plays the outside writer
 * by storing records through key_, and the selector, opened on the same path, must report, change,
 * watch or delete them. A selector has to be opened before it can write or watch, and its Read
 * falls back on the key given to Open when nothing is stored. The notification tests add a second
 * thread, so their sinks count in atomics and the tests wait for calls instead of expecting them
 * at once.
 */
#include "settings/KORAPOModeSelector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/support/SettingsTestValues.h"
#include "tests/support/TestSettingsKey.h"
#include "tests/support/WaitUntil.h"

namespace {

// The tests write and read this value directly, past the selector, so it has to be the same name
// the selector uses.
const wchar_t* const kCurrentMode = L"KorApoCurrOpMode";

OperatingModeKey Key(const std::string& mode, const std::string& speakerType) {
    OperatingModeKey key;
    key.SetMode(mode);
    key.SetSpeakerType(speakerType);
    return key;
}

// The count is atomic because calls arrive on the selector's watch thread while the test thread
// polls it.
class CountingSink : public IKORAPOModeSelectorNotify {
public:
    void OnModeChanged() override { ++calls; }
    std::atomic<int> calls{0};
};

// Keeps its first delivery waiting until released.
class BlockingSink : public IKORAPOModeSelectorNotify {
public:
    // Both events are manual-reset and start unsignalled. Once Release has been called, any later
    // delivery passes through without waiting.
    BlockingSink()
        : entered_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    // The count goes up before the entered event is set, so a test that has seen WaitEntered
    // succeed also sees the call counted. The wait is bounded: without a Release the delivery ends
    // after 10 seconds instead of hanging the run.
    void OnModeChanged() override {
        ++calls;
        SetEvent(entered_.get());
        WaitForSingleObject(release_.get(), 10000);
    }
    bool WaitEntered() { return WaitForSingleObject(entered_.get(), 5000) == WAIT_OBJECT_0; }
    void Release() { SetEvent(release_.get()); }
    std::atomic<int> calls{0};

private:
    ScopedHandle entered_;
    ScopedHandle release_;
};

class KORAPOModeSelectorTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(key_.Ok());
        info_.settingsKeyPath = key_.Path();
    }
    // A failed ASSERT here leaves just this helper; the calling test goes on and fails at its own
    // checks.
    void StoreMode(const std::string& mode, const std::string& speakerType) {
        ASSERT_TRUE(key_.WriteRecords(kCurrentMode, {TextProperty(L"VELQ3-Operating Mode", mode),
                                                     TextProperty(L"VELQ3-Speaker Type", speakerType)}));
    }

    // Declared ahead of selector_, so it is destroyed after the selector that was opened on its
    // path.
    TestSettingsKey key_;
    KORAPOEndpointInfo info_;
    KORAPOModeSelector selector_;
};

TEST_F(KORAPOModeSelectorTest, StoredModeWinsOverTheInitialKey) {
    StoreMode("M2", "S2");
    ASSERT_TRUE(selector_.Open(info_, Key("M1", "S1")));
    OperatingModeKey out;
    EXPECT_TRUE(selector_.Read(out));
    EXPECT_EQ(out, Key("M2", "S2"));
}

TEST_F(KORAPOModeSelectorTest, WithoutAStoredModeReadReportsTheInitialKey) {
    ASSERT_TRUE(selector_.Open(info_, Key("M1", "S1")));
    OperatingModeKey out;
    // False means that no complete mode is stored, yet the output is still filled, here with the
    // key passed to Open.
    EXPECT_FALSE(selector_.Read(out));
    EXPECT_EQ(out, Key("M1", "S1"));
}

TEST_F(KORAPOModeSelectorTest, IncompleteStoredModesReadFalse) {
    // Once the value exists, the initial key plays no part: a missing piece becomes its default. A
    // stored M2 without a speaker type reads as M2 with the default type, not as M2 with S1.
    const struct {
        const char* name;
        std::vector<Property> stored;
        OperatingModeKey expected;
    } cases[] = {
        {"mode only", {TextProperty(L"VELQ3-Operating Mode", "M2")}, Key("M2", OperatingModeKey::kSpeakerTypeDefault)},
        {"undefined mode",
         {TextProperty(L"VELQ3-Operating Mode", OperatingModeKey::kModeDefault),
          TextProperty(L"VELQ3-Speaker Type", "S2")},
         Key(OperatingModeKey::kModeDefault, "S2")},
        {"other names only",
         {TextProperty(L"Other", "x")},
         Key(OperatingModeKey::kModeDefault, OperatingModeKey::kSpeakerTypeDefault)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each write replaces the whole value. That is why the last case expects the default
        // speaker type although the case before it stored S2.
        ASSERT_TRUE(key_.WriteRecords(kCurrentMode, c.stored));
        KORAPOModeSelector selector;
        ASSERT_TRUE(selector.Open(info_, Key("M1", "S1")));
        OperatingModeKey out;
        EXPECT_FALSE(selector.Read(out));
        EXPECT_EQ(out, c.expected);
    }
}

TEST_F(KORAPOModeSelectorTest, MissingKey) {
    info_.settingsKeyPath = key_.Path() + L"\\Missing";
    EXPECT_FALSE(selector_.Open(info_, Key("M1", "S1")));
    OperatingModeKey out;
    EXPECT_FALSE(selector_.Read(out));
    // Even after a failed Open, Read hands back the initial key; Write and DeleteValue have
    // nothing to work on and refuse.
    EXPECT_EQ(out, Key("M1", "S1"));
    EXPECT_FALSE(selector_.Write(Key("M3", "S3")));
    EXPECT_FALSE(selector_.DeleteValue());
}

TEST_F(KORAPOModeSelectorTest, ReopenOnAMissingKeyForgetsTheEarlierKey) {
    StoreMode("M2", "S2");
    ASSERT_TRUE(selector_.Open(info_, Key("M1", "S1")));
    info_.settingsKeyPath = key_.Path() + L"\\Missing";
    // The failed second Open must also drop the key of the first. If it were kept, the Write of M3
    // below would land in the old place and the stored M2 would be gone.
    EXPECT_FALSE(selector_.Open(info_, Key("M1", "S1")));
    OperatingModeKey out;
    EXPECT_FALSE(selector_.Read(out));
    EXPECT_FALSE(selector_.Write(Key("M3", "S3")));
    KORPropertySet stored;
    ASSERT_TRUE(key_.ReadRecords(kCurrentMode, stored));
    EXPECT_EQ(TextOf(stored, L"VELQ3-Operating Mode"), "M2");
}

TEST_F(KORAPOModeSelectorTest, WriteStoresTheKeyAndKeepsOtherNames) {
    ASSERT_TRUE(
        key_.WriteRecords(kCurrentMode, {TextProperty(L"VELQ3-Operating Mode", "M2"), TextProperty(L"Extra", "e")}));
    ASSERT_TRUE(selector_.Open(info_, Key("M1", "S1")));
    // Write merges into the stored records: it replaces the mode, adds the speaker type that was
    // not there, and leaves Extra alone.
    ASSERT_TRUE(selector_.Write(Key("M3", "S3")));
    KORPropertySet stored;
    ASSERT_TRUE(key_.ReadRecords(kCurrentMode, stored));
    EXPECT_EQ(TextOf(stored, L"VELQ3-Operating Mode"), "M3");
    EXPECT_EQ(TextOf(stored, L"VELQ3-Speaker Type"), "S3");
    EXPECT_EQ(TextOf(stored, L"Extra"), "e");

    OperatingModeKey out;
    EXPECT_TRUE(selector_.Read(out));
    EXPECT_EQ(out, Key("M3", "S3"));
    EXPECT_TRUE(selector_.DeleteValue());
    EXPECT_FALSE(key_.HasValue(kCurrentMode));
}

TEST_F(KORAPOModeSelectorTest, OneCallPerChangedValue) {
    StoreMode("M2", "S2");
    ASSERT_TRUE(selector_.Open(info_, Key("M1", "S1")));
    CountingSink sink;
    ASSERT_TRUE(selector_.SetNotify(&sink));
    // The calls column is what that one write adds: one call for each of the two mode values that
    // differs from before. The running total in expected therefore goes 0, 1, 3.
    const struct {
        const char* name;
        const char* mode;
        const char* speakerType;
        int calls;
    } writes[] = {
        {"same mode again", "M2", "S2", 0},
        {"speaker type alone", "M2", "S3", 1},
        {"both", "M4", "S4", 2},
    };
    int expected = 0;
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        // A marker value makes every write differ, so each one notifies the
        // watch even when the mode does not change.
        ASSERT_TRUE(key_.WriteRecords(
            kCurrentMode, {TextProperty(L"VELQ3-Operating Mode", w.mode),
                           TextProperty(L"VELQ3-Speaker Type", w.speakerType), TextProperty(L"Marker", w.name)}));
        expected += w.calls;
        if (w.calls > 0) {
            EXPECT_TRUE(WaitUntil([&] { return sink.calls >= expected; }));
        }
        // Gives surplus calls time to arrive. A write that should cause no call has nothing to
        // wait for, so this pause is its whole check.
        Sleep(200);
        EXPECT_EQ(sink.calls, expected);
    }
    OperatingModeKey out;
    EXPECT_TRUE(selector_.Read(out));
    EXPECT_EQ(out, Key("M4", "S4"));

    // A change by the selector's own Write reaches the sink on this thread.
    ASSERT_TRUE(selector_.SetNotify(nullptr));
    // SetNotify returns after the new watch thread's first load, so that load
    // cannot read the old value between the Write's change of the set and
    // its save and count as a second call.
    ASSERT_TRUE(selector_.SetNotify(&sink));
    const int before = sink.calls;
    ASSERT_TRUE(selector_.Write(Key("M5", "S4")));
    // Checked without waiting, because the call is made inside Write. Only the mode differs from
    // M4/S4, hence exactly one.
    EXPECT_EQ(sink.calls, before + 1);
    // The sink is a local and dies before the fixture's selector, so it has to be taken off first.
    ASSERT_TRUE(selector_.SetNotify(nullptr));
}

TEST_F(KORAPOModeSelectorTest, SetNotifyNullWaitsForADeliveryInFlight) {
    StoreMode("M2", "S2");
    ASSERT_TRUE(selector_.Open(info_, Key("M1", "S1")));
    BlockingSink sink;
    ASSERT_TRUE(selector_.SetNotify(&sink));
    // Changes the mode alone, so one delivery starts and then stays blocked in the sink.
    StoreMode("M3", "S2");
    ASSERT_TRUE(sink.WaitEntered());

    std::atomic<bool> returned{false};
    // The call is expected to block until the delivery returns, so it runs on its own thread; made
    // here, it would keep the test from reaching Release.
    std::thread stopper([&] {
        EXPECT_TRUE(selector_.SetNotify(nullptr));
        returned = true;
    });
    Sleep(200);
    // Still false while the sink is blocked. A SetNotify that returned early would let the caller
    // destroy a sink that is still in use.
    EXPECT_FALSE(returned);
    sink.Release();
    stopper.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(sink.calls, 1);

    StoreMode("M4", "S4");
    Sleep(300);
    EXPECT_EQ(sink.calls, 1);
    OperatingModeKey out;
    // Reading does not depend on the watch: with no sink set, the selector still sees M4/S4.
    EXPECT_TRUE(selector_.Read(out));
    EXPECT_EQ(out, Key("M4", "S4"));
}

}  // namespace
