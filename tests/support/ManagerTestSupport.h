#pragma once
// Shared set-up of the processing-manager tests: configuration texts with
// modes that tell their chains apart, a fixture that binds a manager to an
// endpoint of the test's own (settings key, configuration file, the stand-in
// library, an MTA), a period timer the test moves by hand, and period runners.
// Header-only.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "engine/KORAPOProcessManager.h"
#include "standins/endpoints/ScopedFakeEndpoints.h"
#include "tests/support/ChainModes.h"
#include "tests/support/ChainSignals.h"
#include "tests/support/ConfigurationXml.h"
#include "tests/support/ScopedTempFolder.h"
#include "tests/support/SettingsTestValues.h"
#include "tests/support/StandinLibraryTest.h"
#include "tests/support/TestSettingsKey.h"
#include "tests/support/WaitUntil.h"

namespace managertest {

using Samples = std::vector<float>;

inline constexpr uint32_t kRate = 48000;
inline constexpr uint32_t kPeriod = 480;  // 10 ms
inline constexpr float kLevel = 0.25f;

// A period timer the test moves by hand, 10 MHz like the performance counter.
inline int64_t g_ticks = 0;
inline BOOL WINAPI FakeCounter(LARGE_INTEGER* value) {
    value->QuadPart = g_ticks;
    return TRUE;
}
inline BOOL WINAPI FakeFrequency(LARGE_INTEGER* value) {
    value->QuadPart = 10000000;
    return TRUE;
}
inline void AdvanceMs(int64_t ms) { g_ticks += ms * 10000; }

using configxml::ConfigXml;
using configxml::ModeXml;

// "Off" (the default, first) has no stereo chain, so its stereo chains run
// bypassed: the input, delayed. "Loud" doubles stereo. Both carry a 5.1
// chain with a 64-frame block process, whose latency every chain of the
// manager is padded to, and so a fade has a hold.
inline const std::string kBlockChain =
    "<chain input=\"5.1 Surround\" output=\"5.1 Surround\"><process tech_id=\"KOR Block64\"/></chain>";
inline const std::string kLoudChain =
    "<chain input=\"Stereo\" output=\"Stereo\"><process tech_id=\"KOR Gain\" instance_id=\"g\"/>"
    "<control name=\"g:Gain\">200</control></chain>";

// Stereo chains whose technology processes exchange the sidechain through
// the manager's hook: the render one receives it, the capture one sends it.
inline const std::string kRenderHookChain =
    "<chain input=\"Stereo\" output=\"Stereo\"><process tech_id=\"KOR Vesta+\" hook=\"Sidechain Pipe\"/></chain>";
inline const std::string kCaptureHookChain =
    "<chain type=\"capture\" input=\"Stereo\" output=\"Stereo\"><process tech_id=\"KOR AEC/NR\" "
    "hook=\"Sidechain Pipe\"/></chain>";

inline const std::string kOffAndLoud =
    ModeXml("Off", "Stereo", kBlockChain) + ModeXml("Loud", "Stereo", kBlockChain + kLoudChain);

inline Samples Constant(uint32_t frames, uint32_t channels, float level) {
    return Samples(static_cast<size_t>(frames) * channels, level);
}

// A manager bound to a render or capture endpoint of this test: its settings
// key, a configuration file, the stand-in library and an MTA.
class ManagerTest : public StandinLibraryTest {
protected:
    void SetUp() override {
        StandinLibraryTest::SetUp();
        ASSERT_TRUE(fakes_.Registered());
        ASSERT_TRUE(folder_.Ok());
        ASSERT_TRUE(key_.Ok());
        g_ticks = 1000000000;
    }

    KORAPOEndpointInfo Endpoint(const std::string& xml, bool isRender = true) {
        // A file of its own: documents are read once per path and process.
        const std::wstring path = folder_.WriteFile(L"kor_apo_config_" + std::to_wstring(++names_) + L".xml", xml);
        EXPECT_FALSE(path.empty());
        // The GUID names machine-wide tuned-settings blocks: this process's own.
        wchar_t guid[64] = {};
        std::swprintf(guid, 64, L"{%08lX-7A5E-4000-8000-000000000001}", GetCurrentProcessId());
        KORAPOEndpointInfo info = chainmodes::Endpoint(guid, isRender, key_.Path(), path);
        info.displayName = L"KorApoTest_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++names_);
        return info;
    }

    // Binds and initialises a stereo manager at 48000 Hz.
    void Start(KORAPOProcessManager& manager, const std::string& xml, uint32_t channels = 2, uint32_t rate = kRate,
               bool isRender = true) {
        info_ = Endpoint(xml, isRender);
        ASSERT_TRUE(manager.SetEndpointInfo(info_, 0));
        ASSERT_TRUE(manager.Initialize(channels, channels, rate, 0));
    }

    // One period of `frames` frames in, the output at `room` frames.
    static Samples Period(KORAPOProcessManager& manager, const Samples& input, uint32_t inputChannels,
                          uint32_t outputChannels, uint32_t room = 0) {
        uint32_t frames = static_cast<uint32_t>(input.size() / inputChannels);
        uint32_t outFrames = room ? room : frames;
        Samples output(static_cast<size_t>(outFrames) * outputChannels, -1.0f);
        manager.Process(input.data(), &frames, output.data(), &outFrames);
        output.resize(static_cast<size_t>(outFrames) * outputChannels);
        return output;
    }

    Samples Periods(KORAPOProcessManager& manager, int count, uint32_t channels = 2, float level = kLevel) {
        Samples all;
        for (int i = 0; i < count; ++i) {
            const Samples out = Period(manager, Constant(kPeriod, channels, level), channels, channels);
            all.insert(all.end(), out.begin(), out.end());
            AdvanceMs(10);
        }
        return all;
    }

    // Stores the current mode as the mode selector keeps it.
    void StoreMode(const std::string& mode) { EXPECT_TRUE(key_.WriteMode(mode)); }

    // Asks the worker for a rebuild with the mode now stored and waits until
    // the new chain is pending.
    bool SelectMode(KORAPOProcessManager& manager, const std::string& mode) {
        StoreMode(mode);
        manager.OnModeChanged();
        return WaitUntil([&] { return manager.GetSwapState() == KORAPOProcessManager::kSwapFadePending; });
    }

    uint32_t HoldFrames(KORAPOProcessManager& manager) const {
        return static_cast<uint32_t>(ChainLatencyToFrames(manager.GetLatency(), kRate));
    }

    // The manager's endpoint tools create a device enumerator when they stop;
    // the fake keeps that in the process (the system's own starts a COM
    // surrogate under Wine, which outlives the test and holds its output).
    ScopedFakeEndpoints fakes_;
    ScopedTempFolder folder_;
    TestSettingsKey key_;
    KORAPOEndpointInfo info_;
    int names_ = 0;
};

}  // namespace managertest
