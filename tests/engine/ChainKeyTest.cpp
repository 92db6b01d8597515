/*
 * Pins down what identifies a chain: how speaker masks translate to channel counts, when a key is
 * usable, and which of its fields decide equality. The validity and equality cases start from the
 * same valid stereo key and change one thing at a time, so a failure names the field at fault.
 * Keys are built anew for each case, and no change carries over.
 */
#include "engine/ChainKey.h"

#include "tests/support/ChainModes.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr const wchar_t* kGuid = L"{1D3E5A7C-0000-4000-8000-00000000C0DE}";
// Differs from the first GUID in its last four digits alone, so equality has to compare the whole
// value.
constexpr const wchar_t* kOtherGuid = L"{1D3E5A7C-0000-4000-8000-00000000BEEF}";

// Returns a fresh key by value that is valid as it stands; callers alter their own copy.
ChainKey StereoKey() {
    ChainKey key;
    key.endpoint = chainmodes::Endpoint(kGuid, true);
    key.endpoint.displayName = L"Speakers";
    key.mode = *chainmodes::Mode("Music", "Laptop", {});
    key.inputMask = kSpeakerMaskStereo;
    key.outputMask = kSpeakerMaskStereo;
    key.sampleRate = 48000;
    return key;
}

}  // namespace

TEST(ChainKeyTest, MasksMapToChannelsAndBack) {
    struct Case {
        SpeakerMask mask;
        uint32_t channels;
    };
    const Case cases[] = {{kSpeakerMaskMono, 1},
                          {kSpeakerMaskStereo, 2},
                          {kSpeakerMask5_1, 6},
                          {kSpeakerMask7_1, 8},
                          {kSpeakerMask11_1, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(SpeakerMaskChannels(c.mask), c.channels);
        EXPECT_EQ(SpeakerMaskOfChannels(c.channels), c.mask);
    }
    EXPECT_EQ(SpeakerMaskChannels(kSpeakerMaskNone), 0u);
    EXPECT_EQ(SpeakerMaskChannels(kSpeakerMaskAny), 0u);
    // Two bits are set in 3, yet the answer is 0: an unknown mask is refused, not counted bit by
    // bit.
    EXPECT_EQ(SpeakerMaskChannels(3), 0u);
    // No mask stands for four channels, so the reverse lookup gives the none mask instead of a
    // near match.
    EXPECT_EQ(SpeakerMaskOfChannels(4), kSpeakerMaskNone);
    EXPECT_EQ(SpeakerMaskOfChannels(0), kSpeakerMaskNone);
}

TEST(ChainKeyTest, ValidNeedsTwoLayoutsAndARate) {
    EXPECT_FALSE(ChainKey().IsValid());
    EXPECT_TRUE(StereoKey().IsValid());
    // Each entry breaks one field of a valid key, which shows that every one of these conditions
    // is enough by itself. The any mask fails like the none mask, since it fixes no channel count.
    const std::function<void(ChainKey&)> spoilers[] = {
        [](ChainKey& k) { k.inputMask = kSpeakerMaskNone; },
        [](ChainKey& k) { k.inputMask = kSpeakerMaskAny; },
        [](ChainKey& k) { k.outputMask = kSpeakerMaskNone; },
        [](ChainKey& k) { k.outputMask = kSpeakerMaskAny; },
        [](ChainKey& k) { k.sampleRate = 0; },
    };
    for (size_t i = 0; i < sizeof(spoilers) / sizeof(spoilers[0]); ++i) {
        SCOPED_TRACE(i);
        ChainKey key = StereoKey();
        spoilers[i](key);
        EXPECT_FALSE(key.IsValid());
    }
}

TEST(ChainKeyTest, EqualityCountsGuidModeKeyMasksAndRateOnly) {
    struct Case {
        const char* what;
        std::function<void(ChainKey&)> change;
        bool equal;
    };
    // The first three changes must leave the keys equal. Changed mode values are among them, so
    // comparing keys does not reveal that a setting was edited.
    const Case cases[] = {
        {"display name", [](ChainKey& k) { k.endpoint.displayName = L"Headphones"; }, true},
        {"settings key", [](ChainKey& k) { k.endpoint.settingsKeyPath = L"Software\\Other"; }, true},
        {"mode values", [](ChainKey& k) { k.mode.GetAllValues().SetValue(KORUTSValue("Gain", 5L)); }, true},
        {"endpoint GUID", [](ChainKey& k) { k.endpoint.endpointGuid.Parse(kOtherGuid); }, false},
        {"mode", [](ChainKey& k) { k.mode.GetModeKey().SetMode("Movie"); }, false},
        {"speaker type", [](ChainKey& k) { k.mode.GetModeKey().SetSpeakerType("Headphones"); }, false},
        {"input mask", [](ChainKey& k) { k.inputMask = kSpeakerMask5_1; }, false},
        {"output mask", [](ChainKey& k) { k.outputMask = kSpeakerMaskMono; }, false},
        {"rate", [](ChainKey& k) { k.sampleRate = 44100; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChainKey key = StereoKey();
        c.change(key);
        EXPECT_EQ(key == StereoKey(), c.equal);
        // Checked on its own, so the two operators cannot drift apart.
        EXPECT_EQ(key != StereoKey(), !c.equal);
    }
}
