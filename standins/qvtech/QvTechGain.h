#pragma once
// "KOR Gain": multiplies every channel by a gain in percent, with a polarity
// and an on/off switch. Works on whole periods (block length 0). Its three
// controls cover the kinds the engine meets: an integer percentage (type 2),
// a text control with labels and an integer control without labels.
// It keeps nothing across periods, so CopyStateFrom between two of them takes
// nothing (the control values stay this gain's own) and succeeds.

#include "platform/KorRealtime.h"
#include "standins/qvtech/QvTechProcess.h"

class QvTechGain : public QvTechProcess {
public:
    QvTechGain();

protected:
    int32_t DoGetControls(TechControlInfo** records) override;
    bool DoSetInt(const char* control, int32_t value) override;
    bool DoSetText(const char* control, const char* text) override;
    bool DoGetInt(const char* control, int32_t* value) override;
    bool DoGetText(const char* control, const char** text) override;
    bool DoInit(uint32_t channels, uint32_t sampleRate, uint32_t& blockFrames) override;
    void DoProcess(TechChannelBuffer* list, uint32_t frames, SidechainHook* hook) KOR_RT_SAFE override;

private:
    int32_t gainPercent_ = 100;  // 0 to 400
    int32_t polarity_ = 0;       // index into the labels: 0 "Normal", 1 "Inverted"
    int32_t enable_ = 1;         // 0 passes the audio through
};
