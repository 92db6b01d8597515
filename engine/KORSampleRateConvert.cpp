/*
 * Converts interleaved float audio from one sample rate to another by driving a resampler DMO.
 * Both format entries compare against the stored format, then share one set-up path that creates
 * the DMO if needed, sets its input and output types and allocates its streaming resources.
 * Processing copies the caller's samples into one media buffer, hands it to the DMO, then pulls
 * the result through a second buffer. The stored rates choose the path: equal rates, including the
 * zeros left by a failed set-up, bypass the DMO with a plain copy.
 */
#include "engine/KORSampleRateConvert.h"

#include "settings/DebugTrace.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr DWORD kFormatBlockBytes = 40;
constexpr DWORD kSpeakerMaskFirstSix = 0x3F;

// MoDeleteMediaType frees the format block as well as the structure, so every early return
// releases both.
struct MediaTypeDeleter {
    void operator()(DMO_MEDIA_TYPE* type) const { MoDeleteMediaType(type); }
};
using MediaTypePtr = std::unique_ptr<DMO_MEDIA_TYPE, MediaTypeDeleter>;

// A 40-byte float format block: IEEE float up to 2 channels, extensible
// (mask 0x3F whatever the count) above.
MediaTypePtr MakeFloatType(uint32_t rate, uint32_t channels) {
    DMO_MEDIA_TYPE* created = nullptr;
    // Structure and format block are allocated together; pbFormat then has exactly the 40 bytes
    // copied into it below.
    if (FAILED(MoCreateMediaType(&created, kFormatBlockBytes)) || !created) return nullptr;
    MediaTypePtr type(created);
    type->majortype = MEDIATYPE_Audio;
    type->subtype = MEDIASUBTYPE_PCM;
    type->bFixedSizeSamples = TRUE;
    type->bTemporalCompression = FALSE;
    // One sample here means one frame of all channels: stereo gives 2 * 4 = 8 bytes.
    type->lSampleSize = channels * 4;
    type->formattype = FORMAT_WaveFormatEx;
    type->pUnk = nullptr;
    type->cbFormat = kFormatBlockBytes;

    WAVEFORMATEXTENSIBLE format;
    static_assert(sizeof(format) == kFormatBlockBytes, "format block is 40 bytes");
    // Zeroing also leaves cbSize at 0 for one or two channels, so the extensible tail is not
    // announced.
    std::memset(&format, 0, sizeof(format));
    format.Format.wFormatTag = channels > 2 ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_IEEE_FLOAT;
    format.Format.nChannels = static_cast<WORD>(channels);
    format.Format.nSamplesPerSec = rate;
    // Stereo at 48000 Hz gives 48000 * 2 * 4 = 384000 bytes per second.
    format.Format.nAvgBytesPerSec = rate * channels * 4;
    format.Format.nBlockAlign = static_cast<WORD>(channels * 4);
    format.Format.wBitsPerSample = 32;
    if (channels > 2) {
        format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        format.Samples.wValidBitsPerSample = 32;
        format.dwChannelMask = kSpeakerMaskFirstSix;
        format.SubFormat = kSubFormatIeeeFloat;
    }
    std::memcpy(type->pbFormat, &format, sizeof(format));
    return type;
}

}  // namespace

KORSampleRateConvert::~KORSampleRateConvert() {
    if (resampler_) resampler_->FreeStreamingResources();
}

uint32_t KORSampleRateConvert::SetFormat(uint32_t inputRate, uint32_t outputRate, uint32_t channels) {
    KOR_ASSERT_NOT_IN_PERIOD();
    if (inputRate == inputRate_ && outputRate == outputRate_ && channels == channels_) return 2;
    // A set-up outside a period starts a new failure streak.
    failureTraced_ = false;
    return SetUp(inputRate, outputRate, channels);
}

uint32_t KORSampleRateConvert::SetFormatInPeriod(uint32_t inputRate, uint32_t outputRate, uint32_t channels,
                                                 uint32_t inputFrames) {
    if (inputRate == inputRate_ && outputRate == outputRate_ && channels == channels_) return 2;
    // Only the format that failed last is held back; another format is tried at once. At 48000 Hz
    // with 480 input frames per call, 99 calls after the failure reach 47520 and answer 0; the
    // 100th reaches 48000 and tries again.
    if (failed_ && inputRate == failedInputRate_ && outputRate == failedOutputRate_ && channels == failedChannels_) {
        framesSinceFailure_ += inputFrames;
        if (framesSinceFailure_ < inputRate) return 0;
    }
    // Must be open before SetUp, because InitMediaObject asserts that it is not running in a
    // period.
    KorSetupInPeriodScope setUp("KORSampleRateConvert::SetFormatInPeriod");
    return SetUp(inputRate, outputRate, channels);
}

uint32_t KORSampleRateConvert::SetUp(uint32_t inputRate, uint32_t outputRate, uint32_t channels) {
    // Stored before the attempt because InitMediaObject takes both rates from the members, not
    // from arguments.
    inputRate_ = inputRate;
    outputRate_ = outputRate;
    channels_ = channels;
    if (InitMediaObject(channels)) {
        failed_ = false;
        failureTraced_ = false;
        return 1;
    }
    // Clearing the format keeps a repeated request from matching it and being answered 2 without a
    // working resampler.
    inputRate_ = outputRate_ = channels_ = 0;
    failed_ = true;
    failedInputRate_ = inputRate;
    failedOutputRate_ = outputRate;
    failedChannels_ = channels;
    framesSinceFailure_ = 0;
    return 0;
}

bool KORSampleRateConvert::InitMediaObject(uint32_t channels) {
    KOR_ASSERT_NOT_IN_PERIOD();
    // The DMO is kept across format changes; creation happens only the first time or after a
    // refused media type released it.
    if (!resampler_) {
        HRESULT hr = resampler_.CoCreateInstance(kResamplerClsid, nullptr, CLSCTX_ALL);
        if (FAILED(hr) || !resampler_) {
            resampler_.Release();
            if (!failureTraced_) {
                DebugTrace(KOR_TRACE_SITE("KORSampleRateConvert::InitMediaObject"),
                           "KORSampleRateConvert::InitMediaObject Failed to initialize DMO object.\n");
                failureTraced_ = true;
            }
            return false;
        }
    }
    // Resources allocated for the previous types are given back before the types change.
    resampler_->FreeStreamingResources();
    if (!SetMediaType(true, inputRate_, channels) || !SetMediaType(false, outputRate_, channels)) {
        // Made again on the next set-up.
        resampler_.Release();
        return false;
    }
    return SUCCEEDED(resampler_->AllocateStreamingResources());
}

bool KORSampleRateConvert::SetMediaType(bool input, uint32_t rate, uint32_t channels) {
    MediaTypePtr type = MakeFloatType(rate, channels);
    if (!type) return false;
    // Stream 0 with flags 0 applies the type rather than merely testing it.
    HRESULT hr = input ? resampler_->SetInputType(0, type.get(), 0) : resampler_->SetOutputType(0, type.get(), 0);
    return SUCCEEDED(hr);
}

bool KORSampleRateConvert::PrepareBuffer(CComPtr<CMediaBuffer>& buffer, uint32_t maximumBytes) {
    // A count of 1 means only this object holds the buffer. The DMO may keep an input buffer after
    // ProcessInput returns, and refilling it then would overwrite samples still waiting to be
    // converted.
    if (buffer && buffer->References() == 1 && buffer->Reset(maximumBytes)) return true;
    IMediaBuffer* created = nullptr;
    if (FAILED(CMediaBuffer::Create(maximumBytes, &created))) return false;
    // Attach takes over the reference from creation without adding one; an extra reference would
    // keep the count above 1 and defeat reuse.
    buffer.Attach(static_cast<CMediaBuffer*>(created));
    return true;
}

void KORSampleRateConvert::Reserve(uint32_t inputCount, uint32_t outputCount) {
    KOR_ASSERT_NOT_IN_PERIOD();
    if (inputCount > UINT32_MAX / sizeof(float) || outputCount > UINT32_MAX / sizeof(float)) return;
    (void)PrepareBuffer(inputBuffer_, inputCount * sizeof(float));
    (void)PrepareBuffer(outputBuffer_, outputCount * sizeof(float));
}

bool KORSampleRateConvert::Process(const float* input, uint32_t* inputCount, float* output, uint32_t* outputCount) {
    if (inputRate_ == outputRate_) {
        // With 960 samples available and room for 800, both counts become 800. memmove allows
        // input and output to overlap.
        const uint32_t n = std::min(*inputCount, *outputCount);
        if (n > 0) std::memmove(output, input, n * sizeof(float));
        *inputCount = n;
        *outputCount = n;
        return true;
    }
    if (!resampler_) return false;
    // Byte sizes must fit the buffers' 32-bit lengths.
    if (*inputCount > UINT32_MAX / sizeof(float) || *outputCount > UINT32_MAX / sizeof(float)) {
        *inputCount = 0;
        *outputCount = 0;
        return false;
    }

    DWORD status = 0;
    // When the DMO accepts no input, the consumed count becomes 0 so the caller keeps its samples,
    // while the output step still runs and can drain the DMO.
    if (SUCCEEDED(resampler_->GetInputStatus(0, &status)) && (status & DMO_INPUT_STATUSF_ACCEPT_DATA)) {
        const uint32_t bytes = *inputCount * sizeof(float);
        if (!PrepareBuffer(inputBuffer_, bytes)) {
            *inputCount = 0;
            *outputCount = 0;
            return false;
        }
        if (bytes > 0) std::memcpy(inputBuffer_->Data(), input, bytes);
        (void)inputBuffer_->SetLength(bytes);
        HRESULT hr = resampler_->ProcessInput(0, inputBuffer_, 0, 0, 0);
        if (hr == S_FALSE) {
            // The whole input is taken and nothing is ready yet.
            *outputCount = 0;
            return true;
        }
        // A failed input still counts as consumed; the output step runs.
    } else {
        *inputCount = 0;
    }

    if (!PrepareBuffer(outputBuffer_, *outputCount * sizeof(float))) {
        *inputCount = 0;
        *outputCount = 0;
        return false;
    }
    DMO_OUTPUT_DATA_BUFFER data{};
    // The structure borrows the pointer; outputBuffer_ keeps ownership.
    data.pBuffer = outputBuffer_;
    DWORD outputStatus = 0;
    HRESULT hr = resampler_->ProcessOutput(0, 1, &data, &outputStatus);
    // S_FALSE is a success code meaning no output was produced, so it needs its own test ahead of
    // the copying branch.
    if (hr == S_FALSE) {
        *outputCount = 0;
    } else if (FAILED(hr)) {
        *outputCount = 0;
        return false;
    } else if (*outputCount != 0) {
        BYTE* bytes = nullptr;
        // Length is in bytes: 3528 bytes are 882 samples, capped at the caller's room.
        DWORD length = 0;
        (void)outputBuffer_->GetBufferAndLength(&bytes, &length);
        *outputCount = std::min<uint32_t>(length / sizeof(float), *outputCount);
        if (*outputCount > 0) std::memcpy(output, bytes, *outputCount * sizeof(float));
    }
    return true;
}
