#pragma once
// "KOR BlockRate": a one-pole low-pass per channel, y += 0.25 (x - y), on
// blocks of 10 ms (the rate divided by 100, so 480 frames at 48000 Hz and
// 441 at 44100 Hz). Its running state is the filter memory, which
// CopyStateFrom takes over from another smoother of the same channel count.
// Init allocates the state; rates below 100 Hz are refused.

#include "platform/KorRealtime.h"
#include "standins/qvtech/QvTechProcess.h"

#include <vector>

class QvTechSmoother : public QvTechProcess {
public:
    static constexpr float kCoefficient = 0.25f;

    QvTechSmoother();

protected:
    bool DoCopyStateFrom(const QvTechProcess& other) KOR_RT_SAFE override;
    bool DoInit(uint32_t channels, uint32_t sampleRate, uint32_t& blockFrames) override;
    void DoProcess(TechChannelBuffer* list, uint32_t frames, SidechainHook* hook) KOR_RT_SAFE override;

private:
    std::vector<float> state_;  // one filter memory per channel
};
