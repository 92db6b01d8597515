#pragma once
// "KOR Block64": removes each channel's mean over a fixed block of 64
// frames. The result depends on where the block boundaries fall, so a caller
// that misaligns or splits blocks shows in the audio. No controls; no state
// across blocks, so CopyStateFrom between two of them always succeeds.

#include "platform/KorRealtime.h"
#include "standins/qvtech/QvTechProcess.h"

class QvTechBlockDc : public QvTechProcess {
public:
    static constexpr uint32_t kBlockFrames = 64;

    QvTechBlockDc();

protected:
    bool DoInit(uint32_t channels, uint32_t sampleRate, uint32_t& blockFrames) override;
    void DoProcess(TechChannelBuffer* list, uint32_t frames, SidechainHook* hook) KOR_RT_SAFE override;
};
