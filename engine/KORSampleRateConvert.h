#pragma once
// Drives one resampler DMO (the system's Resampler DSP) for an input rate, an
// output rate and a channel count of interleaved 32-bit float audio. Counts
// passed to Process are samples of all channels together, not frames.
//
// Set-up (SetFormat, InitMediaObject) creates the DMO and allocates; it may
// run on any COM-initialised thread, outside a period. In a period the
// format goes through SetFormatInPeriod, whose set-up work is a named
// exception to the real-time contract, bounded to once per second of audio. Process runs on the audio thread: it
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
    // Set-up: not for a period (the period's form is SetFormatInPeriod).
    uint32_t SetFormat(uint32_t inputRate, uint32_t outputRate, uint32_t channels);
    // What SetFormat answers, for the audio thread. At the stored format it
    // only compares. A new format is set up inside a set-up exception scope.
    // After a failed set-up the same format is tried again at most once per
    // second of audio (inputFrames, this period's input, are counted towards
    // it; no clock is read) and answers 0 in between, so a missing resampler
    // costs one attempt per second, not one per period. A failure streak
    // traces one line.
    uint32_t SetFormatInPeriod(uint32_t inputRate, uint32_t outputRate, uint32_t channels,
                               uint32_t inputFrames) KOR_RT_SAFE;
    // Creates the resampler when there is none, then frees its streaming
    // resources, sets both media types and allocates again. Set-up.
    bool InitMediaObject(uint32_t channels);
    // On entry the counts are the input available and the output room; on
    // return the input consumed and the output produced. False when the
    // resampler is missing or fails to give output; a media buffer that
    // cannot be made answers false with both counts 0.
    bool Process(const float* input, uint32_t* inputCount, float* output, uint32_t* outputCount) KOR_RT_SAFE;
    // Set-up: grows both media buffers to at least these sample counts, so
    // that no later Process up to them allocates.
    void Reserve(uint32_t inputCount, uint32_t outputCount);

private:
    // SetFormat without its checks: stores, sets up, records a failure.
    uint32_t SetUp(uint32_t inputRate, uint32_t outputRate, uint32_t channels);
    bool SetMediaType(bool input, uint32_t rate, uint32_t channels);
    // Empties a reused buffer for maximumBytes, or makes a new one when the
    // DMO still holds the old one.
    bool PrepareBuffer(CComPtr<CMediaBuffer>& buffer, uint32_t maximumBytes) KOR_RT_SAFE;

    uint32_t inputRate_ = 0;
    uint32_t outputRate_ = 0;
    uint32_t channels_ = 0;
    // The format of the last failed set-up, the input frames seen since, and
    // whether this failure streak has traced its line.
    bool failed_ = false;
    uint32_t failedInputRate_ = 0;
    uint32_t failedOutputRate_ = 0;
    uint32_t failedChannels_ = 0;
    uint64_t framesSinceFailure_ = 0;
    bool failureTraced_ = false;
    CComPtr<IMediaObject> resampler_;
    CComPtr<CMediaBuffer> inputBuffer_;
    CComPtr<CMediaBuffer> outputBuffer_;
};
