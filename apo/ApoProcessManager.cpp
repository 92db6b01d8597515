/*
 * Passes each IApoManager call straight to the held KORAPOProcessManager, adding no checks or
 * locks, so results and exceptions are the inner manager's own.
 */
#include "apo/ApoProcessManager.h"

bool ApoProcessManager::SetEndpoint(const CComPtr<IMMDevice>& device, const CComPtr<IPropertyStore>& fxStore,
                                    uint32_t apoLocation) {
    return manager_.SetEndpoint(device, fxStore, apoLocation);
}

bool ApoProcessManager::Initialize(uint32_t inputChannels, uint32_t outputChannels, uint32_t sampleRate,
                                   uint32_t apoLocation) {
    return manager_.Initialize(inputChannels, outputChannels, sampleRate, apoLocation);
}

// Runs in the processing period, so nothing that blocks or allocates may be added here.
void ApoProcessManager::Process(const float* input, uint32_t* inputFrames, float* output, uint32_t* outputFrames) {
    manager_.Process(input, inputFrames, output, outputFrames);
}

ChainLatency ApoProcessManager::GetLatency() { return manager_.GetLatency(); }
