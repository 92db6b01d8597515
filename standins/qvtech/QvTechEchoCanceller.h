#pragma once
// "KOR AEC/NR", the capture-side voice process: it halves its channels and
// hands the mean of its input channels, as one sidechain node of type 7, to
// the hook once per block of 10 ms (the rate divided by 100). Init allocates
// the sidechain buffers; rates below 100 Hz are refused.

#include "platform/KorRealtime.h"
#include "standins/qvtech/QvTechSidechainProcess.h"

class QvTechEchoCanceller : public QvTechSidechainProcess {
public:
    static constexpr float kOutputGain = 0.5f;

    QvTechEchoCanceller();

protected:
    void DoProcess(TechChannelBuffer* list, uint32_t frames, SidechainHook* hook) KOR_RT_SAFE override;
};
