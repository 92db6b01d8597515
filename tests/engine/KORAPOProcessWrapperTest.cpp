/*
 * Drives KORAPOProcessWrapper against a test build of the technology library and checks what comes
 * back. A typical test calls Create with a technology id, then Init with channels and rate, then
 * Process or ProcessBlock, which rewrite the block in place. Results are read from three places:
 * the block itself, a FakeHook that records what the wrapper handed over, and counters inside the
 * library reached through the fixture's knobs_. Those counters are shared by all processes of the
 * loaded library, so tests reset them where an exact count matters. Parameterised suites cover
 * technology ids, hook names, callback shapes, values and block lengths; the last test manages the
 * library's load state itself.
 */
#include "engine/KORAPOProcessWrapper.h"

#include "engine/KORTechLibraryPath.h"
#include "platform/KorRealtime.h"
#include "standins/qvtech/QvTechLog.h"
#include "standins/rtcounter/RtCallCounter.h"
#include "tests/support/QvTechFiles.h"
#include "tests/support/StandinLibraryTest.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include "tests/support/BlockSamples.h"

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using test_blocks::Planar;

// The wrapper's blocks are planar, as the engine hands them over.
KORAudioDataFloat MakeBlock(uint32_t frames, uint32_t channels, uint32_t rate, const test_blocks::SampleFn& sample) {
    return test_blocks::MakeBlock(frames, channels, rate, sample, false);
}

using Samples = std::vector<float>;

// Records what a wrapper hands over and, as a receive hook, fills the block
// with a constant, then optionally shortens or empties it.
class FakeHook : public IKORAPOProcessWrapperHook {
public:
    // Works in a fixed order: the incoming samples are copied to received before anything is
    // written, then the block is filled, and only then shortened or stripped of its channels. A
    // test can therefore inspect the wrapper's own data even when the hook replaces it.
    void OnWrapperHook(KORAPOProcessWrapper* sender, IKORAudioData<float>* block) override {
        ++calls;
        lastSender = sender;
        frames = block->GetFrames();
        channels = block->GetChannels();
        type = block->GetChannelType(0);
        rate = block->GetSampleRate();
        // The first flag asks for write access and the second for interleaved layout, so this is a
        // read of planar samples. Each GetBuffer is paired with a ReleaseBuffer before the block
        // is touched again.
        const float* samples = block->GetBuffer(false, false);
        received.assign(samples, samples + frames * channels);
        block->ReleaseBuffer();
        if (fill) {
            float* out = block->GetBuffer(true, false);
            // Fills one channel's worth of samples, which covers the whole block only because the
            // sidechain block has a single channel.
            std::fill(out, out + frames, fillValue);
            block->ReleaseBuffer();
        }
        // Zero is a real request here, an empty block, so a negative value stands for leaving the
        // length alone.
        if (shortenTo >= 0) {
            block->SetFrames(static_cast<uint32_t>(shortenTo));
        }
        // Keeps the frame count and rate but sets up zero channels, so the constant written above
        // is no longer reachable by the wrapper.
        if (dropChannels) {
            block->Init(frames, 0, rate);
        }
    }

    int calls = 0;
    KORAPOProcessWrapper* lastSender = nullptr;
    uint32_t frames = 0;
    uint32_t channels = 0;
    ChannelType type = 0;
    uint32_t rate = 0;
    Samples received;
    bool fill = false;
    float fillValue = 0.25f;
    // Frame count to cut the block to; -1 keeps it whole.
    int shortenTo = -1;
    bool dropChannels = false;
};

// Gives each channel its own frequency and an offset, so swapped channels or silence show up.
// Frame 10 is about 0.40 on channel 0, sin(0.1) + 0.3, and about 0.50 on channel 1, sin(0.2) +
// 0.3; frame 0 is 0.3 on both.
float Ramp(uint32_t frame, uint32_t channel) {
    return std::sin(0.01f * static_cast<float>(frame) * static_cast<float>(channel + 1)) + 0.3f;
}

// Each test loads its library from the folder of the good stand-in, holds a
// reference of it for the queries, and must leave no process alive.
using KORAPOProcessWrapperTest = StandinLibraryTest;

}  // namespace

// A technology id with the expected results of Create and Init. The two are separate because a
// process can be created and still refuse its format, as "KOR InitFails" does.
struct CreateCase {
    const char* technologyId;
    bool created;
    bool initialised;
};

// GoogleTest prints parameters through this operator, so a failing case shows its id rather than
// raw bytes.
std::ostream& operator<<(std::ostream& out, const CreateCase& c) { return out << c.technologyId; }

class KORAPOProcessWrapperCreateTest : public KORAPOProcessWrapperTest,
                                       public testing::WithParamInterface<CreateCase> {};

// Init is called even after a failed Create: without a process it has to return false, not crash.
// A wrapper that failed at either stage reports zero latency.
TEST_P(KORAPOProcessWrapperCreateTest, CreatesAndInitialisesAsTheLibraryAllows) {
    const CreateCase& c = GetParam();
    KORAPOProcessWrapper wrapper;
    EXPECT_EQ(wrapper.Create(c.technologyId, "inst", "", nullptr), c.created);
    EXPECT_EQ(wrapper.HasProcess(), c.created);
    // The instance name is kept only together with a process; a failed Create leaves it empty
    // although "inst" was passed in.
    EXPECT_EQ(wrapper.GetInstanceName(), c.created ? "inst" : "");
    EXPECT_EQ(wrapper.Init(2, 48000), c.initialised);
    if (!c.initialised) {
        EXPECT_EQ(wrapper.GetLatency(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Ids, KORAPOProcessWrapperCreateTest,
                         testing::Values(CreateCase{"KOR Gain", true, true}, CreateCase{"KOR Block64", true, true},
                                         CreateCase{"KOR InitFails", true, false},
                                         CreateCase{"Sidechain Pipe", true, true},
                                         CreateCase{"KOR NullProcess", false, false},
                                         CreateCase{"KOR Refuse", false, false},
                                         CreateCase{"No Such Process", false, false}));

// Covers the calls a caller may make before Create. Queries answer false, and audio passes through
// unchanged.
TEST_F(KORAPOProcessWrapperTest, AConstructedWrapperNeitherInitialisesNorAnswers) {
    KORAPOProcessWrapper wrapper;
    EXPECT_FALSE(wrapper.Init(2, 48000));
    KORUTSValue value("Gain", 5L);
    EXPECT_FALSE(wrapper.GetValue(value));
    EXPECT_FALSE(wrapper.SetValue(value));
    // Starts with two entries so that the empty result proves GetControls clears the caller's list
    // instead of leaving it as it was.
    std::vector<KORUTSControlInfo> controls(2);
    EXPECT_EQ(wrapper.GetControls(controls), 0);
    EXPECT_TRUE(controls.empty());
    KORAudioDataFloat block = MakeBlock(8, 2, 48000, Ramp);
    const Samples before = Planar(block);
    wrapper.Process(block);
    EXPECT_EQ(Planar(block), before);
}

TEST_F(KORAPOProcessWrapperTest, ALaterCreateReplacesARefusalOrAnEarlierProcess) {
    KORAPOProcessWrapper wrapper;
    EXPECT_FALSE(wrapper.Create("KOR Refuse", "first", "", nullptr));
    EXPECT_TRUE(wrapper.Create("KOR Gain", "second", "", nullptr));
    // live counts the processes existing in the library. The refused Create added none, so only
    // the second one is above the baseline.
    EXPECT_EQ(knobs_.Query("live"), liveBefore_ + 1);
    EXPECT_TRUE(wrapper.Create("KOR Block64", "third", "", nullptr));
    // Still one above the baseline: the gain process was destroyed when the new one took its
    // place. A count of two would mean a leaked process.
    EXPECT_EQ(knobs_.Query("live"), liveBefore_ + 1);
    EXPECT_EQ(wrapper.GetInstanceName(), "third");
    ASSERT_TRUE(wrapper.Init(2, 48000));
    // Two blocks of 64 frames.
    EXPECT_EQ(wrapper.GetLatency(), 128u);
    // A failed Create leaves nothing behind, not even the old name.
    EXPECT_FALSE(wrapper.Create("KOR NullProcess", "fourth", "", nullptr));
    EXPECT_FALSE(wrapper.HasProcess());
    EXPECT_EQ(wrapper.GetInstanceName(), "");
    EXPECT_EQ(knobs_.Query("live"), liveBefore_);
}

// Failures are only false results: nothing is traced.
TEST_F(KORAPOProcessWrapperTest, LibraryFailuresFailCreate) {
    TraceCapture trace;
    const QvTechVariant variants[] = {QvTechVariant::Missing, QvTechVariant::NotLibrary, QvTechVariant::NoDestroy};
    for (QvTechVariant variant : variants) {
        // Names the variant in any failure inside the loop, since the assertions are the same on
        // each pass.
        SCOPED_TRACE(testing::Message() << "variant " << static_cast<int>(variant));
        // The path has to change before the wrapper is created, as Create is where the library
        // gets loaded.
        SetModulePath(QvTechModulePath(variant).c_str());
        KORAPOProcessWrapper wrapper;
        EXPECT_FALSE(wrapper.Create("KOR Gain", "inst", "", nullptr));
        EXPECT_FALSE(wrapper.Init(2, 48000));
    }
    SetModulePath(QvTechModulePath(QvTechVariant::Good).c_str());
    // One wrapper goes through a refusal by the library, a successful Create, a failed Init and a
    // value addressed to a foreign group. Each is reported by its return value alone, which the
    // empty trace at the end confirms.
    KORAPOProcessWrapper refused;
    EXPECT_FALSE(refused.Create("KOR Refuse", "inst", "", nullptr));
    EXPECT_TRUE(refused.Create("KOR InitFails", "inst", "", nullptr));
    EXPECT_FALSE(refused.Init(2, 48000));
    EXPECT_FALSE(refused.SetValue(KORUTSValue("other:Gain", 5L)));
    EXPECT_TRUE(trace.Lines().empty());
}

// One combination of technology, hook name and hook pointer. send and receive give the expected
// direction; both false means that no hook may be attached.
struct HookCase {
    const char* technologyId;
    const char* hookName;
    bool withHook;
    bool send;
    bool receive;
};

std::ostream& operator<<(std::ostream& out, const HookCase& c) {
    return out << c.technologyId << " / \"" << c.hookName << "\"" << (c.withHook ? " with hook" : " without hook");
}

class KORAPOProcessWrapperHookTest : public KORAPOProcessWrapperTest, public testing::WithParamInterface<HookCase> {};

// A hook is attached only if three things hold: the id is a voice process, the name matches and a
// hook pointer was given. Both sides are checked, what the library saw at its last call and how
// often the hook ran.
TEST_P(KORAPOProcessWrapperHookTest, AttachesOnlyTheVoiceProcessesUnderTheHookName) {
    const HookCase& c = GetParam();
    FakeHook hook;
    hook.fill = true;
    KORAPOProcessWrapper wrapper;
    ASSERT_TRUE(wrapper.Create(c.technologyId, "voice", c.hookName, c.withHook ? &hook : nullptr));
    ASSERT_TRUE(wrapper.Init(1, 16000));
    KORAudioDataFloat block = MakeBlock(160, 1, 16000, Ramp);
    wrapper.ProcessBlock(block);
    EXPECT_EQ(knobs_.Query("last.hook"), (c.send || c.receive) ? 1 : 0);
    EXPECT_EQ(hook.calls, (c.send || c.receive) ? 1 : 0);
    if (c.send || c.receive) {
        // The hook is told which wrapper called it, so one hook object can serve several.
        EXPECT_EQ(hook.lastSender, &wrapper);
    }
}

// The lower-case name shows that the match is case-sensitive. The gain and block rows pass the
// right name and a valid hook and still get none, because the technology id decides as well.
INSTANTIATE_TEST_SUITE_P(Hooks, KORAPOProcessWrapperHookTest,
                         testing::Values(HookCase{"KOR AEC/NR", "Sidechain Pipe", true, true, false},
                                         HookCase{"KOR Vesta+", "Sidechain Pipe", true, false, true},
                                         HookCase{"KOR AEC/NR", "Sidechain Pipe", false, false, false},
                                         HookCase{"KOR Vesta+", "Sidechain Pipe", false, false, false},
                                         HookCase{"KOR AEC/NR", "sidechain pipe", true, false, false},
                                         HookCase{"KOR Vesta+", "Other Hook", true, false, false},
                                         HookCase{"KOR Vesta+", "", true, false, false},
                                         HookCase{"KOR Gain", "Sidechain Pipe", true, false, false},
                                         HookCase{"KOR Block64", "Sidechain Pipe", true, false, false}));

// ProcessBlock hands the block straight to the process, so the result is there in the same call
// although GetLatency reports 320 frames, two blocks of 160. That delay belongs to the buffering
// behind Process.
TEST_F(KORAPOProcessWrapperTest, TheSendHookGetsTheSidechainChannelAtTheWrappersRate) {
    FakeHook hook;
    KORAPOProcessWrapper wrapper;
    ASSERT_TRUE(wrapper.Create("KOR AEC/NR", "aec", "Sidechain Pipe", &hook));
    ASSERT_TRUE(wrapper.Init(2, 16000));
    ASSERT_EQ(wrapper.GetLatency(), 320u);
    // Channel 0 holds f and channel 1 holds 2f. At frame 10 these are 10 and 20, so the hook
    // receives 15 and the block comes back as 5 and 10.
    KORAudioDataFloat block = MakeBlock(160, 2, 16000, [](uint32_t f, uint32_t c) { return (c + 1.0f) * f; });
    wrapper.ProcessBlock(block);
    ASSERT_EQ(hook.calls, 1);
    EXPECT_EQ(hook.frames, 160u);
    EXPECT_EQ(hook.channels, 1u);
    EXPECT_EQ(hook.type, 7u);
    EXPECT_EQ(hook.rate, 16000u);
    ASSERT_EQ(hook.received.size(), 160u);
    // Exact comparison is fine: the values are small whole numbers or halves, such as 16.5 at
    // frame 11, which a float holds without rounding.
    for (uint32_t f = 0; f < 160; ++f) {
        // The mean of f and 2f, as the stand-in computes it.
        ASSERT_EQ(hook.received[f], (1.0f * f + 2.0f * f) / 2.0f) << "frame " << f;
    }
    const Samples out = Planar(block);
    EXPECT_EQ(out[10], 5.0f);         // channel 0 halved
    EXPECT_EQ(out[160 + 10], 10.0f);  // channel 1 halved
}

// A hook that reads the sidechain block in the layout the pipe's marshaller
// reads it, interleaved, and allocates nothing itself.
class InterleavedReadingHook : public IKORAPOProcessWrapperHook {
public:
    // Reads one sample and writes nothing, so any allocation counted during the call comes from
    // preparing the interleaved view, not from the hook.
    void OnWrapperHook(KORAPOProcessWrapper*, IKORAudioData<float>* block) override {
        const float* samples = block->GetBuffer(false, true);
        if (samples != nullptr && block->GetFrames() > 0) last = samples[0];
        block->ReleaseBuffer();
    }
    float last = 0.0f;
};

// A chain may first run in any period of a stream (the worker builds it):
// its voice processes' first period allocates nothing in our code, the
// sidechain block being sized for a period in both layouts at Init.
TEST_F(KORAPOProcessWrapperTest, AVoiceProcessesFirstPeriodAllocatesNothing) {
    // Block lengths follow from the rate as rate / 100: 160 frames at 16000 Hz and 480 at 48000
    // Hz.
    const struct {
        const char* id;
        uint32_t rate;
    } cases[] = {{"KOR AEC/NR", 16000}, {"KOR Vesta+", 48000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        InterleavedReadingHook hook;
        KORAPOProcessWrapper wrapper;
        ASSERT_TRUE(wrapper.Create(c.id, "voice", "Sidechain Pipe", &hook));
        ASSERT_TRUE(wrapper.Init(2, c.rate));
        KORAudioDataFloat block = MakeBlock(c.rate / 100, 2, c.rate, [](uint32_t f, uint32_t) { return 0.001f * f; });
        // The counter has to be in place before the first snapshot. The wrapper, hook and block
        // are already built by then, so their allocations do not enter the difference.
        ASSERT_GT(kor_rtcounter::Install(), 0);
        // A null name yields the handle of the running executable, so only calls made from this
        // program's module are counted and the library's own are left out.
        const HMODULE program = GetModuleHandleW(nullptr);
        const kor_rtcounter::Counts before = kor_rtcounter::SnapshotModule(program);
        {
            // The inner braces end the period scope before the second snapshot, keeping the
            // measured stretch down to the one ProcessBlock call.
            KorPeriodScope period;
            wrapper.ProcessBlock(block);
        }
        const kor_rtcounter::Counts delta = kor_rtcounter::SnapshotModule(program) - before;
        EXPECT_EQ(delta.allocations, 0u);
        EXPECT_EQ(delta.blockingWaits, 0u);
    }
}

// The process asks for sidechain data in the middle of its own call. Each output sample being its
// input plus 0.25 proves that the hook ran first and that its data reached both channels.
TEST_F(KORAPOProcessWrapperTest, TheReceiveHookFillsTheSidechainBeforeTheProcessMixesIt) {
    FakeHook hook;
    hook.fill = true;
    KORAPOProcessWrapper wrapper;
    ASSERT_TRUE(wrapper.Create("KOR Vesta+", "vesta", "Sidechain Pipe", &hook));
    ASSERT_TRUE(wrapper.Init(2, 48000));
    KORAudioDataFloat block = MakeBlock(480, 2, 48000, Ramp);
    const Samples input = Planar(block);
    wrapper.ProcessBlock(block);
    ASSERT_EQ(hook.calls, 1);
    EXPECT_EQ(hook.rate, 48000u);
    const Samples out = Planar(block);
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], input[i] + 0.25f) << "sample " << i;
    }
}

TEST_F(KORAPOProcessWrapperTest, AReceiveHookThatShortensTheBlockLeavesSilenceBehind) {
    struct Case {
        const char* name;
        int shortenTo;
        bool dropChannels;
        // Number of leading frames that should carry the hook's constant. In the half case frame
        // 239 gains 0.25 and frame 240 gains nothing.
        uint32_t filled;
    };
    // The last row writes the constant into all 480 frames and then drops the channel, so none of
    // it may be mixed in.
    const Case cases[] = {{"half", 240, false, 240}, {"none", 0, false, 0}, {"no channel", -1, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHook hook;
        hook.fill = true;
        hook.shortenTo = c.shortenTo;
        hook.dropChannels = c.dropChannels;
        KORAPOProcessWrapper wrapper;
        ASSERT_TRUE(wrapper.Create("KOR Vesta+", "vesta", "Sidechain Pipe", &hook));
        ASSERT_TRUE(wrapper.Init(1, 48000));
        KORAudioDataFloat block = MakeBlock(480, 1, 48000, Ramp);
        const Samples input = Planar(block);
        wrapper.ProcessBlock(block);
        ASSERT_EQ(hook.calls, 1);
        const Samples out = Planar(block);
        for (uint32_t f = 0; f < 480; ++f) {
            // What the hook left unwritten mixes in as silence, not as the
            // process's own unfilled marker.
            ASSERT_EQ(out[f], input[f] + (f < c.filled ? 0.25f : 0.0f)) << "frame " << f;
        }
    }
}

// One malformed way for the library to call back, with the name used in the test's own name.
struct ShapeCase {
    const char* name;
    QvHookShape shape;
};

std::ostream& operator<<(std::ostream& out, const ShapeCase& c) { return out << c.name; }

class KORAPOProcessWrapperRefusedShapeTest : public KORAPOProcessWrapperTest,
                                             public testing::WithParamInterface<ShapeCase> {};

// The library is told to call back with a list, a context or a frame count that the wrapper cannot
// use. The wrapper has to return without reaching the hook, for the sending and the receiving
// process alike.
TEST_P(KORAPOProcessWrapperRefusedShapeTest, TheCallbackIgnoresTheShape) {
    const char* const ids[] = {"KOR AEC/NR", "KOR Vesta+"};
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        // Starts the counters anew for each id; otherwise the second pass would find the callback
        // of the first one still counted.
        knobs_.Reset();
        ASSERT_TRUE(knobs_.SetKnob("hookShape", static_cast<LONG>(GetParam().shape)));
        FakeHook hook;
        hook.fill = true;
        KORAPOProcessWrapper wrapper;
        ASSERT_TRUE(wrapper.Create(id, "voice", "Sidechain Pipe", &hook));
        ASSERT_TRUE(wrapper.Init(1, 16000));
        KORAudioDataFloat block = MakeBlock(160, 1, 16000, Ramp);
        wrapper.ProcessBlock(block);
        // Without this check the zero hook calls below would prove nothing, as they would also
        // result from a process that made no callback.
        EXPECT_EQ(knobs_.Query("sidechainCalls"), 1);  // the process did call back
        EXPECT_EQ(hook.calls, 0);
    }
}

// The generator's result becomes part of the test name, so names have to be unique and limited to
// characters GoogleTest accepts, which rules out spaces.
INSTANTIATE_TEST_SUITE_P(Shapes, KORAPOProcessWrapperRefusedShapeTest,
                         testing::Values(ShapeCase{"TwoNodes", QvHookShape::TwoNodes},
                                         ShapeCase{"WrongType", QvHookShape::WrongType},
                                         ShapeCase{"NullSamples", QvHookShape::NullSamples},
                                         ShapeCase{"ZeroFrames", QvHookShape::ZeroFrames},
                                         ShapeCase{"NullList", QvHookShape::NullList},
                                         ShapeCase{"NullContext", QvHookShape::NullContext}),
                         [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// Calls the static callback directly, with the wrapper as its context pointer. The node is well
// formed, so the missing hook is the only reason to leave the samples alone.
TEST_F(KORAPOProcessWrapperTest, TheCallbackDoesNothingForAWrapperWithoutHooks) {
    KORAPOProcessWrapper wrapper;
    ASSERT_TRUE(wrapper.Create("KOR Gain", "gain", "Sidechain Pipe", nullptr));
    float samples[4] = {1, 2, 3, 4};
    TechChannelBuffer node = {samples, 7, nullptr};
    KORAPOProcessWrapper::SidechainCallback(&node, 4, &wrapper);
    EXPECT_EQ(Samples(samples, samples + 4), (Samples{1, 2, 3, 4}));
}

TEST_F(KORAPOProcessWrapperTest, ListsTheProcessControls) {
    KORAPOProcessWrapper wrapper;
    ASSERT_TRUE(wrapper.Create("KOR Gain", "gain", "", nullptr));
    std::vector<KORUTSControlInfo> controls;
    ASSERT_EQ(wrapper.GetControls(controls), 3);
    ASSERT_EQ(controls.size(), 3u);
    EXPECT_EQ(controls[0].name, "Gain");
    EXPECT_EQ(controls[0].firstValue, 0);
    EXPECT_EQ(controls[0].secondValue, 400);
    EXPECT_EQ(controls[0].type, 2);
    // The scale relates the integer range to the real factor: 0 to 400 stands for gains of 0.0 to
    // 4.0, so a value of 50 halves the signal.
    EXPECT_EQ(controls[0].scale, 100.0f);
    EXPECT_TRUE(controls[0].labels.empty());
    EXPECT_EQ(controls[1].name, "Polarity");
    EXPECT_EQ(controls[1].scale, 1.0f);
    // Labels belong to controls whose values are texts; the entry after this one has to come out
    // without them, so labels must not carry over between records.
    EXPECT_EQ(controls[1].labels, (std::vector<std::string>{"Normal", "Inverted"}));
    EXPECT_EQ(controls[2].name, "Enable");
    EXPECT_TRUE(controls[2].labels.empty());
}

TEST_F(KORAPOProcessWrapperTest, NoControlsOrACountWithoutRecordsGiveAnEmptyList) {
    KORAPOProcessWrapper none;
    ASSERT_TRUE(none.Create("KOR Block64", "dc", "", nullptr));
    // Filled beforehand, so an empty list afterwards shows that the old entries were removed.
    std::vector<KORUTSControlInfo> controls(4);
    EXPECT_EQ(none.GetControls(controls), 0);
    EXPECT_TRUE(controls.empty());

    // Makes the library report a count but no records. The wrapper must return 0 and an empty list
    // instead of reading through the missing pointer.
    ASSERT_TRUE(knobs_.SetKnob("nullControls", 1));
    KORAPOProcessWrapper broken;
    ASSERT_TRUE(broken.Create("KOR Gain", "gain", "", nullptr));
    controls.resize(2);
    EXPECT_EQ(broken.GetControls(controls), 0);
    EXPECT_TRUE(controls.empty());
}

// A name may carry a group before the colon, which has to equal the instance name; only the part
// after it reaches the library. The integer query is tried first and the text query only if that
// gives no answer.
TEST_F(KORAPOProcessWrapperTest, GetValueAsksTheShortNameWithinTheGroup) {
    KORAPOProcessWrapper wrapper;
    ASSERT_TRUE(wrapper.Create("KOR Gain", "Speaker EQ", "", nullptr));

    // Begins as a string so that the type check below shows the held value was replaced by a long,
    // not converted to the old type.
    KORUTSValue gain("Gain", std::string("x"));
    ASSERT_TRUE(wrapper.GetValue(gain));
    // boost::any_cast to a value throws when the type differs, so the type is asserted before the
    // cast.
    ASSERT_EQ(gain.value.type(), typeid(long));
    EXPECT_EQ(boost::any_cast<long>(gain.value), 100L);

    KORUTSValue grouped("Speaker EQ:Polarity", 0L);
    ASSERT_TRUE(wrapper.GetValue(grouped));  // no integer, so the text
    EXPECT_EQ(grouped.GetValueText(), "Normal");
    // Only the value is filled in; the caller's full name stays, although the library was asked
    // for the short one.
    EXPECT_EQ(grouped.name, "Speaker EQ:Polarity");

    knobs_.Reset();
    // A foreign group is turned away before the library is asked, which the zero call counts show,
    // and the caller's 7 stays in place.
    KORUTSValue foreign("Other:Gain", 7L);
    EXPECT_FALSE(wrapper.GetValue(foreign));
    EXPECT_EQ(knobs_.Query("calls.GetInt"), 0);
    EXPECT_EQ(knobs_.Query("calls.GetText"), 0);
    EXPECT_EQ(boost::any_cast<long>(foreign.value), 7L);

    KORUTSValue unknown("Speaker EQ:Treble", 7L);
    EXPECT_FALSE(wrapper.GetValue(unknown));
    // One call of each kind: the integer query failed, the text query was tried and failed too.
    EXPECT_EQ(knobs_.Query("calls.GetInt"), 1);
    EXPECT_EQ(knobs_.Query("calls.GetText"), 1);
}

// Polarity has no integer answer, so the result hangs on the text query. When that claims success
// but supplies no text, GetValue returns false and keeps the caller's 3.
TEST_F(KORAPOProcessWrapperTest, ATextAnswerWithoutTextIsNoAnswer) {
    KORAPOProcessWrapper wrapper;
    ASSERT_TRUE(wrapper.Create("KOR Gain", "gain", "", nullptr));
    ASSERT_TRUE(knobs_.SetKnob("nullText", 1));
    KORUTSValue polarity("Polarity", 3L);
    EXPECT_FALSE(wrapper.GetValue(polarity));
    EXPECT_EQ(boost::any_cast<long>(polarity.value), 3L);
}

// A value to set, whether it is accepted, and which of the library's two setters should be called.
// Zero for both means that the wrapper refuses the value itself.
struct SetCase {
    const char* name;
    KORUTSValue value;
    bool accepted;
    LONG setIntCalls;
    LONG setTextCalls;
};

std::ostream& operator<<(std::ostream& out, const SetCase& c) { return out << c.name; }

class KORAPOProcessWrapperSetValueTest : public KORAPOProcessWrapperTest,
                                         public testing::WithParamInterface<SetCase> {};

TEST_P(KORAPOProcessWrapperSetValueTest, SendsNumbersAsIntegersAndTheRestAsText) {
    const SetCase& c = GetParam();
    KORAPOProcessWrapper wrapper;
    ASSERT_TRUE(wrapper.Create("KOR Gain", "gain", "", nullptr));
    // Placed after Create so that only the calls made by SetValue are counted; both counts are
    // read before the value is queried back.
    knobs_.Reset();
    EXPECT_EQ(wrapper.SetValue(c.value), c.accepted);
    EXPECT_EQ(knobs_.Query("calls.SetInt"), c.setIntCalls);
    EXPECT_EQ(knobs_.Query("calls.SetText"), c.setTextCalls);
    if (c.accepted) {
        // Uses the short name, so a value set as "gain:Enable" is read back as plain "Enable" and
        // both spellings must reach the same control.
        KORUTSValue readBack(c.value.GetShortName(), 0L);
        ASSERT_TRUE(wrapper.GetValue(readBack));
        // The read-back follows the path the value took: integers are compared as integers, labels
        // as text.
        if (c.setIntCalls == 1) {
            EXPECT_EQ(readBack.GetValueInt(), c.value.GetValueInt());
        } else {
            EXPECT_EQ(readBack.GetValueText(), c.value.GetValueText());
        }
    }
}

// The words Enabled and Disabled and numeric text such as "2.0" go out as integers. Minus one
// takes the text path whether given as number or text, and the gain control refuses it there. 401
// is sent as an integer and refused by the library, being above 400; "eq:Gain" causes no call at
// all.
INSTANTIATE_TEST_SUITE_P(Values, KORAPOProcessWrapperSetValueTest,
                         testing::Values(SetCase{"Enabled", KORUTSValue("Enable", std::string("Enabled")), true, 1, 0},
                                         SetCase{"Disabled", KORUTSValue("gain:Enable", std::string("Disabled")), true,
                                                 1, 0},
                                         SetCase{"Number", KORUTSValue("Gain", 50L), true, 1, 0},
                                         SetCase{"NumberText", KORUTSValue("Gain", std::string("2.0")), true, 1, 0},
                                         SetCase{"MinusOneText", KORUTSValue("Gain", std::string("-1")), false, 0, 1},
                                         SetCase{"MinusOne", KORUTSValue("Gain", -1L), false, 0, 1},
                                         SetCase{"Label", KORUTSValue("Polarity", std::string("Inverted")), true, 0, 1},
                                         SetCase{"PlainText", KORUTSValue("Gain", std::string("loud")), false, 0, 1},
                                         SetCase{"OutOfRange", KORUTSValue("Gain", 401L), false, 1, 0},
                                         SetCase{"OtherGroup", KORUTSValue("eq:Gain", 50L), false, 0, 0}),
                         [](const testing::TestParamInfo<SetCase>& info) { return std::string(info.param.name); });

TEST_F(KORAPOProcessWrapperTest, AWholePeriodProcessWorksOnEachPeriodWithoutDelay) {
    KORAPOProcessWrapper wrapper;
    ASSERT_TRUE(wrapper.Create("KOR Gain", "gain", "", nullptr));
    ASSERT_TRUE(wrapper.Init(2, 48000));
    ASSERT_TRUE(wrapper.SetValue(KORUTSValue("Gain", 50L)));
    EXPECT_EQ(wrapper.GetLatency(), 0u);
    // The lengths vary without another Init in between, and the process sees each period at its
    // full length. A gain of 50 halves the samples in the same call, in line with the zero
    // latency.
    const uint32_t periods[] = {1, 100, 480, 7};
    for (uint32_t period : periods) {
        SCOPED_TRACE(testing::Message() << "period " << period);
        KORAudioDataFloat block = MakeBlock(period, 2, 48000, Ramp);
        const Samples input = Planar(block);
        wrapper.Process(block);
        EXPECT_EQ(knobs_.Query("last.frames"), static_cast<LONG>(period));
        const Samples out = Planar(block);
        for (size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(out[i], input[i] * 0.5f) << "sample " << i;
        }
    }
}

// blockFrames is the block length the process is expected to ask for at this rate; the reported
// latency and the reference run are both derived from it.
struct FixedBlockCase {
    const char* technologyId;
    uint32_t rate;
    uint32_t channels;
    uint32_t blockFrames;
};

std::ostream& operator<<(std::ostream& out, const FixedBlockCase& c) {
    return out << c.technologyId << " at " << c.rate << " Hz, " << c.channels << " channels";
}

class KORAPOProcessWrapperFixedBlockTest : public KORAPOProcessWrapperTest,
                                           public testing::WithParamInterface<FixedBlockCase> {};

// The process's own result on the same input, fed whole blocks through the
// library directly; the wrapper's output must be it, two blocks later.
TEST_P(KORAPOProcessWrapperFixedBlockTest, OutputIsTheProcessResultTwoBlocksLater) {
    const FixedBlockCase& c = GetParam();
    KORAPOProcessWrapper wrapper;
    ASSERT_TRUE(wrapper.Create(c.technologyId, "block", "", nullptr));
    ASSERT_TRUE(wrapper.Init(c.channels, c.rate));
    const uint32_t latency = 2 * c.blockFrames;
    ASSERT_EQ(wrapper.GetLatency(), latency);

    // Mixes periods shorter than, equal to and far longer than a block, 4126 frames in total, so
    // that blocks are completed at many different positions within a period.
    const uint32_t periods[] = {1, 37, 100, 480, 1000, 64, 3, 441, 2000};
    uint32_t total = 0;
    for (uint32_t period : periods) {
        total += period;
    }
    std::vector<Samples> input(c.channels, Samples(total));
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
        for (uint32_t f = 0; f < total; ++f) {
            // Adds a jump every 50 frames, 0.5 for frames 0 to 49 and -0.25 for 50 to 99. The
            // block lengths are not multiples of 50, so the jumps fall at different places in the
            // blocks and a shift by one frame becomes visible.
            input[ch][f] = Ramp(f, ch) + ((f / 50) % 2 == 0 ? 0.5f : -0.25f);
        }
    }

    std::vector<Samples> output(c.channels);
    uint32_t at = 0;
    for (uint32_t period : periods) {
        // The sample function counts frames from the start of the period, so at maps it to the
        // position in the stream. It is advanced only after the block has been built and
        // processed.
        KORAudioDataFloat block =
            MakeBlock(period, c.channels, c.rate, [&](uint32_t f, uint32_t ch) { return input[ch][at + f]; });
        wrapper.Process(block);
        const Samples out = Planar(block);
        for (uint32_t ch = 0; ch < c.channels; ++ch) {
            // Planar data holds one channel after the other: with a period of 37, channel 1
            // occupies samples 37 to 73.
            output[ch].insert(output[ch].end(), out.begin() + ch * period, out.begin() + (ch + 1) * period);
        }
        at += period;
    }
    EXPECT_EQ(knobs_.Query("blockErrors"), 0);

    // A second process with its own state, initialised for the same format. Sharing the wrapper's
    // process would mix state from the first run into the expected values.
    KORAPOProcessLibrary reference;
    ASSERT_TRUE(reference.Create(c.technologyId));
    TechProcess* process = reference.GetProcess();
    ASSERT_TRUE(process->Init(c.channels, c.rate));
    // Zeros at the start double as the expectation for the first two blocks, where the wrapper has
    // only silence to give.
    std::vector<Samples> expected(c.channels, Samples(total, 0.0f));
    // Sized once and not grown afterwards, because the nodes point at each other and a
    // reallocation would leave those links dangling.
    std::vector<TechChannelBuffer> nodes(c.channels);
    std::vector<Samples> work(c.channels, Samples(c.blockFrames));
    // Stops at the last block whose delayed result still fits. The unsigned subtraction cannot
    // wrap, as the longest latency here is 960 frames against a total of 4126.
    for (uint32_t start = 0; start + c.blockFrames <= total - latency; start += c.blockFrames) {
        for (uint32_t ch = 0; ch < c.channels; ++ch) {
            std::copy(input[ch].begin() + start, input[ch].begin() + start + c.blockFrames, work[ch].begin());
            // Links each channel's node to the next and ends the list with null. The nodes are set
            // again for each block, in case the process altered them.
            nodes[ch] = {work[ch].data(), ch, ch + 1 < c.channels ? &nodes[ch + 1] : nullptr};
        }
        // The same list serves as input and output, so the result replaces the samples in work and
        // is copied from there, shifted by the latency.
        process->Process(nodes.data(), nodes.data(), c.blockFrames, nullptr);
        for (uint32_t ch = 0; ch < c.channels; ++ch) {
            std::copy(work[ch].begin(), work[ch].end(), expected[ch].begin() + latency + start);
        }
    }
    // Both sides run the same code on the same blocks: exact equality. The
    // tail beyond the last whole reference block is left out.
    const uint32_t compared = latency + (total - latency) / c.blockFrames * c.blockFrames;
    // With blocks of 64 this covers 128 + 62 * 64 = 4096 of the 4126 frames; with 441 it is 882 +
    // 7 * 441 = 3969.
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
        for (uint32_t f = 0; f < compared; ++f) {
            ASSERT_EQ(output[ch][f], expected[ch][f]) << "channel " << ch << " frame " << f;
        }
    }
}

// "KOR Block64" keeps 64 frames at either rate, while the block of "KOR BlockRate" follows the
// rate, 441 at 44100 Hz and 480 at 48000 Hz. One and six channels test both ends of the node list.
INSTANTIATE_TEST_SUITE_P(Blocks, KORAPOProcessWrapperFixedBlockTest,
                         testing::Values(FixedBlockCase{"KOR Block64", 48000, 2, 64},
                                         FixedBlockCase{"KOR Block64", 44100, 1, 64},
                                         FixedBlockCase{"KOR BlockRate", 44100, 2, 441},
                                         FixedBlockCase{"KOR BlockRate", 48000, 6, 480}));

TEST_F(KORAPOProcessWrapperTest, InitForANewFormatRestartsTheBlockBuffering) {
    KORAPOProcessWrapper wrapper;
    ASSERT_TRUE(wrapper.Create("KOR BlockRate", "smooth", "", nullptr));
    ASSERT_TRUE(wrapper.Init(1, 48000));
    EXPECT_EQ(wrapper.GetLatency(), 960u);
    // At 480 frames per block, 2000 frames are four whole blocks and 80 frames of a fifth, so loud
    // samples are still waiting in the buffers when the format changes.
    KORAudioDataFloat loud = MakeBlock(2000, 1, 48000, [](uint32_t, uint32_t) { return 1.0f; });
    wrapper.Process(loud);
    ASSERT_TRUE(wrapper.Init(1, 44100));
    EXPECT_EQ(wrapper.GetLatency(), 882u);
    // Exactly the new latency of 882 frames, so the whole output has to be silence; a single 1.0
    // would be left over from the old format or come out too early.
    KORAudioDataFloat next = MakeBlock(882, 1, 44100, [](uint32_t, uint32_t) { return 1.0f; });
    wrapper.Process(next);
    for (float sample : Planar(next)) {
        ASSERT_EQ(sample, 0.0f);  // the new rings' silence, nothing of the old format
    }
    // A refused format leaves no fixed block in force.
    EXPECT_FALSE(wrapper.Init(1, 50));
    // The latency of the previous format must not survive the failed Init, or a caller would
    // compensate for a delay that no longer exists.
    EXPECT_EQ(wrapper.GetLatency(), 0u);
}

// The library's block length sizes the rings: an odd answer above one second
// at 192000 Hz is refused (traced) instead of making Init throw or allocate
// gigabytes; one second itself is still taken.
TEST_F(KORAPOProcessWrapperTest, ABlockLengthAboveOneSecondAt192kHzIsRefused) {
    for (const uint32_t blockLength : {192001u, 0x4000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(blockLength);
        // The knob takes a signed LONG, so the largest length is passed as -1 with the same bits.
        ASSERT_TRUE(knobs_.SetKnob("blockLength", static_cast<LONG>(blockLength)));
        TraceCapture trace;
        KORAPOProcessWrapper wrapper;
        ASSERT_TRUE(wrapper.Create("KOR Block64", "blocks", "", nullptr));
        // Starts as true so that an exception, which would skip the assignment, also fails the
        // check for false below.
        bool initialised = true;
        EXPECT_NO_THROW(initialised = wrapper.Init(2, 48000));
        EXPECT_FALSE(initialised);
        EXPECT_EQ(wrapper.GetLatency(), 0u);
        // Each pass has its own capture, so this asks for exactly one message per refused length.
        EXPECT_EQ(trace.Count("Block length"), 1u);
    }
    // The limit counts frames and does not depend on the stream's rate: 192000 is accepted at
    // 48000 Hz too and gives 2 * 192000 = 384000 frames of latency.
    ASSERT_TRUE(knobs_.SetKnob("blockLength", 192000));
    KORAPOProcessWrapper wrapper;
    ASSERT_TRUE(wrapper.Create("KOR Block64", "blocks", "", nullptr));
    EXPECT_TRUE(wrapper.Init(2, 48000));
    EXPECT_EQ(wrapper.GetLatency(), 384000u);
}

// The process is still called once and told of 64 frames, although there is no channel to list;
// the wrapper does not skip the call.
TEST_F(KORAPOProcessWrapperTest, AZeroChannelBlockGivesTheProcessAnEmptyList) {
    KORAPOProcessWrapper wrapper;
    ASSERT_TRUE(wrapper.Create("KOR Gain", "gain", "", nullptr));
    ASSERT_TRUE(wrapper.Init(0, 48000));
    KORAudioDataFloat block;
    block.Init(64, 0, 48000);
    wrapper.Process(block);
    EXPECT_EQ(knobs_.Query("calls.Process"), 1);
    EXPECT_EQ(knobs_.Query("last.nodes"), 0);
    EXPECT_EQ(knobs_.Query("last.frames"), 64);
}

// The counterpart of the previous test: with no samples to point at, both nodes and their channel
// types still reach the process.
TEST_F(KORAPOProcessWrapperTest, AZeroFrameBlockStillListsEveryChannel) {
    KORAPOProcessWrapper wrapper;
    ASSERT_TRUE(wrapper.Create("KOR Gain", "gain", "", nullptr));
    ASSERT_TRUE(wrapper.Init(2, 48000));
    KORAudioDataFloat block;
    block.Init(0, 2, 48000);
    block.SetChannelType(1, 7);
    wrapper.Process(block);
    EXPECT_EQ(knobs_.Query("calls.Process"), 1);
    EXPECT_EQ(knobs_.Query("last.nodes"), 2);
    EXPECT_EQ(knobs_.Query("last.sidechainNode"), 1);
    EXPECT_EQ(knobs_.Query("last.frames"), 0);
}

TEST_F(KORAPOProcessWrapperTest, ChannelNodesCarryTheBlocksChannelTypes) {
    KORAPOProcessWrapper wrapper;
    ASSERT_TRUE(wrapper.Create("KOR Gain", "gain", "", nullptr));
    ASSERT_TRUE(wrapper.Init(3, 48000));
    KORAudioDataFloat block = MakeBlock(4, 3, 48000, Ramp);
    // Marks the middle channel with the type that the library reports as the sidechain; its
    // position, 1, also shows that the nodes keep the channel order.
    block.SetChannelType(1, 7);
    wrapper.Process(block);
    EXPECT_EQ(knobs_.Query("last.nodes"), 3);
    EXPECT_EQ(knobs_.Query("last.sidechainNode"), 1);
    KORAudioDataFloat plain = MakeBlock(4, 3, 48000, Ramp);
    wrapper.Process(plain);
    // Types are taken from each block as it comes, so the mark set on the earlier block must be
    // gone; -1 means that no such node was found.
    EXPECT_EQ(knobs_.Query("last.sidechainNode"), -1);
}

// The flag can be set and read back, but processing goes on. With a gain of 200 the samples 0, 1,
// 2, 3 are still doubled while bypass is on.
TEST_F(KORAPOProcessWrapperTest, BypassIsStoredAndConsultedByNoProcessingPath) {
    KORAPOProcessWrapper wrapper;
    ASSERT_TRUE(wrapper.Create("KOR Gain", "gain", "", nullptr));
    ASSERT_TRUE(wrapper.Init(1, 48000));
    ASSERT_TRUE(wrapper.SetValue(KORUTSValue("Gain", 200L)));
    EXPECT_FALSE(wrapper.GetBypass());
    wrapper.SetBypass(true);
    EXPECT_TRUE(wrapper.GetBypass());
    KORAudioDataFloat block = MakeBlock(4, 1, 48000, [](uint32_t f, uint32_t) { return static_cast<float>(f); });
    wrapper.Process(block);
    EXPECT_EQ(Planar(block), (Samples{0, 2, 4, 6}));
    wrapper.SetBypass(false);
    EXPECT_FALSE(wrapper.GetBypass());
}

TEST_F(KORAPOProcessWrapperTest, CopyStateFromCarriesTheRunningStateBetweenMatchingProcesses) {
    KORAPOProcessWrapper first;
    KORAPOProcessWrapper second;
    ASSERT_TRUE(first.Create("KOR BlockRate", "a", "", nullptr));
    ASSERT_TRUE(second.Create("KOR BlockRate", "b", "", nullptr));
    ASSERT_TRUE(first.Init(2, 16000));
    ASSERT_TRUE(second.Init(2, 16000));
    KORAudioDataFloat step = MakeBlock(160, 2, 16000, [](uint32_t, uint32_t) { return 1.0f; });
    // Only the first process hears this step, so from here on the two differ in their running
    // state until the copy.
    first.ProcessBlock(step);

    EXPECT_TRUE(second.CopyStateFrom(first));
    // Processing overwrites its block, so each wrapper needs its own copy of the same input. Equal
    // outputs then mean equal state.
    KORAudioDataFloat a = MakeBlock(160, 2, 16000, Ramp);
    KORAudioDataFloat b = MakeBlock(160, 2, 16000, Ramp);
    first.ProcessBlock(a);
    second.ProcessBlock(b);
    EXPECT_EQ(Planar(a), Planar(b));

    // Two gains match, but a gain keeps nothing across periods: the copy
    // leaves each its own control values.
    KORAPOProcessWrapper loud;
    KORAPOProcessWrapper gain;
    ASSERT_TRUE(loud.Create("KOR Gain", "l", "", nullptr));
    ASSERT_TRUE(gain.Create("KOR Gain", "g", "", nullptr));
    ASSERT_TRUE(loud.Init(1, 48000));
    ASSERT_TRUE(gain.Init(1, 48000));
    ASSERT_TRUE(loud.SetValue(KORUTSValue("Gain", 300L)));
    ASSERT_TRUE(gain.SetValue(KORUTSValue("Gain", 50L)));
    EXPECT_TRUE(gain.CopyStateFrom(loud));
    KORAudioDataFloat block = MakeBlock(4, 1, 48000, [](uint32_t f, uint32_t) { return static_cast<float>(f); });
    gain.Process(block);
    // Half of 0, 1, 2, 3, from the gain's own value of 50. Had the copy carried the control value
    // of 300, the result would be 0, 3, 6, 9.
    EXPECT_EQ(Planar(block), (Samples{0.0f, 0.5f, 1.0f, 1.5f}));

    // Copying needs a process of the same technology on both sides: a different id, an empty
    // target and an empty source are each refused.
    EXPECT_FALSE(gain.CopyStateFrom(first));
    KORAPOProcessWrapper empty;
    EXPECT_FALSE(empty.CopyStateFrom(first));
    EXPECT_FALSE(first.CopyStateFrom(empty));
}

// Without any other reference, the library unloads with the wrapper: the
// process must have ended before that, or its destroy export would run in an
// unloaded module.
TEST(KORAPOProcessWrapperUnloadTest, DestroysTheProcessBeforeTheLibraryUnloads) {
    const std::wstring file = QvTechFolder(QvTechVariant::Good) + L"qvtech32.dll";
    // The library must not be loaded yet, or the final check could not tell whether the wrapper
    // released it. GetModuleHandleW adds no reference, so asking does not affect the outcome.
    ASSERT_EQ(GetModuleHandleW(file.c_str()), nullptr);
    SetModulePath(nullptr);  // the host's folder holds the good library too
    {
        // Lives only inside these braces, so its destructor has ended the process and released the
        // library before the check that follows.
        KORAPOProcessWrapper wrapper;
        ASSERT_TRUE(wrapper.Create("KOR Block64", "dc", "", nullptr));
        ASSERT_TRUE(wrapper.Init(2, 48000));
        KORAudioDataFloat block = MakeBlock(256, 2, 48000, Ramp);
        wrapper.Process(block);
        EXPECT_NE(GetModuleHandleW(file.c_str()), nullptr);
    }
    EXPECT_EQ(GetModuleHandleW(file.c_str()), nullptr);
}
