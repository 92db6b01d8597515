/*
 * Checks the global settings object against a temporary registry key: defaults, stored values,
 * writing back, a missing key and change notification. Each test points info_ at the key, opens
 * global_ and compares what ReadControls returns with the records in the key. Values are held as
 * text whatever type was stored. Names found in the key on Open join the set, while names that
 * turn up later do not.
 */
#include "settings/KORAPOGlobalSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tests/support/SettingsTestValues.h"
#include "tests/support/TestSettingsKey.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/WaitUntil.h"

namespace {

const wchar_t* const kGlobal = L"KorApoGlobal";

class ProcessEnableListener : public IKORAPOPublicSettingsNotify {
public:
    void OnSettingChanged(KORAPOPublicSettings*, const KORUTSValue& changed) override {
        if (changed.name == "VELQ3-Process Enable") processEnable = changed.GetValueInt();
        ++calls;
    }
    // -1 means not reported yet, distinct from the values 0 and 1. Atomic because the test polls
    // it while the notification may come from another thread.
    std::atomic<int> processEnable{-1};
    std::atomic<int> calls{0};
};

class KORAPOGlobalSettingsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(key_.Ok());
        info_.settingsKeyPath = key_.Path();
    }

    TestSettingsKey key_;
    KORAPOEndpointInfo info_;
    KORAPOGlobalSettings global_;
};

TEST_F(KORAPOGlobalSettingsTest, DefaultsWithoutAStoredValue) {
    ASSERT_TRUE(global_.Open(info_));
    KORUTSValueList out;
    // False does not mean an empty result here: both defaults are in out.
    EXPECT_FALSE(global_.ReadControls(out, true));
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(TextOf(out, "VELQ3-Process Enable"), "1");
    EXPECT_EQ(TextOf(out, "VELQ3-Mic Monitor Enable"), "0");
    // Held as text.
    EXPECT_NE(boost::any_cast<std::string>(&out.Find("VELQ3-Process Enable")->value), nullptr);
}

TEST_F(KORAPOGlobalSettingsTest, StoredValuesOverwriteTheDefaultsAndAddNames) {
    // Stored as a number, yet read back below as the text "0".
    ASSERT_TRUE(key_.WriteRecords(kGlobal, {Property{L"VELQ3-Process Enable", 0L}, TextProperty(L"X", "x")}));
    ASSERT_TRUE(global_.Open(info_));
    KORUTSValueList out;
    EXPECT_TRUE(global_.ReadControls(out, true));
    // The two defaults plus X; the stored Process Enable replaces its default instead of adding an
    // entry.
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(TextOf(out, "VELQ3-Process Enable"), "0");
    EXPECT_EQ(TextOf(out, "VELQ3-Mic Monitor Enable"), "0");
    EXPECT_EQ(TextOf(out, "X"), "x");

    // Written back as a whole under "KorApoGlobal".
    ASSERT_TRUE(global_.WriteControl(KORUTSValue("VELQ3-Mic Monitor Enable", 1L)));
    KORPropertySet stored;
    ASSERT_TRUE(key_.ReadRecords(kGlobal, stored));
    // Read straight from the key: changing one control also keeps X, a name that has no default.
    EXPECT_EQ(TextOf(stored, L"VELQ3-Mic Monitor Enable"), "1");
    EXPECT_EQ(TextOf(stored, L"X"), "x");
}

TEST_F(KORAPOGlobalSettingsTest, MissingKeyFailsSilentlyWithTheDefaultsInTheSet) {
    info_.settingsKeyPath = key_.Path() + L"\\Missing";
    TraceCapture trace;
    EXPECT_FALSE(global_.Open(info_));
    EXPECT_EQ(trace.Count("registry"), 0u);
    KORUTSValueList out;
    EXPECT_FALSE(global_.ReadControls(out, true));
    EXPECT_TRUE(out.empty());
    // Process Enable is in the set; only the key is missing.
    EXPECT_FALSE(global_.WriteControl(KORUTSValue("VELQ3-Process Enable", 0L)));
    // The message shows that the write failed for want of a key, not because the name was unknown.
    EXPECT_EQ(trace.Count("WriteControl: Registry key is not opened."), 1u);
}

TEST_F(KORAPOGlobalSettingsTest, InitIsNotForGlobalSettings) {
    KORAPOOperatingMode mode;
    // A complete mode is passed, so the refusal is not due to a missing mode or speaker type.
    mode.GetModeKey().SetMode("Music");
    mode.GetModeKey().SetSpeakerType("Stereo");
    EXPECT_FALSE(global_.Init(info_, mode));
    EXPECT_FALSE(global_.WriteControls(KORUTSValueList()));
}

TEST_F(KORAPOGlobalSettingsTest, WatchReportsProcessEnableAndAddsNoNames) {
    ASSERT_TRUE(global_.Open(info_));
    ProcessEnableListener listener;
    global_.SetNotify(&listener);
    ASSERT_TRUE(key_.WriteRecords(kGlobal, {TextProperty(L"VELQ3-Process Enable", "0"), TextProperty(L"Later", "1")}));
    ASSERT_TRUE(WaitUntil([&] { return listener.processEnable == 0; }));
    // The listener is a local, so it is detached before it goes out of scope.
    global_.SetNotify(nullptr);
    // Two records changed but one call came: Later is not in the set and is not reported.
    EXPECT_EQ(listener.calls, 1);

    KORUTSValueList out;
    EXPECT_TRUE(global_.ReadControls(out, true));
    EXPECT_EQ(TextOf(out, "Later"), "<absent>");
    EXPECT_EQ(TextOf(out, "VELQ3-Process Enable"), "0");
}

}  // namespace
