#pragma once
// What an APO needs of its processing manager: binding to the endpoint,
// initialisation for a stream format, one period, and the latency. The
// product's APOs own an ApoProcessManager (over KORAPOProcessManager) by
// value; the APO base classes take this interface so they can run over any
// manager. Set-up calls on the APO's configuration thread; Process on the
// audio thread.

#include "engine/ChainLatency.h"
#include "platform/KorAtlBase.h"
#include "platform/KorRealtime.h"

#include <mmdeviceapi.h>
#include <propsys.h>

#include <cstdint>

class IApoManager {
public:
    // False when the store yields no endpoint GUID or the endpoint's
    // configuration does not load.
    virtual bool SetEndpoint(const CComPtr<IMMDevice>& device, const CComPtr<IPropertyStore>& fxStore,
                             uint32_t apoLocation) = 0;
    // True when ready to process.
    virtual bool Initialize(uint32_t inputChannels, uint32_t outputChannels, uint32_t sampleRate,
                            uint32_t apoLocation) = 0;
    // input holds *inputFrames frames; *outputFrames is the room on entry and
    // the frames written on return.
    virtual void Process(const float* input, uint32_t* inputFrames, float* output,
                         uint32_t* outputFrames) KOR_RT_SAFE = 0;
    // ChainLatency, 10 ns units.
    virtual ChainLatency GetLatency() = 0;

protected:
    ~IApoManager() = default;
};
