#include "engine/KORAPOProcessManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "engine/KORAPOSharedMeter.h"
#include "platform/KorRealtime.h"
#include "standins/rtcounter/RtCallCounter.h"
#include "standins/endpoints/EndpointRegistryFixture.h"
#include "tests/support/ManagerTestSupport.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/TuningToolSimulator.h"

namespace {

using namespace managertest;

TEST_F(ManagerTest, ConstructedWithoutChains) {
    KORAPOProcessManager manager;
    EXPECT_EQ(manager.GetSwapState(), KORAPOProcessManager::kSwapUnset);
    EXPECT_EQ(manager.GetLatency(), 0u);
    // Not initialised: no format, nothing written.
    const Samples out = Period(manager, Constant(16, 2, kLevel), 2, 2);
    EXPECT_TRUE(out.empty());
}

TEST_F(ManagerTest, RolesTurnOnlyInTheirOwnState) {
    KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
    ASSERT_TRUE(manager.SetEndpointInfo(Endpoint(ConfigXml(kOffAndLoud)), 0));
    manager.ResetChains();
    EXPECT_EQ(manager.GetSwapState(), KORAPOProcessManager::kSwapIdle);
    EXPECT_TRUE(manager.SwapChains(1));  // idle already: nothing to do
    EXPECT_TRUE(manager.SwapChains(0));
    EXPECT_EQ(manager.GetSwapState(), KORAPOProcessManager::kSwapFadePending);
    EXPECT_TRUE(manager.SwapChains(0));  // pending already: no second hand-over
    EXPECT_FALSE(manager.SwapChains(2));
    EXPECT_TRUE(manager.SwapChains(1));
    EXPECT_EQ(manager.GetSwapState(), KORAPOProcessManager::kSwapIdle);
}

// Current chain (bypassed: the input) for the hold, then the mix, then the
// pending chain (doubling) alone; the roles swap in the completing period and
// the new chain runs alone after it. A period of 0 frames in between changes
// nothing.
TEST_F(ManagerTest, FadeHoldsMixesThenHandsOver) {
    KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
    Start(manager, ConfigXml(kOffAndLoud));
    const uint32_t hold = HoldFrames(manager);
    ASSERT_GT(hold, 0u);
    ASSERT_LT(hold, kPeriod);
    const uint32_t fade = kRate * 30 / 1000;

    Periods(manager, 3);  // the delay lines fill
    ASSERT_TRUE(SelectMode(manager, "Loud"));

    Samples out;
    for (int period = 0; period < 5; ++period) {
        const Samples one = Period(manager, Constant(kPeriod, 2, kLevel), 2, 2);
        ASSERT_EQ(one.size(), kPeriod * 2u);
        out.insert(out.end(), one.begin(), one.end());
        AdvanceMs(10);
        if (period == 0) {
            uint32_t zero = 0;
            uint32_t room = kPeriod;
            Samples scratch(kPeriod * 2);
            manager.Process(scratch.data(), &zero, scratch.data(), &room);
            EXPECT_EQ(room, 0u);
        }
        const bool complete = (period + 1) * kPeriod >= hold + fade;
        EXPECT_EQ(manager.GetSwapState(),
                  complete ? KORAPOProcessManager::kSwapIdle : KORAPOProcessManager::kSwapFadePending)
            << "after period " << period;
    }
    for (uint32_t frame = 0; frame < out.size() / 2; ++frame) {
        SCOPED_TRACE(frame);
        const float left = out[frame * 2];
        EXPECT_EQ(left, out[frame * 2 + 1]);
        if (frame < hold) {
            EXPECT_EQ(left, kLevel);
        } else if (frame >= hold + fade) {
            EXPECT_FLOAT_EQ(left, 2 * kLevel);
        } else {
            // The incoming gain rises linearly in decibels, -120 dB to 0 dB;
            // the tolerance covers single-precision gain steps.
            const double decibels = (frame - hold) * 120.0 / fade - 120.0;
            const double gain = std::pow(10.0, decibels / 20.0);
            EXPECT_NEAR(left, 2 * kLevel * gain + kLevel * (1.0 - gain), 1e-4);
        }
    }
    // The new current chain alone.
    const Samples after = Periods(manager, 1);
    for (float sample : after) EXPECT_FLOAT_EQ(sample, 2 * kLevel);
}

TEST_F(ManagerTest, FadeAtRateZeroSwapsInThePeriodThatFindsIt) {
    KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
    Start(manager, ConfigXml(kOffAndLoud), 2, 0);
    ASSERT_TRUE(SelectMode(manager, "Loud"));
    Periods(manager, 1);
    EXPECT_EQ(manager.GetSwapState(), KORAPOProcessManager::kSwapIdle);
}

TEST_F(ManagerTest, StaleGapFlushesLatencyPlus30Ms) {
    struct Case {
        int64_t gapMs;
        bool stale;
    } cases[] = {{300, false}, {301, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gapMs);
        KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
        Start(manager, ConfigXml(kOffAndLoud));
        const uint32_t hold = HoldFrames(manager);
        Periods(manager, 3);
        TraceCapture trace;
        AdvanceMs(c.gapMs - 10);
        const Samples out = Period(manager, Constant(kPeriod, 2, kLevel), 2, 2);
        EXPECT_EQ(trace.Count("process was stale for"), c.stale ? 1u : 0u);
        if (c.stale) EXPECT_TRUE(trace.Contains("KORAPOProcessManager::Process - process was stale for 301 ms"));
        // A flush leaves silence in the delay, which the period's first
        // frames show; without one the delay still holds the signal.
        for (uint32_t frame = 0; frame < kPeriod; ++frame) {
            const float expected = (c.stale && frame < hold) ? 0.0f : kLevel;
            ASSERT_EQ(out[frame * 2], expected) << frame;
        }
    }
}

TEST_F(ManagerTest, StaleGapDuringAFadeRebuildsThePendingChain) {
    KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
    Start(manager, ConfigXml(kOffAndLoud));
    Periods(manager, 2);
    ASSERT_TRUE(SelectMode(manager, "Loud"));
    // Let the worker finish building the next spare before counting.
    Sleep(200);
    const LONG initsBefore = Calls("Init");
    const unsigned long scopesBefore = kor_rt::SetupExceptionCount();
    TraceCapture trace;
    AdvanceMs(400);
    Periods(manager, 1);
    EXPECT_EQ(trace.Count("process was stale for"), 1u);
    EXPECT_GT(Calls("Init"), initsBefore);  // the pending chain's processes, set up again
    EXPECT_GT(kor_rt::SetupExceptionCount(), scopesBefore);
}

// Without a running pipe a render chain's sidechain is silence, while a
// capture chain's bypassed output, which it hands to the pipe, stays as it is.
TEST_F(ManagerTest, PipeHookWithoutThePipe) {
    KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
    KORAudioDataFloat block;
    const Samples tones = chainsignals::Tones(64, 2);
    ASSERT_TRUE(block.Assign(tones.data(), 64, 2, true, kRate));
    manager.OnPipeHook(false, &block);
    const float* samples = block.GetBuffer(false, true);
    EXPECT_EQ(Samples(samples, samples + 128), tones);
    block.ReleaseBuffer();
    manager.OnPipeHook(true, &block);
    samples = block.GetBuffer(false, true);
    EXPECT_EQ(Samples(samples, samples + 128), Samples(128, 0.0f));
    block.ReleaseBuffer();

    // A capture manager's chain, built but bypassed (processing disabled),
    // hands its output to the hook and still passes the input.
    ASSERT_TRUE(key_.WriteRecords(L"KorApoGlobal", {TextProperty(L"VELQ3-Process Enable", "0")}));
    const std::string capture2x =
        "<chain type=\"capture\" input=\"Stereo\" output=\"Stereo\"><process tech_id=\"KOR Gain\" "
        "instance_id=\"g\"/><control name=\"g:Gain\">200</control></chain>";
    KORAPOProcessManager capture(&FakeCounter, &FakeFrequency);
    Start(capture, ConfigXml(ModeXml("Talk", "Stereo", capture2x)), 2, kRate, false);
    const Samples out = Periods(capture, 3);
    EXPECT_FLOAT_EQ(out.back(), kLevel);
}

TEST_F(ManagerTest, OutputRoomSmallerThanTheInputIsNeverOverrun) {
    KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
    Start(manager, ConfigXml(kOffAndLoud));
    Periods(manager, 2);

    // Room for 100 stereo frames right before a page that may not be touched.
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const size_t page = system.dwPageSize;
    auto* base = static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(base, nullptr);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_NOACCESS, &old));
    constexpr uint32_t kRoom = 100;
    float* output = reinterpret_cast<float*>(base + page) - kRoom * 2;

    const Samples input = Constant(kPeriod, 2, kLevel);
    uint32_t frames = kPeriod;
    uint32_t room = kRoom;
    manager.Process(input.data(), &frames, output, &room);
    EXPECT_EQ(room, kRoom);
    for (uint32_t i = 0; i < kRoom * 2; ++i) EXPECT_EQ(output[i], kLevel) << i;
    VirtualFree(base, 0, MEM_RELEASE);
}

// Meters read back as a control panel reads them: the peak since the last
// read, per channel; channel 7 of a 7.1 block counts like any other.
TEST_F(ManagerTest, MetersSeeEveryChannelAndMuteOnlyTheOutput) {
    for (const bool mute : {false, true}) {
        SCOPED_TRACE(mute ? "muted" : "not muted");
        KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
        Start(manager, ConfigXml(kOffAndLoud, "<control name=\"VELQ3-Metering Mode\">VELQ3-Both</control>"), 8);
        manager.SetMute(mute);
        KORAPOSharedMeter input;
        KORAPOSharedMeter output;
        ASSERT_TRUE(input.OpenCreate(info_, 0));
        ASSERT_TRUE(output.OpenCreate(info_, 1));
        std::vector<float> levels;
        input.Update(levels, true);
        output.Update(levels, true);

        Samples in(kPeriod * 8);
        for (uint32_t f = 0; f < kPeriod; ++f) {
            for (uint32_t c = 0; c < 8; ++c) in[f * 8 + c] = (f % 2 ? -0.1f : 0.05f) * static_cast<float>(c + 1);
        }
        Samples out;
        for (int i = 0; i < 3; ++i) {
            out = Period(manager, in, 8, 8);
            AdvanceMs(10);
        }
        for (float sample : out) {
            if (mute) ASSERT_EQ(sample, 0.0f);
        }
        ASSERT_TRUE(input.Update(levels, true));
        ASSERT_EQ(levels.size(), 8u);
        for (uint32_t c = 0; c < 8; ++c) EXPECT_FLOAT_EQ(levels[c], 0.1f * static_cast<float>(c + 1)) << c;
        ASSERT_TRUE(output.Update(levels, true));
        for (uint32_t c = 0; c < 8; ++c) EXPECT_FLOAT_EQ(levels[c], 0.1f * static_cast<float>(c + 1)) << c;
    }
}

TEST_F(ManagerTest, MeterModeZeroWritesNoMeter) {
    KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
    Start(manager, ConfigXml(kOffAndLoud, "<control name=\"VELQ3-Metering Mode\">VELQ3-Input</control>"));
    manager.SetMeterMode(0);
    KORAPOSharedMeter input;
    ASSERT_TRUE(input.OpenCreate(info_, 0));
    Periods(manager, 2);
    std::vector<float> levels;
    ASSERT_TRUE(input.Update(levels, true));
    for (float level : levels) EXPECT_EQ(level, 0.0f);
}

// The worker's hand-over held up while it holds the chain lock: SetEvent of
// the fade-pending event, which the worker calls last under the lock, does
// its work and then waits for the test. The event is the one a period polls
// with a zero time-out on the test's thread.
struct HeldHandOver {
    static DWORD WINAPI WaitHook(HANDLE object, DWORD ms) {
        if (ms == 0 && GetCurrentThreadId() == testThread && fadeEvent == nullptr) fadeEvent = object;
        return reinterpret_cast<DWORD(WINAPI*)(HANDLE, DWORD)>(originalWait)(object, ms);
    }
    static BOOL WINAPI SetEventHook(HANDLE event) {
        const BOOL result = reinterpret_cast<BOOL(WINAPI*)(HANDLE)>(original)(event);
        if (event == fadeEvent && GetCurrentThreadId() != testThread && armed.exchange(false)) {
            holding.store(true);
            WaitForSingleObject(release, 10000);
            holding.store(false);
        }
        return result;
    }
    static inline void* original = nullptr;
    static inline void* originalWait = nullptr;
    static inline HANDLE fadeEvent = nullptr;
    static inline DWORD testThread = 0;
    static inline std::atomic<bool> armed{false};
    static inline std::atomic<bool> holding{false};
    static inline HANDLE release = nullptr;
};

// The period that completes a fade while another thread holds the chain lock
// neither waits for it nor swaps: the pending chain's output goes out, and
// the swap comes in the first period after the lock is free.
TEST_F(ManagerTest, CompletingSwapNeverWaitsForTheChainLock) {
    StoreMode("Loud");
    KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
    Start(manager, ConfigXml(kOffAndLoud));
    EXPECT_FLOAT_EQ(Periods(manager, 3).back(), 2 * kLevel);

    ScopedHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HeldHandOver::release = release.get();
    HeldHandOver::testThread = GetCurrentThreadId();
    HeldHandOver::fadeEvent = nullptr;  // this manager's, found below
    const HMODULE self = GetModuleHandleW(nullptr);
    ASSERT_TRUE(kor_rtcounter::PatchImport(self, "kernel32.dll", "WaitForSingleObject",
                                           reinterpret_cast<void*>(&HeldHandOver::WaitHook),
                                           &HeldHandOver::originalWait));
    Periods(manager, 1);
    void* hook = nullptr;
    ASSERT_TRUE(
        kor_rtcounter::PatchImport(self, "kernel32.dll", "WaitForSingleObject", HeldHandOver::originalWait, &hook));
    ASSERT_NE(HeldHandOver::fadeEvent, nullptr);
    ASSERT_TRUE(kor_rtcounter::PatchImport(self, "kernel32.dll", "SetEvent",
                                           reinterpret_cast<void*>(&HeldHandOver::SetEventHook),
                                           &HeldHandOver::original));
    HeldHandOver::armed.store(true);
    // Processing disabled: the next chain is bypassed, the input alone. The
    // notification comes from this thread, so only the worker is held.
    manager.OnSettingChanged(nullptr, KORUTSValue("VELQ3-Process Enable", 0L));
    const bool held = WaitUntil([] { return HeldHandOver::holding.load(); });
    Samples last;
    if (held) {
        // Far more periods than the fade lasts; none may wait.
        for (int i = 0; i < 20; ++i) last = Periods(manager, 1);
        EXPECT_TRUE(HeldHandOver::holding.load()) << "the periods waited for the lock";
    }
    SetEvent(release.get());
    EXPECT_TRUE(WaitUntil([] { return !HeldHandOver::holding.load(); }));
    ASSERT_TRUE(kor_rtcounter::PatchImport(self, "kernel32.dll", "SetEvent", HeldHandOver::original, &hook));
    ASSERT_TRUE(held);
    for (float sample : last) ASSERT_FLOAT_EQ(sample, kLevel);
    EXPECT_EQ(manager.GetSwapState(), KORAPOProcessManager::kSwapFadePending) << "no swap while the lock was held";
    EXPECT_FLOAT_EQ(Periods(manager, 1).back(), kLevel);
    EXPECT_EQ(manager.GetSwapState(), KORAPOProcessManager::kSwapIdle);
    EXPECT_FLOAT_EQ(Periods(manager, 1).back(), kLevel);
}

// Counts the chains' calls of the sidechain hook, then lets the manager
// answer them.
class HookCountingManager : public KORAPOProcessManager {
public:
    using KORAPOProcessManager::KORAPOProcessManager;
    void OnPipeHook(bool isRender, IKORAudioData<float>* block) KOR_RT_SAFE override {
        ++calls;
        KORAPOProcessManager::OnPipeHook(isRender, block);
    }
    int calls = 0;
};

// During a fade a render manager's pending chain reaches the hook too (its
// sidechain is the current chain's copy), while a capture manager's pending
// chain runs without it: only the current chain sends to the pipe, once per
// period.
TEST_F(ManagerTest, OnlyARenderPendingChainReachesTheHook) {
    const struct {
        const char* what;
        bool isRender;
        std::string chain;
        int chainsInAFade;
    } cases[] = {{"render", true, kRenderHookChain, 2}, {"capture", false, kCaptureHookChain, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HookCountingManager manager(&FakeCounter, &FakeFrequency);
        Start(manager,
              ConfigXml(ModeXml("Off", "Stereo", kBlockChain + c.chain) +
                        ModeXml("Loud", "Stereo", kBlockChain + c.chain)),
              2, kRate, c.isRender);
        Periods(manager, 2);
        manager.calls = 0;
        Periods(manager, 1);
        const int perChain = manager.calls;
        ASSERT_GT(perChain, 0) << "the current chain reaches the hook";
        ASSERT_TRUE(SelectMode(manager, "Loud"));
        int fading = 0;
        for (; fading < 50 && manager.GetSwapState() == KORAPOProcessManager::kSwapFadePending; ++fading) {
            manager.calls = 0;
            Periods(manager, 1);
            EXPECT_EQ(manager.calls, c.chainsInAFade * perChain) << "fade period " << fading;
        }
        EXPECT_GT(fading, 1);
        manager.calls = 0;
        Periods(manager, 1);
        EXPECT_EQ(manager.calls, perChain) << "after the swap";
    }
}

class ManagerWorkerTest : public ManagerTest {
protected:
    // Runs periods until no fade is pending; false when it stays pending.
    bool FinishFade(KORAPOProcessManager& manager) {
        for (int i = 0; i < 50 && manager.GetSwapState() != KORAPOProcessManager::kSwapIdle; ++i) Periods(manager, 1);
        return manager.GetSwapState() == KORAPOProcessManager::kSwapIdle;
    }
    // The level the current chain gives a steady input.
    float Level(KORAPOProcessManager& manager) {
        const Samples out = Periods(manager, 2);
        return out.back();
    }
    bool StaysIdle(KORAPOProcessManager& manager, DWORD ms = 300) {
        return !WaitUntil([&] { return manager.GetSwapState() != KORAPOProcessManager::kSwapIdle; },
                          static_cast<int>(ms));
    }
};

// Signals that come together within the debounce give one rebuild, at least
// 100 ms after the worker started; the work event is spent by it.
TEST_F(ManagerWorkerTest, SignalsWithinTheDebounceGiveOneRebuild) {
    KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
    Start(manager, ConfigXml(kOffAndLoud));
    const DWORD started = GetTickCount();
    for (int i = 0; i < 5; ++i) manager.OnModeChanged();
    ASSERT_TRUE(WaitUntil([&] { return manager.GetSwapState() == KORAPOProcessManager::kSwapFadePending; }));
    // Tick counts step by up to 16 ms.
    EXPECT_GE(GetTickCount() - started, 84u);
    ASSERT_TRUE(FinishFade(manager));
    EXPECT_TRUE(StaysIdle(manager));
}

TEST_F(ManagerWorkerTest, ChangeDuringAFadeActsAfterTheSwap) {
    KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
    Start(manager, ConfigXml(kOffAndLoud));
    ASSERT_TRUE(SelectMode(manager, "Loud"));
    // Back to Off while Loud still fades in: nothing more is handed over
    // until that fade is done.
    StoreMode("Off");
    manager.OnModeChanged();
    Sleep(200);
    EXPECT_EQ(manager.GetSwapState(), KORAPOProcessManager::kSwapFadePending);
    // Periods until Off plays alone. The worker may hand Off over in the
    // period after the swap, before this thread sees the swap done, so the
    // proof that Loud was not replaced while it faded in is in the output:
    // Loud is heard alone before Off fades in.
    Samples heard;
    EXPECT_TRUE(WaitUntil([&] {
        const Samples out = Periods(manager, 1);
        heard.insert(heard.end(), out.begin(), out.end());
        return manager.GetSwapState() == KORAPOProcessManager::kSwapIdle && out.back() == kLevel;
    }));
    EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](float s) { return std::fabs(s - 2 * kLevel) < 1e-5f; }))
        << "Loud was never heard alone";
    EXPECT_FLOAT_EQ(Level(manager), kLevel);
}

TEST_F(ManagerWorkerTest, StopDuringTheDebounceBuildsNothing) {
    StoreMode("Loud");
    LONG inits = 0;
    {
        KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
        Start(manager, ConfigXml(kOffAndLoud));
        inits = Calls("Init");
        manager.OnModeChanged();
    }
    // A rebuild, even for the same mode, would set the processes up again.
    EXPECT_EQ(Calls("Init"), inits);
}

// "VELQ3-Process Enable" reads as an integer: 0, and texts that read as 0,
// disable; anything else enables, a failed reading (-1) included. The
// override wins over it, but 1 always disables.
TEST_F(ManagerWorkerTest, ProcessEnableAndOverride) {
    struct Case {
        const char* enable;
        uint32_t override;
        bool processed;
    } cases[] = {
        {"1", 0, true}, {"0", 0, false}, {"Disabled", 0, false}, {"x", 0, true}, {"0", 2, true}, {"1", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.enable) + " override " + std::to_string(c.override));
        ASSERT_TRUE(key_.WriteRecords(L"KorApoGlobal", {TextProperty(L"VELQ3-Process Enable", c.enable)}));
        StoreMode("Loud");
        KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
        manager.SetEnableOverride(c.override);
        Start(manager, ConfigXml(kOffAndLoud));
        EXPECT_FLOAT_EQ(Level(manager), c.processed ? 2 * kLevel : kLevel);
    }
}

TEST_F(ManagerWorkerTest, ProcessEnableChangeRebuilds) {
    StoreMode("Loud");
    KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
    Start(manager, ConfigXml(kOffAndLoud));
    EXPECT_FLOAT_EQ(Level(manager), 2 * kLevel);
    // Other names change nothing.
    manager.OnSettingChanged(nullptr, KORUTSValue("VELQ3-Process Enabled", 0L));
    EXPECT_TRUE(StaysIdle(manager, 200));
    manager.OnSettingChanged(nullptr, KORUTSValue("VELQ3-Process Enable", "Disabled"));
    ASSERT_TRUE(WaitUntil([&] { return manager.GetSwapState() == KORAPOProcessManager::kSwapFadePending; }));
    ASSERT_TRUE(FinishFade(manager));
    EXPECT_FLOAT_EQ(Level(manager), kLevel);
}

// The state handed over when the fade starts leaves the new chain's control
// values: a mode whose gain differs, on the same process instance, is heard
// at its own gain once the fade is done.
TEST_F(ManagerWorkerTest, ARebuiltChainPlaysAtItsOwnGain) {
    const std::string softChain =
        "<chain input=\"Stereo\" output=\"Stereo\"><process tech_id=\"KOR Gain\" instance_id=\"g\"/>"
        "<control name=\"g:Gain\">50</control></chain>";
    StoreMode("Loud");
    KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
    Start(manager, ConfigXml(kOffAndLoud + ModeXml("Soft", "Stereo", kBlockChain + softChain)));
    EXPECT_FLOAT_EQ(Level(manager), 2 * kLevel);
    ASSERT_TRUE(SelectMode(manager, "Soft"));
    ASSERT_TRUE(FinishFade(manager));
    EXPECT_FLOAT_EQ(Level(manager), 0.5f * kLevel);
}

// With the capture mutex found, auto-microphone configurations choose the
// mode by speaker type.
TEST_F(ManagerWorkerTest, CaptureStreamChoosesTheModeBySpeakerType) {
    const std::string modes = ModeXml("Off", "Stereo", kBlockChain) +
                              ModeXml("Mic", "Stereo", kBlockChain + kLoudChain, " auto_mic=\"true\"");
    KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
    Start(manager, ConfigXml(modes));
    EXPECT_FLOAT_EQ(Level(manager), kLevel);
    manager.OnMutexFound(nullptr, true);
    ASSERT_TRUE(WaitUntil([&] { return manager.GetSwapState() == KORAPOProcessManager::kSwapFadePending; }));
    ASSERT_TRUE(FinishFade(manager));
    EXPECT_FLOAT_EQ(Level(manager), 2 * kLevel);
    manager.OnMutexFound(nullptr, false);
    ASSERT_TRUE(WaitUntil([&] { return manager.GetSwapState() == KORAPOProcessManager::kSwapFadePending; }));
    ASSERT_TRUE(FinishFade(manager));
    EXPECT_FLOAT_EQ(Level(manager), kLevel);
}

// With tuned values for the spare chain's mode the worker polls them (every
// 200 ms) and rebuilds when the tuning tool changes one, with no
// notification at all; a block that appears only after the chain was built
// leaves the worker asleep. After the fade the rebuilt chain plays at the
// new tuned gain.
TEST_F(ManagerWorkerTest, TunedValuesArePolledAndAChangeRebuilds) {
    const std::string tunedMode =
        ModeXml("Tuned", "Stereo",
                kBlockChain +
                    "<chain input=\"Stereo\" output=\"Stereo\"><process tech_id=\"KOR Gain\"/></chain>"
                    "<control name=\"Gain\">200</control>");
    OperatingModeKey key;
    key.SetMode("Tuned");
    key.SetSpeakerType("Stereo");
    for (const bool toolFirst : {true, false}) {
        SCOPED_TRACE(toolFirst ? "tool block before the build" : "tool block after the build");
        StoreMode("Tuned");
        TuningToolSimulator tool;
        KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
        const KORAPOEndpointInfo info = Endpoint(ConfigXml(tunedMode));
        if (toolFirst) {
            ASSERT_TRUE(tool.Create(info.endpointGuid.text, key));
            ASSERT_TRUE(tool.Write({Property{L"Gain", 300L}, Property{L"VELQ3-Tuning Mode", 2L}}));
        }
        ASSERT_TRUE(manager.SetEndpointInfo(info, 0));
        ASSERT_TRUE(manager.Initialize(2, 2, kRate, 0));
        EXPECT_FLOAT_EQ(Level(manager), (toolFirst ? 3 : 2) * kLevel) << "the tuned value over the mode's";
        if (!toolFirst) {
            ASSERT_TRUE(tool.Create(info.endpointGuid.text, key));
            ASSERT_TRUE(tool.Write({Property{L"Gain", 300L}, Property{L"VELQ3-Tuning Mode", 2L}}));
        }
        // Past the worker's debounce and its first polls: nothing changed yet.
        EXPECT_TRUE(StaysIdle(manager, 450));
        TraceCapture trace;
        ASSERT_TRUE(tool.Write({Property{L"Gain", 50L}, Property{L"VELQ3-Tuning Mode", 2L}}));
        if (toolFirst) {
            ASSERT_TRUE(WaitUntil([&] { return manager.GetSwapState() == KORAPOProcessManager::kSwapFadePending; }));
            EXPECT_EQ(trace.Count("KORAPOProcessChain::TuningChanged(0x"), 1u);
            ASSERT_TRUE(FinishFade(manager));
            EXPECT_TRUE(StaysIdle(manager, 450)) << "one change, one rebuild";
            EXPECT_FLOAT_EQ(Level(manager), 0.5f * kLevel);
        } else {
            EXPECT_TRUE(StaysIdle(manager, 600));
            EXPECT_EQ(trace.Count("KORAPOProcessChain::TuningChanged(0x"), 0u);
            EXPECT_FLOAT_EQ(Level(manager), 2 * kLevel);
        }
    }
}

TEST_F(ManagerTest, MeterModeFollowsTheConfigurationAndItsSetter) {
    KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
    Start(manager, ConfigXml(kOffAndLoud, "<control name=\"VELQ3-Metering Mode\">VELQ3-Both</control>"));
    KORAPOSharedMeter input;
    KORAPOSharedMeter output;
    ASSERT_TRUE(input.OpenCreate(info_, 0));
    ASSERT_TRUE(output.OpenCreate(info_, 1));
    auto written = [&](KORAPOSharedMeter& meter) {
        std::vector<float> levels;
        EXPECT_TRUE(meter.Update(levels, true));
        return !levels.empty() && levels[0] == kLevel;
    };
    Periods(manager, 1);
    EXPECT_TRUE(written(input));
    EXPECT_TRUE(written(output));

    // A configuration without the property keeps both meters.
    KORAPOEndpointInfo again = Endpoint(ConfigXml(kOffAndLoud));
    again.displayName = info_.displayName;
    ASSERT_TRUE(manager.SetEndpointInfo(again, 0));
    ASSERT_TRUE(manager.Initialize(2, 2, kRate, 0));
    Periods(manager, 1);
    EXPECT_TRUE(written(input));
    EXPECT_TRUE(written(output));

    // An unknown mode opens none.
    manager.SetMeterMode(4);
    Periods(manager, 1);
    EXPECT_FALSE(written(input));
    EXPECT_FALSE(written(output));
}

TEST_F(ManagerTest, ConfigurationThatDoesNotLoadFailsTheBinding) {
    KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
    EXPECT_FALSE(manager.SetEndpointInfo(Endpoint("<not a configuration"), 0));
}

// A new format rebuilds all three chains and re-arms the fade.
TEST_F(ManagerTest, SecondInitializeAtAnotherRateStartsAfresh) {
    KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
    Start(manager, ConfigXml(kOffAndLoud));
    ASSERT_TRUE(SelectMode(manager, "Loud"));
    Periods(manager, 1);
    ASSERT_TRUE(manager.Initialize(2, 2, 44100, 0));
    EXPECT_EQ(manager.GetSwapState(), KORAPOProcessManager::kSwapIdle);
    uint32_t frames = 441;
    uint32_t room = 441;
    Samples in = Constant(441, 2, kLevel);
    Samples out(441 * 2);
    for (int i = 0; i < 3; ++i) {
        manager.Process(in.data(), &frames, out.data(), &room);
        AdvanceMs(10);
    }
    EXPECT_EQ(room, 441u);
    EXPECT_FLOAT_EQ(out.back(), 2 * kLevel);  // the stored mode, built afresh
}

// The worker asked for a rebuild every 5 ms, alternating the mode, while
// short periods run: the roles stay whole (the manager asserts them at every
// hand-over), every sample is one a chain or a fade between them can give,
// and once the changes stop the last mode is the one that runs.
TEST_F(ManagerWorkerTest, RebuildsEvery5MsAgainstManyPeriods) {
    KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
    Start(manager, ConfigXml(kOffAndLoud));
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (bool loud = true; !stop.load(); loud = !loud) {
            key_.WriteMode(loud ? "Loud" : "Off");
            manager.OnModeChanged();
            Sleep(5);
        }
    });
    constexpr uint32_t kShort = 48;
    const Samples input = Constant(kShort, 2, kLevel);
    Samples output(kShort * 2);
    int fades = 0;
    bool pending = false;
    bool inRange = true;
    for (int period = 0; period < 100000 && inRange; ++period) {
        uint32_t frames = kShort;
        uint32_t room = kShort;
        manager.Process(input.data(), &frames, output.data(), &room);
        inRange = room == kShort;
        for (float sample : output) inRange = inRange && sample >= 0.0f && sample <= 2 * kLevel + 1e-5f;
        const int32_t state = manager.GetSwapState();
        if (pending && state == KORAPOProcessManager::kSwapIdle) ++fades;
        pending = state == KORAPOProcessManager::kSwapFadePending;
    }
    stop.store(true);
    changer.join();
    EXPECT_TRUE(inRange);
    EXPECT_GT(fades, 3);

    // A rebuild of the changer's last mode may still be on its way; the one
    // asked for here comes after it, so the fades are run until Loud plays.
    StoreMode("Loud");
    manager.OnModeChanged();
    EXPECT_TRUE(WaitUntil([&] {
        FinishFade(manager);
        return Level(manager) == 2 * kLevel;
    }));
    ASSERT_TRUE(FinishFade(manager));
    EXPECT_FLOAT_EQ(Level(manager), 2 * kLevel);
}

// Bound through the effects store's endpoint GUID, looked up among the
// endpoints the (fake) device service lists.
class ManagerEndpointTest : public ManagerWorkerTest {
protected:
    void SetUp() override {
        ManagerWorkerTest::SetUp();
        ASSERT_TRUE(endpoint_.Ok());
        fakes_.AddDevice(eRender, endpoint_.Guid());
        store_->SetText(PKEY_AudioEndpoint_GUID, endpoint_.GuidText());
    }
    // The endpoint's own values name this test's settings key and the file.
    void Configure(const std::string& xml) {
        const std::wstring path = folder_.WriteFile(L"endpoint_" + std::to_wstring(++files_) + L".xml", xml);
        ASSERT_TRUE(EndpointRegistryFixture::SetText(endpoint_.Properties(),
                                                     L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},0", key_.Path()));
        ASSERT_TRUE(EndpointRegistryFixture::SetText(endpoint_.Properties(),
                                                     L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},2", path));
    }

    // Binds to the fake endpoint storing Loud, and initialises: doubling.
    void BindLoud(KORAPOProcessManager& manager) {
        StoreMode("Loud");
        Configure(ConfigXml(kOffAndLoud));
        ASSERT_TRUE(manager.SetEndpoint(nullptr, CComPtr<IPropertyStore>(store_), 0));
        ASSERT_TRUE(manager.Initialize(2, 2, kRate, 0));
        EXPECT_FLOAT_EQ(Level(manager), 2 * kLevel);
    }

    EndpointRegistryFixture endpoint_;
    CComPtr<FakePropertyStore> store_ = FakePropertyStore::Create();
    int files_ = 0;
};

TEST_F(ManagerEndpointTest, BindsByTheStoresEndpointGuid) {
    KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
    BindLoud(manager);
}

TEST_F(ManagerEndpointTest, BindingFailures) {
    KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
    // A configuration that does not load.
    Configure("<kor_configuration/>");
    EXPECT_FALSE(manager.SetEndpoint(nullptr, CComPtr<IPropertyStore>(store_), 0));
    // A store without the endpoint GUID.
    EXPECT_FALSE(manager.SetEndpoint(nullptr, CComPtr<IPropertyStore>(FakePropertyStore::Create()), 0));
    // A GUID no endpoint has: no failure, the manager stays unbound.
    CComPtr<FakePropertyStore> other = FakePropertyStore::Create();
    other->SetText(PKEY_AudioEndpoint_GUID, L"{7A5E0002-0000-4000-8000-000000000002}");
    EXPECT_TRUE(manager.SetEndpoint(nullptr, CComPtr<IPropertyStore>(other), 0));
}

// The disable-system-effects property, changed on the device, reaches the
// manager through the endpoint watch and bypasses its chains.
TEST_F(ManagerEndpointTest, SystemEffectsOffBypasses) {
    KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
    BindLoud(manager);

    store_->SetUInt(PKEY_AudioEndpoint_Disable_SysFx, 1);
    fakes_.Enumerator().FirePropertyValueChanged(L"id", PKEY_AudioEndpoint_Disable_SysFx);
    ASSERT_TRUE(WaitUntil([&] { return manager.GetSwapState() == KORAPOProcessManager::kSwapFadePending; }));
    ASSERT_TRUE(FinishFade(manager));
    EXPECT_FLOAT_EQ(Level(manager), kLevel);

    // Rebound elsewhere, the manager no longer listens: the old store is
    // never read again.
    CComPtr<FakePropertyStore> other = FakePropertyStore::Create();
    other->SetText(PKEY_AudioEndpoint_GUID, L"{7A5E0002-0000-4000-8000-000000000002}");
    ASSERT_TRUE(manager.SetEndpoint(nullptr, CComPtr<IPropertyStore>(other), 0));
    ASSERT_TRUE(manager.Initialize(2, 2, kRate, 0));
    store_->SetUInt(PKEY_AudioEndpoint_Disable_SysFx, 0);
    fakes_.Enumerator().FirePropertyValueChanged(L"id", PKEY_AudioEndpoint_Disable_SysFx);
    EXPECT_TRUE(StaysIdle(manager));
    manager.OnEndpointNotify(kEndpointSysFxChanged);
    EXPECT_TRUE(StaysIdle(manager));
}

// A fade's periods allocate nothing on the audio thread: the pending chain
// was sized where it was built, for the stream's format and its block
// process, so its first periods (and the mix of the two chains) reuse what
// set-up made. Gain and a 64-frame block process in both modes, at the
// processes' own rate and at rates the chains convert to it and back (the
// resampler, too, allocated when the chain was built: its first periods
// count here).
TEST_F(ManagerTest, FadeAllocatesNothingOnTheAudioThread) {
    auto mode = [](const char* name, const char* gain) {
        return ModeXml(name, "Stereo", configxml::GainBlockChains(gain));
    };
    const struct {
        uint32_t channels;
        uint32_t rate;
    } cases[] = {{2, 48000}, {6, 48000}, {2, 96000}, {8, 96000}, {2, 44100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels at " << c.rate);
        KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
        Start(manager, ConfigXml(mode("Even", "100") + mode("Loud", "150")), c.channels, c.rate);
        const uint32_t frames = c.rate / 100;
        Samples input(static_cast<size_t>(frames) * c.channels);
        for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i % 97) / 194.0f;
        Samples output(input.size());
        auto period = [&] {
            KorPeriodScope scope;
            uint32_t in = frames;
            uint32_t out = frames;
            manager.Process(input.data(), &in, output.data(), &out);
            AdvanceMs(10);
        };
        // The current chain's first period may size the period's blocks.
        period();
        ASSERT_GT(kor_rtcounter::Install(), 0);
        for (const char* next : {"Loud", "Even"}) {
            SCOPED_TRACE(next);
            ASSERT_TRUE(SelectMode(manager, next));
            const kor_rtcounter::Counts before = kor_rtcounter::Snapshot();
            int fading = 0;
            for (; fading < 100 && manager.GetSwapState() == KORAPOProcessManager::kSwapFadePending; ++fading) {
                period();
            }
            const kor_rtcounter::Counts fade = kor_rtcounter::Snapshot() - before;
            ASSERT_EQ(manager.GetSwapState(), KORAPOProcessManager::kSwapIdle);
            EXPECT_GT(fading, 1);
            EXPECT_EQ(fade.allocations, 0u) << "over " << fading << " periods";
            EXPECT_EQ(fade.setUpAllocations, 0u);
            EXPECT_EQ(fade.blockingWaits, 0u);
        }
    }
}

}  // namespace
