#pragma once
// The product's manager behind IApoManager: a KORAPOProcessManager by value,
// living and dying with its APO.

#include "apo/IApoManager.h"
#include "engine/KORAPOProcessManager.h"

class ApoProcessManager final : public IApoManager {
public:
    bool SetEndpoint(const CComPtr<IMMDevice>& device, const CComPtr<IPropertyStore>& fxStore,
                     uint32_t apoLocation) override;
    bool Initialize(uint32_t inputChannels, uint32_t outputChannels, uint32_t sampleRate,
                    uint32_t apoLocation) override;
    void Process(const float* input, uint32_t* inputFrames, float* output, uint32_t* outputFrames) KOR_RT_SAFE override;
    ChainLatency GetLatency() override;

    KORAPOProcessManager& Manager() { return manager_; }

private:
    KORAPOProcessManager manager_;
};
