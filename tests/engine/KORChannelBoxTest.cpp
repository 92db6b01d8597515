/*
 * Copies interleaved frames between buffers whose channel counts may differ and checks the result
 * sample by sample. A table of cases drives one loop: numbered source frames go into the box,
 * CopyTo writes to a prefilled destination, and both the returned frame count and the whole
 * destination are compared. A stray write therefore shows up as well as a missing one.
 */
#include "engine/KORChannelBox.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Frame f, channel c holds 10 f + c + 1, so every sample tells where it came from.
std::vector<float> Frames(uint32_t frames, uint32_t channels) {
    std::vector<float> samples(static_cast<size_t>(frames) * channels);
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < channels; ++c) samples[f * channels + c] = 10.0f * f + c + 1;
    }
    return samples;
}

}  // namespace

TEST(KORChannelBoxTest, CopiesTheSharedChannelsAndLeavesTheRest) {
    // A request for 0 frames copies the 5 in the box, as does one for 9; a request for 3 copies 3.
    struct Case {
        uint32_t sourceChannels;
        uint32_t destinationChannels;
        uint32_t framesWanted;
        uint32_t copied;
    };
    // The box holds 5 frames.
    const Case cases[] = {
        {2, 2, 0, 5}, {8, 2, 0, 5}, {1, 6, 0, 5}, {6, 6, 3, 3}, {2, 1, 9, 5}, {2, 3, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sourceChannels << " to " << c.destinationChannels << ", asked "
                                        << c.framesWanted);
        const std::vector<float> source = Frames(5, c.sourceChannels);
        // Source samples start at 1, so -1 marks slots that CopyTo left alone.
        std::vector<float> destination(5 * c.destinationChannels, -1.0f);
        KORChannelBox<float> box(source.data(), c.sourceChannels, 5);
        EXPECT_EQ(box.CopyTo(destination.data(), c.destinationChannels, c.framesWanted), c.copied);
        for (uint32_t f = 0; f < 5; ++f) {
            for (uint32_t ch = 0; ch < c.destinationChannels; ++ch) {
                const bool written = f < c.copied && ch < c.sourceChannels;
                const float expected = written ? source[f * c.sourceChannels + ch] : -1.0f;
                EXPECT_EQ(destination[f * c.destinationChannels + ch], expected) << "frame " << f << " ch " << ch;
            }
        }
    }
}
