/*
 * Validates wave formats, copies them into reference-counted objects, and answers questions about
 * the copies. Both creation helpers check their input first and then meet in MakeMediaType, so a
 * block reaches the constructor only with a full header and with the bytes its cbSize counts. The
 * object's methods lean on that: they cast the block and read it without checking its size again.
 * Extensible() decides for them whether the subtype, mask and valid bits come from the block or
 * have to be derived from the plain header.
 */
#include "platform/CAudioMediaType.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr UINT32 kHeaderSize = sizeof(WAVEFORMATEX);                                    // 18
// cbSize counts the bytes after the 18-byte header, so a whole 40-byte WAVEFORMATEXTENSIBLE needs
// 40 - 18 = 22.
constexpr WORD kExtensibleExtra = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);  // 22
static_assert(kHeaderSize == 18 && kExtensibleExtra == 22, "WAVEFORMATEX layout");

bool IsUncompressedSubtype(const GUID& subtype) {
    return subtype == KSDATAFORMAT_SUBTYPE_PCM || subtype == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
}

bool IsUncompressedTag(WORD tag) { return tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT; }

// Neither allocation throws, as failures must leave through a COM boundary as E_OUTOFMEMORY. The
// object starts with one reference, which passes to the caller without an AddRef.
HRESULT MakeMediaType(const void* format, UINT32 size, IAudioMediaType** mediaType) {
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]);
    if (!block) return E_OUTOFMEMORY;
    std::memcpy(block.get(), format, size);
    CAudioMediaType* created = new (std::nothrow) CAudioMediaType(std::move(block), size);
    if (!created) return E_OUTOFMEMORY;
    *mediaType = created;
    return S_OK;
}

}  // namespace

HRESULT CreateAudioMediaType(const WAVEFORMATEX* format, UINT32 size, IAudioMediaType** mediaType) {
    if (!mediaType) return E_POINTER;
    *mediaType = nullptr;
    if (!format) return E_POINTER;
    if (size < kHeaderSize) return E_INVALIDARG;
    const UINT32 extra = format->cbSize;
    // The size check above keeps this subtraction from wrapping. With size 40, a cbSize of 22
    // passes and 23 is refused.
    if (extra > size - kHeaderSize) return E_INVALIDARG;
    const bool extensible = format->wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    // Must come before SubFormat is read below: that field lies past the plain header, and a
    // shorter block need not contain it.
    if (extensible && extra < kExtensibleExtra) return E_INVALIDARG;
    if (format->nChannels == 0 || format->nSamplesPerSec == 0) return E_INVALIDARG;
    const bool uncompressed =
        extensible ? IsUncompressedSubtype(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->SubFormat)
                   : IsUncompressedTag(format->wFormatTag);
    // Compressed formats may rightly state 0 bits per sample, so only PCM and float are held to
    // this.
    if (uncompressed && format->wBitsPerSample == 0) return E_INVALIDARG;
    // Only the block the header describes is kept; bytes past cbSize are not
    // part of the format.
    return MakeMediaType(format, kHeaderSize + extra, mediaType);
}

HRESULT CreateAudioMediaTypeFromUncompressedAudioFormat(const UNCOMPRESSEDAUDIOFORMAT* format,
                                                        IAudioMediaType** mediaType) {
    if (!mediaType) return E_POINTER;
    *mediaType = nullptr;
    if (!format) return E_POINTER;
    const float rate = format->fFramesPerSecond;
    // NaN fails both comparisons.
    if (!(rate >= 1.0f && rate < 4294967296.0f)) return E_INVALIDARG;
    const DWORD channels = format->dwSamplesPerFrame;
    const DWORD container = format->dwBytesPerSampleContainer;
    if (channels == 0 || container == 0) return E_INVALIDARG;
    const UINT64 blockAlign = UINT64{channels} * container;
    // The range check above keeps this cast defined; 44100.7 becomes 44100.
    const UINT64 framesPerSecond = static_cast<DWORD>(rate);
    // Each limit is the width of the field written below. The products are 64-bit, and blockAlign
    // is known to fit 16 bits before it is multiplied by the rate, so nothing wraps before it is
    // compared. Two channels of 4 bytes at 48000 give a block align of 8 and 384000 bytes per
    // second.
    if (channels > 0xFFFF || UINT64{container} * 8 > 0xFFFF || blockAlign > 0xFFFF ||
        format->dwValidBitsPerSample > 0xFFFF || blockAlign * framesPerSecond > 0xFFFFFFFFu)
        return E_INVALIDARG;

    WAVEFORMATEXTENSIBLE built{};
    built.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    built.Format.nChannels = static_cast<WORD>(channels);
    built.Format.nSamplesPerSec = static_cast<DWORD>(framesPerSecond);
    built.Format.nAvgBytesPerSec = static_cast<DWORD>(blockAlign * framesPerSecond);
    built.Format.nBlockAlign = static_cast<WORD>(blockAlign);
    built.Format.wBitsPerSample = static_cast<WORD>(container * 8);
    built.Format.cbSize = kExtensibleExtra;
    // Stored as given, even 0, which GetUncompressedAudioFormat reads as the whole container being
    // valid.
    built.Samples.wValidBitsPerSample = static_cast<WORD>(format->dwValidBitsPerSample);
    built.dwChannelMask = format->dwChannelMask;
    built.SubFormat = format->guidFormatType;
    return MakeMediaType(&built, sizeof(built), mediaType);
}

CAudioMediaType::CAudioMediaType(std::unique_ptr<BYTE[]> block, UINT32 size) noexcept
    : block_(std::move(block)), size_(size) {}

HRESULT STDMETHODCALLTYPE CAudioMediaType::QueryInterface(REFIID iid, void** result) {
    if (!result) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IAudioMediaType)) {
        *result = static_cast<IAudioMediaType*>(this);
        AddRef();
        return S_OK;
    }
    *result = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CAudioMediaType::AddRef() { return ++references_; }

ULONG STDMETHODCALLTYPE CAudioMediaType::Release() {
    // Kept in a local because the member is gone once the object deletes itself.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

const WAVEFORMATEXTENSIBLE* CAudioMediaType::Extensible() const {
    const WAVEFORMATEX* format = reinterpret_cast<const WAVEFORMATEX*>(block_.get());
    // Creation made sure an extensible block holds the whole structure.
    return format->wFormatTag == WAVE_FORMAT_EXTENSIBLE ? reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)
                                                        : nullptr;
}

HRESULT STDMETHODCALLTYPE CAudioMediaType::IsCompressedFormat(BOOL* compressed) {
    if (!compressed) return E_POINTER;
    const WAVEFORMATEXTENSIBLE* extensible = Extensible();
    const bool uncompressed =
        extensible ? IsUncompressedSubtype(extensible->SubFormat) : IsUncompressedTag(GetAudioFormat()->wFormatTag);
    *compressed = uncompressed ? FALSE : TRUE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAudioMediaType::IsEqual(IAudioMediaType* other, DWORD* flags) {
    if (!other || !flags) return E_POINTER;
    *flags = 0;
    const WAVEFORMATEX* mine = GetAudioFormat();
    const WAVEFORMATEX* theirs = other->GetAudioFormat();
    if (!theirs) return E_INVALIDARG;
    bool sameType = mine->wFormatTag == theirs->wFormatTag;
    if (sameType && Extensible()) {
        // The other object is an IAudioMediaType too, so its extensible block
        // holds the subtype; compare it only when it says it has the room.
        sameType = theirs->cbSize >= kExtensibleExtra &&
                   reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(theirs)->SubFormat == Extensible()->SubFormat;
    }
    if (sameType) *flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES;
    // cbSize sits at offset 16; less the 2-byte tag, which the type comparison covers, 14 bytes
    // remain from nChannels on.
    constexpr size_t kDataBytes = offsetof(WAVEFORMATEX, cbSize) - sizeof(WORD);
    if (std::memcmp(&mine->nChannels, &theirs->nChannels, kDataBytes) == 0) *flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_DATA;
    // The sizes are compared first so that one length holds for both blocks. mine + 1 is the first
    // byte after the header; two formats with cbSize 0 compare no bytes and agree.
    if (mine->cbSize == theirs->cbSize && std::memcmp(mine + 1, theirs + 1, mine->cbSize) == 0)
        *flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;
    constexpr DWORD kAll =
        AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA | AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;
    return *flags == kAll ? S_OK : S_FALSE;
}

const WAVEFORMATEX* STDMETHODCALLTYPE CAudioMediaType::GetAudioFormat() {
    return reinterpret_cast<const WAVEFORMATEX*>(block_.get());
}

HRESULT STDMETHODCALLTYPE CAudioMediaType::GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* format) {
    if (!format) return E_POINTER;
    BOOL compressed = TRUE;
    // The result can be ignored: the call fails only for a null pointer.
    IsCompressedFormat(&compressed);
    if (compressed) return APOERR_FORMAT_NOT_SUPPORTED;
    const WAVEFORMATEX* wave = GetAudioFormat();
    const WAVEFORMATEXTENSIBLE* extensible = Extensible();
    // Filled locally and copied out at the end, so a refused format leaves the caller's structure
    // untouched.
    UNCOMPRESSEDAUDIOFORMAT result{};
    result.guidFormatType = extensible                            ? extensible->SubFormat
                            : wave->wFormatTag == WAVE_FORMAT_PCM ? KSDATAFORMAT_SUBTYPE_PCM
                                                                  : KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    result.dwSamplesPerFrame = wave->nChannels;
    result.dwBytesPerSampleContainer = wave->wBitsPerSample / 8u;
    // An extensible format with 24 valid bits in a 32-bit container answers 24; with 0 there, or
    // with a plain header, the answer is 32.
    const WORD validBits = extensible ? extensible->Samples.wValidBitsPerSample : 0;
    result.dwValidBitsPerSample = validBits ? validBits : wave->wBitsPerSample;
    result.fFramesPerSecond = static_cast<FLOAT>(wave->nSamplesPerSec);
    result.dwChannelMask = extensible ? extensible->dwChannelMask : 0;
    *format = result;
    return S_OK;
}
