// Managers that use the capture pipe and the capture streams' mutex, whose
// names are fixed: this program holds the resource locks of both.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "engine/KORFindMutex.h"
#include "tests/support/CaptureMutexProbe.h"
#include "tests/support/ManagerTestSupport.h"
#include "tests/support/TraceCapture.h"

namespace {

using namespace managertest;

const std::string kRenderPipe =
    "<chain input=\"Stereo\" output=\"Stereo\"><process tech_id=\"KOR Gain\" hook=\"Sidechain Pipe\"/></chain>";
const std::string kCapturePipe =
    "<chain type=\"capture\" input=\"Stereo\" output=\"Stereo\"><process tech_id=\"Sidechain Pipe\"/></chain>";
const std::string kCaptureGain =
    "<chain type=\"capture\" input=\"Stereo\" output=\"Stereo\"><process tech_id=\"KOR Gain\"/></chain>";

// The pipe is wanted when some render chain hooks it and some capture chain
// feeds it; a capture manager then holds the capture mutex and runs the
// pipe's writer.
TEST_F(ManagerTest, PipeWantedTakesARenderAndACaptureUser) {
    struct Case {
        const char* what;
        std::string chains;
        bool wanted;
    } cases[] = {
        {"both", kRenderPipe + kCapturePipe, true},
        {"render only", kRenderPipe + kCaptureGain, false},
        {"capture only", kCapturePipe, false},
        {"neither", kCaptureGain, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(CaptureMutexExists());
        TraceCapture trace;
        {
            KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
            // The capture APO binds at location 0 and initialises at -1.
            ASSERT_TRUE(manager.SetEndpointInfo(Endpoint(ConfigXml(ModeXml("Talk", "Stereo", c.chains)), false), 0));
            ASSERT_TRUE(manager.Initialize(2, 2, kRate, static_cast<uint32_t>(-1)));
            EXPECT_EQ(CaptureMutexExists(), c.wanted);
            EXPECT_EQ(trace.Contains("StartThread Client/Writer"), c.wanted);
            Periods(manager, 2);
        }
        EXPECT_FALSE(CaptureMutexExists());
    }
}

// Auto-microphone modes follow the capture mutex only where the pipe is
// wanted: without it no watcher runs and the mode is the stored one.
TEST_F(ManagerTest, CaptureMutexCountsOnlyWithThePipe) {
    ScopedHandle capture(CreateMutexW(nullptr, FALSE, kKorCaptureMutexName));
    ASSERT_TRUE(capture.is_valid());
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "no pipe");
        const std::string extra = pipe ? kRenderPipe + kCapturePipe : "";
        const std::string modes = ModeXml("Off", "Stereo", kBlockChain + extra) +
                                  ModeXml("Mic", "Stereo", kBlockChain + kLoudChain, " auto_mic=\"true\"");
        KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
        Start(manager, ConfigXml(modes));
        const Samples out = Periods(manager, 2);
        // Off's stereo chain, with the pipe, is a unit-gain process: both
        // pass the level; Mic doubles it.
        EXPECT_FLOAT_EQ(out.back(), pipe ? 2 * kLevel : kLevel);
    }
}

// A render manager that looks at the sidechain blocks its chains get: the
// first call of a period is the current chain's (the pipe's audio, which the
// manager keeps a copy of), a later one the pending chain's during a fade,
// which can be given another frame count first.
class SidechainProbeManager : public KORAPOProcessManager {
public:
    using KORAPOProcessManager::KORAPOProcessManager;
    void OnPipeHook(bool isRender, IKORAudioData<float>* block) KOR_RT_SAFE override {
        const bool pendingPass = callsThisPeriod++ > 0;
        if (pendingPass && otherSize) block->Init(block->GetFrames() / 2, block->GetChannels(), block->GetSampleRate());
        KORAPOProcessManager::OnPipeHook(isRender, block);
        float peak = 0.0f;
        const float* samples = block->GetBuffer(false, true);
        const size_t count = static_cast<size_t>(block->GetFrames()) * block->GetChannels();
        for (size_t i = 0; samples && i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
        block->ReleaseBuffer();
        float& kept = pendingPass ? pendingPeak : currentPeak;
        kept = std::max(kept, peak);
        if (pendingPass) ++pendingCalls;
    }
    bool otherSize = false;
    int callsThisPeriod = 0;
    int pendingCalls = 0;
    float currentPeak = 0.0f;
    float pendingPeak = 0.0f;
};

// In a fade the render manager's pending chain gets the sidechain the
// current chain received in that period, when its block has the copy's
// frame count and rate; a block of another size gets silence.
TEST_F(ManagerTest, PendingChainGetsTheSidechainCopyOnlyAtItsSize) {
    const std::string chains = kBlockChain + kRenderHookChain + kCaptureHookChain;
    const std::string config = ConfigXml(ModeXml("Off", "Stereo", chains) + ModeXml("Loud", "Stereo", chains));
    // The capture manager writes the pipe that the render manager reads.
    SidechainProbeManager renderer(&FakeCounter, &FakeFrequency);
    Start(renderer, config);
    KORAPOProcessManager capturer(&FakeCounter, &FakeFrequency);
    ASSERT_TRUE(capturer.SetEndpointInfo(Endpoint(config, false), 0));
    ASSERT_TRUE(capturer.Initialize(2, 2, kRate, 0));
    auto period = [&] {
        Periods(capturer, 1);
        renderer.callsThisPeriod = 0;
        Periods(renderer, 1);
        Sleep(2);
    };
    for (int i = 0; i < 500 && renderer.currentPeak == 0.0f; ++i) period();
    ASSERT_GT(renderer.currentPeak, 0.0f) << "no audio through the pipe";

    const char* modes[] = {"Loud", "Off"};
    for (const bool otherSize : {false, true}) {
        SCOPED_TRACE(otherSize ? "another size" : "the same size");
        renderer.otherSize = otherSize;
        renderer.pendingCalls = 0;
        renderer.pendingPeak = 0.0f;
        renderer.currentPeak = 0.0f;
        ASSERT_TRUE(SelectMode(renderer, modes[otherSize ? 1 : 0]));
        for (int i = 0; i < 50 && renderer.GetSwapState() == KORAPOProcessManager::kSwapFadePending; ++i) period();
        ASSERT_EQ(renderer.GetSwapState(), KORAPOProcessManager::kSwapIdle);
        EXPECT_GT(renderer.pendingCalls, 1);
        EXPECT_GT(renderer.currentPeak, 0.0f);
        if (otherSize) {
            EXPECT_EQ(renderer.pendingPeak, 0.0f);
        } else {
            EXPECT_GT(renderer.pendingPeak, 0.0f);
        }
    }
}

// Create, initialise and destroy, again and again, while one thread makes
// and closes the capture mutex and another rewrites the stored mode: no
// crash, no hang, and the process's handles do not grow.
TEST_F(ManagerTest, CyclesWhileTheMutexAndModeChangeLeaveNoHandles) {
    const std::string modes = ModeXml("Off", "Stereo", kBlockChain + kRenderPipe + kCapturePipe) +
                              ModeXml("Mic", "Stereo", kBlockChain + kLoudChain, " auto_mic=\"true\"");
    const KORAPOEndpointInfo info = Endpoint(ConfigXml(modes));
    std::atomic<bool> stop{false};
    std::thread toggler([&] {
        while (!stop.load()) {
            HANDLE mutex = CreateMutexW(nullptr, FALSE, kKorCaptureMutexName);
            Sleep(3);
            if (mutex) CloseHandle(mutex);
            Sleep(2);
        }
    });
    std::thread writer([&] {
        for (bool mic = true; !stop.load(); mic = !mic) {
            key_.WriteMode(mic ? "Mic" : "Off");
            Sleep(2);
        }
    });
    auto cycle = [&] {
        KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
        if (!manager.SetEndpointInfo(info, 0)) return false;
        manager.Initialize(2, 2, kRate, 0);
        Periods(manager, 2);
        return true;
    };
    TraceCapture trace;
    bool ok = true;
    for (int i = 0; i < 10; ++i) ok = cycle() && ok;
    DWORD before = 0;
    GetProcessHandleCount(GetCurrentProcess(), &before);
    for (int i = 0; i < 200; ++i) ok = cycle() && ok;
    DWORD after = 0;
    GetProcessHandleCount(GetCurrentProcess(), &after);
    stop.store(true);
    toggler.join();
    writer.join();
    EXPECT_TRUE(ok);
    // Every pipe thread ended when asked; none was cut off.
    EXPECT_EQ(trace.Count("Thread manually terminated"), 0u);
    // The two helper threads' own handles come and go meanwhile.
    EXPECT_LE(after, before + 8) << "before " << before << ", after " << after;
}

}  // namespace
