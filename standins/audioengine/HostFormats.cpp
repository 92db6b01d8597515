/*
 * Makes media types for format checks, both ordinary ones and ones an APO should meet only rarely.
 * Ordinary headers go through the platform's creation functions. Blocks that need exact control of
 * their bytes are laid out by hand and given to HostMediaType together with a separate
 * uncompressed description.
 */
#include "standins/audioengine/HostFormats.h"

#include "platform/CAudioMediaType.h"
#include "standins/audioengine/HostMediaType.h"

#include <cstring>
#include <vector>

namespace {

CComPtr<IAudioMediaType> FromPlainHeader(WORD tag, uint32_t channels, uint32_t rate, WORD bits) {
    WAVEFORMATEX format{};
    format.wFormatTag = tag;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    // For 2 channels of 16 bits this is 4 bytes per frame, and 192000 bytes per second at 48000
    // Hz. The compressed format passes 0 bits, so both values become 0.
    format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = format.nBlockAlign * rate;
    format.cbSize = 0;
    CComPtr<IAudioMediaType> made;
    if (FAILED(CreateAudioMediaType(&format, sizeof(format), &made))) return nullptr;
    return made;
}

}  // namespace

CComPtr<IAudioMediaType> MakeFloatFormat(uint32_t channels, float rate, bool extensible, uint32_t validBits,
                                         DWORD channelMask) {
    // The plain header has no place for validBits or channelMask, so both are ignored, and the
    // rate loses its fraction.
    if (!extensible) return FromPlainHeader(WAVE_FORMAT_IEEE_FLOAT, channels, static_cast<uint32_t>(rate), 32);
    UNCOMPRESSEDAUDIOFORMAT format{};
    format.guidFormatType = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    format.dwSamplesPerFrame = channels;
    format.dwBytesPerSampleContainer = 4;
    format.dwValidBitsPerSample = validBits;
    format.fFramesPerSecond = rate;
    format.dwChannelMask = channelMask;
    CComPtr<IAudioMediaType> made;
    if (SUCCEEDED(CreateAudioMediaTypeFromUncompressedAudioFormat(&format, &made))) return made;
    // Rates the helper refuses (NaN, 0, below one frame per second) still
    // reach an APO from a foreign engine: describe them as they are.
    WAVEFORMATEXTENSIBLE block{};
    block.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    block.Format.nChannels = static_cast<WORD>(channels);
    // The header's integer rate cannot hold NaN or a fraction, so it stays 0, as does the byte
    // rate; the rate as asked for travels in format, passed to Create below.
    block.Format.nSamplesPerSec = 0;
    block.Format.wBitsPerSample = 32;
    block.Format.nBlockAlign = static_cast<WORD>(channels * 4);
    // The 22 bytes that WAVEFORMATEXTENSIBLE adds to the 18 of WAVEFORMATEX.
    block.Format.cbSize = 22;
    block.Samples.wValidBitsPerSample = static_cast<WORD>(validBits);
    block.dwChannelMask = channelMask;
    block.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    std::vector<BYTE> bytes(sizeof(block));
    std::memcpy(bytes.data(), &block, sizeof(block));
    return HostMediaType::Create(std::move(bytes), format, false);
}

CComPtr<IAudioMediaType> MakePcm16Format(uint32_t channels, uint32_t rate) {
    return FromPlainHeader(WAVE_FORMAT_PCM, channels, rate, 16);
}

CComPtr<IAudioMediaType> MakeCompressedFormat(uint32_t channels, uint32_t rate) {
    return FromPlainHeader(WAVE_FORMAT_MPEGLAYER3, channels, rate, 0);
}

CComPtr<IAudioMediaType> MakeShortCbSizeFormat(uint32_t channels, uint32_t rate, uint16_t cbSize) {
    WAVEFORMATEXTENSIBLE block{};
    block.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    block.Format.nChannels = static_cast<WORD>(channels);
    block.Format.nSamplesPerSec = rate;
    block.Format.wBitsPerSample = 32;
    block.Format.nBlockAlign = static_cast<WORD>(channels * 4);
    block.Format.nAvgBytesPerSec = block.Format.nBlockAlign * rate;
    block.Format.cbSize = cbSize;
    // Bytes beyond the declared size keep the 0xCD filler, so code that reads past cbSize gets
    // filler instead of plausible fields.
    std::vector<BYTE> bytes(sizeof(block), 0xCD);
    // With cbSize 10, 18 + 10 = 28 bytes are copied and 12 stay filler. The cap of 22 keeps the
    // copy within the 40-byte block, while the header still states a larger cbSize as given.
    std::memcpy(bytes.data(), &block, sizeof(WAVEFORMATEX) + (cbSize < 22 ? cbSize : 22));
    // The description is the same for every cbSize, so only the byte block reflects the short
    // extension.
    UNCOMPRESSEDAUDIOFORMAT description{};
    description.guidFormatType = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    description.dwSamplesPerFrame = channels;
    description.dwBytesPerSampleContainer = 4;
    description.dwValidBitsPerSample = 32;
    description.fFramesPerSecond = static_cast<float>(rate);
    return HostMediaType::Create(std::move(bytes), description, false);
}
