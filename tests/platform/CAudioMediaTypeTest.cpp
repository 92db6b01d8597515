/*
 * Tests the media type object made by CreateAudioMediaType and
 * CreateAudioMediaTypeFromUncompressedAudioFormat. Small builders produce wave format blocks and
 * uncompressed descriptions; the tests turn these into objects, read them back through
 * IAudioMediaType and compare bytes, fields and equality flags. Further tests cover which formats
 * count as compressed, how malformed blocks and descriptions are refused, and the reference count.
 * Blocks with doubtful sizes are placed against an inaccessible page, so a read beyond the stated
 * size stops the test with a fault.
 */
#include "platform/CAudioMediaType.h"

#include "platform/KorAtlBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Builds a header whose derived fields agree with the given ones. cbSize stays 0 from the
// initialiser, meaning that no extra bytes follow the header.
WAVEFORMATEX Plain(WORD tag, WORD channels, DWORD rate, WORD bits) {
    WAVEFORMATEX format{};
    format.wFormatTag = tag;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    // The product is computed as int before it is cut to 16 bits. Six channels of 24 bits give 6 *
    // 24 / 8 = 18 bytes per frame, and at 96000 Hz that makes 1728000 bytes per second. With 0
    // bits, as in the mpeg layer 3 case, both derived fields are 0.
    format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    return format;
}

WAVEFORMATEXTENSIBLE Extensible(const GUID& subtype, WORD channels, DWORD rate, WORD bits, WORD validBits, DWORD mask) {
    WAVEFORMATEXTENSIBLE format{};
    format.Format = Plain(WAVE_FORMAT_EXTENSIBLE, channels, rate, bits);
    // The extension behind the 18-byte header is 22 bytes long: 2 for the valid bits, 4 for the
    // channel mask and 16 for the subtype. Together they make the 40 bytes used as a size below.
    format.Format.cbSize = 22;
    // May be smaller than the container given in wBitsPerSample, as with 24 valid bits in 32.
    format.Samples.wValidBitsPerSample = validBits;
    format.dwChannelMask = mask;
    format.SubFormat = subtype;
    return format;
}

// The rate is stored as given, without rounding, so tests can pass fractions, NaN or infinity. A
// mask of 0 names no speaker positions.
UNCOMPRESSEDAUDIOFORMAT FloatFormat(DWORD channels, float rate, DWORD mask = 0) {
    UNCOMPRESSEDAUDIOFORMAT format{};
    format.guidFormatType = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    format.dwSamplesPerFrame = channels;
    format.dwBytesPerSampleContainer = 4;
    format.dwValidBitsPerSample = 32;
    format.fFramesPerSecond = rate;
    format.dwChannelMask = mask;
    return format;
}

UNCOMPRESSEDAUDIOFORMAT Uncompressed(IAudioMediaType* type) {
    UNCOMPRESSEDAUDIOFORMAT result{};
    // A fatal assertion can be used only in functions that return void, so this one is non-fatal.
    // After a failure the caller goes on with whatever the zeroed structure then holds.
    EXPECT_EQ(type->GetUncompressedAudioFormat(&result), S_OK);
    return result;
}

TEST(CAudioMediaTypeTest, PlainFloatAndPcmRoundTrip) {
    const struct {
        const char* what;
        WAVEFORMATEX format;
        GUID subtype;
    } cases[] = {
        {"float stereo 48000", Plain(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32), KSDATAFORMAT_SUBTYPE_IEEE_FLOAT},
        {"pcm 16-bit mono 44100", Plain(WAVE_FORMAT_PCM, 1, 44100, 16), KSDATAFORMAT_SUBTYPE_PCM},
        {"pcm 24-bit 6 channels", Plain(WAVE_FORMAT_PCM, 6, 96000, 24), KSDATAFORMAT_SUBTYPE_PCM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CComPtr<IAudioMediaType> type;
        ASSERT_EQ(CreateAudioMediaType(&c.format, sizeof(c.format), &type), S_OK);
        // Compares the whole 18-byte header, cbSize included, so the object has to give the block
        // back unchanged.
        EXPECT_EQ(std::memcmp(type->GetAudioFormat(), &c.format, sizeof(c.format)), 0);
        const UNCOMPRESSEDAUDIOFORMAT u = Uncompressed(type);
        EXPECT_TRUE(u.guidFormatType == c.subtype);
        EXPECT_EQ(u.dwSamplesPerFrame, c.format.nChannels);
        // Whole bytes per sample: 24 bits give 3, with no padding to 4.
        EXPECT_EQ(u.dwBytesPerSampleContainer, c.format.wBitsPerSample / 8u);
        EXPECT_EQ(u.dwValidBitsPerSample, c.format.wBitsPerSample);
        // Exact comparison is fine here, because whole numbers up to 2^24 fit a float without
        // loss.
        EXPECT_EQ(u.fFramesPerSecond, static_cast<float>(c.format.nSamplesPerSec));
        // A plain header has no field for a mask, so 0 is expected and not a layout derived from
        // the channel count.
        EXPECT_EQ(u.dwChannelMask, 0u);

        // Back through the uncompressed description: an extensible block of
        // the same format.
        CComPtr<IAudioMediaType> rebuilt;
        ASSERT_EQ(CreateAudioMediaTypeFromUncompressedAudioFormat(&u, &rebuilt), S_OK);
        const WAVEFORMATEX* back = rebuilt->GetAudioFormat();
        EXPECT_EQ(back->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        // 14 bytes from nChannels cover the channel count (2), the sample rate (4), the byte rate
        // (4), the block align (2) and the bits per sample (2). The tag before them and cbSize
        // after them differ by design and stay out of the comparison.
        EXPECT_EQ(std::memcmp(&back->nChannels, &c.format.nChannels, 14), 0);
        DWORD flags = 0;
        ASSERT_EQ(type->IsEqual(rebuilt, &flags), S_FALSE);
        EXPECT_EQ(flags, static_cast<DWORD>(AUDIOMEDIATYPE_EQUAL_FORMAT_DATA)) << "tag and user data differ";
    }
}

TEST(CAudioMediaTypeTest, ExtensibleRoundTripAndEquality) {
    const WAVEFORMATEXTENSIBLE format =
        Extensible(KSDATAFORMAT_SUBTYPE_PCM, 2, 48000, 32, 24, SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT);
    CComPtr<IAudioMediaType> type;
    // The pointer is to the embedded header, but the size is that of the whole structure. Without
    // the full 40 bytes the extension would count as cut off and the block would be refused.
    ASSERT_EQ(CreateAudioMediaType(&format.Format, sizeof(format), &type), S_OK);
    const UNCOMPRESSEDAUDIOFORMAT u = Uncompressed(type);
    EXPECT_TRUE(u.guidFormatType == KSDATAFORMAT_SUBTYPE_PCM);
    EXPECT_EQ(u.dwSamplesPerFrame, 2u);
    EXPECT_EQ(u.dwBytesPerSampleContainer, 4u);
    EXPECT_EQ(u.dwValidBitsPerSample, 24u);
    EXPECT_EQ(u.fFramesPerSecond, 48000.0f);
    EXPECT_EQ(u.dwChannelMask, static_cast<DWORD>(SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT));

    CComPtr<IAudioMediaType> rebuilt;
    ASSERT_EQ(CreateAudioMediaTypeFromUncompressedAudioFormat(&u, &rebuilt), S_OK);
    // Here the rebuilt block matches in full, unlike the plain formats above, because the source
    // was extensible already and the uncompressed description carries its mask and valid bits.
    EXPECT_EQ(std::memcmp(rebuilt->GetAudioFormat(), &format, sizeof(format)), 0);
    DWORD flags = 0;
    ASSERT_EQ(type->IsEqual(rebuilt, &flags), S_OK);
    EXPECT_EQ(flags, static_cast<DWORD>(AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA |
                                        AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA));

    // Same as the first format except for the subtype, so a difference reported below can come
    // from nothing else.
    const WAVEFORMATEXTENSIBLE floatFormat =
        Extensible(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 48000, 32, 24, SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT);
    CComPtr<IAudioMediaType> other;
    ASSERT_EQ(CreateAudioMediaType(&floatFormat.Format, sizeof(floatFormat), &other), S_OK);
    // S_OK means equal: a caller that tests the result alone must not take
    // PCM for float.
    ASSERT_EQ(type->IsEqual(other, &flags), S_FALSE);
    // flags still held the three bits of the previous call, so this also shows that IsEqual
    // overwrites the value and does not merely add bits to it.
    EXPECT_EQ(flags, static_cast<DWORD>(AUDIOMEDIATYPE_EQUAL_FORMAT_DATA)) << "the subtype is the type and user data";
    EXPECT_EQ(type->IsEqual(nullptr, &flags), E_POINTER);
    EXPECT_EQ(type->IsEqual(other, nullptr), E_POINTER);
}

TEST(CAudioMediaTypeTest, UncompressedFormatGivesTheExact40Bytes) {
    // 44100.7: whole frames per second, 44100. 0x3F: 5.1 (front left, right,
    // centre, LFE, back left, right).
    const UNCOMPRESSEDAUDIOFORMAT u = FloatFormat(6, 44100.7f, 0x3F);
    CComPtr<IAudioMediaType> type;
    ASSERT_EQ(CreateAudioMediaTypeFromUncompressedAudioFormat(&u, &type), S_OK);

    // Fields are stored low byte first: 44100 is 0xAC44 and appears as 44 AC. The block align is 6
    // channels x 4 bytes = 24, and the byte rate is 44100 x 24 = 1058400, or 0x102660. It is
    // derived from the rate after the fraction is dropped; 44100.7 x 24 would have given 1058416.
    const unsigned char expected[40] = {
        0xFE, 0xFF,                                      // wFormatTag
        0x06, 0x00,                                      // nChannels
        0x44, 0xAC, 0x00, 0x00,                          // nSamplesPerSec 44100
        0x60, 0x26, 0x10, 0x00,                          // nAvgBytesPerSec 1058400
        0x18, 0x00,                                      // nBlockAlign 24
        0x20, 0x00,                                      // wBitsPerSample 32
        0x16, 0x00,                                      // cbSize 22
        0x20, 0x00,                                      // wValidBitsPerSample
        0x3F, 0x00, 0x00, 0x00,                          // dwChannelMask 5.1
        0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,  // SubFormat
        0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71,
    };
    EXPECT_EQ(std::memcmp(type->GetAudioFormat(), expected, sizeof(expected)), 0);
    // Starts at the wrong answer, so a method that returns S_OK without writing the result is
    // caught.
    BOOL compressed = TRUE;
    EXPECT_EQ(type->IsCompressedFormat(&compressed), S_OK);
    EXPECT_FALSE(compressed);
}

TEST(CAudioMediaTypeTest, OnlyPcmAndFloatAreUncompressed) {
    // The same id as the PCM and float subtypes except for the first field, which holds the format
    // tag: 2 here, 1 for PCM and 3 for float.
    const GUID kAdpcmSubtype = {0x00000002, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    const struct {
        const char* what;
        // Plain formats sit in the larger structure too, so one table serves both kinds. The size
        // column, 18 or 40, tells the factory how much of it to look at.
        WAVEFORMATEXTENSIBLE format;
        UINT32 size;
        BOOL compressed;
    } cases[] = {
        {"plain pcm", {Plain(WAVE_FORMAT_PCM, 2, 48000, 16), {}, 0, {}}, 18, FALSE},
        {"plain float", {Plain(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32), {}, 0, {}}, 18, FALSE},
        {"plain adpcm", {Plain(WAVE_FORMAT_ADPCM, 2, 48000, 4), {}, 0, {}}, 18, TRUE},
        {"plain mpeg layer 3", {Plain(WAVE_FORMAT_MPEGLAYER3, 2, 48000, 0), {}, 0, {}}, 18, TRUE},
        {"extensible pcm", Extensible(KSDATAFORMAT_SUBTYPE_PCM, 2, 48000, 16, 16, 3), 40, FALSE},
        {"extensible float", Extensible(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 48000, 32, 32, 3), 40, FALSE},
        {"extensible adpcm", Extensible(kAdpcmSubtype, 2, 48000, 4, 4, 3), 40, TRUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CComPtr<IAudioMediaType> type;
        // Compressed formats are accepted at creation, even mpeg layer 3 with 0 bits per sample.
        // They are turned down only when an uncompressed description is asked for.
        ASSERT_EQ(CreateAudioMediaType(&c.format.Format, c.size, &type), S_OK);
        BOOL compressed = !c.compressed;
        EXPECT_EQ(type->IsCompressedFormat(&compressed), S_OK);
        EXPECT_EQ(compressed, c.compressed);
        UNCOMPRESSEDAUDIOFORMAT u{};
        EXPECT_EQ(type->GetUncompressedAudioFormat(&u), c.compressed ? APOERR_FORMAT_NOT_SUPPORTED : S_OK);
        EXPECT_EQ(type->IsCompressedFormat(nullptr), E_POINTER);
        EXPECT_EQ(type->GetUncompressedAudioFormat(nullptr), E_POINTER);
    }
}

// Two pages, the second one PAGE_NOACCESS: a block placed to end flush
// against it faults on any read past its size.
class GuardedBlock {
public:
    GuardedBlock() {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        // Protection works on whole pages, so the block size has to come from the system.
        page_ = info.dwPageSize;
        // One allocation for both pages guarantees that they are adjacent. On failure base_ stays
        // null, which Ok reports.
        base_ = static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        // VirtualProtect fails if it is given no place for the old protection, so old is passed
        // although its value is not used.
        if (base_) VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &old);
    }
    ~GuardedBlock() {
        // MEM_RELEASE requires size 0 and frees the whole reservation, both pages at once.
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
    }
    // The object owns the pages, so a copy would release them a second time.
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;

    // A copy of the first size bytes of data, ending at the guard page.
    template <typename T>
    T* Place(const void* data, UINT32 size) {
        // With 4096-byte pages, a 39-byte block starts at offset 4057 and its last byte is at
        // 4095, just before the guard page. size must not exceed one page. A new block may
        // overwrite the previous one, so only the latest result is reliable. The start may be an
        // odd address, which suits WAVEFORMATEX because it is packed to single bytes.
        BYTE* at = base_ + page_ - size;
        std::memcpy(at, data, size);
        return reinterpret_cast<T*>(at);
    }
    bool Ok() const { return base_ != nullptr; }

private:
    BYTE* base_ = nullptr;
    DWORD page_ = 0;
};

TEST(CAudioMediaTypeTest, ForeignBlocksAreCheckedWithinTheirSize) {
    GuardedBlock guard;
    ASSERT_TRUE(guard.Ok());
    WAVEFORMATEXTENSIBLE good = Extensible(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 48000, 32, 32, 3);
    // Takes the format by value, so good itself stays unchanged for the other cases.
    auto withCbSize = [](WAVEFORMATEXTENSIBLE f, WORD cbSize) {
        f.Format.cbSize = cbSize;
        return f;
    };
    auto plainWith = [](WORD cbSize) {
        WAVEFORMATEXTENSIBLE f{};
        f.Format = Plain(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32);
        f.Format.cbSize = cbSize;
        return f;
    };
    WAVEFORMATEXTENSIBLE noChannels = good;
    noChannels.Format.nChannels = 0;
    WAVEFORMATEXTENSIBLE noRate = good;
    noRate.Format.nSamplesPerSec = 0;
    WAVEFORMATEXTENSIBLE noContainer = good;
    noContainer.Format.wBitsPerSample = 0;
    // The header takes 18 bytes and cbSize must fit in the rest: cbSize 2 needs 20 bytes, so it
    // fails in 18 and passes in 20. A whole extensible block needs 18 + 22 = 40 and fails at 39.
    // With cbSize 21 the 39 bytes do add up, yet the block is refused because an extensible format
    // needs the full 22.
    const struct {
        const char* what;
        WAVEFORMATEXTENSIBLE format;
        UINT32 size;
        HRESULT expected;
    } cases[] = {
        {"below the header", good, 17, E_INVALIDARG},
        {"empty", good, 0, E_INVALIDARG},
        {"plain, no extra", plainWith(0), 18, S_OK},
        {"plain, cbSize 2 past the size", plainWith(2), 18, E_INVALIDARG},
        {"plain, cbSize within the size", plainWith(2), 20, S_OK},
        {"extensible cut to the header", good, 18, E_INVALIDARG},
        {"extensible one byte short", good, 39, E_INVALIDARG},
        {"extensible with cbSize 21", withCbSize(good, 21), 39, E_INVALIDARG},
        {"extensible whole", good, 40, S_OK},
        {"no channels", noChannels, 40, E_INVALIDARG},
        {"no rate", noRate, 40, E_INVALIDARG},
        {"no container", noContainer, 40, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A block shorter than the header still needs its header bytes to
        // exist for the case to mean anything: place what the size says.
        const UINT32 placed = c.size;
        // With size 0 there is nothing to place and the address would lie on the guard page
        // itself. The table entry's own address is passed instead: it is not null, so the refusal
        // must come from the size and gives E_INVALIDARG, not E_POINTER.
        const WAVEFORMATEX* block = placed ? guard.Place<WAVEFORMATEX>(&c.format, placed) : &c.format.Format;
        CComPtr<IAudioMediaType> type;
        EXPECT_EQ(CreateAudioMediaType(block, c.size, &type), c.expected);
        // An object comes out exactly when the call succeeds.
        EXPECT_EQ(type == nullptr, FAILED(c.expected));
    }

    CComPtr<IAudioMediaType> type;
    EXPECT_EQ(CreateAudioMediaType(nullptr, 40, &type), E_POINTER);
    EXPECT_EQ(CreateAudioMediaType(&good.Format, 40, nullptr), E_POINTER);
}

TEST(CAudioMediaTypeTest, BadUncompressedFormatsAreRefused) {
    const UNCOMPRESSEDAUDIOFORMAT good = FloatFormat(2, 48000.0f);
    // Applies one change to a fresh copy of good, so a refused entry differs from the accepted one
    // in a single field.
    auto with = [&good](auto change) {
        UNCOMPRESSEDAUDIOFORMAT f = good;
        change(f);
        return f;
    };
    // The limits come from the 32-bit and 16-bit fields of the wave header. 0.5 becomes 0 whole
    // frames, and 2^32 is one more than a DWORD holds. 0x10000 channels do not fit a WORD. 0x4000
    // channels do, but 0x4000 x 4 bytes gives a block align of 65536, one above the largest WORD.
    const struct {
        const char* what;
        UNCOMPRESSEDAUDIOFORMAT format;
        HRESULT expected;
    } cases[] = {
        {"good", good, S_OK},
        {"rate NaN", with([](auto& f) { f.fFramesPerSecond = std::numeric_limits<float>::quiet_NaN(); }), E_INVALIDARG},
        {"rate 0", with([](auto& f) { f.fFramesPerSecond = 0.0f; }), E_INVALIDARG},
        {"rate negative", with([](auto& f) { f.fFramesPerSecond = -48000.0f; }), E_INVALIDARG},
        {"rate below one frame", with([](auto& f) { f.fFramesPerSecond = 0.5f; }), E_INVALIDARG},
        {"rate infinite", with([](auto& f) { f.fFramesPerSecond = std::numeric_limits<float>::infinity(); }),
         E_INVALIDARG},
        {"rate 2^32", with([](auto& f) { f.fFramesPerSecond = 4294967296.0f; }), E_INVALIDARG},
        {"no channels", with([](auto& f) { f.dwSamplesPerFrame = 0; }), E_INVALIDARG},
        {"no container", with([](auto& f) { f.dwBytesPerSampleContainer = 0; }), E_INVALIDARG},
        {"channels beyond 16 bits", with([](auto& f) { f.dwSamplesPerFrame = 0x10000; }), E_INVALIDARG},
        {"block align beyond 16 bits", with([](auto& f) { f.dwSamplesPerFrame = 0x4000; }), E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CComPtr<IAudioMediaType> type;
        EXPECT_EQ(CreateAudioMediaTypeFromUncompressedAudioFormat(&c.format, &type), c.expected);
        EXPECT_EQ(type == nullptr, FAILED(c.expected));
    }
    CComPtr<IAudioMediaType> type;
    EXPECT_EQ(CreateAudioMediaTypeFromUncompressedAudioFormat(nullptr, &type), E_POINTER);
    EXPECT_EQ(CreateAudioMediaTypeFromUncompressedAudioFormat(&good, nullptr), E_POINTER);
}

TEST(CAudioMediaTypeTest, CountsReferencesAndAnswersItsInterfaces) {
    const WAVEFORMATEX format = Plain(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32);
    IAudioMediaType* raw = nullptr;
    ASSERT_EQ(CreateAudioMediaType(&format, sizeof(format), &raw), S_OK);
    CComPtr<IAudioMediaType> type;
    // Attach takes over the reference the factory handed out without adding another, so the count
    // is still 1.
    type.Attach(raw);
    CComPtr<IUnknown> unknown;
    EXPECT_EQ(type.QueryInterface(&unknown), S_OK);
    // COM identity: asking one object for IUnknown gives the same pointer as its other interface
    // does here.
    EXPECT_EQ(static_cast<IUnknown*>(unknown), static_cast<IUnknown*>(type));
    CComPtr<IPersist> persist;
    EXPECT_EQ(type.QueryInterface(&persist), E_NOINTERFACE);
    // One reference is held by type and one by unknown; the refused IPersist query must not have
    // added any. AddRef therefore gives 3, and the matching Release goes back to 2 so that the
    // smart pointers can drop the rest.
    EXPECT_EQ(type->AddRef(), 3u);
    EXPECT_EQ(type->Release(), 2u);
}

}  // namespace
