/*
 * Checks a float audio block that offers the same samples in two layouts, interleaved (frame after
 * frame) and planar (channel after channel). Interleaved and Planar generate identical values in
 * both orders, so a block filled through one layout can be compared through the other, with Read
 * fetching the samples. OtherBlock stands in as a source that is not a KORAudioDataFloat. The
 * tests follow the samples, format, user value and channel types through assignment, copying,
 * resizing and refused formats, since these operations differ in which of the four they keep.
 */
#include "engine/KORAudioDataFloat.h"

#include <gtest/gtest.h>

#include "tests/support/BlockSamples.h"

#include <cstdint>
#include <vector>

namespace {

std::vector<float> Read(IKORAudioData<float>& block, bool interleaved) {
    return test_blocks::Samples(block, interleaved);
}

// Sample of frame f, channel c in the test blocks: distinct, exact in float.
float Value(uint32_t frame, uint32_t channel) { return static_cast<float>(frame * 10 + channel + 1); }

// Two frames of two channels give 1, 2, 11, 12: both channels of frame 0, then both of frame 1.
std::vector<float> Interleaved(uint32_t frames, uint32_t channels) {
    // Widening before the multiplication keeps the product from wrapping in 32 bits where size_t
    // is larger.
    std::vector<float> samples(static_cast<size_t>(frames) * channels);
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < channels; ++c) {
            samples[f * channels + c] = Value(f, c);
        }
    }
    return samples;
}

// The same two frames of two channels give 1, 11, 2, 12: all of channel 0, then all of channel 1.
std::vector<float> Planar(uint32_t frames, uint32_t channels) {
    std::vector<float> samples(static_cast<size_t>(frames) * channels);
    for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t f = 0; f < frames; ++f) {
            samples[c * frames + f] = Value(f, c);
        }
    }
    return samples;
}

// The count comes from the caller and not from the block, so a test can also ask for types the
// block has no entry for.
std::vector<ChannelType> Types(const IKORAudioData<float>& block, uint32_t count) {
    std::vector<ChannelType> types;
    for (uint32_t c = 0; c < count; ++c) {
        types.push_back(block.GetChannelType(c));
    }
    return types;
}

// A block of another kind, to take the paths for foreign implementations.
class OtherBlock : public IKORAudioData<float> {
public:
    bool Init(uint32_t frames, uint32_t channels, uint32_t sampleRate) override {
        frames_ = frames;
        channels_ = channels;
        rate_ = sampleRate;
        planar_.assign(static_cast<size_t>(frames) * channels, 0.0f);
        return true;
    }
    float* GetBuffer(bool, bool interleaved) override {
        // Counts the call even when the answer is null, so comparing accesses with releases
        // demands one ReleaseBuffer for each GetBuffer, whatever it returned.
        ++accesses;
        // Offers planar samples only; a reader that asks for interleaved gets null and has to do
        // the conversion itself.
        return interleaved || planar_.empty() ? nullptr : planar_.data();
    }
    void ReleaseBuffer() override { ++releases; }
    uint32_t GetFrames() const override { return frames_; }
    uint32_t GetChannels() const override { return channels_; }
    void SetSampleRate(uint32_t rate) override { rate_ = rate; }
    uint32_t GetSampleRate() const override { return rate_; }
    void SetUserValue(uint32_t value) override { user_ = value; }
    uint32_t GetUserValue() const override { return user_; }
    // The modifying operations from here on do nothing, because the block serves only as a copy
    // source.
    void Zero() override {}
    void CopyFrom(const IKORAudioData<float>&) override {}
    void AddChannels(uint32_t) override {}
    void SetFrames(uint32_t) override {}
    void SetDefaultChannelTypes() override {}
    bool SetChannelType(uint32_t, ChannelType) override { return false; }
    // Starts at 100, outside the default types, so types copied from this block can be told from
    // defaults.
    ChannelType GetChannelType(uint32_t channel) const override { return 100 + channel; }

    // Public so that a test can fill the samples without going through GetBuffer and disturbing
    // the counters.
    std::vector<float> planar_;
    int accesses = 0;
    int releases = 0;

private:
    uint32_t frames_ = 0;
    uint32_t channels_ = 0;
    uint32_t rate_ = 0;
    uint32_t user_ = 0;
};

TEST(KORAudioDataFloatTest, NewBlockIsEmptyWithUnsetRate) {
    KORAudioDataFloat block;
    EXPECT_EQ(block.GetFrames(), 0u);
    EXPECT_EQ(block.GetChannels(), 0u);
    // All bits set marks a rate that has not been given yet; zero is not used for that.
    EXPECT_EQ(block.GetSampleRate(), 0xFFFFFFFFu);
    EXPECT_EQ(block.GetUserValue(), 0u);
    EXPECT_EQ(block.GetBuffer(false, true), nullptr);
    EXPECT_EQ(block.GetBuffer(true, false), nullptr);
    EXPECT_EQ(block.GetChannelType(0), kChannelTypeOther);
}

TEST(KORAudioDataFloatTest, BlockWithoutSamplesAnswersNull) {
    const struct { uint32_t frames, channels; } cases[] = {{0, 2}, {480, 0}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, " << c.channels << " channels");
        KORAudioDataFloat block;
        // A format with no frames or no channels is valid: Init succeeds and keeps the counts, and
        // only the buffers are missing.
        ASSERT_TRUE(block.Init(c.frames, c.channels, 48000));
        EXPECT_EQ(block.GetBuffer(false, false), nullptr);
        EXPECT_EQ(block.GetBuffer(true, true), nullptr);
        EXPECT_EQ(block.GetSampleCount(), 0u);

        // Copying it copies nothing and leaves the destination with its format.
        KORAudioDataFloat destination;
        const std::vector<float> audio = Interleaved(4, 2);
        // The destination starts with eight real samples at another rate, so old audio or an old
        // format left behind by the copy would show.
        ASSERT_TRUE(destination.Assign(audio.data(), 4, 2, true, 44100));
        destination.CopyFrom(block);
        EXPECT_EQ(destination.GetFrames(), c.frames);
        EXPECT_EQ(destination.GetChannels(), c.channels);
        EXPECT_EQ(destination.GetSampleRate(), 48000u);
        EXPECT_EQ(destination.GetBuffer(false, true), nullptr);
    }
}

TEST(KORAudioDataFloatTest, FreshBlockReadsZerosInEitherLayout) {
    // Each layout gets a turn at being read first on an untouched block, since the first access
    // may have to produce the samples and the second can convert them.
    for (bool interleaved : {false, true}) {
        SCOPED_TRACE(interleaved ? "interleaved" : "planar");
        KORAudioDataFloat block;
        ASSERT_TRUE(block.Init(5, 3, 48000));
        EXPECT_EQ(Read(block, interleaved), std::vector<float>(15, 0.0f));
        EXPECT_EQ(Read(block, !interleaved), std::vector<float>(15, 0.0f));
        // 5 frames of 3 channels are 15 samples of 4 bytes, which makes 60.
        EXPECT_EQ(block.GetByteSize(), 60u);
        EXPECT_EQ(block.GetSampleCount(), 15u);
    }
}

TEST(KORAudioDataFloatTest, AssignedSamplesReadInBothLayouts) {
    for (bool interleaved : {false, true}) {
        SCOPED_TRACE(interleaved ? "assigned interleaved" : "assigned planar");
        const std::vector<float> source = interleaved ? Interleaved(7, 3) : Planar(7, 3);
        KORAudioDataFloat block;
        block.SetUserValue(99);
        ASSERT_TRUE(block.Assign(source.data(), 7, 3, interleaved, 32000));
        EXPECT_EQ(block.GetFrames(), 7u);
        EXPECT_EQ(block.GetChannels(), 3u);
        EXPECT_EQ(block.GetSampleRate(), 32000u);
        EXPECT_EQ(block.GetUserValue(), 99u);  // Init keeps the user value
        EXPECT_EQ(Types(block, 3), (std::vector<ChannelType>{0, 1, 2}));
        EXPECT_EQ(Read(block, true), Interleaved(7, 3));
        EXPECT_EQ(Read(block, false), Planar(7, 3));
    }
}

TEST(KORAudioDataFloatTest, AssignWithoutSamplesFails) {
    KORAudioDataFloat block;
    EXPECT_FALSE(block.Assign(nullptr, 4, 2, true, 48000));
    // The call fails only after the format is set, so the block is left with four silent frames
    // and not in its former state.
    EXPECT_EQ(block.GetFrames(), 4u);
    EXPECT_EQ(Read(block, true), std::vector<float>(8, 0.0f));
    // With zero frames there is nothing to read from the source, so a null pointer is accepted.
    EXPECT_TRUE(block.Assign(nullptr, 0, 2, true, 48000));
}

// Writing through one layout discards the other, so the next read of the
// other layout is rebuilt from what was written.
TEST(KORAudioDataFloatTest, WriteAccessDiscardsTheOtherLayout) {
    const std::vector<float> source = Interleaved(4, 2);
    KORAudioDataFloat block;
    ASSERT_TRUE(block.Assign(source.data(), 4, 2, true, 48000));

    float* planar = block.GetBuffer(true, false);
    ASSERT_NE(planar, nullptr);
    EXPECT_EQ(std::vector<float>(planar, planar + 8), Planar(4, 2));  // converted first
    // Planar position is channel * 4 + frame and interleaved position is frame * 2 + channel, so
    // planar 1 returns at interleaved 2, while planar 7 lands on interleaved 7 as well.
    planar[1] = -5.0f;                                                // frame 1, channel 0
    planar[4 + 3] = -6.0f;                                            // frame 3, channel 1
    block.ReleaseBuffer();

    std::vector<float> expected = source;
    expected[1 * 2 + 0] = -5.0f;
    expected[3 * 2 + 1] = -6.0f;
    EXPECT_EQ(Read(block, true), expected);

    // The same rule in the other direction: the planar samples written above must not survive this
    // write.
    float* interleaved = block.GetBuffer(true, true);
    interleaved[0] = 42.0f;
    block.ReleaseBuffer();
    EXPECT_EQ(Read(block, false)[0], 42.0f);
}

TEST(KORAudioDataFloatTest, ZeroSilencesPresentLayoutsAndKeepsSizes) {
    const std::vector<float> source = Interleaved(6, 2);
    KORAudioDataFloat block;
    ASSERT_TRUE(block.Assign(source.data(), 6, 2, true, 48000));
    // Reading the second layout builds it beside the first. Zero then has to clear both, or one of
    // the reads below would return the old audio.
    Read(block, false);  // both layouts present now
    block.Zero();
    EXPECT_EQ(block.GetFrames(), 6u);
    EXPECT_EQ(Read(block, true), std::vector<float>(12, 0.0f));
    EXPECT_EQ(Read(block, false), std::vector<float>(12, 0.0f));

    // This block is zeroed before any sample access, so Zero must also cope with a block whose
    // samples were never requested.
    KORAudioDataFloat fresh;
    ASSERT_TRUE(fresh.Init(3, 1, 48000));
    fresh.Zero();
    EXPECT_EQ(Read(fresh, false), std::vector<float>(3, 0.0f));
}

TEST(KORAudioDataFloatTest, ChannelTypes) {
    KORAudioDataFloat stereo;
    ASSERT_TRUE(stereo.Init(1, 2, 48000));
    EXPECT_EQ(stereo.GetChannelType(20), kChannelTypeOther);
    EXPECT_FALSE(stereo.SetChannelType(20, kChannelTypeSidechain));
    // Index 2 is the first one past a stereo block, so this pins the exact limit, where 20 is far
    // outside.
    EXPECT_FALSE(stereo.SetChannelType(2, kChannelTypeSidechain));
    EXPECT_TRUE(stereo.SetChannelType(1, kChannelTypeSidechain));
    EXPECT_EQ(stereo.GetChannelType(1), kChannelTypeSidechain);
    stereo.SetDefaultChannelTypes();
    EXPECT_EQ(stereo.GetChannelType(1), 1u);

    KORAudioDataFloat eight;
    ASSERT_TRUE(eight.Init(1, 8, 48000));
    EXPECT_EQ(Types(eight, 8), (std::vector<ChannelType>{0, 1, 2, 3, 4, 5, 6, 7}));
    // The eighth channel is a sidechain by default because its type equals its position, 7.
    EXPECT_EQ(eight.GetChannelType(7), kChannelTypeSidechain);

    KORAudioDataFloat fourteen;
    ASSERT_TRUE(fourteen.Init(1, 14, 48000));
    // Default types follow the position up to 12 and stay there, so channels 12 and 13 share type
    // 12.
    EXPECT_EQ(Types(fourteen, 14), (std::vector<ChannelType>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12}));

    // Init resets the types to the defaults.
    ASSERT_TRUE(stereo.SetChannelType(0, 9));
    ASSERT_TRUE(stereo.Init(1, 3, 48000));
    EXPECT_EQ(Types(stereo, 3), (std::vector<ChannelType>{0, 1, 2}));
}

TEST(KORAudioDataFloatTest, CopyConstructorCopiesEverything) {
    const std::vector<float> source = Planar(3, 2);
    KORAudioDataFloat original;
    ASSERT_TRUE(original.Assign(source.data(), 3, 2, false, 16000));
    original.SetUserValue(5);
    ASSERT_TRUE(original.SetChannelType(1, kChannelTypeSidechain));

    // Unlike the assignment and CopyFrom, the copy constructor takes both the user value and the
    // channel types.
    KORAudioDataFloat copy(original);
    EXPECT_EQ(copy.GetFrames(), 3u);
    EXPECT_EQ(copy.GetChannels(), 2u);
    EXPECT_EQ(copy.GetSampleRate(), 16000u);
    EXPECT_EQ(copy.GetUserValue(), 5u);
    EXPECT_EQ(copy.GetChannelType(1), kChannelTypeSidechain);
    EXPECT_EQ(Read(copy, true), Interleaved(3, 2));
}

// Assignment from a float block copies format, user value and samples, but
// the destination keeps its own channel-type list.
TEST(KORAudioDataFloatTest, AssignmentKeepsOwnChannelTypes) {
    const std::vector<float> source = Interleaved(4, 6);
    KORAudioDataFloat six;
    ASSERT_TRUE(six.Assign(source.data(), 4, 6, true, 44100));
    six.SetUserValue(77);

    KORAudioDataFloat two;
    ASSERT_TRUE(two.Init(10, 2, 48000));
    ASSERT_TRUE(two.SetChannelType(0, kChannelTypeSidechain));
    // The cast selects the assignment from the interface; without it the compiler would choose the
    // one taking a KORAudioDataFloat.
    two = static_cast<const IKORAudioData<float>&>(six);
    EXPECT_EQ(two.GetFrames(), 4u);
    EXPECT_EQ(two.GetChannels(), 6u);
    EXPECT_EQ(two.GetSampleRate(), 44100u);
    EXPECT_EQ(two.GetUserValue(), 77u);
    // The source's types would be 0 to 5. Instead the destination's own 7 and 1 stay in front and
    // the four channels it gains are filled with 12.
    EXPECT_EQ(Types(two, 6), (std::vector<ChannelType>{7, 1, 12, 12, 12, 12}));
    EXPECT_EQ(Read(two, false), Planar(4, 6));

    // Built from the interface, a block starts with no types at all.
    KORAudioDataFloat built(static_cast<const IKORAudioData<float>&>(six));
    EXPECT_EQ(Types(built, 6), std::vector<ChannelType>(6, kChannelTypeOther));
    EXPECT_EQ(Read(built, true), source);
}

TEST(KORAudioDataFloatTest, CopyFromTakesFormatSamplesAndTypesButNotUserValue) {
    for (bool interleaved : {false, true}) {
        SCOPED_TRACE(interleaved ? "source interleaved" : "source planar");
        const std::vector<float> samples = interleaved ? Interleaved(5, 3) : Planar(5, 3);
        KORAudioDataFloat source;
        ASSERT_TRUE(source.Assign(samples.data(), 5, 3, interleaved, 32000));
        source.SetUserValue(8);
        // A type that differs from the default for channel 2 shows that the list was copied and
        // not just reset by the new format.
        ASSERT_TRUE(source.SetChannelType(2, kChannelTypeSidechain));

        KORAudioDataFloat destination;
        destination.SetUserValue(3);
        destination.CopyFrom(source);
        EXPECT_EQ(destination.GetFrames(), 5u);
        EXPECT_EQ(destination.GetChannels(), 3u);
        EXPECT_EQ(destination.GetSampleRate(), 32000u);
        // Source and destination hold 8 and 3, so the 3 proves that the destination's own value
        // was left alone.
        EXPECT_EQ(destination.GetUserValue(), 3u);
        EXPECT_EQ(Types(destination, 3), (std::vector<ChannelType>{0, 1, 7}));
        EXPECT_EQ(Read(destination, true), Interleaved(5, 3));
        EXPECT_EQ(Read(destination, false), Planar(5, 3));
        // The source's audio is unchanged by being read.
        EXPECT_EQ(Read(source, true), Interleaved(5, 3));
    }
}

TEST(KORAudioDataFloatTest, CopyFromItselfKeepsItsAudio) {
    const std::vector<float> samples = Interleaved(4, 2);
    KORAudioDataFloat block;
    ASSERT_TRUE(block.Assign(samples.data(), 4, 2, true, 48000));
    ASSERT_TRUE(block.SetChannelType(1, kChannelTypeSidechain));
    // Source and destination are the same object in both calls. Setting up the destination's
    // format first would silence the very samples about to be copied and reset the sidechain type.
    block.CopyFrom(block);
    block = static_cast<const IKORAudioData<float>&>(block);
    EXPECT_EQ(block.GetFrames(), 4u);
    EXPECT_EQ(block.GetChannels(), 2u);
    EXPECT_EQ(block.GetChannelType(1), kChannelTypeSidechain);
    EXPECT_EQ(Read(block, true), samples);
}

TEST(KORAudioDataFloatTest, CopyFromOtherKindOfBlock) {
    OtherBlock other;
    other.Init(3, 2, 22050);
    other.planar_ = Planar(3, 2);
    other.SetUserValue(4);

    KORAudioDataFloat block;
    block = other;  // any other source goes through CopyFrom
    EXPECT_EQ(block.GetFrames(), 3u);
    EXPECT_EQ(block.GetChannels(), 2u);
    EXPECT_EQ(block.GetSampleRate(), 22050u);
    // The source holds 4, but CopyFrom does not carry the user value, so the new block keeps its
    // initial 0.
    EXPECT_EQ(block.GetUserValue(), 0u);
    EXPECT_EQ(Types(block, 2), (std::vector<ChannelType>{100, 101}));
    EXPECT_EQ(Read(block, true), Interleaved(3, 2));
    // Each access to the foreign block must be paired with a release, including one that was
    // answered with null.
    EXPECT_EQ(other.accesses, other.releases);
}

TEST(KORAudioDataFloatTest, AddChannelsAppendsSilentChannels) {
    enum class Layout { Planar, Interleaved, None };
    for (Layout layout : {Layout::Planar, Layout::Interleaved, Layout::None}) {
        SCOPED_TRACE(static_cast<int>(layout));
        KORAudioDataFloat block;
        // Here no samples have been written or requested before AddChannels, which leads to
        // different channel types than in the other two cases.
        if (layout == Layout::None) {
            ASSERT_TRUE(block.Init(3, 2, 48000));
        } else {
            const bool interleaved = layout == Layout::Interleaved;
            const std::vector<float> samples = interleaved ? Interleaved(3, 2) : Planar(3, 2);
            ASSERT_TRUE(block.Assign(samples.data(), 3, 2, interleaved, 48000));
        }
        ASSERT_TRUE(block.SetChannelType(0, kChannelTypeSidechain));
        block.AddChannels(2);
        EXPECT_EQ(block.GetChannels(), 4u);
        EXPECT_EQ(block.GetFrames(), 3u);
        EXPECT_EQ(block.GetSampleRate(), 48000u);

        // In planar order the new channels simply follow the old ones: six old samples for two
        // channels of three frames, then six zeros.
        std::vector<float> expected(12, 0.0f);
        if (layout != Layout::None) {
            const std::vector<float> old = Planar(3, 2);
            std::copy(old.begin(), old.end(), expected.begin());
            // New channels are typed 12; the old types stay.
            EXPECT_EQ(Types(block, 4), (std::vector<ChannelType>{7, 1, 12, 12}));
        } else {
            // Without samples the block is re-initialised: default types.
            EXPECT_EQ(Types(block, 4), (std::vector<ChannelType>{0, 1, 2, 3}));
        }
        EXPECT_EQ(Read(block, false), expected);
    }

    KORAudioDataFloat block;
    ASSERT_TRUE(block.Init(3, 2, 48000));
    block.AddChannels(0);
    EXPECT_EQ(block.GetChannels(), 2u);
}

TEST(KORAudioDataFloatTest, SetFramesOnMonoKeepsFirstSamplesAndGrowsWithSilence) {
    for (bool interleaved : {false, true}) {
        SCOPED_TRACE(interleaved ? "interleaved" : "planar");
        const float samples[] = {1, 2, 3, 4, 5};
        KORAudioDataFloat block;
        ASSERT_TRUE(block.Assign(samples, 5, 1, interleaved, 16000));
        ASSERT_TRUE(block.SetChannelType(0, kChannelTypeSidechain));
        block.SetFrames(2);
        EXPECT_EQ(block.GetFrames(), 2u);
        // Reads the layout that was not assigned, so the conversion has to work with the reduced
        // frame count.
        EXPECT_EQ(Read(block, !interleaved), (std::vector<float>{1, 2}));
        EXPECT_EQ(block.GetChannelType(0), kChannelTypeSidechain);

        // Raising the count never leaves an array shorter than the block.
        block.SetFrames(6);
        EXPECT_EQ(block.GetByteSize(), 24u);
        EXPECT_EQ(Read(block, interleaved), (std::vector<float>{1, 2, 0, 0, 0, 0}));
        EXPECT_EQ(Read(block, !interleaved), (std::vector<float>{1, 2, 0, 0, 0, 0}));
        block.AddChannels(1);
        // Adding a channel after the growth uses all six frames, so an array left too short would
        // be noticed here. The old samples take the even positions and the silent channel the odd
        // ones.
        EXPECT_EQ(Read(block, true), (std::vector<float>{1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
}

// Lower, higher or the same count: a block of several channels starts again
// silent with default types, its format otherwise kept.
TEST(KORAudioDataFloatTest, SetFramesOnSeveralChannelsReinitialises) {
    // Four is the current count, included because even an unchanged count clears a block of
    // several channels.
    for (uint32_t frames : {2u, 4u, 6u}) {
        SCOPED_TRACE(testing::Message() << "4 frames set to " << frames);
        const std::vector<float> samples = Interleaved(4, 2);
        KORAudioDataFloat block;
        ASSERT_TRUE(block.Assign(samples.data(), 4, 2, true, 48000));
        block.SetUserValue(9);
        ASSERT_TRUE(block.SetChannelType(1, kChannelTypeSidechain));
        block.SetFrames(frames);
        EXPECT_EQ(block.GetFrames(), frames);
        EXPECT_EQ(block.GetChannels(), 2u);
        EXPECT_EQ(block.GetSampleRate(), 48000u);
        // Only samples and channel types are reset; the user value stays, as it does with Init.
        EXPECT_EQ(block.GetUserValue(), 9u);
        EXPECT_EQ(Types(block, 2), (std::vector<ChannelType>{0, 1}));
        EXPECT_EQ(Read(block, true), std::vector<float>(frames * 2, 0.0f));
        EXPECT_EQ(Read(block, false), std::vector<float>(frames * 2, 0.0f));
    }
}

// A format whose sample count (or byte size) does not fit in 32 bits is
// refused and leaves a block without frames, channels or samples.
TEST(KORAudioDataFloatTest, OverflowingFormatIsRefused) {
    // The byte size is the tighter limit: 0x3FFFFFFF samples of 4 bytes are 0xFFFFFFFC bytes,
    // while one sample more reaches 2^32.
    EXPECT_TRUE(KORAudioDataFloat::FormatFits(0x3FFFFFFF, 1));
    // Without channels there are no samples, so even the largest frame count fits.
    EXPECT_TRUE(KORAudioDataFloat::FormatFits(0xFFFFFFFF, 0));
    EXPECT_FALSE(KORAudioDataFloat::FormatFits(0x40000000, 1));
    EXPECT_FALSE(KORAudioDataFloat::FormatFits(0x10000, 0x10000));
    // A check made on the wrapped 32-bit product would see 0 samples and accept this format.
    EXPECT_FALSE(KORAudioDataFloat::FormatFits(0x80000000, 2));  // product wraps to 0

    // Each refusal has to end in this same state, including the counts, so that no caller can
    // index by a format that has no samples behind it.
    auto expectEmpty = [](KORAudioDataFloat& block) {
        EXPECT_EQ(block.GetFrames(), 0u);
        EXPECT_EQ(block.GetChannels(), 0u);
        EXPECT_EQ(block.GetSampleCount(), 0u);
        EXPECT_EQ(block.GetByteSize(), 0u);
        EXPECT_EQ(block.GetBuffer(true, false), nullptr);
    };
    const std::vector<float> samples = Interleaved(4, 2);
    {
        SCOPED_TRACE("Init");
        KORAudioDataFloat block;
        ASSERT_TRUE(block.Assign(samples.data(), 4, 2, true, 48000));
        EXPECT_FALSE(block.Init(0x80000000, 2, 44100));
        // The rate is taken over even though the format is refused; only frames, channels and
        // samples are dropped.
        EXPECT_EQ(block.GetSampleRate(), 44100u);
        expectEmpty(block);
    }
    {
        SCOPED_TRACE("Assign");
        KORAudioDataFloat block;
        // The source holds just eight samples, so the refusal has to come before anything is read
        // from it.
        EXPECT_FALSE(block.Assign(samples.data(), 0x40000000, 4, true, 48000));
        expectEmpty(block);
    }
    {
        SCOPED_TRACE("SetFrames");
        KORAudioDataFloat block;
        ASSERT_TRUE(block.Assign(samples.data(), 4, 2, true, 48000));
        block.SetFrames(0x80000000);
        expectEmpty(block);
        // The same eight samples as one channel lead SetFrames through its mono handling, which
        // keeps samples and so needs the check as well. 0x40000000 frames of 4 bytes are 2^32
        // bytes.
        ASSERT_TRUE(block.Assign(samples.data(), 8, 1, true, 48000));
        block.SetFrames(0x40000000);
        expectEmpty(block);
    }
    {
        SCOPED_TRACE("AddChannels");
        KORAudioDataFloat block;
        // One channel takes 2^31 bytes and fits; the second channel doubles that to 2^32.
        ASSERT_TRUE(block.Init(0x20000000, 1, 48000));
        block.AddChannels(1);
        expectEmpty(block);
        ASSERT_TRUE(block.Init(1, 2, 48000));
        // 2 + 0xFFFFFFFF wraps to 1 in 32 bits, and one channel of one frame would fit, so the
        // channel sum must be checked before it is used.
        block.AddChannels(0xFFFFFFFF);
        expectEmpty(block);
    }
}

}  // namespace
