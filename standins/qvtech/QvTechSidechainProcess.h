#pragma once
// The common part of the voice processes that exchange one sidechain channel
// with the hook: blocks of 10 ms (rates below 100 Hz are refused) and a
// sidechain of one block, with the spare buffer of the two-node hook shape.
// Init allocates both, preset to the fill value; Process does not allocate.
// The sidechain is filled anew for every block, so nothing carries across
// blocks and CopyStateFrom between two of the same kind takes nothing.

#include "platform/KorRealtime.h"
#include "standins/qvtech/QvTechProcess.h"

#include <vector>

class QvTechSidechainProcess : public QvTechProcess {
protected:
    QvTechSidechainProcess(const char* technologyId, float fill);

    bool DoInit(uint32_t channels, uint32_t sampleRate, uint32_t& blockFrames) override;

    // One block of sidechain samples.
    std::vector<float>& Sidechain() KOR_RT_SAFE { return sidechain_; }
    // Every sidechain sample back to the fill value.
    void ResetSidechain() KOR_RT_SAFE;
    // Hands the sidechain to the hook (nothing without one).
    void ExchangeSidechain(SidechainHook* hook, uint32_t frames) KOR_RT_SAFE;

private:
    const float fill_;
    std::vector<float> sidechain_;
    std::vector<float> spare_;
};
