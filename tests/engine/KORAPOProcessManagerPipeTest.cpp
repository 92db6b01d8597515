// Managers that use the capture pipe and the capture streams' mutex, whose
// names are fixed: this program holds the resource locks of both.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/KORFindMutex.h"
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

bool CaptureMutexExists() {
    ScopedHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, kKorCaptureMutexName));
    return mutex.is_valid();
}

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
            key_.WriteRecords(L"KorApoCurrOpMode", {TextProperty(L"VELQ3-Operating Mode", mic ? "Mic" : "Off"),
                                                    TextProperty(L"VELQ3-Speaker Type", "Stereo")});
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
