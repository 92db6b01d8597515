#pragma once
// An audio process of the engine: initialised with a channel count and a
// sample rate, can be bypassed, reports the delay it adds in frames at its
// own rate, and processes blocks in place on the audio thread.

#include <cstdint>

#include "engine/IKORAudioData.h"

template <typename T>
class IKORAudioProcess {
public:
    virtual ~IKORAudioProcess() = default;

    // Prepares for blocks of this format; false on failure.
    virtual bool Init(uint32_t channels, uint32_t sampleRate) = 0;
    virtual void SetBypass(bool bypass) = 0;
    virtual bool GetBypass() const = 0;
    virtual uint32_t GetLatency() const = 0;  // frames
    virtual void Process(IKORAudioData<T>& block) = 0;
};
