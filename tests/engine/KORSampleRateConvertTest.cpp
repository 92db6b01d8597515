/*
 * Checks a sample rate converter against a fake resampler that records the calls, media types and
 * buffers it receives and can be told to fail at a chosen step. SetFormat must succeed before
 * Process: it creates the object, sets both types and allocates the streaming resources. Process
 * takes its two counts by pointer, frames offered and room on entry, frames consumed and produced
 * on return, and hands over input before it asks for output. Equal rates bypass the resampler and
 * copy.
 */
#include "engine/KORSampleRateConvert.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "tests/support/FakeResampler.h"
#include "tests/support/FakeResamplerTest.h"
#include "tests/support/TraceCapture.h"

namespace {

using Calls = std::vector<std::string>;

class KORSampleRateConvertTest : public FakeResamplerTest {};

TEST_F(KORSampleRateConvertTest, SetFormatSetsUpOnceAndAgainForANewFormat) {
    KORSampleRateConvert convert;
    // SetFormat answers 1 after setting up, 2 when the format is already in place and 0 on
    // failure.
    EXPECT_EQ(convert.SetFormat(48000, 44100, 2), 1u);
    EXPECT_EQ(convert.SetFormat(48000, 44100, 2), 2u);
    EXPECT_EQ(convert.SetFormat(48000, 44100, 6), 1u);

    const FakeResamplerSettings s = fake_.Snapshot();
    EXPECT_EQ(s.created, 1) << "the same object is set up again";
    // The resources are freed before the types change, even the first time, when none have been
    // allocated yet.
    const Calls setUp = {"FreeStreamingResources", "SetInputType", "SetOutputType", "AllocateStreamingResources"};
    Calls expected = setUp;
    expected.insert(expected.end(), setUp.begin(), setUp.end());
    EXPECT_EQ(s.calls, expected);

    // Each set-up sends an input type and then an output type; the repeated format in between adds
    // nothing to the four.
    ASSERT_EQ(s.types.size(), 4u);
    const struct {
        size_t index;
        bool input;
        DWORD rate;
        WORD channels;
    } cases[] = {{0, true, 48000, 2}, {1, false, 44100, 2}, {2, true, 48000, 6}, {3, false, 44100, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const auto& t = s.types[c.index];
        const WAVEFORMATEX& f = t.format.Format;
        EXPECT_EQ(t.input, c.input);
        EXPECT_TRUE(IsEqualGUID(t.majortype, MEDIATYPE_Audio));
        EXPECT_TRUE(IsEqualGUID(t.subtype, MEDIASUBTYPE_PCM));
        EXPECT_TRUE(IsEqualGUID(t.formattype, FORMAT_WaveFormatEx));
        EXPECT_EQ(t.fixedSize, TRUE);
        EXPECT_EQ(t.temporalCompression, FALSE);
        // Samples are 32-bit floats, so a frame takes 4 bytes per channel: 8 for stereo and 24 for
        // six channels.
        EXPECT_EQ(t.sampleSize, c.channels * 4u);
        // The format block is 40 bytes in both forms, the 18 of WAVEFORMATEX plus the 22 of the
        // extension, even where cbSize is 0 and the extension goes unused.
        EXPECT_EQ(t.formatBytes, 40u);
        EXPECT_EQ(f.nChannels, c.channels);
        EXPECT_EQ(f.nSamplesPerSec, c.rate);
        EXPECT_EQ(f.nAvgBytesPerSec, c.rate * c.channels * 4);
        EXPECT_EQ(f.nBlockAlign, c.channels * 4);
        EXPECT_EQ(f.wBitsPerSample, 32);
        if (c.channels <= 2) {
            EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
            EXPECT_EQ(f.cbSize, 0);
        } else {
            EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
            EXPECT_EQ(f.cbSize, 22);
            EXPECT_EQ(t.format.Samples.wValidBitsPerSample, 32);
            EXPECT_EQ(t.format.dwChannelMask, 0x3Fu);
            EXPECT_TRUE(IsEqualGUID(t.format.SubFormat, kSubFormatIeeeFloat));
        }
    }
}

TEST_F(KORSampleRateConvertTest, ChannelMaskIsTheSameForEveryCountAboveTwo) {
    // The mask has six bits set whether 3, 8 or 12 channels are asked for, so nothing may derive
    // the channel count from it.
    for (uint32_t channels : {3u, 8u, 12u}) {
        SCOPED_TRACE(channels);
        KORSampleRateConvert convert;
        ASSERT_EQ(convert.SetFormat(96000, 48000, channels), 1u);
        const auto types = fake_.Snapshot().types;
        EXPECT_EQ(types.back().format.dwChannelMask, 0x3Fu);
        EXPECT_EQ(types.back().format.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    }
}

TEST_F(KORSampleRateConvertTest, EqualRatesCopyTheSmallerCountWithoutTheResampler) {
    KORSampleRateConvert convert;
    ASSERT_EQ(convert.SetFormat(48000, 48000, 1), 1u);
    std::vector<float> input(100);
    std::iota(input.begin(), input.end(), 1.0f);
    std::vector<float> output(100, -1.0f);
    uint32_t in = 100;
    uint32_t out = 60;
    ASSERT_TRUE(convert.Process(input.data(), &in, output.data(), &out));
    // With 100 frames offered and room for 60, both counts become 60. The caller still owns the
    // other 40 input frames, and output sample 60 stays untouched.
    EXPECT_EQ(in, 60u);
    EXPECT_EQ(out, 60u);
    EXPECT_EQ(std::vector<float>(output.begin(), output.begin() + 60),
              std::vector<float>(input.begin(), input.begin() + 60));
    EXPECT_EQ(output[60], -1.0f);
    EXPECT_EQ(fake_.Snapshot().processInputCalls, 0);
}

// One way for set-up to fail, and what a retry costs. A refused type drops the object, so the
// retry makes a second one. A failed create made none and a failed allocation keeps its object, so
// both of those end at 1.
struct SetUpFault {
    const char* name;
    void (*apply)(FakeResamplerSettings&);
    int createdAfterRetry;  // objects made once the fault is gone and SetFormat retries
};

TEST_F(KORSampleRateConvertTest, EachSetUpFailureAnswersZeroAndStoresNothing) {
    const SetUpFault faults[] = {
        {"create", [](FakeResamplerSettings& s) { s.createResult = E_OUTOFMEMORY; }, 1},
        {"input type", [](FakeResamplerSettings& s) { s.inputTypeResult = DMO_E_TYPE_NOT_ACCEPTED; }, 2},
        {"output type", [](FakeResamplerSettings& s) { s.outputTypeResult = DMO_E_TYPE_NOT_ACCEPTED; }, 2},
        {"allocate", [](FakeResamplerSettings& s) { s.allocateResult = E_OUTOFMEMORY; }, 1},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        fake_.Configure([&](FakeResamplerSettings& s) {
            // Assigning fresh settings clears the previous fault together with the fake's records.
            // The creation count is carried across so that it keeps running through the loop.
            const int created = s.created;
            s = FakeResamplerSettings{};
            s.created = created;
            fault.apply(s);
        });
        const int createdBefore = fake_.Snapshot().created;
        const bool createFails = std::string(fault.name) == "create";
        {
            // The inner scope ends the converter's life before the last Alive check, which
            // therefore covers its destructor.
            KORSampleRateConvert convert;
            TraceCapture trace;
            EXPECT_EQ(convert.SetFormat(48000, 16000, 2), 0u);
            EXPECT_EQ(trace.Count("KORSampleRateConvert::InitMediaObject Failed to initialize DMO object.\n"),
                      createFails ? 1u : 0u);
            // A refused type lets the object go; a failed allocation keeps it.
            EXPECT_EQ(fake_.Alive(), fault.createdAfterRetry == 1 && !createFails ? 1 : 0);
            // The stored zeros make the same format try again.
            fake_.Configure([](FakeResamplerSettings& s) {
                // The difference taken below spans this reset, so losing the count here would hide
                // the object made by the failed attempt.
                const int created = s.created;
                s = FakeResamplerSettings{};
                s.created = created;
            });
            // A 1 proves that the failed format was not remembered; had it been, the answer would
            // be 2 and no set-up would run.
            EXPECT_EQ(convert.SetFormat(48000, 16000, 2), 1u);
            EXPECT_EQ(fake_.Snapshot().created - createdBefore, fault.createdAfterRetry);
            EXPECT_EQ(fake_.Alive(), 1);
        }
        EXPECT_EQ(fake_.Alive(), 0) << "no reference is left behind";
    }
}

TEST_F(KORSampleRateConvertTest, DestructionFreesTheResourcesAndReleasesTheResampler) {
    {
        KORSampleRateConvert convert;
        ASSERT_EQ(convert.SetFormat(48000, 44100, 2), 1u);
        std::vector<float> input(960, 0.5f);
        std::vector<float> output(1000);
        // Three periods are run so that a reference kept by Process would push the count above 1.
        for (int i = 0; i < 3; ++i) {
            uint32_t in = 960;
            uint32_t out = 1000;
            ASSERT_TRUE(convert.Process(input.data(), &in, output.data(), &out));
        }
        EXPECT_EQ(fake_.Alive(), 1);
    }
    // Freeing is the last call recorded, so it has to come before the reference is released.
    EXPECT_EQ(fake_.Snapshot().calls.back(), "FreeStreamingResources");
    EXPECT_EQ(fake_.Alive(), 0);
}

TEST_F(KORSampleRateConvertTest, CreateFailureTracesTheLine) {
    fake_.Configure([](FakeResamplerSettings& s) { s.createResult = E_FAIL; });
    TraceCapture trace;
    KORSampleRateConvert convert;
    EXPECT_EQ(convert.SetFormat(44100, 48000, 2), 0u);
    // This also checks what precedes the message in the traced line, which is why the name appears
    // twice.
    EXPECT_EQ(trace.Count("| KORSampleRateConvert::InitMediaObject | "
                          "KORSampleRateConvert::InitMediaObject Failed to initialize DMO object.\n"),
              1u);
}

// Holds a mono converter from 48000 to 24000, so the output has half as many frames as the input.
// The output is filled with -1, a value the 0.5 input never yields, to show which samples were
// written.
class KORSampleRateConvertProcessTest : public KORSampleRateConvertTest {
protected:
    void SetUp() override {
        KORSampleRateConvertTest::SetUp();
        ASSERT_EQ(convert_.SetFormat(48000, 24000, 1), 1u);
        input_.assign(100, 0.5f);
        output_.assign(200, -1.0f);
    }
    // Process overwrites both counts, so they are passed through members where the test can read
    // the results. The vectors hold 100 and 200 samples; larger counts are usable only where the
    // call fails before it touches them.
    bool Run(uint32_t in, uint32_t room) {
        in_ = in;
        out_ = room;
        return convert_.Process(input_.data(), &in_, output_.data(), &out_);
    }
    KORSampleRateConvert convert_;
    std::vector<float> input_;
    std::vector<float> output_;
    uint32_t in_ = 0;
    uint32_t out_ = 0;
};

TEST_F(KORSampleRateConvertProcessTest, ConvertsTheWholeInputIntoTheRoom) {
    ASSERT_TRUE(Run(100, 60));
    EXPECT_EQ(in_, 100u);
    EXPECT_EQ(out_, 50u);
    EXPECT_EQ(output_[49], 0.5f);
    EXPECT_EQ(output_[50], -1.0f);
    const auto s = fake_.Snapshot();
    // Buffer sizes are in bytes: 100 frames x 4 = 400 offered, and 60 x 4 = 240 of room, although
    // only 50 frames come out.
    EXPECT_EQ(s.inputBytes, std::vector<DWORD>{400});
    EXPECT_EQ(s.outputMaxBytes, std::vector<DWORD>{240});
}

TEST_F(KORSampleRateConvertProcessTest, InputThatYieldsNothingSkipsTheOutputStep) {
    ASSERT_TRUE(Run(1, 60));  // half a frame's worth of output: nothing yet
    // The frame counts as consumed although no output appeared, so the caller must not offer it
    // again.
    EXPECT_EQ(in_, 1u);
    EXPECT_EQ(out_, 0u);
    EXPECT_EQ(fake_.Snapshot().processOutputCalls, 0);
}

TEST_F(KORSampleRateConvertProcessTest, RefusedInputConsumesNothingAndDrainsOutput) {
    ASSERT_TRUE(Run(100, 20));  // 50 ready, 20 fit, 30 held
    EXPECT_EQ(out_, 20u);
    // The resampler still holds 30 frames, so it takes none of this input but the call succeeds
    // and hands those frames over. The caller has to offer the same 100 again.
    ASSERT_TRUE(Run(100, 60));
    EXPECT_EQ(in_, 0u) << "the resampler holds output and refuses input";
    EXPECT_EQ(out_, 30u);
    ASSERT_TRUE(Run(100, 60));
    EXPECT_EQ(in_, 100u);
    EXPECT_EQ(out_, 50u);
}

TEST_F(KORSampleRateConvertProcessTest, FailedInputStillCountsAsConsumedAndOutputRuns) {
    fake_.Configure([](FakeResamplerSettings& s) { s.failProcessInputAtCall = 1; });
    ASSERT_TRUE(Run(100, 60));
    // Unlike a refusal, a failure reports the input as used up: the block is dropped instead of
    // being offered again.
    EXPECT_EQ(in_, 100u);
    EXPECT_EQ(out_, 0u);
    EXPECT_EQ(fake_.Snapshot().processOutputCalls, 1);
}

TEST_F(KORSampleRateConvertProcessTest, FailedOutputAnswersFalseWithNothingProduced) {
    fake_.Configure([](FakeResamplerSettings& s) { s.failProcessOutputAtCall = 1; });
    EXPECT_FALSE(Run(100, 60));
    // The count came in as 60, so it must be set to 0, or the caller would take the room for
    // samples produced.
    EXPECT_EQ(out_, 0u);
    EXPECT_EQ(output_[0], -1.0f);
}

// Counts whose media buffers (close to 4 GiB) cannot be allocated.
TEST_F(KORSampleRateConvertProcessTest, AMediaBufferThatCannotBeMadeAnswersFalseWithNothingCounted) {
    // At 4 bytes each this is 0xFFFFFFFC, which still fits in 32 bits, so the size does not wrap
    // to a small one that could be allocated.
    constexpr uint32_t kHuge = 0x3FFFFFFF;
    EXPECT_FALSE(Run(kHuge, 60));
    EXPECT_EQ(in_, 0u);
    EXPECT_EQ(out_, 0u);
    EXPECT_EQ(fake_.Snapshot().processInputCalls, 0);
    // Now the input buffer is small and only the output buffer fails, yet the input must still be
    // reported as not consumed.
    EXPECT_FALSE(Run(100, kHuge));
    EXPECT_EQ(in_, 0u);
    EXPECT_EQ(out_, 0u);
    EXPECT_EQ(fake_.Snapshot().processOutputCalls, 0);
    EXPECT_EQ(output_[0], -1.0f);
}

TEST_F(KORSampleRateConvertProcessTest, MediaBuffersAreReusedAtASteadySize) {
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(Run(100, 60));
    const auto s = fake_.Snapshot();
    EXPECT_EQ(s.inputBytes, std::vector<DWORD>(5, 400));
    EXPECT_EQ(s.outputMaxBytes, std::vector<DWORD>(5, 240)) << "a reused buffer still offers only the room";
    EXPECT_EQ(s.inputBuffers, std::vector<const void*>(5, s.inputBuffers[0]));
    EXPECT_EQ(s.outputBuffers, std::vector<const void*>(5, s.outputBuffers[0]));
    // A larger period grows the buffers once, then they are reused again.
    ASSERT_TRUE(Run(100, 200));
    ASSERT_TRUE(Run(100, 200));
    const auto grown = fake_.Snapshot();
    EXPECT_EQ(grown.outputMaxBytes.back(), 800u);
    // Entries 5 and 6 are the two calls with room for 200. The first may have received a new
    // buffer; the second must get that same one.
    EXPECT_EQ(grown.outputBuffers[6], grown.outputBuffers[5]);
}

}  // namespace
