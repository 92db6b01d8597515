/*
 * Moves a frame offset over a KORAudioDataFloat block and reaches its planar samples from that
 * offset on. The view refers to the block instead of copying it, so format changes and writes on
 * either side are seen by the other. Each pointer obtained from GetChannelPointer is followed by
 * Release before the next access.
 */
#include "engine/KORAudioDataIndexed.h"

#include <gtest/gtest.h>

#include "engine/KORAudioDataFloat.h"

namespace {

TEST(KORAudioDataIndexedTest, OffsetAndRemaining) {
    KORAudioDataFloat block;
    ASSERT_TRUE(block.Init(10, 2, 48000));
    block.SetUserValue(3);
    KORAudioDataIndexed<float> view(block);
    EXPECT_EQ(view.GetOffset(), 0u);
    EXPECT_EQ(view.GetRemaining(), 10u);
    EXPECT_EQ(view.GetFrames(), 10u);
    EXPECT_EQ(view.GetChannels(), 2u);
    EXPECT_EQ(view.GetSampleRate(), 48000u);
    EXPECT_EQ(view.GetUserValue(), 3u);

    view.Advance(4);
    EXPECT_EQ(view.GetOffset(), 4u);
    EXPECT_EQ(view.GetRemaining(), 6u);
    view.Advance(6);
    EXPECT_EQ(view.GetRemaining(), 0u);

    // Beyond the end nothing remains, and ClampOffset brings it back.
    view.SetOffset(25);
    EXPECT_EQ(view.GetRemaining(), 0u);
    // Past the end a pointer would lie outside the samples, so null is returned.
    EXPECT_EQ(view.GetChannelPointer(false, 0), nullptr);
    view.ClampOffset(3);
    EXPECT_EQ(view.GetOffset(), 10u);
    // An offset inside the block is left as it is; clamping only ever lowers it.
    view.SetOffset(7);
    view.ClampOffset(0);
    EXPECT_EQ(view.GetOffset(), 7u);
}

TEST(KORAudioDataIndexedTest, ChannelPointerAddressesPlanarSamplesFromOffset) {
    const float interleaved[] = {1, 10, 2, 20, 3, 30, 4, 40};
    KORAudioDataFloat block;
    ASSERT_TRUE(block.Assign(interleaved, 4, 2, true, 48000));
    KORAudioDataIndexed<float> view(block);
    // Planar, the channels are 1, 2, 3, 4 and 10, 20, 30, 40, so from offset 1 the pointers start
    // at 2 and 20.
    view.SetOffset(1);

    const float* left = view.GetChannelPointer(false, 0);
    view.Release();
    const float* right = view.GetChannelPointer(false, 1);
    view.Release();
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(left[0], 2.0f);
    EXPECT_EQ(left[2], 4.0f);
    EXPECT_EQ(right[0], 20.0f);
    EXPECT_EQ(right[2], 40.0f);
    EXPECT_EQ(view.GetChannelPointer(false, 2), nullptr);

    // A write pointer makes the planar samples the block's only content.
    float* out = view.GetChannelPointer(true, 1);
    // Offset 1 plus index 1 is frame 2, found at interleaved position 2 * 2 + 1 = 5.
    out[1] = -1.0f;
    view.Release();
    const float* back = block.GetBuffer(false, true);
    EXPECT_EQ(back[2 * 2 + 1], -1.0f);
    block.ReleaseBuffer();
}

TEST(KORAudioDataIndexedTest, BlockWithoutSamplesYieldsNull) {
    KORAudioDataFloat block;
    KORAudioDataIndexed<float> view(block);
    EXPECT_EQ(view.GetRemaining(), 0u);
    EXPECT_EQ(view.GetChannelPointer(false, 0), nullptr);
    // The block gets its format after the view was made, and the view reports the new frame count.
    // Eight frames remain although there is no channel to point to.
    ASSERT_TRUE(block.Init(8, 0, 48000));
    EXPECT_EQ(view.GetRemaining(), 8u);
    EXPECT_EQ(view.GetChannelPointer(true, 0), nullptr);
}

TEST(KORAudioDataIndexedTest, ZeroSilencesTheWholeBlock) {
    const float samples[] = {1, 2, 3, 4};
    KORAudioDataFloat block;
    ASSERT_TRUE(block.Assign(samples, 4, 1, false, 48000));
    KORAudioDataIndexed<float> view(block);
    // The offset does not limit Zero: the two frames before it are silenced too.
    view.SetOffset(2);
    view.Zero();
    const float* out = block.GetBuffer(false, false);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out[i], 0.0f) << i;
    }
    block.ReleaseBuffer();
}

}  // namespace
