#pragma once
// Converts whole blocks from the input block's rate to the output block's
// rate through one KORSampleRateConvert, and primes the resampler with 10 ms
// of silence. Runs on the audio thread once per period and direction; Init
// runs where the owner sets up. The scratch of converted samples only grows,
// so a steady period size allocates nothing.

#include "engine/IKORAudioData.h"
#include "engine/KORSampleRateConvert.h"

#include <cstdint>
#include <vector>

class KORResampleHandler {
public:
    KORResampleHandler();
    virtual ~KORResampleHandler();
    KORResampleHandler(const KORResampleHandler&) = delete;
    KORResampleHandler& operator=(const KORResampleHandler&) = delete;

    // Sets the format and runs 10 ms of silence through (the output is
    // discarded), whether or not the format changed. False on any failure.
    bool Init(uint32_t inputRate, uint32_t outputRate, uint32_t channels);
    // The input converted to output's sample rate: output gets the frames the
    // resampler produced, interleaved, with default channel types. False
    // (output untouched) when the resampler cannot be set up for the format.
    bool Resample(const IKORAudioData<float>& input, IKORAudioData<float>& output) KOR_RT_SAFE;
    // Set-up: sizes the scratch and the resampler's buffers for an input of
    // up to inputFrames, so that no later Resample up to it allocates.
    // Answers the output frames such an input may give.
    uint32_t Reserve(uint32_t inputFrames, uint32_t inputRate, uint32_t outputRate, uint32_t channels);

private:
    KORSampleRateConvert converter_;
    std::vector<float> scratch_;  // converted samples of the last call
};
