#include "standins/audioengine/HostFormats.h"

#include "standins/audioengine/InitBlock.h"
#include "standins/audioengine/PeriodLoop.h"
#include "standins/endpoints/FakeMMDeviceCollection.h"
#include "standins/endpoints/FakePropertyStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct FormatCase {
    const char* name;
    CComPtr<IAudioMediaType> type;
    WORD tag;
    WORD channels;
    DWORD rate;
    WORD cbSize;
    BOOL compressed;
};

TEST(HostFormatsTest, BuildersTable) {
    // The last number is cbSize: 22 is the 40-byte WAVEFORMATEXTENSIBLE less the 18-byte
    // WAVEFORMATEX, 0 means no extension, and 6 counts just part of one.
    const FormatCase cases[] = {
        {"FloatExtensible", MakeFloatFormat(6, 48000.0f), WAVE_FORMAT_EXTENSIBLE, 6, 48000, 22, FALSE},
        {"FloatPlain", MakeFloatFormat(2, 44100.0f, false), WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 0, FALSE},
        {"Pcm16", MakePcm16Format(2, 48000), WAVE_FORMAT_PCM, 2, 48000, 0, FALSE},
        {"Compressed", MakeCompressedFormat(2, 48000), WAVE_FORMAT_MPEGLAYER3, 2, 48000, 0, TRUE},
        {"ShortCbSize", MakeShortCbSizeFormat(2, 48000, 6), WAVE_FORMAT_EXTENSIBLE, 2, 48000, 6, FALSE},
        {"ZeroRate", MakeFloatFormat(2, 0.0f), WAVE_FORMAT_EXTENSIBLE, 2, 0, 22, FALSE},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.type, nullptr);
        const WAVEFORMATEX* format = c.type->GetAudioFormat();
        EXPECT_EQ(format->wFormatTag, c.tag);
        EXPECT_EQ(format->nChannels, c.channels);
        EXPECT_EQ(format->nSamplesPerSec, c.rate);
        EXPECT_EQ(format->cbSize, c.cbSize);
        // Neither TRUE nor FALSE, so a call that leaves it unwritten fails the comparison.
        BOOL compressed = 2;
        EXPECT_EQ(c.type->IsCompressedFormat(&compressed), S_OK);
        EXPECT_EQ(compressed, c.compressed);
    }
}

TEST(HostFormatsTest, RatesTheHelperRefusesStillArrive) {
    for (float rate : {0.0f, 0.5f, std::nanf("")}) {
        SCOPED_TRACE(rate);
        CComPtr<IAudioMediaType> type = MakeFloatFormat(2, rate);
        ASSERT_NE(type, nullptr);
        UNCOMPRESSEDAUDIOFORMAT described{};
        ASSERT_EQ(type->GetUncompressedAudioFormat(&described), S_OK);
        // The bits are compared because a NaN is not equal to itself.
        EXPECT_EQ(std::memcmp(&described.fFramesPerSecond, &rate, sizeof(rate)), 0);
        EXPECT_EQ(described.dwSamplesPerFrame, 2u);
    }
}

TEST(HostFormatsTest, ShortCbSizeLeavesTheUncountedBytesMarked) {
    CComPtr<IAudioMediaType> type = MakeShortCbSizeFormat(2, 48000, 6);
    const auto* bytes = reinterpret_cast<const BYTE*>(type->GetAudioFormat());
    // The header ends at 18 and 6 bytes are counted, so offset 23 is the last counted one; 24 to
    // 39, the SubFormat GUID, must still hold the 0xCD fill.
    EXPECT_NE(bytes[18 + 5], 0xCD);  // counted: the valid bits and the mask's start
    for (size_t i = 18 + 6; i < sizeof(WAVEFORMATEXTENSIBLE); ++i) EXPECT_EQ(bytes[i], 0xCD) << i;
}

TEST(HostFormatsTest, InitBlocksOfEverySize) {
    CComPtr<FakePropertyStore> store = FakePropertyStore::Create();
    CComPtr<FakeMMDeviceCollection> devices = FakeMMDeviceCollection::Create({}, S_OK, 0);
    const GUID mode = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

    InitBlock one = InitBlock::SystemEffects(store, devices);
    // 20 bytes of base structure (size and class id) plus four 4-byte pointers.
    ASSERT_EQ(one.Size(), 36u);
    const auto* fields = reinterpret_cast<const APOInitSystemEffects*>(one.Data());
    EXPECT_EQ(fields->APOInit.cbSize, 36u);
    EXPECT_EQ(fields->pAPOSystemEffectsProperties, static_cast<IPropertyStore*>(store));
    EXPECT_EQ(fields->pDeviceCollection, static_cast<IMMDeviceCollection*>(devices));

    InitBlock two = InitBlock::SystemEffects2(store, devices, 3, mode, true);
    // The 36 bytes above, two 4-byte indexes, the 16-byte mode and a 4-byte flag: 36 + 8 + 16 + 4
    // = 64.
    ASSERT_EQ(two.Size(), 64u);
    const auto* fields2 = reinterpret_cast<const APOInitSystemEffects2*>(two.Data());
    EXPECT_EQ(fields2->nSoftwareIoDeviceInCollection, 3u);
    EXPECT_TRUE(IsEqualGUID(fields2->AudioProcessingMode, mode));
    EXPECT_EQ(fields2->InitializeForDiscoveryOnly, TRUE);

    // Nothing, the bare base structure, one byte short of each system structure (36 and 64), and
    // larger than both.
    for (UINT32 size : {0u, 20u, 35u, 63u, 80u}) {
        SCOPED_TRACE(size);
        InitBlock raw = InitBlock::Raw(size, store, devices);
        EXPECT_EQ(raw.Size(), size);
        if (size == 0) {
            EXPECT_EQ(raw.Data(), nullptr);
        } else {
            UINT32 cbSize = 0;
            std::memcpy(&cbSize, raw.Data(), std::min<UINT32>(size, 4));
            if (size >= 4) {
                EXPECT_EQ(cbSize, size);
            }
        }
    }
}

TEST(HostFormatsTest, PeriodLoopRunsOnATimeCriticalThread) {
    std::vector<int> priorities;
    // Room for the four periods up front, so push_back does not allocate on the time-critical
    // thread.
    priorities.reserve(4);
    DWORD caller = GetCurrentThreadId();
    DWORD loopThread = 0;
    bool beforeRan = false;
    ASSERT_TRUE(PeriodLoop::Run(
        4,
        [&](uint32_t period) {
            // The size before the push is the number of periods already run, so they must come as
            // 0, 1, 2, 3.
            EXPECT_EQ(period, priorities.size());
            priorities.push_back(GetThreadPriority(GetCurrentThread()));
            loopThread = GetCurrentThreadId();
        },
        [&] { beforeRan = true; }));
    EXPECT_TRUE(beforeRan);
    EXPECT_NE(loopThread, caller);
    EXPECT_EQ(priorities, std::vector<int>(4, THREAD_PRIORITY_TIME_CRITICAL));
    // An exception thrown by the callback must come back as false and not escape into the caller.
    EXPECT_FALSE(PeriodLoop::Run(3, [](uint32_t) { throw 1; }));
}

}  // namespace
