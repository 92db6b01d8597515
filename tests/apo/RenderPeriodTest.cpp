/*
 * Calls the per-period functions directly, with connections and a processor made up on the spot,
 * and checks samples, flags, frame counts and fade state afterwards. A typical test takes a
 * RenderPeriodState from ReadyState, wraps two FilledConnections, and passes a StubProcessor whose
 * records show whether and with which counts it was called. Input, stale output and processor
 * output hold different values, so a sample tells who wrote it last. The state outlives a call: a
 * silent period that yields sound sets the fade position to 0, and later periods with the same
 * state advance it. Guard zones are checked after calls that could run past the room.
 */
#include "apo/RenderPeriod.h"

#include "settings/SystemHelpers.h"
#include "standins/audioengine/HostConnection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

// NaN differs from every number and from itself, so it shows whether a silence test counts it as
// sound.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// An engine connection of the stand-in engine, every sample of its room set
// to fill; a guard zone behind the room shows a period that wrote or read
// outside it.
class FilledConnection : public HostConnection {
public:
    // No format is given, as these tests need only the sample room and the property. Tests that
    // set neither flags nor frame count rely on a new connection being valid with all maxFrames
    // frames.
    FilledConnection(uint32_t channels, uint32_t maxFrames, float fill) : HostConnection(nullptr, channels, maxFrames) {
        Fill(fill);
    }
};

// Every sample of the connection's first frames equals value (NaN matches NaN).
bool AllEqual(const HostConnection& connection, uint32_t frames, float value) {
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < connection.Channels(); ++c) {
            const float sample = connection.At(f, c);
            // NaN never equals itself, so it needs the second test. Negative zero equals zero
            // here, which lets a row that writes -0.0f expect 0.0f. With no frames the answer is
            // true.
            if (!(sample == value) && !(std::isnan(value) && std::isnan(sample))) return false;
        }
    }
    return true;
}

// A manager stand-in: counts its calls, remembers the counts it was given,
// writes one value into every sample of the output room and reports a chosen
// number of frames written, or throws.
struct StubProcessor {
    // Must match the channel count of the output connection: a larger number would make the stub
    // itself write past the room, a smaller one would leave samples stale.
    uint32_t outputChannels = 2;
    float write = 0.5f;
    uint32_t reportFrames = 0;  // 0: report the room it was given
    bool throws = false;
    int calls = 0;
    uint32_t seenInputFrames = 0;
    uint32_t seenOutputRoom = 0;

    static void Process(void* context, const float* /*input*/, uint32_t* inputFrames, float* output,
                        uint32_t* outputFrames) {
        auto* self = static_cast<StubProcessor*>(context);
        // The records are made before the throw, so a test with a failing processor can still see
        // the call.
        ++self->calls;
        self->seenInputFrames = *inputFrames;
        self->seenOutputRoom = *outputFrames;
        if (self->throws) throw std::runtime_error("processor failure");
        // Fills the whole room even when fewer frames are reported below. The frames past the
        // reported count thus hold a known value, which shows whether the caller touched them.
        for (uint32_t i = 0; i < *outputFrames * self->outputChannels; ++i) output[i] = self->write;
        if (self->reportFrames) *outputFrames = self->reportFrames;
    }
    // The result holds a pointer to this stub, so the stub must outlive the period that uses it.
    PeriodProcessor Callable() { return PeriodProcessor{&StubProcessor::Process, this}; }
};

// Shorter than the 20-frame ramp, so a fade always needs several periods to finish.
constexpr uint32_t kMaxFrames = 8;

// The fade fields keep their defaults: length 0 and position kFadeNotStarted, which tests use to
// see that a period ended early. Ordinal 1 lies below the bypass count of 8 that most calls pass,
// so the processor runs.
RenderPeriodState ReadyState(uint16_t inChannels = 2, uint16_t outChannels = 2) {
    RenderPeriodState state;
    state.inputChannels = inChannels;
    state.outputChannels = outChannels;
    state.inputMaxFrames = kMaxFrames;
    state.outputMaxFrames = kMaxFrames;
    state.ready = true;
    state.lockOrdinal = 1;
    return state;
}

// ---- The render period's branches ---------------------------------------------

struct BranchCase {
    const char* name;
    // A plain number rather than the enum, because some rows need values outside it.
    uint32_t inFlags;
    bool ready;
    // Bypass applies once this reaches bypassCount, unless it is negative or the system is Windows
    // 6.1.
    int32_t ordinal;
    uint32_t bypassCount;
    bool notWindows61;
    float processorWrites;  // what the stub processor writes
    float engineOutput;     // what the engine left in the output buffer
    // Expected:
    bool processed;  // the processor was called
    bool untouched;  // output buffer, count and flags as the engine left them
    uint32_t outFlags;
    float outSample;     // every output sample of the valid frames
    bool fadeRestarted;  // fade position 0 after the period
};

// Lets a failing test print the row's name instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const BranchCase& c) { return out << c.name; }

// 0.25, 0.5 and 0.75 are exact in binary, so the tests can compare copied samples with ==.
constexpr float kStale = 0.75f;  // a stale engine output
constexpr float kIn = 0.25f;     // the input's samples when valid

// In the order of the fields, SilentWithSoundOutside61IsValid reads: the input is flagged silent,
// the stub writes 0.5, so the processor is called, the output turns valid with 0.5 in it and the
// fade restarts at 0. If the stub writes 0 instead, the output stays silent and no fade starts.
// The expected flag 7 in the first two rows is the marker that the test puts in the output
// beforehand.
const BranchCase kBranchCases[] = {
    {"InvalidFlagsLeaveAll", BUFFER_INVALID, true, 1, 8, true, 0.5f, kStale, false, true, 7, kStale, false},
    {"FlagsAboveTwoLeaveAll", 3, true, 1, 8, true, 0.5f, kStale, false, true, 7, kStale, false},
    {"ValidReadyProcesses", BUFFER_VALID, true, 1, 8, true, 0.5f, kStale, true, false, BUFFER_VALID, 0.5f, false},
    {"ValidNotReadyCopies", BUFFER_VALID, false, 1, 8, true, 0.5f, kStale, false, false, BUFFER_VALID, kIn, false},
    {"SilentNotReadyStaysSilent", BUFFER_SILENT, false, 1, 8, true, 0.5f, kStale, false, false, BUFFER_SILENT, 0.0f,
     false},
    {"SilentNotReadyOn61StaysSilent", BUFFER_SILENT, false, 1, 8, false, 0.5f, kStale, false, false, BUFFER_SILENT,
     0.0f, false},
    {"SilentWithSoundOutside61IsValid", BUFFER_SILENT, true, 1, 8, true, 0.5f, kStale, true, false, BUFFER_VALID, 0.5f,
     true},
    {"SilentWithSilenceOutside61", BUFFER_SILENT, true, 1, 8, true, 0.0f, kStale, true, false, BUFFER_SILENT, 0.0f,
     false},
    {"SilentNaNIsSound", BUFFER_SILENT, true, 1, 8, true, kNaN, kStale, true, false, BUFFER_VALID, kNaN, true},
    {"SilentNegativeZeroIsZero", BUFFER_SILENT, true, 1, 8, true, -0.0f, kStale, true, false, BUFFER_SILENT, 0.0f,
     false},
    // Windows 6.1: a silent period is not processed; stale sound is flagged
    // silent with the input's frames and restarts the ramp.
    {"On61SilentStaleSound", BUFFER_SILENT, true, 1, 8, false, 0.5f, kStale, false, false, BUFFER_SILENT, kStale, true},
    {"On61SilentStaleZero", BUFFER_SILENT, true, 1, 8, false, 0.5f, 0.0f, false, false, BUFFER_SILENT, 0.0f, false},
    {"OrdinalAtBypassCountCopies", BUFFER_VALID, true, 8, 8, true, 0.5f, kStale, false, false, BUFFER_VALID, kIn,
     false},
    {"OrdinalBelowBypassCountProcesses", BUFFER_VALID, true, 7, 8, true, 0.5f, kStale, true, false, BUFFER_VALID, 0.5f,
     false},
    {"BypassCountZeroCopiesEveryLocked", BUFFER_VALID, true, 1, 0, true, 0.5f, kStale, false, false, BUFFER_VALID, kIn,
     false},
    {"UnlockedOrdinalNeverBypassed", BUFFER_VALID, true, -1, 0, true, 0.5f, kStale, true, false, BUFFER_VALID, 0.5f,
     false},
    {"On61BypassCountIgnored", BUFFER_VALID, true, 9, 0, false, 0.5f, kStale, true, false, BUFFER_VALID, 0.5f, false},
};

class RenderPeriodBranchTest : public ::testing::TestWithParam<BranchCase> {};

TEST_P(RenderPeriodBranchTest, FlagsOutputAndFade) {
    const BranchCase& c = GetParam();
    RenderPeriodState state = ReadyState();
    state.ready = c.ready;
    state.lockOrdinal = c.ordinal;
    FilledConnection in(2, kMaxFrames, kIn);
    FilledConnection out(2, kMaxFrames, c.engineOutput);
    in.Property()->u32BufferFlags = static_cast<APO_BUFFER_FLAGS>(c.inFlags);
    // 7 is none of the buffer flags, so finding it afterwards proves that the period did not write
    // the flags.
    out.Property()->u32BufferFlags = static_cast<APO_BUFFER_FLAGS>(7);
    out.Property()->u32ValidFrameCount = kMaxFrames;
    StubProcessor stub;
    stub.write = c.processorWrites;
    APO_CONNECTION_PROPERTY* inputs[] = {in.Property()};
    APO_CONNECTION_PROPERTY* outputs[] = {out.Property()};

    // A single input and a single output; the last three arguments are the system version, the
    // bypass count and the processor.
    RenderPeriod(state, 1, inputs, 1, outputs, c.notWindows61, c.bypassCount, stub.Callable());

    EXPECT_EQ(stub.calls, c.processed ? 1 : 0);
    EXPECT_EQ(static_cast<uint32_t>(out.Property()->u32BufferFlags), c.outFlags);
    // Holds for every row because the input also has kMaxFrames frames; a separate test below
    // gives the two sides different counts.
    EXPECT_EQ(out.Property()->u32ValidFrameCount, kMaxFrames);
    EXPECT_TRUE(AllEqual(out, kMaxFrames, c.outSample));
    // An early end must come before the fade length is set. Periods that go on set it even when
    // they only copy or are bypassed.
    if (c.untouched) {
        EXPECT_TRUE(AllEqual(in, kMaxFrames, kIn));
        EXPECT_EQ(state.fadeLength, 0u);
    } else {
        EXPECT_EQ(state.fadeLength, kFadeInFrames);
    }
    // A silent input buffer is zeroed whenever the period runs.
    if (c.inFlags == BUFFER_SILENT) {
        EXPECT_TRUE(AllEqual(in, kMaxFrames, 0.0f));
    }
    // One period never advances the fade here: the position is either reset to 0 for the next
    // period or left at not started.
    EXPECT_EQ(state.fadePosition, c.fadeRestarted ? 0u : kFadeNotStarted);
    EXPECT_TRUE(in.GuardIntact());
    EXPECT_TRUE(out.GuardIntact());
}

// The row names become part of the test names, so each must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RenderPeriodBranchTest, ::testing::ValuesIn(kBranchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RenderPeriodTest, On61StaleSoundTakesTheInputsFrameCount) {
    RenderPeriodState state = ReadyState();
    FilledConnection in(2, kMaxFrames, 0.0f);
    FilledConnection out(2, kMaxFrames, kStale);
    // Input 5 and output 8 differ on purpose: with equal counts, as in the table above, an output
    // that kept its own count would pass unnoticed.
    in.Property()->u32BufferFlags = BUFFER_SILENT;
    in.Property()->u32ValidFrameCount = 5;
    out.Property()->u32ValidFrameCount = 8;
    StubProcessor stub;
    APO_CONNECTION_PROPERTY* inputs[] = {in.Property()};
    APO_CONNECTION_PROPERTY* outputs[] = {out.Property()};
    // The false selects Windows 6.1, where the stub must not run and the stale 0.75 in the output
    // is what restarts the fade.
    RenderPeriod(state, 1, inputs, 1, outputs, false, 8, stub.Callable());
    EXPECT_EQ(stub.calls, 0);
    EXPECT_EQ(out.Property()->u32ValidFrameCount, 5u);
    EXPECT_EQ(out.Property()->u32BufferFlags, BUFFER_SILENT);
    EXPECT_EQ(state.fadePosition, 0u);
}

// ---- Fade-in ------------------------------------------------------------------

// The ramp's gain as the period computes it: a single-precision quotient
// squared in double precision.
float RampGain(uint32_t position) {
    // The order of roundings matters because callers compare bit for bit; doing it all in one
    // precision could change the last bit. Position 5 gives 0.25 squared, 0.0625.
    return static_cast<float>(std::pow(static_cast<double>(static_cast<float>(position) / 20.0f), 2.0));
}

TEST(RenderPeriodTest, FiveFrameRampThenContinues) {
    RenderPeriodState state = ReadyState();
    state.fadeLength = kFadeInFrames;
    state.fadePosition = 0;
    const float expected[] = {0.0f, 0.0025f, 0.01f, 0.0225f, 0.04f};
    // With samples of 1.0, each result is the gain itself.
    std::vector<float> block(5 * 2, 1.0f);
    ApplyFadeIn(state, block.data(), 2, 5);
    for (uint32_t f = 0; f < 5; ++f) {
        SCOPED_TRACE(f);
        // The decimal literals are not exact in binary, so they get a tolerance; the formula is
        // then compared exactly. Frame 1 gives (1 / 20)^2 = 0.0025.
        EXPECT_FLOAT_EQ(block[f * 2], expected[f]);
        // The gain advances per frame, not per sample, so both channels of a frame get the same
        // one.
        EXPECT_EQ(block[f * 2], block[f * 2 + 1]);
        EXPECT_EQ(block[f * 2], RampGain(f));  // bit-exact against the formula
    }
    EXPECT_EQ(state.fadePosition, 5u);
    // A fresh block, as in the next period: its first frame must carry on at position 5 and not
    // start again at 0.
    std::vector<float> next(3 * 2, 1.0f);
    ApplyFadeIn(state, next.data(), 2, 3);
    EXPECT_FLOAT_EQ(next[0], 0.0625f);  // (5 / 20)^2
    EXPECT_EQ(state.fadePosition, 8u);
}

TEST(RenderPeriodTest, RampStopsAtItsLength) {
    RenderPeriodState state = ReadyState();
    state.fadeLength = kFadeInFrames;
    // Two ramp positions are left, 18 and 19, so frames 0 and 1 become 0.81 and 0.9025 and the
    // other four keep full level.
    state.fadePosition = 18;
    std::vector<float> block(6, 1.0f);  // 6 frames, mono
    ApplyFadeIn(state, block.data(), 1, 6);
    EXPECT_EQ(block[0], RampGain(18));
    EXPECT_EQ(block[1], RampGain(19));
    EXPECT_FLOAT_EQ(block[1], 0.9025f);
    for (int f = 2; f < 6; ++f) EXPECT_EQ(block[f], 1.0f);
    EXPECT_EQ(state.fadePosition, kFadeInFrames);
    // The block is not refilled, so any further scaling would show as a change in the 0.81 of the
    // first sample.
    ApplyFadeIn(state, block.data(), 1, 6);  // ended: nothing more
    EXPECT_EQ(block[0], RampGain(18));
}

// A silent period with sound restarts the ramp; the following periods of 5
// frames each carry it on.
TEST(RenderPeriodTest, SilentSoundRampsTheFollowingPeriods) {
    RenderPeriodState state = ReadyState();
    StubProcessor stub;
    stub.write = 1.0f;
    FilledConnection in(2, kMaxFrames, 0.0f);
    FilledConnection out(2, kMaxFrames, 0.0f);
    APO_CONNECTION_PROPERTY* inputs[] = {in.Property()};
    APO_CONNECTION_PROPERTY* outputs[] = {out.Property()};
    in.Property()->u32BufferFlags = BUFFER_SILENT;
    // The input is flagged silent but the stub writes 1.0, so this period only sets the fade to 0
    // and leaves its own samples at full level.
    RenderPeriod(state, 1, inputs, 1, outputs, true, 8, stub.Callable());
    ASSERT_EQ(state.fadePosition, 0u);
    EXPECT_TRUE(AllEqual(out, kMaxFrames, 1.0f));  // not ramped in its own period

    // The stub still writes all 8 frames but reports 5, which leaves three frames of 1.0 behind
    // the valid ones.
    stub.reportFrames = 5;
    for (uint32_t period = 0; period < 2; ++period) {
        SCOPED_TRACE(period);
        // Must be set to valid again: a silent flag with sound in the output would restart the
        // ramp instead of carrying it on.
        in.Property()->u32BufferFlags = BUFFER_VALID;
        in.Property()->u32ValidFrameCount = 5;
        RenderPeriod(state, 1, inputs, 1, outputs, true, 8, stub.Callable());
        ASSERT_EQ(out.Property()->u32ValidFrameCount, 5u);
        // The first round covers positions 0 to 4 and the second 5 to 9, so the fade ends at 10,
        // halfway.
        for (uint32_t f = 0; f < 5; ++f) EXPECT_EQ(out.At(f, 1), RampGain(period * 5 + f));
        EXPECT_EQ(out.At(5, 0), 1.0f);  // beyond the valid frames: not ramped
    }
    EXPECT_EQ(state.fadePosition, 10u);
}

// ---- Pass-through -----------------------------------------------------------------

struct CopyCase {
    const char* name;
    uint16_t inChannels;
    uint16_t outChannels;
    uint32_t inFrames;
    // The count that the output holds before the call; zero means none is set yet.
    uint32_t outFrames;
    uint32_t expectedOutFrames;
    bool copies;  // false: silence of expectedOutFrames
};

// The output's count decides: zero takes the input's count, an equal count copies, and another
// count gives silence for the output's own count, so 6 frames in and 4 out give 4 silent frames.
// Channels are matched by index: two into six leaves channels 2 to 5 at zero, and six into two
// drops those same channels.
const CopyCase kCopyCases[] = {
    {"ZeroOutputTakesInputs", 2, 2, 6, 0, 6, true},
    {"EqualCounts", 2, 2, 6, 6, 6, true},
    {"OtherCountGivesSilence", 2, 2, 6, 4, 4, false},
    {"TwoToSix", 2, 6, 5, 5, 5, true},
    {"SixToTwo", 6, 2, 5, 5, 5, true},
    {"TwoToEight", 2, 8, 3, 3, 3, true},
    {"EightToSix", 8, 6, 3, 3, 3, true},
    {"SixToSix", 6, 6, 8, 8, 8, true},
};

TEST(RenderPeriodTest, CopyThroughTable) {
    for (const CopyCase& c : kCopyCases) {
        SCOPED_TRACE(c.name);
        RenderPeriodState state = ReadyState(c.inChannels, c.outChannels);
        FilledConnection in(c.inChannels, kMaxFrames, 0.0f);
        for (uint32_t f = 0; f < kMaxFrames; ++f)
            for (uint32_t ch = 0; ch < c.inChannels; ++ch) in.Samples()[f * c.inChannels + ch] = 1.0f + f * 10.0f + ch;
        FilledConnection out(c.outChannels, kMaxFrames, kStale);
        // Passed by reference: the function reads the wanted count and writes back the one it
        // settled on.
        uint32_t outFrames = c.outFrames;
        CopyThrough(state, in.Samples(), c.inFrames, out.Samples(), outFrames);
        EXPECT_EQ(outFrames, c.expectedOutFrames);
        for (uint32_t f = 0; f < outFrames; ++f)
            for (uint32_t ch = 0; ch < c.outChannels; ++ch) {
                // The input samples encode their place: frame 3, channel 1 holds 1 + 30 + 1 = 32.
                // None is 0 and no two are alike with at most 8 channels, so a swapped channel, a
                // shifted frame or unexpected silence is seen.
                const float want = (c.copies && ch < c.inChannels) ? 1.0f + f * 10.0f + ch : 0.0f;
                ASSERT_EQ(out.At(f, ch), want) << "frame " << f << " channel " << ch;
            }
        // With all 8 frames used there is no frame behind them inside the room, so the row that
        // fills it skips this check.
        if (outFrames < kMaxFrames) {
            EXPECT_EQ(out.At(outFrames, 0), kStale);  // nothing beyond
        }
        EXPECT_TRUE(out.GuardIntact());
    }
}

// When both pointers are the same the call must end at once. Spreading 2 channels over 6 in place
// would overwrite input frames not yet read. Even the count stays 0, although zero otherwise takes
// the input's count.
TEST(RenderPeriodTest, CopyThroughOneSharedBufferChangesNothing) {
    RenderPeriodState state = ReadyState(2, 6);
    FilledConnection both(6, kMaxFrames, kStale);
    uint32_t frames = 0;
    CopyThrough(state, both.Samples(), 4, both.Samples(), frames);
    EXPECT_EQ(frames, 0u);
    EXPECT_TRUE(AllEqual(both, kMaxFrames, kStale));
}

// ---- Frame counts beyond the room, and connections the engine left out -----------------

TEST(RenderPeriodTest, CountsAboveTheRoomAreCut) {
    RenderPeriodState state = ReadyState();
    FilledConnection in(2, kMaxFrames, kIn);
    FilledConnection out(2, kMaxFrames, kStale);
    APO_CONNECTION_PROPERTY* inputs[] = {in.Property()};
    APO_CONNECTION_PROPERTY* outputs[] = {out.Property()};
    StubProcessor stub;
    // Exceeds the 8-frame room, so the output count has to be cut again after the processor
    // returns.
    stub.reportFrames = 1000;  // a processor that claims more than the room
    in.Property()->u32ValidFrameCount = 1000;
    // Not a limit for the processor: it is offered the whole room of 8, as seenOutputRoom shows
    // below.
    out.Property()->u32ValidFrameCount = 3;  // whatever the engine left there
    RenderPeriod(state, 1, inputs, 1, outputs, true, 8, stub.Callable());
    EXPECT_EQ(stub.seenInputFrames, kMaxFrames);
    EXPECT_EQ(stub.seenOutputRoom, kMaxFrames);
    // The cut count is written back to the input's property, not just used inside the call.
    EXPECT_EQ(in.Property()->u32ValidFrameCount, kMaxFrames);
    EXPECT_EQ(out.Property()->u32ValidFrameCount, kMaxFrames);

    // Pass-through and silence checks stay inside too.
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent);
        // Selects the branches without a processor, where copying or writing silence must respect
        // the same limit.
        state.ready = false;
        in.Property()->u32BufferFlags = silent ? BUFFER_SILENT : BUFFER_VALID;
        // Both counts are set anew in each round because the call before cut them to 8.
        in.Property()->u32ValidFrameCount = 1000;
        out.Property()->u32ValidFrameCount = 1000;
        RenderPeriod(state, 1, inputs, 1, outputs, true, 8, stub.Callable());
        EXPECT_EQ(out.Property()->u32ValidFrameCount, kMaxFrames);
        EXPECT_TRUE(in.GuardIntact());
        EXPECT_TRUE(out.GuardIntact());
    }
}

// A failing processor costs only its effect: the exception stays inside the period, and the input
// is copied as if it were not ready. Channel 1 is the last one that two input channels can feed,
// so it holds 0.25 and channel 2 holds 0.
TEST(RenderPeriodTest, ProcessorThatThrowsPassesThePeriodThrough) {
    RenderPeriodState state = ReadyState(2, 6);
    FilledConnection in(2, kMaxFrames, kIn);
    FilledConnection out(6, kMaxFrames, kStale);
    APO_CONNECTION_PROPERTY* inputs[] = {in.Property()};
    APO_CONNECTION_PROPERTY* outputs[] = {out.Property()};
    StubProcessor stub;
    stub.outputChannels = 6;
    stub.throws = true;
    RenderPeriod(state, 1, inputs, 1, outputs, true, 8, stub.Callable());
    EXPECT_EQ(stub.calls, 1);
    EXPECT_EQ(out.Property()->u32BufferFlags, BUFFER_VALID);
    EXPECT_EQ(out.Property()->u32ValidFrameCount, kMaxFrames);
    for (uint32_t f = 0; f < kMaxFrames; ++f) {
        EXPECT_EQ(out.At(f, 1), kIn);
        EXPECT_EQ(out.At(f, 2), 0.0f);
    }
}

TEST(RenderPeriodTest, MissingConnectionsEndThePeriodUntouched) {
    RenderPeriodState state = ReadyState();
    FilledConnection in(2, kMaxFrames, kIn);
    FilledConnection out(2, kMaxFrames, kStale);
    FilledConnection noBuffer(2, kMaxFrames, kStale);
    // The property exists but points at no samples, which a check for null entries alone would
    // miss. The field is an integer address, hence 0 and not nullptr.
    noBuffer.Property()->pBuffer = 0;
    APO_CONNECTION_PROPERTY* inputs[] = {in.Property()};
    APO_CONNECTION_PROPERTY* outputs[] = {out.Property()};
    APO_CONNECTION_PROPERTY* nullEntry[] = {nullptr};
    APO_CONNECTION_PROPERTY* bufferless[] = {noBuffer.Property()};
    struct Case {
        const char* name;
        UINT32 numIn;
        APO_CONNECTION_PROPERTY** ins;
        UINT32 numOut;
        APO_CONNECTION_PROPERTY** outs;
    };
    const Case cases[] = {
        {"NoInputs", 0, inputs, 1, outputs},
        {"NoOutputs", 1, inputs, 0, outputs},
        {"NullInputArray", 1, nullptr, 1, outputs},
        {"NullOutputArray", 1, inputs, 1, nullptr},
        {"NullInputEntry", 1, nullEntry, 1, outputs},
        {"NullOutputEntry", 1, inputs, 1, nullEntry},
        {"InputWithoutBuffer", 1, bufferless, 1, outputs},
        {"OutputWithoutBuffer", 1, inputs, 1, bufferless},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StubProcessor stub;
        // Silent on purpose: a render period that runs zeroes a silent input, so an input still at
        // 0.25 shows that nothing was touched before the connections were checked.
        in.Property()->u32BufferFlags = BUFFER_SILENT;
        out.Property()->u32BufferFlags = BUFFER_VALID;
        // Render and capture run one after the other on the same arrays, so the checks below cover
        // both. The state is shared by all rows and has to keep its fade length of 0 throughout.
        RenderPeriod(state, c.numIn, c.ins, c.numOut, c.outs, true, 8, stub.Callable());
        CapturePeriod(ConnectionRoom{kMaxFrames, kMaxFrames, 2}, c.numIn, c.ins, c.numOut, c.outs, stub.Callable());
        EXPECT_EQ(stub.calls, 0);
        EXPECT_TRUE(AllEqual(in, kMaxFrames, kIn));
        EXPECT_TRUE(AllEqual(out, kMaxFrames, kStale));
        EXPECT_EQ(out.Property()->u32BufferFlags, BUFFER_VALID);
        EXPECT_EQ(state.fadeLength, 0u);
    }
}

// ---- Silence check and bypass -------------------------------------------------------

TEST(RenderPeriodTest, IsAllZeroTable) {
    RenderPeriodState state = ReadyState(2, 2);
    struct Case {
        const char* name;
        float value;
        // Counts interleaved samples, not frames: 15 is the last sample of the room, and 6 is the
        // first sample of frame 3, just behind three valid frames.
        uint32_t at;      // sample index that holds value; the rest are 0
        uint32_t frames;  // valid frames
        bool zero;
    };
    // There is no loudness threshold: 1e-30 is sound, and so is NaN, while negative zero is not.
    // No valid frames count as all zero whatever the buffer holds. The count of 1000 must be cut
    // to the room, or the check would read the non-zero guard zone and answer false.
    const Case cases[] = {
        {"AllZero", 0.0f, 0, kMaxFrames, true},
        {"NegativeZero", -0.0f, 3, kMaxFrames, true},
        {"NaN", kNaN, 15, kMaxFrames, false},
        {"TinySound", 1e-30f, 15, kMaxFrames, false},
        {"SoundBeyondValidFrames", 1.0f, 6, 3, true},
        {"NoFrames", 1.0f, 0, 0, true},
        {"CountAboveRoomStaysInside", 0.0f, 0, 1000, true},  // the guard zone holds sound
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilledConnection out(2, kMaxFrames, 0.0f);
        out.Samples()[c.at] = c.value;
        out.Property()->u32ValidFrameCount = c.frames;
        EXPECT_EQ(IsAllZero(state, *out.Property()), c.zero);
    }
}

TEST(RenderPeriodTest, IsBypassedTable) {
    struct Case {
        int32_t ordinal;
        bool notWindows61;
        uint32_t count;
        bool bypassed;
    };
    // Ordinal 7 with count 8 still processes and 8 is bypassed. The row with -1 and count 0 needs
    // a test of the sign: compared as unsigned, -1 would become 4294967295 and count as past any
    // limit.
    const Case cases[] = {
        {-1, true, 0, false}, {0, true, 0, true}, {1, true, 8, false},  {7, true, 8, false},
        {8, true, 8, true},   {9, true, 8, true}, {8, false, 8, false}, {1, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ordinal << " " << c.notWindows61 << " " << c.count);
        EXPECT_EQ(IsBypassed(c.ordinal, c.notWindows61, c.count), c.bypassed);
    }
}

TEST(RenderPeriodTest, VersionAnswerIsTheSystems) {
    EXPECT_EQ(IsNotWindows61(), !IsWindowsVersion(6, 1, 0, 0, false));
    // Two calls in a row must agree, so the answer cannot depend on whether it was asked before.
    EXPECT_EQ(IsNotWindows61(), IsNotWindows61());
}

// ---- Capture period -------------------------------------------------------------------

TEST(CapturePeriodTest, FlagsTable) {
    struct Case {
        const char* name;
        uint32_t inFlags;
        bool throws;
        bool processed;
        uint32_t outFlags;
        uint32_t outFrames;
        float outSample;
    };
    // A silent capture period hands on the flag and the input's frame count but leaves the samples
    // stale and does not call the processor. A processor that throws gives silence over the
    // input's 5 frames, where the render period would copy its input.
    const Case cases[] = {
        {"ValidProcesses", BUFFER_VALID, false, true, BUFFER_VALID, kMaxFrames, 0.5f},
        {"SilentOnlyFlags", BUFFER_SILENT, false, false, BUFFER_SILENT, 5, kStale},
        {"InvalidLeavesAll", BUFFER_INVALID, false, false, 7, 3, kStale},
        {"AboveTwoLeavesAll", 5, false, false, 7, 3, kStale},
        {"ThrowingProcessorGivesSilence", BUFFER_VALID, true, true, BUFFER_SILENT, 5, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilledConnection in(1, kMaxFrames, kIn);
        FilledConnection out(1, kMaxFrames, kStale);
        in.Property()->u32BufferFlags = static_cast<APO_BUFFER_FLAGS>(c.inFlags);
        // Three different counts tell where the result came from: 5 is the input's, 3 is what the
        // output held before, and 8 is the room the stub was offered and reported.
        in.Property()->u32ValidFrameCount = 5;
        out.Property()->u32BufferFlags = static_cast<APO_BUFFER_FLAGS>(7);
        out.Property()->u32ValidFrameCount = 3;
        StubProcessor stub;
        stub.outputChannels = 1;
        stub.throws = c.throws;
        APO_CONNECTION_PROPERTY* inputs[] = {in.Property()};
        APO_CONNECTION_PROPERTY* outputs[] = {out.Property()};
        CapturePeriod(ConnectionRoom{kMaxFrames, kMaxFrames, 1}, 1, inputs, 1, outputs, stub.Callable());
        EXPECT_EQ(stub.calls, c.processed ? 1 : 0);
        if (c.processed) {
            EXPECT_EQ(stub.seenOutputRoom, kMaxFrames);
        }
        EXPECT_EQ(static_cast<uint32_t>(out.Property()->u32BufferFlags), c.outFlags);
        EXPECT_EQ(out.Property()->u32ValidFrameCount, c.outFrames);
        // Only the resulting valid frames are compared; in the throwing row that is 5 of the 8.
        EXPECT_TRUE(AllEqual(out, c.outFrames, c.outSample));
        EXPECT_TRUE(AllEqual(in, kMaxFrames, kIn));  // capture never zeroes its input
        EXPECT_TRUE(out.GuardIntact());
    }
}

// ---- Placement ------------------------------------------------------------------------

// The per-period code lies in this program's RT_CODE section.
TEST(RenderPeriodTest, PeriodCodeIsInItsOwnSection) {
    // The module handle of the program is the address where its image begins, so the headers and
    // sections can be read straight from memory.
    const auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    const IMAGE_SECTION_HEADER* rtCode = nullptr;
    // The name field has 8 bytes. Comparing all of them includes the zero after the seven letters,
    // so a longer name that merely starts with RT_CODE does not match.
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i)
        if (std::strncmp(reinterpret_cast<const char*>(section[i].Name), "RT_CODE", 8) == 0) rtCode = &section[i];
    ASSERT_NE(rtCode, nullptr);
    EXPECT_NE(rtCode->Characteristics & IMAGE_SCN_MEM_EXECUTE, 0u);
    // Section addresses are relative to the image base, and the size in memory is used, not the
    // size in the file. The end is exclusive.
    const BYTE* begin = base + rtCode->VirtualAddress;
    const BYTE* end = begin + rtCode->Misc.VirtualSize;
    // The addresses must be those of the function bodies; a jump stub from incremental linking
    // would lie outside the section and fail here. Add any new per-period function to this list,
    // as nothing else in the test would notice it.
    for (const void* function :
         {reinterpret_cast<const void*>(&RenderPeriod), reinterpret_cast<const void*>(&CapturePeriod),
          reinterpret_cast<const void*>(&ApplyFadeIn), reinterpret_cast<const void*>(&CopyThrough),
          reinterpret_cast<const void*>(&IsAllZero)}) {
        const auto* at = static_cast<const BYTE*>(function);
        EXPECT_TRUE(at >= begin && at < end);
    }
}

}  // namespace
