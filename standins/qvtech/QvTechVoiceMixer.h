#pragma once
// "KOR Vesta+", the render-side voice process: once per block of 10 ms (the
// rate divided by 100) it asks the hook for its sidechain channel, one node
// of type 7, and adds it to every channel. Before the call the sidechain
// holds kUnfilled, so a caller that leaves part of it unwritten shows in the
// audio. Without a hook the audio passes unchanged. Init allocates the
// buffers; rates below 100 Hz are refused.

#include "platform/KorRealtime.h"
#include "standins/qvtech/QvTechSidechainProcess.h"

class QvTechVoiceMixer : public QvTechSidechainProcess {
public:
    static constexpr float kUnfilled = 1000.0f;

    QvTechVoiceMixer();

protected:
    void DoProcess(TechChannelBuffer* list, uint32_t frames, SidechainHook* hook) KOR_RT_SAFE override;
};
