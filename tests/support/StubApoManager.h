#pragma once
// A manager for APO tests: answers SetEndpoint and Initialize as told (or
// throws), reports a chosen latency, records what it was given and the
// thread priority it ran at, and writes one value into the whole output room
// each period. Header-only.

#include "apo/IApoManager.h"

#include <windows.h>

#include <atomic>
#include <stdexcept>

class StubApoManager final : public IApoManager {
public:
    bool setEndpointResult = true;
    bool initializeResult = true;
    bool initializeThrows = false;
    ChainLatency latency = 0;
    float write = 0.5f;
    uint32_t outputChannels = 2;

    int setEndpointCalls = 0;
    int initializeCalls = 0;
    std::atomic<int> processCalls{0};
    uint32_t endpointLocation = 0;
    CComPtr<IMMDevice> device;
    CComPtr<IPropertyStore> store;
    uint32_t inputChannels = 0;
    uint32_t initializedOutputChannels = 0;
    uint32_t sampleRate = 0;
    uint32_t initializeLocation = 0;
    int priorityAtInitialize = THREAD_PRIORITY_ERROR_RETURN;

    bool SetEndpoint(const CComPtr<IMMDevice>& endpointDevice, const CComPtr<IPropertyStore>& fxStore,
                     uint32_t apoLocation) override {
        ++setEndpointCalls;
        device = endpointDevice;
        store = fxStore;
        endpointLocation = apoLocation;
        return setEndpointResult;
    }
    bool Initialize(uint32_t in, uint32_t out, uint32_t rate, uint32_t apoLocation) override {
        ++initializeCalls;
        priorityAtInitialize = GetThreadPriority(GetCurrentThread());
        inputChannels = in;
        initializedOutputChannels = out;
        sampleRate = rate;
        initializeLocation = apoLocation;
        if (initializeThrows) throw std::runtime_error("manager failure");
        return initializeResult;
    }
    void Process(const float*, uint32_t*, float* output, uint32_t* outputFrames) override {
        ++processCalls;
        for (uint32_t i = 0; i < *outputFrames * outputChannels; ++i) output[i] = write;
    }
    ChainLatency GetLatency() override { return latency; }
};
