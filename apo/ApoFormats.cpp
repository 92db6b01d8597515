/*
 * Negotiates connection formats, copies a connection's format into fixed storage and converts the
 * latency to engine units. CheckApoFormat compares uncompressed descriptions of both sides and
 * takes the channel rule as a function, so each caller supplies its own. The three public
 * functions share no state.
 */
#include "apo/ApoFormats.h"

#include "platform/CAudioMediaType.h"

#include <algorithm>
#include <cstring>

namespace {

// Both comparisons are false for NaN, so it needs no test of its own.
bool RateInRange(float rate) { return rate >= 1.0f && rate <= kMaxApoRate; }

bool Acceptable(const UNCOMPRESSEDAUDIOFORMAT& format, bool (*channelsAcceptable)(DWORD)) {
    return IsEqualGUID(format.guidFormatType, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) && format.dwValidBitsPerSample == 32 &&
           channelsAcceptable(format.dwSamplesPerFrame);
}

HRESULT Compressed(IAudioMediaType* type, bool& compressed) {
    BOOL answer = FALSE;
    const HRESULT hr = type->IsCompressedFormat(&answer);
    compressed = answer != FALSE;
    return hr;
}

}  // namespace

HRESULT CheckApoFormat(IAudioMediaType* opposite, IAudioMediaType* requested, IAudioMediaType** supported,
                       bool (*channelsAcceptable)(DWORD)) {
    if (!requested || !supported) return E_POINTER;
    *supported = nullptr;

    // The requested type goes first, so its error wins if both would fail. Neither is asked for
    // its uncompressed description until both are known not to be compressed.
    for (IAudioMediaType* type : {requested, opposite}) {
        if (!type) continue;
        bool compressed = false;
        const HRESULT hr = Compressed(type, compressed);
        if (FAILED(hr)) return hr;
        if (compressed) return APOERR_FORMAT_NOT_SUPPORTED;
    }
    UNCOMPRESSEDAUDIOFORMAT want{};
    HRESULT hr = requested->GetUncompressedAudioFormat(&want);
    if (FAILED(hr)) return hr;
    UNCOMPRESSEDAUDIOFORMAT other{};
    if (opposite) {
        hr = opposite->GetUncompressedAudioFormat(&other);
        if (FAILED(hr)) return hr;
    }

    const bool wantAcceptable = Acceptable(want, channelsAcceptable);
    // Without an opposite, this and the rate match count as true, and the requested format alone
    // decides.
    const bool otherAcceptable = !opposite || Acceptable(other, channelsAcceptable);
    const bool ratesMatch = !opposite || want.fFramesPerSecond == other.fFramesPerSecond;
    // A requested rate out of range is refused outright: 384000 against an opposite at 48000 gets
    // no proposal.
    if (!wantAcceptable || !otherAcceptable || !RateInRange(want.fFramesPerSecond)) return APOERR_FORMAT_NOT_SUPPORTED;
    if (ratesMatch) {
        // The caller receives a reference of its own to release.
        requested->AddRef();
        *supported = requested;
        return S_OK;
    }
    // Only the rates differ: propose the opposite's, if this APO would take it.
    if (!RateInRange(other.fFramesPerSecond)) return APOERR_FORMAT_NOT_SUPPORTED;
    UNCOMPRESSEDAUDIOFORMAT proposal = want;
    // A stereo request at 44100 against an opposite at 48000 becomes a stereo proposal at 48000.
    proposal.fFramesPerSecond = other.fFramesPerSecond;
    IAudioMediaType* made = nullptr;
    if (FAILED(CreateAudioMediaTypeFromUncompressedAudioFormat(&proposal, &made)) || !made)
        return APOERR_FORMAT_NOT_SUPPORTED;
    *supported = made;
    return S_FALSE;
}

void CacheApoFormat(IAudioMediaType* format, WAVEFORMATEXTENSIBLE& cached) {
    // Cleared first, so a null format leaves zero channels and a zero rate, which the render APO
    // treats as unusable.
    std::memset(&cached, 0, sizeof(cached));
    const WAVEFORMATEX* source = format ? format->GetAudioFormat() : nullptr;
    if (!source) return;
    size_t bytes = sizeof(WAVEFORMATEX);  // the 16 leading bytes and cbSize
    // A cbSize of 22 gives 18 + 22 = 40 bytes, the whole structure; a larger one is capped there
    // so the copy cannot overrun the destination.
    if (source->wFormatTag == WAVE_FORMAT_EXTENSIBLE)
        bytes = std::min<size_t>(sizeof(WAVEFORMATEXTENSIBLE), sizeof(WAVEFORMATEX) + source->cbSize);
    std::memcpy(&cached, source, bytes);
}

// The division rounds down: 106667 kept units are reported as 10666.
HRESULT ReportApoLatency(const std::atomic<uint64_t>& managerLatency, HNSTIME* latency) {
    if (!latency) return E_POINTER;
    *latency = static_cast<HNSTIME>(managerLatency.load() / 10);
    return S_OK;
}
