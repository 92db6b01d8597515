#pragma once
// Drives one resampler DMO (the system's Resampler DSP) for an input rate, an
// output rate and a channel count of interleaved 32-bit float audio. Counts
// passed to Process are samples of all channels together, not frames.
//
// Set-up (SetFormat, InitMediaObject) creates the DMO and allocates; it may
// run on any COM-initialised thread. Process runs on the audio thread: it
// reuses its two media buffers, which grow only when a call needs more room
// than any call before, so at a steady period size it allocates nothing.
// Equal rates copy without the DMO.

#include "engine/CMediaBuffer.h"
#include "platform/KorAtlBase.h"
#include "platform/KorRealtime.h"

#include <cstdint>

class KORSampleRateConvert {
public:
    KORSampleRateConvert() = default;
    ~KORSampleRateConvert();
    KORSampleRateConvert(const KORSampleRateConvert&) = delete;
    KORSampleRateConvert& operator=(const KORSampleRateConvert&) = delete;

    // 2: the format is the stored one, nothing changes. 1: stored and the
    // resampler set up. 0: set-up failed, the stored format is all zeros.
    // At the stored format it only compares, so the audio thread may call it
    // every period.
    uint32_t SetFormat(uint32_t inputRate, uint32_t outputRate, uint32_t channels) KOR_RT_SAFE;
    // Creates the resampler when there is none, then frees its streaming
    // resources, sets both media types and allocates again.
    bool InitMediaObject(uint32_t channels);
    // On entry the counts are the input available and the output room; on
    // return the input consumed and the output produced. False when the
    // resampler is missing or fails to give output; a media buffer that
    // cannot be made answers false with both counts 0.
    bool Process(const float* input, uint32_t* inputCount, float* output, uint32_t* outputCount) KOR_RT_SAFE;

private:
    bool SetMediaType(bool input, uint32_t rate, uint32_t channels);
    // Empties a reused buffer for maximumBytes, or makes a new one when the
    // DMO still holds the old one.
    bool PrepareBuffer(CComPtr<CMediaBuffer>& buffer, uint32_t maximumBytes) KOR_RT_SAFE;

    uint32_t inputRate_ = 0;
    uint32_t outputRate_ = 0;
    uint32_t channels_ = 0;
    CComPtr<IMediaObject> resampler_;
    CComPtr<CMediaBuffer> inputBuffer_;
    CComPtr<CMediaBuffer> outputBuffer_;
};
