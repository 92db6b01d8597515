/*
 * Checks a delay that keeps one line of waiting samples per channel, each as long as the delay and
 * silent at first. The tests set the channel count with Init and the length with SetDelay, then
 * push short blocks through Process and read from the output what the lines held. Lines keep their
 * samples between calls, so each step of a test depends on the ones before it. One test compares
 * the delay with a plain queue over many period lengths.
 */
#include "engine/KORAudioProcessDelay.h"

#include "engine/KORAudioDataFloat.h"

#include <gtest/gtest.h>

#include "tests/support/BlockSamples.h"

#include <deque>
#include <vector>

namespace {

using test_blocks::Channel;

// A planar block of the given channels, each channel's samples listed.
KORAudioDataFloat PlanarBlock(const std::vector<std::vector<float>>& channels) {
    // The frame count comes from the first channel, so the lists must all have the same length:
    // Assign is told to expect frames times channels samples, and a shorter later list would leave
    // the array too small. No channels at all gives 0 frames.
    const uint32_t frames = channels.empty() ? 0 : static_cast<uint32_t>(channels[0].size());
    std::vector<float> planar;
    for (const std::vector<float>& channel : channels) {
        planar.insert(planar.end(), channel.begin(), channel.end());
    }
    KORAudioDataFloat block;
    EXPECT_TRUE(block.Assign(planar.data(), frames, static_cast<uint32_t>(channels.size()), false, 48000));
    return block;
}

// Runs one period through the caller's delay. The line lives in the delay and not in the block, so
// successive calls act as one continuous stream.
std::vector<float> RunMono(KORAudioProcessDelay& delay, const std::vector<float>& input) {
    KORAudioDataFloat block = PlanarBlock({input});
    delay.Process(block);
    return Channel(block, 0);
}

using Samples = std::vector<float>;

}  // namespace

TEST(KORAudioProcessDelayTest, LengthZeroLeavesTheBlockUntouched) {
    KORAudioProcessDelay delay;
    EXPECT_TRUE(delay.Init(1, 48000));
    EXPECT_EQ(delay.GetLatency(), 0u);
    // An interleaved-only block stays interleaved-only: the delay does not
    // even take its samples.
    const float interleaved[] = {1, 2, 3, 4};
    // Two frames of two channels, given in interleaved form.
    KORAudioDataFloat block;
    ASSERT_TRUE(block.Assign(interleaved, 2, 2, true, 48000));
    delay.Process(block);
    const float* samples = block.GetBuffer(false, true);
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(std::vector<float>(samples, samples + 4), std::vector<float>(interleaved, interleaved + 4));
    block.ReleaseBuffer();
}

TEST(KORAudioProcessDelayTest, DelaysByTheLengthAndKeepsTheRestQueued) {
    KORAudioProcessDelay delay;
    delay.Init(1, 48000);
    EXPECT_TRUE(delay.SetDelay(3));
    EXPECT_EQ(delay.GetLatency(), 3u);
    // The line starts with three zeros. They leave first, followed by 1 and 2, and the block keeps
    // its five frames.
    EXPECT_EQ(RunMono(delay, {1, 2, 3, 4, 5}), (Samples{0, 0, 0, 1, 2}));
    // 3, 4, 5 wait in the line.
    EXPECT_EQ(RunMono(delay, {0, 0, 0}), (Samples{3, 4, 5}));
}

TEST(KORAudioProcessDelayTest, ReshapingPadsAtTheBackAndDropsTheNewest) {
    KORAudioProcessDelay delay;
    delay.Init(1, 48000);
    ASSERT_TRUE(delay.SetDelay(3));
    RunMono(delay, {1, 2, 3, 4, 5});  // the line now holds 3, 4, 5
    // Growing from 3 to 5 puts two zeros behind 3, 4, 5, so the queued samples still leave first
    // and the gap follows them.
    ASSERT_TRUE(delay.SetDelay(5));
    EXPECT_EQ(RunMono(delay, {6, 7, 8, 9, 10}), (Samples{3, 4, 5, 0, 0}));
    // The line holds 6 to 10; lowering to 1 keeps only the oldest.
    ASSERT_TRUE(delay.SetDelay(1));
    // Of 6 to 10 only 6 survived the cut to one sample. It leaves first, 11 follows directly, and
    // 12 stays in the line.
    EXPECT_EQ(RunMono(delay, {11, 12}), (Samples{6, 11}));
}

TEST(KORAudioProcessDelayTest, SetDelayZeroKeepsTheLinesForALaterLength) {
    KORAudioProcessDelay delay;
    delay.Init(1, 48000);
    ASSERT_TRUE(delay.SetDelay(2));
    RunMono(delay, {1, 2, 3});  // holds 2, 3
    ASSERT_TRUE(delay.SetDelay(0));
    // At length 0 the samples pass straight through and do not enter the line either, so 2 and 3
    // stay queued.
    EXPECT_EQ(RunMono(delay, {7, 8}), (Samples{7, 8}));
    ASSERT_TRUE(delay.SetDelay(3));
    // The kept 2 and 3 are padded with one zero to reach length 3. The three 9s are now in the
    // line.
    EXPECT_EQ(RunMono(delay, {9, 9, 9}), (Samples{2, 3, 0}));
}

TEST(KORAudioProcessDelayTest, ZeroFramesChangeNothing) {
    KORAudioProcessDelay delay;
    delay.Init(1, 48000);
    ASSERT_TRUE(delay.SetDelay(2));
    RunMono(delay, {1, 2});
    KORAudioDataFloat empty;
    empty.Init(0, 1, 48000);
    delay.Process(empty);
    EXPECT_EQ(empty.GetFrames(), 0u);
    // Had the empty period moved the line, 1 and 2 would not both come out here in order.
    EXPECT_EQ(RunMono(delay, {0, 0}), (Samples{1, 2}));
}

TEST(KORAudioProcessDelayTest, DelaysOnlyTheChannelsBothHave) {
    KORAudioProcessDelay delay;
    delay.Init(2, 48000);
    ASSERT_TRUE(delay.SetDelay(1));
    // Six channels meet two lines. Channel c holds 2c + 1 and 2c + 2, so channel 2 has 5 and 6,
    // and the channels from 2 on must come back unchanged.
    KORAudioDataFloat block = PlanarBlock({{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}});
    delay.Process(block);
    EXPECT_EQ(Channel(block, 0), (Samples{0, 1}));
    EXPECT_EQ(Channel(block, 1), (Samples{0, 3}));
    for (uint32_t c = 2; c < 6; ++c) {
        EXPECT_EQ(Channel(block, c), (Samples{2.0f * c + 1, 2.0f * c + 2})) << "channel " << c;
    }
    // A narrower block leaves line 1 as it was.
    KORAudioDataFloat mono = PlanarBlock({{20}});
    delay.Process(mono);
    EXPECT_EQ(Channel(mono, 0), (Samples{2}));
    KORAudioDataFloat stereo = PlanarBlock({{21}, {22}});
    delay.Process(stereo);
    EXPECT_EQ(Channel(stereo, 0), (Samples{20}));
    EXPECT_EQ(Channel(stereo, 1), (Samples{4}));
}

TEST(KORAudioProcessDelayTest, InitAddsAndRemovesLinesAtTheEnd) {
    KORAudioProcessDelay delay;
    delay.Init(1, 48000);
    ASSERT_TRUE(delay.SetDelay(1));
    RunMono(delay, {5});  // line 0 holds 5
    // The second Init keeps the delay set before it and gives the new line the same length. The
    // length counts frames, so the lower sample rate does not rescale it.
    ASSERT_TRUE(delay.Init(2, 16000));
    KORAudioDataFloat stereo = PlanarBlock({{6}, {7}});
    delay.Process(stereo);
    EXPECT_EQ(Channel(stereo, 0), (Samples{5}));  // line 0 kept
    EXPECT_EQ(Channel(stereo, 1), (Samples{0}));  // line 1 new and silent
}

TEST(KORAudioProcessDelayTest, InterleavedInputComesOutDelayed) {
    KORAudioProcessDelay delay;
    delay.Init(2, 48000);
    ASSERT_TRUE(delay.SetDelay(1));
    const float interleaved[] = {1, 10, 2, 20, 3, 30};
    KORAudioDataFloat block;
    ASSERT_TRUE(block.Assign(interleaved, 3, 2, true, 48000));
    delay.Process(block);
    const float* out = block.GetBuffer(false, true);
    ASSERT_NE(out, nullptr);
    // Whole frames move together: the pair 1, 10 turns up one frame later, and 3, 30 stays in the
    // lines.
    EXPECT_EQ(std::vector<float>(out, out + 6), (Samples{0, 0, 1, 10, 2, 20}));
    block.ReleaseBuffer();
}

// Periods shorter than, equal to and longer than the line, against a queue.
TEST(KORAudioProcessDelayTest, MatchesAQueueOverPeriodsOfAnyLength) {
    const uint32_t lengths[] = {1, 7, 64};
    // Each length meets shorter and longer periods except length 1, which has nothing shorter than
    // itself but the empty period.
    const uint32_t periods[] = {1, 3, 7, 64, 150, 2, 0, 65, 13};
    for (uint32_t length : lengths) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        KORAudioProcessDelay delay;
        delay.Init(2, 48000);
        ASSERT_TRUE(delay.SetDelay(length));
        std::deque<float> reference[2];
        for (auto& line : reference) {
            // The queue starts with as many zeros as the delay has frames, matching the silent
            // lines.
            line.assign(length, 0.0f);
        }
        float next = 1.0f;
        for (uint32_t period : periods) {
            std::vector<std::vector<float>> input(2, std::vector<float>(period));
            for (uint32_t i = 0; i < period; ++i) {
                input[0][i] = next;
                // The second channel carries the negated value, so a sample that strayed into the
                // other line would show by its sign.
                input[1][i] = -next;
                next += 1.0f;
            }
            KORAudioDataFloat block = PlanarBlock(input);
            delay.Process(block);
            for (uint32_t c = 0; c < 2; ++c) {
                std::vector<float> expected;
                for (float sample : input[c]) {
                    // Pushing before popping keeps the queue at its set length after every sample.
                    // A period of 0 skips this loop and expects an empty channel.
                    reference[c].push_back(sample);
                    expected.push_back(reference[c].front());
                    reference[c].pop_front();
                }
                EXPECT_EQ(Channel(block, c), expected) << "period " << period << " channel " << c;
            }
        }
    }
}

TEST(KORAudioProcessDelayTest, BypassIsStoredButDoesNotStopTheDelay) {
    KORAudioProcessDelay delay;
    delay.Init(1, 48000);
    ASSERT_TRUE(delay.SetDelay(1));
    delay.SetBypass(true);
    EXPECT_TRUE(delay.GetBypass());
    // The output is one frame late just as without the flag. Length 0, not bypass, is what lets
    // samples through undelayed.
    EXPECT_EQ(RunMono(delay, {1, 2}), (Samples{0, 1}));
}
