/*
 * Feeds ramps of known values into a ring buffer that keeps one ring per channel, and compares
 * samples, return counts, fill and room with what should come back. Raw sample calls reach channel
 * 0 alone, while calls taking a view move every channel's ring, starting at the view's offset in
 * the block. Init comes before either path, because it decides the channel count, the capacity and
 * whether the rings start empty or full of silence. The cases then turn to wrapping, partial
 * counts, rings without storage and rings whose fills differ.
 */
#include "engine/KORRingBuffer.h"

#include <gtest/gtest.h>

#include "tests/support/BlockSamples.h"

#include <cstdint>
#include <vector>

#include "engine/KORAudioDataFloat.h"

namespace {

using test_blocks::Channel;

// Steps of 1 make a lost, repeated or swapped sample visible: Ramp(4, 101) is 101, 102, 103, 104.
// Whole numbers this small are exact in a float, so the tests can compare them with plain
// equality.
std::vector<float> Ramp(uint32_t count, float start) {
    std::vector<float> samples(count);
    for (uint32_t i = 0; i < count; ++i) {
        samples[i] = start + static_cast<float>(i);
    }
    return samples;
}

// Drains channel 0. Asking for one sample more than the capacity lets the fill, not the request,
// limit the count: a ring of 8 is asked for 9 and gives at most 8. Cutting the vector to the
// returned count turns an empty ring into an empty vector.
std::vector<float> ReadAll(KORRingBuffer<float>& ring) {
    std::vector<float> out(ring.GetCapacity() + 1, -1.0f);
    out.resize(ring.ReadSamples(out.data(), static_cast<uint32_t>(out.size())));
    return out;
}

// A planar block of channels ramps: channel c starts at 100 x c.
KORAudioDataFloat RampBlock(uint32_t frames, uint32_t channels) {
    std::vector<float> planar;
    for (uint32_t c = 0; c < channels; ++c) {
        // The step of 100 keeps channels apart as long as a block has at most 100 frames: 103 can
        // only be frame 3 of channel 1.
        const std::vector<float> ramp = Ramp(frames, 100.0f * c);
        planar.insert(planar.end(), ramp.begin(), ramp.end());
    }
    KORAudioDataFloat block;
    block.Assign(planar.data(), frames, channels, false, 48000);
    return block;
}

TEST(KORRingBufferTest, InitEmptyOrFullOfSilence) {
    KORRingBuffer<float> ring;
    EXPECT_EQ(ring.Init(8, 2, true), 2u);
    EXPECT_EQ(ring.GetChannels(), 2u);
    EXPECT_EQ(ring.GetCapacity(), 8u);
    // Starting full means 8 readable zeros and no room, so the write below is refused until
    // something has been read.
    EXPECT_EQ(ring.GetReadable(), 8u);
    EXPECT_EQ(ring.GetWritable(), 0u);
    const float one = 1.0f;
    EXPECT_EQ(ring.WriteSamples(&one, 1), 0u);
    EXPECT_EQ(ReadAll(ring), std::vector<float>(8, 0.0f));

    EXPECT_EQ(ring.Init(8, 2, false), 2u);
    EXPECT_EQ(ring.GetReadable(), 0u);
    EXPECT_EQ(ring.GetWritable(), 8u);
    EXPECT_TRUE(ReadAll(ring).empty());

    // Reset fills or empties every ring again.
    EXPECT_EQ(ring.WriteSamples(&one, 1), 1u);
    // The 1.0 written just before must not survive: eight zeros come back, not a 1 among them.
    EXPECT_EQ(ring.Reset(true), 2u);
    EXPECT_EQ(ReadAll(ring), std::vector<float>(8, 0.0f));
    EXPECT_EQ(ring.Reset(false), 2u);
    EXPECT_EQ(ring.GetReadable(), 0u);
}

TEST(KORRingBufferTest, WrapsAroundAndKeepsOrder) {
    KORRingBuffer<float> ring;
    ring.Init(8, 1, false);
    // Six in and four out leave 2 held and 6 free, so the second six fill the ring exactly,
    // running past its end on the way.
    const std::vector<float> first = Ramp(6, 1.0f);
    const std::vector<float> second = Ramp(6, 7.0f);
    EXPECT_EQ(ring.WriteSamples(first.data(), 6), 6u);
    std::vector<float> read(4);
    EXPECT_EQ(ring.ReadSamples(read.data(), 4), 4u);
    EXPECT_EQ(read, (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(ring.WriteSamples(second.data(), 6), 6u);  // wraps the write position
    // A full ring must not be mistaken for an empty one, although both are states in which the
    // write position has caught up with the read position.
    EXPECT_EQ(ring.GetReadable(), 8u);
    EXPECT_EQ(ring.GetWritable(), 0u);
    EXPECT_EQ(ring.WriteSamples(second.data(), 1), 0u);
    // The 5 and 6 left over from the first write come out before the 7 to 12 of the second.
    EXPECT_EQ(ReadAll(ring), (std::vector<float>{5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(ring.GetWritable(), 8u);
}

TEST(KORRingBufferTest, PartialCountsWhenFullOrEmpty) {
    KORRingBuffer<float> ring;
    ring.Init(5, 1, false);
    const std::vector<float> samples = Ramp(9, 1.0f);
    std::vector<float> read(9);
    // Many rounds, so that both positions wrap repeatedly at odd offsets.
    uint32_t next = 1;
    // Three rounds make a cycle: 3 samples are taken, then 2 of 3, then none, and the third round
    // drains all 5.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const uint32_t room = ring.GetWritable();
        const std::vector<float> chunk = Ramp(3, static_cast<float>(next));
        const uint32_t written = ring.WriteSamples(chunk.data(), 3);
        EXPECT_EQ(written, std::min(room, 3u));
        // Only accepted samples advance the sequence, so a refused one is offered again in the
        // next round and the stored values stay free of gaps. After the first two rounds next is
        // 6.
        next += written;
        EXPECT_EQ(ring.GetReadable() + ring.GetWritable(), 5u);
        if (round % 3 == 2) {
            const uint32_t readable = ring.GetReadable();
            const uint32_t got = ring.ReadSamples(read.data(), 9);
            EXPECT_EQ(got, readable);
            for (uint32_t i = 1; i < got; ++i) {
                EXPECT_EQ(read[i], read[i - 1] + 1.0f);
            }
            // The index is valid because the ring holds 5 samples whenever this branch runs, so
            // got is not 0.
            EXPECT_EQ(read[got - 1], static_cast<float>(next - 1));
        }
    }
}

TEST(KORRingBufferTest, NullOrZeroCountMovesNothing) {
    KORRingBuffer<float> ring;
    ring.Init(4, 1, false);
    const float sample = 1.0f;
    EXPECT_EQ(ring.WriteSamples(nullptr, 3), 0u);
    EXPECT_EQ(ring.WriteSamples(&sample, 0), 0u);
    EXPECT_EQ(ring.GetReadable(), 0u);
    // One sample is stored first, so that a refused read which moved the position anyway would
    // show as a fill of 0.
    ring.WriteSamples(&sample, 1);
    EXPECT_EQ(ring.ReadSamples(nullptr, 1), 0u);
    float out = 0;
    EXPECT_EQ(ring.ReadSamples(&out, 0), 0u);
    EXPECT_EQ(ring.GetReadable(), 1u);
}

// Rings that store nothing: no capacity, nothing to read or write.
void ExpectNoStorage(KORRingBuffer<float>& ring, uint32_t channels) {
    // The channel count is a parameter because the two callers differ: a capacity of 0 leaves 0
    // channels, while failed storage keeps the 2 asked for.
    EXPECT_EQ(ring.GetChannels(), channels);
    EXPECT_EQ(ring.GetCapacity(), 0u);
    EXPECT_EQ(ring.GetReadable(), 0u);
    EXPECT_EQ(ring.GetWritable(), 0u);
    const float sample = 1.0f;
    EXPECT_EQ(ring.WriteSamples(&sample, 1), 0u);
}

TEST(KORRingBufferTest, NoCapacityMeansNoRings) {
    KORRingBuffer<float> ring;
    EXPECT_EQ(ring.Init(0, 4, false), 0u);
    ExpectNoStorage(ring, 0);

    KORAudioDataFloat block = RampBlock(6, 2);
    KORAudioDataIndexed<float> view(block);
    view.SetOffset(2);
    // Without rings the answer is the number of frames left in the view, 6 - 2 = 4, though nothing
    // is stored. A return above 0 is therefore no proof that samples were kept.
    EXPECT_EQ(ring.Write(view), 4u);
    EXPECT_EQ(ring.Read(view), 4u);
    EXPECT_EQ(view.GetOffset(), 2u);  // the caller moves the view
    EXPECT_EQ(Channel(block, 1), Ramp(6, 100.0f));
}

// Storage that cannot be had, through the allocation itself: just below 2 GB
// (the allocator refuses), 2 GB (g++ throws for an array above 2 GB even with
// nothrow) and the largest count whose byte size still fits in 32 bits.
TEST(KORRingBufferTest, StorageThatCannotBeAllocatedGivesCapacityZero) {
    // At 4 bytes a sample these are 0x7FFFFFFC, 0x80000000 and 0xFFFFFFFC bytes. One sample more
    // than the last would wrap a 32-bit size to 0.
    for (const uint32_t capacity : {0x1FFFFFFFu, 0x20000000u, 0x3FFFFFFFu}) {
        SCOPED_TRACE(capacity);
        KORRingBuffer<float> ring;
        // Init still answers the channel count here, so only the capacity tells that there is no
        // storage.
        EXPECT_EQ(ring.Init(capacity, 2, true), 2u);
        ExpectNoStorage(ring, 2);
        KORAudioDataFloat block = RampBlock(6, 2);
        KORAudioDataIndexed<float> view(block);
        EXPECT_EQ(ring.Write(view), 0u);
        EXPECT_EQ(ring.Read(view), 0u);
    }
}

TEST(KORRingBufferTest, ViewsMoveEveryChannelFromTheirOffset) {
    KORRingBuffer<float> ring;
    ring.Init(16, 3, false);
    KORAudioDataFloat source = RampBlock(10, 3);
    KORAudioDataIndexed<float> in(source);
    in.SetOffset(3);
    // Frames 3 to 9 are taken, which is 7, so channel c enters its ring starting at 100 x c + 3.
    EXPECT_EQ(ring.Write(in), 7u);
    EXPECT_EQ(ring.GetReadable(), 7u);

    KORAudioDataFloat destination;
    destination.Init(9, 3, 48000);
    KORAudioDataIndexed<float> out(destination);
    out.SetOffset(2);
    EXPECT_EQ(ring.Read(out), 7u);
    for (uint32_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        // The two frames before the offset keep the zeros they had after Init, and the 7 frames
        // read follow them.
        std::vector<float> expected(2, 0.0f);
        const std::vector<float> ramp = Ramp(7, 100.0f * c + 3);
        expected.insert(expected.end(), ramp.begin(), ramp.end());
        EXPECT_EQ(Channel(destination, c), expected);
    }
}

TEST(KORRingBufferTest, RingsBeyondTheViewMoveInStep) {
    KORRingBuffer<float> ring;
    ring.Init(8, 2, false);
    KORAudioDataFloat mono = RampBlock(5, 1);
    KORAudioDataIndexed<float> in(mono);
    EXPECT_EQ(ring.Write(in), 5u);

    // Channel 1 was advanced by the same count, so a stereo view reads both.
    KORAudioDataFloat stereo;
    stereo.Init(5, 2, 48000);
    KORAudioDataIndexed<float> out(stereo);
    EXPECT_EQ(ring.Read(out), 5u);
    // Only channel 0 is compared: the mono block supplied no samples for channel 1, whose ring
    // merely moved along.
    EXPECT_EQ(Channel(stereo, 0), Ramp(5, 0.0f));
    EXPECT_EQ(ring.GetReadable(), 0u);
    EXPECT_EQ(ring.GetWritable(), 8u);

    // And reading through a mono view advances channel 1's read position.
    KORAudioDataFloat stereoIn = RampBlock(6, 2);
    KORAudioDataIndexed<float> in2(stereoIn);
    EXPECT_EQ(ring.Write(in2), 6u);
    KORAudioDataFloat monoOut;
    monoOut.Init(4, 1, 48000);
    KORAudioDataIndexed<float> out2(monoOut);
    EXPECT_EQ(ring.Read(out2), 4u);
    stereo.Init(2, 2, 48000);
    KORAudioDataIndexed<float> out3(stereo);
    EXPECT_EQ(ring.Read(out3), 2u);
    // The mono read took 100 to 103 out of channel 1's ring as well, so 104 is the next sample
    // there.
    EXPECT_EQ(Channel(stereo, 1), (std::vector<float>{104, 105}));
}

// A view without channels moves every ring by no more than its room or fill,
// however many frames it has: positions never leave the storage.
TEST(KORRingBufferTest, ViewWithoutChannelsNeverMovesBeyondCapacity) {
    KORRingBuffer<float> ring;
    ring.Init(8, 2, false);
    KORAudioDataFloat none;
    none.Init(100, 0, 48000);
    KORAudioDataIndexed<float> view(none);
    EXPECT_EQ(ring.Write(view), 8u);
    EXPECT_EQ(ring.GetReadable(), 8u);
    EXPECT_EQ(ring.GetWritable(), 0u);
    EXPECT_EQ(ring.Write(view), 0u);
    EXPECT_EQ(ring.Read(view), 8u);
    EXPECT_EQ(ring.GetReadable(), 0u);
    EXPECT_EQ(ring.Read(view), 0u);

    // Both rings are still whole: a stereo round trip comes back intact.
    KORAudioDataFloat stereo = RampBlock(7, 2);
    KORAudioDataIndexed<float> in(stereo);
    EXPECT_EQ(ring.Write(in), 7u);
    KORAudioDataFloat back;
    back.Init(7, 2, 48000);
    KORAudioDataIndexed<float> out(back);
    EXPECT_EQ(ring.Read(out), 7u);
    EXPECT_EQ(Channel(back, 0), Ramp(7, 0.0f));
    EXPECT_EQ(Channel(back, 1), Ramp(7, 100.0f));
}

// The answer is channel 0's count, even when a later channel took more.
TEST(KORRingBufferTest, WriteAndReadAnswerChannelZerosCount) {
    KORRingBuffer<float> ring;
    ring.Init(8, 2, false);
    const std::vector<float> six = Ramp(6, 0.0f);
    ASSERT_EQ(ring.WriteSamples(six.data(), 6), 6u);  // channel 0 only

    KORAudioDataFloat stereo = RampBlock(8, 2);
    KORAudioDataIndexed<float> in(stereo);
    // Channel 0 holds 6 and has room for 2, while channel 1 is empty and takes all 8. Channel 0
    // now ends with 0 and 1, the start of its new ramp.
    EXPECT_EQ(ring.Write(in), 2u);

    // Now channel 0 holds less than channel 1.
    std::vector<float> drained(6);
    ASSERT_EQ(ring.ReadSamples(drained.data(), 6), 6u);
    KORAudioDataFloat back;
    back.Init(8, 2, 48000);
    KORAudioDataIndexed<float> out(back);
    EXPECT_EQ(ring.Read(out), 2u);
    // Just two samples were left for channel 0, so the other six keep their zeros, while channel 1
    // delivers its full 8.
    EXPECT_EQ(Channel(back, 0), (std::vector<float>{0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Channel(back, 1), Ramp(8, 100.0f));
}

TEST(KORRingBufferTest, BlockWithoutSamplesMovesNothing) {
    KORRingBuffer<float> ring;
    ring.Init(8, 1, false);
    KORAudioDataFloat empty;
    // There is a channel here but no frames, the reverse of the view with 100 frames and no
    // channels.
    empty.Init(0, 1, 48000);
    KORAudioDataIndexed<float> view(empty);
    EXPECT_EQ(ring.Write(view), 0u);
    EXPECT_EQ(ring.Read(view), 0u);
    EXPECT_EQ(ring.GetReadable(), 0u);
}

}  // namespace

namespace {

// Dropping the oldest samples moves every ring in step, across the wrap, and
// never past what is there.
TEST(KORRingBufferTest, DiscardDropsTheOldestOfEveryRing) {
    KORRingBuffer<float> ring;
    ring.Init(8, 2, false);
    KORAudioDataFloat block = RampBlock(6, 2);
    KORAudioDataIndexed<float> view(block);
    ASSERT_EQ(ring.Write(view), 6u);
    EXPECT_EQ(ring.Discard(4), 4u);
    KORAudioDataFloat more = RampBlock(5, 2);
    KORAudioDataIndexed<float> moreView(more);
    ASSERT_EQ(ring.Write(moreView), 5u);  // wraps
    // The first discard left 4 and 5, and the write added 0 to 4. Dropping three more removes 4, 5
    // and the new 0, so 1 to 4 remain in channel 0 and 101 to 104 in channel 1.
    EXPECT_EQ(ring.Discard(3), 3u);
    EXPECT_EQ(ring.GetReadable(), 4u);

    KORAudioDataFloat out;
    out.Init(4, 2, 48000);
    KORAudioDataIndexed<float> outView(out);
    ASSERT_EQ(ring.Read(outView), 4u);
    EXPECT_EQ(Channel(out, 0), Ramp(4, 1.0f));
    EXPECT_EQ(Channel(out, 1), Ramp(4, 101.0f));

    // The count is cut to what is held, so an empty ring answers 0, as does one that has never
    // seen Init.
    EXPECT_EQ(ring.Discard(10), 0u) << "empty";
    KORRingBuffer<float> none;
    EXPECT_EQ(none.Discard(1), 0u);
}

}  // namespace
