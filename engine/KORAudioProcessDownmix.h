#pragma once
// Folds channels in place: 5.1 or 7.1 to stereo (mode 1), stereo to mono
// (mode 2), or mono to stereo (mode 3). The chain builder creates one for a
// "Downmix" or "Upmix" entry and sets the mode once, before the chain runs.
//
// The static fold routines work on plain interleaved arrays and are shared
// with the chain's bypass path and the pipe marshaller. Each steps through
// its arrays by the real channel count of the frames, puts the result in the
// first channels of each frame and leaves the other channels at zero. None
// clips or normalises; the fold gain is the float nearest to 0.707. A 7.1
// frame (front L, R, centre, LFE, back L, R, side L, R) folds its side
// channels into their side with the same 0.707, so a 7.1 frame with silent
// sides gives exactly the 5.1 result. The LFE channel is dropped.
//
// No state per format, no allocation; never fails. The controller side has
// no controls and refuses every value.

#include "platform/KorRealtime.h"
#include "engine/IKORAudioProcess.h"
#include "settings/IKORUTSController.h"

#include <cstdint>
#include <vector>

class KORAudioProcessDownmix : public IKORAudioProcess<float>, public IKORUTSController {
public:
    static constexpr uint32_t kModeFold51ToStereo = 1;
    static constexpr uint32_t kModeFoldStereoToMono = 2;
    static constexpr uint32_t kModeSpreadMonoToStereo = 3;
    static constexpr float kFoldGain = 0.707f;

    KORAudioProcessDownmix();
    ~KORAudioProcessDownmix() override;

    // Modes other than 1 to 3 make Process do nothing.
    void SetMode(uint32_t mode);
    uint32_t GetMode() const KOR_RT_SAFE;

    bool Init(uint32_t channels, uint32_t sampleRate) override;
    void SetBypass(bool bypass) override;
    bool GetBypass() const KOR_RT_SAFE override;
    uint32_t GetLatency() const KOR_RT_SAFE override;
    // Folds a block of at least 6 channels (mode 1) or 2 channels (modes 2
    // and 3) in place in its interleaved layout; fewer channels, a bypassed
    // process or an unknown mode leave the block as it is.
    void Process(IKORAudioData<float>& block) KOR_RT_SAFE override;

    bool GetValue(KORUTSValue& value) override;
    bool SetValue(const KORUTSValue& value) override;
    int GetControls(std::vector<KORUTSControlInfo>& controls) override;

    // In place on frames of `channels` samples (at least 6): channel 0 becomes
    // s0 + 0.707 (s2 + s4 [+ s6]), channel 1 s1 + 0.707 (s2 + s5 [+ s7]), the
    // rest 0. The side channels count from 8 channels on.
    static void Fold51ToStereo(float* samples, uint32_t frames, uint32_t channels = 6) KOR_RT_SAFE;
    // The same fold into frames of outputChannels samples (at least 2); the
    // output's channels beyond the first two become 0. Input and output may
    // be the same array (the in-place forms call these so).
    static void Fold51ToStereoCopy(const float* input, float* output, uint32_t frames, uint32_t inputChannels = 6,
                                   uint32_t outputChannels = 2) KOR_RT_SAFE;
    // In place on frames of `channels` samples (at least 2): channel 0 becomes
    // 0.707 (s0 + s1), the rest 0.
    static void FoldStereoToMono(float* samples, uint32_t frames, uint32_t channels = 2) KOR_RT_SAFE;
    static void FoldStereoToMonoCopy(const float* input, float* output, uint32_t frames, uint32_t inputChannels = 2,
                                     uint32_t outputChannels = 1) KOR_RT_SAFE;
    // In place on frames of `channels` samples (at least 2), the mono signal
    // in channel 0: channel 1 becomes s0, the rest 0.
    static void SpreadMonoToStereo(float* samples, uint32_t frames, uint32_t channels = 2) KOR_RT_SAFE;
    // Channel 0 of each input frame into both channels of the output frame,
    // gain 1; the output's channels beyond the first two become 0.
    static void SpreadMonoToStereoCopy(const float* input, float* output, uint32_t frames, uint32_t inputChannels = 1,
                                       uint32_t outputChannels = 2) KOR_RT_SAFE;

private:
    bool bypass_;
    uint32_t mode_;
};
