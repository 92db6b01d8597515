#include "engine/KORAPOProcessChain.h"

#include "engine/KORAudioProcessDownmix.h"
#include "platform/KorRealtime.h"
#include "tests/support/ChainModes.h"
#include "tests/support/ChainSignals.h"
#include "tests/support/StandinLibraryTest.h"
#include "tests/support/TestSettingsKey.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/TuningToolSimulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <functional>
#include <map>
#include <string>
#include <vector>

using chainmodes::Entry;
using chainmodes::Mode;
using chainsignals::Samples;

namespace {

constexpr const wchar_t* kRenderGuid = L"{0A11C4A1-0000-4000-8000-000000000001}";
constexpr const wchar_t* kCaptureGuid = L"{0A11C4A1-0000-4000-8000-000000000002}";
// Counted in units of 10 ns. The tests below rely on its length in frames: 1440 at 48000 Hz, 1323
// at 44100 and 480 at 16000.
constexpr ChainLatency k30ms = 3000000;

// Dereferences the mode, which therefore must not be null. The masks are taken as given, so a
// caller can also make an invalid key on purpose.
ChainKey Key(const std::shared_ptr<KORAPOOperatingMode>& mode, SpeakerMask input, SpeakerMask output, uint32_t rate,
             bool isRender = true) {
    ChainKey key;
    key.endpoint = chainmodes::Endpoint(isRender ? kRenderGuid : kCaptureGuid, isRender);
    key.mode = *mode;
    key.inputMask = input;
    key.outputMask = output;
    key.sampleRate = rate;
    return key;
}

// Builds as the owner does: stream format and target first, then the chain,
// the bypass flag and the latency.
bool Build(KORAPOProcessChain& chain, const ChainKey& key, uint32_t inputChannels, uint32_t outputChannels,
           bool bypass = false, ChainLatency target = k30ms) {
    chain.SetStreamFormat(inputChannels, outputChannels, key.sampleRate);
    chain.SetTargetLatency(target);
    // The result is kept rather than acted on: bypass flag and latency are set after a failed
    // construction too, because such a chain still has to adapt channels and delay the stream.
    const bool built = chain.ConstructChain(key);
    chain.SetBypass(bypass);
    chain.UpdateLatency();
    return built;
}

// Counts the pipe hook's calls and what each one saw.
class RecordingPipe : public IKORAPOProcessChainPipeHook {
public:
    // Gathers the samples of sends and receives in one list, which is meaningful when a test
    // produces one kind. The buffer is released even when it came back null, so the get and
    // release calls stay paired.
    void OnPipeHook(bool isRender, IKORAudioData<float>* block) override {
        ++calls;
        isRender ? ++receives : ++sends;
        channels = block->GetChannels();
        const float* samples = block->GetBuffer(false, true);
        // Samples are interleaved, so a block holds frames times channels of them.
        if (samples != nullptr) sent.insert(sent.end(), samples, samples + block->GetFrames() * channels);
        block->ReleaseBuffer();
    }
    int calls = 0;
    int receives = 0;
    int sends = 0;
    uint32_t channels = 0;
    Samples sent;
};

class ChainTest : public StandinLibraryTest {};

}  // namespace

// Processes shorter than the target get the difference as extra delay; longer ones set the latency
// themselves. Eight wrappers hold 8 x 128 = 1024 frames, so 416 are added to reach 1440. Sixteen
// hold 2048, which exceeds 1440 and stands. A bypassed chain ignores its processes and delays by
// the target alone.
TEST_F(ChainTest, TargetLatencyPadsTheProcessesOrYieldsToLongerOnes) {
    struct Case {
        const char* what;
        std::vector<const char*> processes;
        uint32_t rate;
        bool bypass;
        uint32_t latencyFrames;
    };
    // A Block64 wrapper holds two blocks of 64 frames.
    const std::vector<const char*> eight(8, "KOR Block64");
    const std::vector<const char*> sixteen(16, "KOR Block64");
    const Case cases[] = {
        {"gain only at 48000", {"KOR Gain"}, 48000, false, 1440},
        {"1024 frames of processes", eight, 48000, false, 1440},
        {"2048 frames of processes", sixteen, 48000, false, 2048},
        {"bypassed at 44100", eight, 44100, true, 1323},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto mode = Mode("Music", "Laptop", {});
        ChainEntry entry = Entry(kSpeakerMaskStereo, kSpeakerMaskStereo, true, {});
        // The ids vary in number from case to case, so the entry is filled in a loop and then
        // added to a mode that starts without chains.
        for (const char* id : c.processes) entry.processes.push_back(ProcessEntry{id, "", ""});
        mode->GetChainDefinition().push_back(entry);
        KORAPOProcessChain chain;
        ASSERT_TRUE(Build(chain, Key(mode, kSpeakerMaskStereo, kSpeakerMaskStereo, c.rate), 2, 2, c.bypass));
        EXPECT_EQ(chain.GetInternalRate(), 0u);
        EXPECT_EQ(chain.GetLatencyFrames(), c.latencyFrames);
        // The reported time follows the frames: 2048 at 48000 Hz are about 42.7 ms, while the
        // other cases report the target unchanged.
        EXPECT_EQ(chain.GetLatency(), c.latencyFrames == 2048 ? ChainLatencyFromFrames(2048, 48000) : k30ms);
        const Samples out = chainsignals::Run(chain, chainsignals::Impulse(4800, 2, 100), 2, 2, c.rate, 480);
        // The impulse enters at frame 100, so the longest case peaks at 2148, well inside the 4800
        // frames played.
        EXPECT_EQ(chainsignals::PeakFrame(out, 2), static_cast<int>(100 + c.latencyFrames))
            << "reported " << c.latencyFrames << " frames";
    }
}

// An internal rate of 0 means the stream's own rate is used and nothing is converted. The tested
// render rates map to 0, 32000 or 48000, and the capture rates to 0 or 16000.
TEST_F(ChainTest, NearestRatePicksTheInternalRate) {
    struct Case {
        bool isRender;
        uint32_t rate;
        uint32_t internal;
    };
    // 38050 Hz lies exactly halfway between 32000 and 44100, 6050 away from either, and pins down
    // that a tie goes to the lower rate. 22050 goes up to 32000, the closest rate on offer.
    const Case cases[] = {
        {true, 48000, 0},      {true, 44100, 0},      {true, 32000, 0},     {true, 88200, 48000},
        {true, 96000, 48000},  {true, 22050, 32000},  {true, 38050, 32000}, {true, 8000, 32000},
        {false, 48000, 16000}, {false, 44100, 16000}, {false, 16000, 0},
    };
    auto mode = Mode("Music", "Laptop",
                     {Entry(kSpeakerMaskStereo, kSpeakerMaskStereo, true, {"KOR Gain"}),
                      Entry(kSpeakerMaskStereo, kSpeakerMaskStereo, false, {"KOR Gain"})});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.isRender ? "render " : "capture ") << c.rate);
        KORAPOProcessChain chain;
        ASSERT_TRUE(Build(chain, Key(mode, kSpeakerMaskStereo, kSpeakerMaskStereo, c.rate, c.isRender), 2, 2));
        // NearestRate answers a question and GetInternalRate tells what the construction settled
        // on; the two must agree for a built chain.
        EXPECT_EQ(chain.NearestRate(c.rate), c.internal);
        EXPECT_EQ(chain.GetInternalRate(), c.internal);
    }
    // Before any construction the chain picks from the render rates.
    EXPECT_EQ(KORAPOProcessChain().NearestRate(96000), 48000u);
}

TEST_F(ChainTest, ProcessingChannelsAreTheWiderLayout) {
    struct Case {
        SpeakerMask input;
        SpeakerMask output;
        uint32_t channels;
    };
    // The width is the larger of the two channel counts, so a fold to stereo has room for its 8
    // input channels and a mono stream is already 2 wide when it leaves as stereo.
    const Case cases[] = {{kSpeakerMask7_1, kSpeakerMaskStereo, 8},
                          {kSpeakerMask5_1, kSpeakerMaskMono, 6},
                          {kSpeakerMask11_1, kSpeakerMaskStereo, 12},
                          {kSpeakerMaskMono, kSpeakerMaskStereo, 2}};
    auto mode = Mode("Music", "Laptop", {Entry(kSpeakerMaskAny, kSpeakerMaskAny, true, {"KOR Gain"})});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.input << " to " << c.output);
        KORAPOProcessChain chain;
        // No stream format is set here, so the channel count has to come from the masks in the
        // key.
        ASSERT_TRUE(chain.ConstructChain(Key(mode, c.input, c.output, 48000)));
        EXPECT_EQ(chain.GetChannels(), c.channels);
    }
}

// Two different outcomes of a failed ConstructChain are fixed here. When the key is valid but the
// chain cannot be built, the previous chain is gone completely. When the key itself is invalid,
// the chain stops counting as constructed but keeps its old key, channel count and process.
TEST_F(ChainTest, FailedConstructionsClearTheChainButAnInvalidKeyClearsNothing) {
    auto mode = Mode("Music", "Laptop",
                     {Entry(kSpeakerMaskStereo, kSpeakerMaskStereo, true, {"KOR Gain", "KOR Refuse"}),
                      Entry(kSpeakerMask5_1, kSpeakerMaskStereo, true, {"KOR Gain", "KOR InitFails"}),
                      Entry(kSpeakerMaskMono, kSpeakerMaskMono, true, {"KOR Gain"})});
    struct Case {
        const char* what;
        SpeakerMask input;
        SpeakerMask output;
    };
    // The three cases fail at different points: creating the second process, initialising it, and
    // finding an entry for the layout at all.
    const Case cases[] = {{"refused id", kSpeakerMaskStereo, kSpeakerMaskStereo},
                          {"refused format", kSpeakerMask5_1, kSpeakerMaskStereo},
                          {"no chain entry", kSpeakerMask7_1, kSpeakerMask7_1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KORAPOProcessChain chain;
        // Builds a working mono chain first, so there is a live process and a valid key that the
        // failure has to remove.
        ASSERT_TRUE(chain.ConstructChain(Key(mode, kSpeakerMaskMono, kSpeakerMaskMono, 48000)));
        EXPECT_FALSE(chain.ConstructChain(Key(mode, c.input, c.output, 48000)));
        EXPECT_FALSE(chain.IsConstructed());
        EXPECT_FALSE(chain.GetKey().IsValid());
        EXPECT_EQ(Live(), 0) << "the processes of a failed chain are deleted";
        EXPECT_EQ(chain.ApplySettings(), KORAPOProcessChain::kSettingsNotConstructed);
    }

    KORAPOProcessChain chain;
    ASSERT_TRUE(chain.ConstructChain(Key(mode, kSpeakerMaskMono, kSpeakerMaskMono, 48000)));
    // An input mask without speakers makes the key invalid, so the call returns before the
    // existing processes are touched.
    EXPECT_FALSE(chain.ConstructChain(Key(mode, kSpeakerMaskNone, kSpeakerMaskMono, 48000)));
    EXPECT_FALSE(chain.IsConstructed());
    EXPECT_EQ(chain.GetChannels(), 1u);
    EXPECT_TRUE(chain.GetKey().IsValid());
    EXPECT_EQ(Live(), 1) << "an invalid key leaves the processes in place";
}

// The g after the bar and the g: in front of the value name belong together: they direct the 200
// to this particular gain.
TEST_F(ChainTest, FoldsThatDoNotFitTheInputAreSkipped) {
    // A mono "Downmix" and a stereo "Upmix" build nothing; the chain holds
    // only its gain at 200 %.
    auto mode = Mode(
        "Music", "Laptop",
        {Entry(kSpeakerMaskMono, kSpeakerMaskMono, true, {"Downmix", "KOR Gain|g", "Upmix"},
               {KORUTSValue("g:Gain", 200L)}),
         Entry(kSpeakerMaskStereo, kSpeakerMaskStereo, true, {"Upmix", "KOR Gain|g"}, {KORUTSValue("g:Gain", 200L)})});
    for (uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        const SpeakerMask mask = channels == 1 ? kSpeakerMaskMono : kSpeakerMaskStereo;
        KORAPOProcessChain chain;
        // A target of 0 and a rate that needs no conversion leave no delay, so output sample i can
        // be compared directly with twice input sample i.
        ASSERT_TRUE(Build(chain, Key(mode, mask, mask, 48000), channels, channels, false, 0));
        const Samples input = chainsignals::Tones(960, channels);
        const Samples out = chainsignals::Run(chain, input, channels, channels, 48000, 480);
        for (size_t i = 0; i < input.size(); ++i) ASSERT_FLOAT_EQ(out[i], 2.0f * input[i]) << i;
    }
}

// Keeps a running tally of calls into the process. The mode has two values, so the first build
// makes 2 SetInt calls, a refresh brings them to 4, and a single changed value afterwards to 5.
TEST_F(ChainTest, SameKeyRefreshReinitialisesAndPushesEveryValueAgain) {
    auto mode = Mode("Music", "Laptop", {Entry(kSpeakerMaskStereo, kSpeakerMaskStereo, true, {"KOR Gain"})},
                     {KORUTSValue("Gain", 50L), KORUTSValue("Enable", 1L)});
    KORAPOProcessChain chain;
    const ChainKey key = Key(mode, kSpeakerMaskStereo, kSpeakerMaskStereo, 48000);
    ASSERT_TRUE(chain.ConstructChain(key));
    EXPECT_EQ(Calls("Init"), 1);
    EXPECT_EQ(Calls("SetInt"), 2);

    // Both ways of handing over settings compare with what was pushed before and stay quiet when
    // nothing differs.
    EXPECT_EQ(chain.ApplySettings(), KORAPOProcessChain::kSettingsUnchanged);
    EXPECT_FALSE(chain.SetValues(mode->GetAllValues()));
    EXPECT_EQ(Calls("SetInt"), 2) << "nothing changed, nothing pushed";

    // Changes the display name alone. That still counts as the same chain, so the call refreshes
    // the existing process: Init runs again, but the number of live processes stays at 1.
    ChainKey renamed = key;
    renamed.endpoint.displayName = L"Other name";
    EXPECT_TRUE(chain.ConstructChain(renamed));
    EXPECT_EQ(Calls("Init"), 2) << "a refresh initialises the processes again";
    EXPECT_EQ(Calls("SetInt"), 4) << "and pushes every value again";
    EXPECT_EQ(Live(), 1) << "a refresh builds no new process";

    // Works on a copy of the mode's values and alters Gain, so Enable must be recognised as
    // unchanged.
    KORUTSValueList changed = mode->GetAllValues();
    changed.SetValue(KORUTSValue("Gain", 70L));
    EXPECT_TRUE(chain.SetValues(changed));
    EXPECT_EQ(Calls("SetInt"), 5) << "only the changed value";
}

TEST_F(ChainTest, SuccessfulConstructionTracesItsLatency) {
    auto mode = Mode("Music", "Laptop", {Entry(kSpeakerMaskStereo, kSpeakerMaskStereo, true, {"KOR Gain"})});
    // Has to exist before the construction, since it can only collect traces written during its
    // lifetime.
    TraceCapture trace;
    KORAPOProcessChain chain;
    chain.SetTargetLatency(k30ms);
    ASSERT_TRUE(chain.ConstructChain(Key(mode, kSpeakerMaskStereo, kSpeakerMaskStereo, 48000)));
    EXPECT_EQ(trace.Count("KORAPOProcessChain(323) | KORAPOProcessChain::ConstructChain | "
                          "KORAPOProcessChain::ConstructChain : "),
              1u);
    // 3000000 units of 10 ns, written in seconds. It equals the target, since a lone gain does not
    // take longer than that.
    EXPECT_TRUE(trace.Contains(" SUCCESS - latency = 0.030000\n"));
    // The mode has no entry for 5.1 input, so this construction fails and the count of SUCCESS
    // lines must stay at 1.
    EXPECT_FALSE(chain.ConstructChain(Key(mode, kSpeakerMask5_1, kSpeakerMaskStereo, 48000)));
    EXPECT_EQ(trace.Count("SUCCESS"), 1u) << "failures are not traced";
}

// Every bypassed chain, and every chain that could not be built, adapts the
// channels and then delays by exactly the target at the stream's rate.
TEST_F(ChainTest, BypassedAndFailedChainsAdaptThenDelayByTheTarget) {
    struct Case {
        const char* what;
        uint32_t inputChannels;
        uint32_t outputChannels;
        const char* chain;  // the chain entry's processes: "" none, "gain", "refused"
        // Computes the adapted samples without any delay; the test applies the delay afterwards.
        std::function<void(const float*, float*, uint32_t)> adapt;
    };
    // Returns a function that holds the input channel count by value, so it stays usable after
    // this call has ended. The fold is the engine's own routine, which allows an exact comparison
    // later.
    const auto fold = [](uint32_t in) {
        return
            [in](const float* i, float* o, uint32_t f) { KORAudioProcessDownmix::Fold51ToStereoCopy(i, o, f, in, 2); };
    };
    // Copies the channels both layouts have in common and leaves the rest untouched. From 4 to 2
    // channels the last two are dropped; from 2 to 8 the upper six keep the zeros of the expected
    // buffer.
    const auto keep = [](uint32_t in, uint32_t out) {
        return [in, out](const float* i, float* o, uint32_t f) {
            for (uint32_t n = 0; n < f; ++n) {
                for (uint32_t c = 0; c < std::min(in, out); ++c) o[n * out + c] = i[n * in + c];
            }
        };
    };
    const Case cases[] = {
        {"bypassed 5.1 to stereo", 6, 2, "gain", fold(6)},
        {"bypassed 7.1 to stereo", 8, 2, "gain", fold(8)},
        {"bypassed stereo to mono", 2, 1, "gain",
         [](const float* i, float* o, uint32_t f) { KORAudioProcessDownmix::FoldStereoToMonoCopy(i, o, f, 2, 1); }},
        {"bypassed mono to stereo", 1, 2, "gain",
         [](const float* i, float* o, uint32_t f) { KORAudioProcessDownmix::SpreadMonoToStereoCopy(i, o, f, 1, 2); }},
        {"bypassed stereo to 7.1", 2, 8, "gain", keep(2, 8)},
        {"no chain entry, stereo", 2, 2, "", keep(2, 2)},
        {"no chain entry, 5.1 to stereo", 6, 2, "", fold(6)},
        {"refused id, 7.1 to stereo", 8, 2, "refused", fold(8)},
        {"invalid 4-channel key", 4, 2, "gain", keep(4, 2)},
    };
    const std::map<std::string, std::shared_ptr<KORAPOOperatingMode>> modes = {
        {"", Mode("Music", "Laptop", {})},
        {"gain", Mode("Music", "Laptop", {Entry(kSpeakerMaskAny, kSpeakerMaskAny, true, {"KOR Gain"})})},
        {"refused",
         Mode("Music", "Laptop", {Entry(kSpeakerMaskAny, kSpeakerMaskAny, true, {"KOR Gain", "KOR Refuse"})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KORAPOProcessChain chain;
        const ChainKey key = Key(modes.at(c.chain), SpeakerMaskOfChannels(c.inputChannels),
                                 SpeakerMaskOfChannels(c.outputChannels), 44100);
        // The construction should succeed only for the gain mode with a valid key; four channels
        // give an invalid one. The same flag is passed as the bypass setting, so the failed chains
        // run without bypass and must nevertheless adapt and delay in the same way.
        const bool builds = std::string(c.chain) == "gain" && key.IsValid();
        EXPECT_EQ(Build(chain, key, c.inputChannels, c.outputChannels, builds), builds);
        EXPECT_EQ(chain.GetLatencyFrames(), 1323u);
        EXPECT_EQ(chain.GetLatency(), k30ms);
        const Samples input = chainsignals::Tones(4410, c.inputChannels);
        // Zero-filled on purpose: channels the adaptation does not write are expected to be
        // silent.
        Samples adapted(4410 * c.outputChannels, 0.0f);
        c.adapt(input.data(), adapted.data(), 4410);
        // 1323 frames are 30 ms at 44100 Hz, so the adapted signal is shifted by three whole
        // periods of 441.
        const Samples expected = chainsignals::Delayed(adapted, c.outputChannels, 1323);
        const Samples out = chainsignals::Run(chain, input, c.inputChannels, c.outputChannels, 44100, 441);
        ASSERT_EQ(out.size(), expected.size());
        // Compares for exact equality, because delaying and copying must not alter a sample and
        // the folds come from the same routines on both sides. The size is checked first so the
        // index stays in range.
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], expected[i]) << "sample " << i;
    }
}

// Clear removes the processes, while the stream format and the target set earlier must survive,
// since neither is set again before the latency is updated.
TEST_F(ChainTest, AClearedChainStillDelaysAtTheStreamRate) {
    auto mode = Mode("Music", "Laptop", {Entry(kSpeakerMaskAny, kSpeakerMaskAny, true, {"KOR Gain"})});
    KORAPOProcessChain chain;
    ASSERT_TRUE(Build(chain, Key(mode, kSpeakerMaskStereo, kSpeakerMaskStereo, 48000), 2, 2));
    chain.Clear();
    chain.SetBypass(true);
    chain.UpdateLatency();
    EXPECT_EQ(chain.GetLatencyFrames(), 1440u);
    const Samples out = chainsignals::Run(chain, chainsignals::Impulse(4800, 2, 10), 2, 2, 48000, 480);
    // Impulse at frame 10 plus 1440 frames of delay.
    EXPECT_EQ(chainsignals::PeakFrame(out, 2), 1450);
}

TEST_F(ChainTest, BypassedCaptureSendsItsOutputOncePerPeriodAndRenderNever) {
    auto mode = Mode("Voice", "Headset",
                     {Entry(kSpeakerMaskStereo, kSpeakerMaskStereo, false, {"KOR Gain"}),
                      Entry(kSpeakerMaskStereo, kSpeakerMaskStereo, true, {"KOR Gain"})});
    for (bool isRender : {false, true}) {
        SCOPED_TRACE(isRender ? "render" : "capture");
        KORAPOProcessChain chain;
        // Runs at 16000 Hz in bypass, where the 30 ms target amounts to 480 frames, or three
        // periods of 160.
        ASSERT_TRUE(Build(chain, Key(mode, kSpeakerMaskStereo, kSpeakerMaskStereo, 16000, isRender), 2, 2, true));
        RecordingPipe pipe;
        const Samples input = chainsignals::Tones(1600, 2);
        const Samples out = chainsignals::Run(chain, input, 2, 2, 16000, 160, &pipe);
        // 1600 frames in periods of 160 make 10 periods and, for capture, 10 hook calls. The
        // receive count stays 0 in both directions, as a bypassed chain has no process that asks
        // the pipe for data.
        EXPECT_EQ(pipe.calls, isRender ? 0 : 10);
        EXPECT_EQ(pipe.receives, 0);
        if (!isRender) {
            EXPECT_EQ(pipe.channels, 2u);
            EXPECT_EQ(pipe.sent, out) << "the pipe saw the output itself";
        }
        EXPECT_EQ(out, chainsignals::Delayed(input, 2, 480)) << "the send leaves the bypass result as it was";
    }
}

// The direction decides what the hook is used for: the render process receives from the pipe and
// the capture process sends to it. The test checks a minimum number of calls for the expected kind
// and that the other kind does not occur.
TEST_F(ChainTest, SidechainBlocksReachThePipeHookOfTheRunningPeriod) {
    struct Case {
        bool isRender;
        const char* technology;
        int receives;
        int sends;
    };
    // 10 ms blocks: ten periods of 10 ms at 16000 Hz.
    const Case cases[] = {{true, "KOR Vesta+|voice|Sidechain Pipe", 10, 0},
                          {false, "KOR AEC/NR|aec|Sidechain Pipe", 0, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.technology);
        auto mode = Mode("Voice", "Headset", {Entry(kSpeakerMaskMono, kSpeakerMaskMono, c.isRender, {c.technology})});
        KORAPOProcessChain chain;
        ASSERT_TRUE(Build(chain, Key(mode, kSpeakerMaskMono, kSpeakerMaskMono, 16000, c.isRender), 1, 1, false, 0));
        RecordingPipe pipe;
        // Twelve periods are played to get at least ten blocks, since the first two go into
        // filling the adapter.
        chainsignals::Run(chain, chainsignals::Tones(1600 + 320, 1), 1, 1, 16000, 160, &pipe);
        // The first two blocks fill the block adapter.
        EXPECT_GE(pipe.receives, c.receives);
        EXPECT_GE(pipe.sends, c.sends);
        // Comparing the two is-zero results covers both cases at once: where ten calls are
        // expected some must have happened, and where none are expected there must be none.
        EXPECT_EQ(pipe.receives == 0, c.receives == 0);
        EXPECT_EQ(pipe.sends == 0, c.sends == 0);
        // Periods without a hook reach no pipe, not even the last one given.
        const int calls = pipe.calls;
        // The chain had a hook a moment ago and now gets null. If it held on to the earlier
        // pointer, the count would rise, and in the engine it could call a hook that no longer
        // exists.
        chainsignals::Run(chain, chainsignals::Tones(480, 1), 1, 1, 16000, 160, nullptr);
        EXPECT_EQ(pipe.calls, calls);
    }
}

// The same name yields one live process for render and none for capture, yet both constructions
// succeed. Without a hook both chains must return the input unaltered.
TEST_F(ChainTest, SidechainPipeIsAProcessInRenderChainsOnly) {
    auto mode = Mode("Voice", "Headset",
                     {Entry(kSpeakerMaskStereo, kSpeakerMaskStereo, true, {"Sidechain Pipe|pipe|Sidechain Pipe"}),
                      Entry(kSpeakerMaskStereo, kSpeakerMaskStereo, false, {"Sidechain Pipe"})});
    for (bool isRender : {true, false}) {
        SCOPED_TRACE(isRender ? "render" : "capture");
        // Each at the rate its processes run at, so nothing converts.
        const uint32_t rate = isRender ? 48000 : 16000;
        KORAPOProcessChain chain;
        ASSERT_TRUE(Build(chain, Key(mode, kSpeakerMaskStereo, kSpeakerMaskStereo, rate, isRender), 2, 2, false, 0));
        EXPECT_EQ(Live(), isRender ? 1 : 0);
        // A fiftieth of a second is 960 frames at 48000 Hz and 320 at 16000, two periods in either
        // case.
        const Samples input = chainsignals::Tones(rate / 50, 2);
        EXPECT_EQ(chainsignals::Run(chain, input, 2, 2, rate, rate / 100, nullptr, true), input);
    }
}

// The smoother's filter memory is running state and moves over; the gains'
// control values are not, so the pending chain plays at its own gain.
TEST_F(ChainTest, TransferStateHandsRunningStateToTheSameTechnology) {
    // The two modes use the same processes in the same order and differ in the gain value alone,
    // 300 against 50. A chain that took over too much would therefore give itself away by its
    // level.
    auto loud = Mode("Music", "Laptop",
                     {Entry(kSpeakerMaskStereo, kSpeakerMaskStereo, true, {"KOR BlockRate", "KOR Gain|g"},
                            {KORUTSValue("g:Gain", 300L)})});
    auto quiet = Mode("Movie", "Laptop",
                      {Entry(kSpeakerMaskStereo, kSpeakerMaskStereo, true, {"KOR BlockRate", "KOR Gain|g"},
                             {KORUTSValue("g:Gain", 50L)})});
    KORAPOProcessChain current;
    KORAPOProcessChain pending;
    ASSERT_TRUE(Build(current, Key(loud, kSpeakerMaskStereo, kSpeakerMaskStereo, 48000), 2, 2, false, 0));
    ASSERT_TRUE(Build(pending, Key(quiet, kSpeakerMaskStereo, kSpeakerMaskStereo, 48000), 2, 2, false, 0));
    // A steady input of 1 brings the current smoother's memory to 1.
    chainsignals::Run(current, Samples(4800 * 2, 1.0f), 2, 2, 48000, 480);
    {
        // The owner hands the state over in the period the crossfade starts.
        KorPeriodScope period;
        // Handing over moves the smoother's memory, by now at 1, from the current chain into the
        // pending one, which has not played any audio yet.
        pending.TransferState(&current);
    }
    // Neither an unconstructed source nor a null one has state to give. They come after the real
    // transfer, so if either of them reset the smoother, the peak below would be 0.
    KORAPOProcessChain empty;
    pending.TransferState(&empty);
    pending.TransferState(nullptr);
    // On silence the taken-over memory decays, y = 0.75 y, the first sample
    // at 0.75; after the pending gain of 50 % (a gain of 300 % would give
    // 2.25, no transfer silence).
    const Samples out = chainsignals::Run(pending, Samples(2400 * 2, 0.0f), 2, 2, 48000, 480);
    // The output decays from its first sample, so the maximum is that first sample: 1 x 0.75 x 0.5
    // = 0.375.
    const float peak = *std::max_element(out.begin(), out.end());
    EXPECT_NEAR(peak, 0.5f * 0.75f, 1e-5f);
}

TEST_F(ChainTest, ChannelAdaptationAroundTheProcesses) {
    struct Case {
        const char* what;
        uint32_t inputChannels;
        uint32_t outputChannels;
        ChainEntry entry;
        // These return the expected output sample for one interleaved input frame.
        std::function<float(const float* inputFrame)> left;
        std::function<float(const float* inputFrame)> right;  // null for a mono output
    };
    // In the 7.1 fold, channel 2 goes to both sides, 4 and 6 to the left, 5 and 7 to the right,
    // and channel 3 to neither. The last case has no fold process: the two input channels keep
    // their places and the four added ones are silent.
    const Case cases[] = {
        {"stereo to mono fold", 2, 1, Entry(kSpeakerMaskStereo, kSpeakerMaskMono, true, {"Downmix", "KOR Gain"}),
         [](const float* f) { return 0.707f * (f[0] + f[1]); }, nullptr},
        {"mono to stereo spread", 1, 2, Entry(kSpeakerMaskMono, kSpeakerMaskStereo, true, {"Upmix", "KOR Gain"}),
         [](const float* f) { return f[0]; }, [](const float* f) { return f[0]; }},
        {"7.1 to stereo fold", 8, 2, Entry(kSpeakerMask7_1, kSpeakerMaskStereo, true, {"Downmix", "KOR Gain"}),
         [](const float* f) { return f[0] + 0.707f * (f[2] + f[4] + f[6]); },
         [](const float* f) { return f[1] + 0.707f * (f[2] + f[5] + f[7]); }},
        {"stereo to 5.1 without a fold", 2, 6, Entry(kSpeakerMaskStereo, kSpeakerMask5_1, true, {"KOR Gain"}),
         [](const float* f) { return f[0]; }, [](const float* f) { return f[1]; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto mode = Mode("Music", "Laptop", {c.entry});
        KORAPOProcessChain chain;
        ASSERT_TRUE(Build(
            chain, Key(mode, SpeakerMaskOfChannels(c.inputChannels), SpeakerMaskOfChannels(c.outputChannels), 48000),
            c.inputChannels, c.outputChannels, false, 0));
        const Samples input = chainsignals::Tones(960, c.inputChannels);
        const Samples out = chainsignals::Run(chain, input, c.inputChannels, c.outputChannels, 48000, 480);
        ASSERT_EQ(out.size(), 960u * c.outputChannels);
        for (uint32_t f = 0; f < 960; ++f) {
            const float* frame = &input[f * c.inputChannels];
            ASSERT_NEAR(out[f * c.outputChannels], c.left(frame), 1e-6f) << "frame " << f;
            // A mono output has no right channel, so its function is empty and testing it skips
            // the check, which would otherwise read the next frame.
            if (c.right) ASSERT_NEAR(out[f * c.outputChannels + 1], c.right(frame), 1e-6f) << "frame " << f;
            // Covers the channels beyond the first two, which only the 5.1 output has.
            for (uint32_t ch = 2; ch < c.outputChannels; ++ch) ASSERT_EQ(out[f * c.outputChannels + ch], 0.0f);
        }
    }
}

namespace {

// The type of the stored value follows the helper: Text holds a string and Number a long. Settings
// may arrive in either form, as the tests write Gain as text "5" in one place and as the number 7
// in another.
Property Text(const wchar_t* name, const char* text) { return Property{name, std::string(text)}; }
Property Number(const wchar_t* name, long value) { return Property{name, value}; }

// A chain of one stand-in gain on an endpoint of its own: a GUID made from
// the process id and a counter (it names the tuning block), and a fresh
// settings key for the public settings. The gain's value shows in the output
// level: Gain percent / 100.
class ChainSettingsTest : public StandinLibraryTest {
protected:
    void SetUp() override {
        StandinLibraryTest::SetUp();
        ASSERT_TRUE(settingsKey_.Ok());
        // Static, so the count goes on from test to test and each one gets an endpoint GUID, and
        // with it a tuning block name, of its own within the process.
        static unsigned counter = 0;
        wchar_t guid[64];
        // Eight hex digits of the process id and twelve of the counter, with leading zeros, form a
        // valid GUID of 38 characters, which fits the buffer with its terminator.
        std::swprintf(guid, 64, L"{%08lX-0000-4000-8000-%012X}", GetCurrentProcessId(), ++counter);
        endpoint_ = chainmodes::Endpoint(guid, true, settingsKey_.Path());
    }

    // The mode: public Gain 3 and Enable 1; the chain entry may hold Gain 9.
    std::shared_ptr<KORAPOOperatingMode> GainMode(bool entryValue) const {
        // A named local keeps the list's elements alive until Entry has used them. The empty
        // alternative is spelled out below because both sides of the conditional need the same
        // type.
        std::initializer_list<KORUTSValue> entryValues = {KORUTSValue("Gain", 9L)};
        return Mode("Music", "Laptop",
                    {Entry(kSpeakerMaskStereo, kSpeakerMaskStereo, true, {"KOR Gain"},
                           entryValue ? entryValues : std::initializer_list<KORUTSValue>{})},
                    {KORUTSValue("Gain", 3L), KORUTSValue("Enable", 1L)});
    }
    // Swaps the shared render endpoint for the test's own, so the chain looks up this test's
    // public settings and tuning block.
    ChainKey KeyFor(const std::shared_ptr<KORAPOOperatingMode>& mode) const {
        ChainKey key = Key(mode, kSpeakerMaskStereo, kSpeakerMaskStereo, 48000);
        key.endpoint = endpoint_;
        return key;
    }
    // The gain in percent that the chain's process applies, read after any
    // delay of up to 40 ms.
    static float GainPercent(KORAPOProcessChain& chain) {
        // 2400 frames are 50 ms, which outlasts the longest delay allowed for. The input is
        // constant, so whichever frame comes out last has the same level.
        const Samples input(2 * 2400, 0.5f);
        const Samples out = chainsignals::Run(chain, input, 2, 2, 48000, 480);
        // At 7 percent the last sample is 0.035, and 0.035 / 0.5 x 100 gives 7 again.
        return out.back() / 0.5f * 100.0f;
    }

    TestSettingsKey settingsKey_;
    KORAPOEndpointInfo endpoint_;
};

}  // namespace

// Four sources offer a different Gain each, so the level tells which one won: the chain entry 9,
// the tuning block 7, the public settings 5 and the mode 3. The tuning mode ranks the block
// against the public settings, and in mode 3 both are passed over.
TEST_F(ChainSettingsTest, ChainEntryBeatsTunedOrPublicByTuningModeBeatsTheMode) {
    struct Case {
        const char* what;
        bool tool;  // a tuning tool keeps a block with Gain 7
        long tuningMode;
        bool entryValue;
        float gain;
    };
    const Case cases[] = {
        {"no tuning tool", false, 0, false, 5},
        {"tuning mode 0", true, 0, false, 5},
        {"tuning mode 1: public over tuned", true, 1, false, 5},
        {"tuning mode 2: tuned over public", true, 2, false, 7},
        {"tuning mode 3: neither", true, 3, false, 3},
        {"chain entry, no tool", false, 0, true, 9},
        {"chain entry, tuning mode 1", true, 1, true, 9},
        {"chain entry, tuning mode 2", true, 2, true, 9},
        {"chain entry, tuning mode 3", true, 3, true, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto mode = GainMode(c.entryValue);
        const std::wstring valueName = mode->GetModeKey().ToString();
        // The public value is written in all nine cases, which is why a run without a tool gives 5
        // and not the mode's 3. The value's name is the text form of the mode key.
        ASSERT_TRUE(settingsKey_.WriteRecords(valueName, {Text(L"Gain", "5")}));
        TuningToolSimulator tool;
        // The block has to be in place before ConstructChain, which is when the chain looks for it
        // and applies its values.
        if (c.tool) {
            ASSERT_TRUE(tool.Create(endpoint_.endpointGuid.text, mode->GetModeKey()));
            ASSERT_TRUE(tool.Write({Number(L"Gain", 7), Number(L"VELQ3-Tuning Mode", c.tuningMode)}));
        }
        KORAPOProcessChain chain;
        ASSERT_TRUE(chain.ConstructChain(KeyFor(mode)));
        // Tells that a block was found, not that its values are in use: it is true for tuning mode
        // 3 as well, where Gain stays at 3.
        EXPECT_EQ(chain.HasTunedSettings(), c.tool);
        EXPECT_NEAR(GainPercent(chain), c.gain, 1e-3);
    }
}

// The mode's own value list decides which names can be set from outside. A name it does not list
// is ignored, whether it comes from the tuning block or from the public settings.
TEST_F(ChainSettingsTest, NamesTheModeLacksAreNotApplied) {
    auto mode = GainMode(false);
    ASSERT_TRUE(settingsKey_.WriteRecords(mode->GetModeKey().ToString(), {Text(L"Polarity", "Inverted")}));
    TuningToolSimulator tool;
    ASSERT_TRUE(tool.Create(endpoint_.endpointGuid.text, mode->GetModeKey()));
    // Tuning mode 2 lets the block win over the public settings, so its Enable and Gain are the
    // ones that count.
    ASSERT_TRUE(tool.Write({Number(L"Gain", 7), Text(L"Enable", "0"), Number(L"VELQ3-Tuning Mode", 2)}));
    // The block's Enable is a value of the mode and applies; Polarity, only
    // in the public settings, does not.
    KORAPOProcessChain chain;
    ASSERT_TRUE(chain.ConstructChain(KeyFor(mode)));
    // A reading of 100 and not 7 shows that Enable 0 arrived. It is also positive, so the signal
    // was not inverted.
    EXPECT_NEAR(GainPercent(chain), 100.0f, 1e-3) << "Enable 0 from the block, a mode value, passes audio through";

    // Same names as the first mode, so it finds the same block and the same public record, but its
    // list lacks Enable. The block's Enable 0 is then ignored and its Gain of 7 becomes audible.
    auto noEnable = Mode("Music", "Laptop", {Entry(kSpeakerMaskStereo, kSpeakerMaskStereo, true, {"KOR Gain"})},
                         {KORUTSValue("Gain", 3L)});
    KORAPOProcessChain other;
    ASSERT_TRUE(other.ConstructChain(KeyFor(noEnable)));
    EXPECT_NEAR(GainPercent(other), 7.0f, 1e-3) << "neither Enable nor Polarity reach the process";
}

TEST_F(ChainSettingsTest, ASecondApplyPushesNothingButStillUpdatesTheLatency) {
    auto mode = GainMode(false);
    KORAPOProcessChain chain;
    chain.SetTargetLatency(k30ms);
    ASSERT_TRUE(chain.ConstructChain(KeyFor(mode)));
    EXPECT_EQ(chain.GetLatencyFrames(), 1440u);
    // Clears the counts left by the construction, so the check for zero calls covers ApplySettings
    // alone.
    knobs_.Reset();
    // Half the target is 15 ms, 720 frames at 48000 Hz. ApplySettings has to take it up even
    // though it reports that no setting changed.
    chain.SetTargetLatency(k30ms / 2);
    EXPECT_EQ(chain.ApplySettings(), KORAPOProcessChain::kSettingsUnchanged);
    EXPECT_EQ(Calls("SetInt") + Calls("SetText"), 0);
    EXPECT_EQ(chain.GetLatencyFrames(), 720u);

    // Replaces the mode's Gain of 3 with a public 40. Enable keeps its value, so a single SetInt
    // call is expected.
    ASSERT_TRUE(settingsKey_.WriteRecords(mode->GetModeKey().ToString(), {Text(L"Gain", "40")}));
    EXPECT_EQ(chain.ApplySettings(), KORAPOProcessChain::kSettingsPushed);
    EXPECT_EQ(Calls("SetInt"), 1) << "only the changed value";
    EXPECT_NEAR(GainPercent(chain), 40.0f, 1e-3);
}

// A change is reported once: the call that notices it also marks it as seen, so asking again gives
// false until the tool writes anew.
TEST_F(ChainSettingsTest, TuningChangedOnceWithOneTrace) {
    auto mode = GainMode(false);
    {
        // Built before a tool exists and gone again before one is created, so this chain shows the
        // answer when there is no block to watch.
        KORAPOProcessChain chain;
        ASSERT_TRUE(chain.ConstructChain(KeyFor(mode)));
        EXPECT_FALSE(chain.HasTunedSettings());
        EXPECT_FALSE(chain.TuningChanged()) << "no tuning tool";
    }
    TuningToolSimulator tool;
    ASSERT_TRUE(tool.Create(endpoint_.endpointGuid.text, mode->GetModeKey()));
    ASSERT_TRUE(tool.Write({Number(L"Gain", 7), Number(L"VELQ3-Tuning Mode", 2)}));
    KORAPOProcessChain chain;
    ASSERT_TRUE(chain.ConstructChain(KeyFor(mode)));
    ASSERT_TRUE(chain.HasTunedSettings());
    // Constructing the chain has already read the block, so what the tool wrote before that does
    // not count as a change.
    EXPECT_FALSE(chain.TuningChanged()) << "nothing changed since the settings were applied";

    TraceCapture trace;
    // Writes the whole block again with Gain 8 in place of 7; the tuning mode stays at 2, so the
    // block's value is the one to be heard after the refresh.
    ASSERT_TRUE(tool.Write({Number(L"Gain", 8), Number(L"VELQ3-Tuning Mode", 2)}));
    EXPECT_TRUE(chain.TuningChanged());
    EXPECT_FALSE(chain.TuningChanged());
    EXPECT_EQ(trace.Count("KORAPOProcessChain(712) | KORAPOProcessChain::TuningChanged | "
                          "KORAPOProcessChain::TuningChanged(0x"),
              1u);
    // The owner then refreshes the chain, which pushes the new value.
    ASSERT_TRUE(chain.ConstructChain(KeyFor(mode)));
    // The key is the same as before, so the construction was a refresh, and it picked up the new
    // value although TuningChanged had already returned to false.
    EXPECT_NEAR(GainPercent(chain), 8.0f, 1e-3);
}
