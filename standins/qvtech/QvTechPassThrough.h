#pragma once
// "Sidechain Pipe": the render chain's pipe position. Passes the audio through
// unchanged on whole periods (block length 0); no controls, no state, so
// CopyStateFrom between two of them always succeeds. Any format with a rate
// above 0 is accepted.

#include "standins/qvtech/QvTechProcess.h"

class QvTechPassThrough : public QvTechProcess {
public:
    QvTechPassThrough();

protected:
    bool DoInit(uint32_t channels, uint32_t sampleRate, uint32_t& blockFrames) override;
    void DoProcess(TechChannelBuffer* list, uint32_t frames, SidechainHook* hook) override;
};
