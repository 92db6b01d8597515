#pragma once
// Receives the sidechain block of a technology-process wrapper during the
// wrapper's processing, on the thread that processes the chain. A send hook
// (capture side) reads the block; a receive hook (render side) fills it.
// Must not allocate, block or throw: it runs on the audio thread.

#include "platform/KorRealtime.h"
#include "engine/IKORAudioData.h"

class KORAPOProcessWrapper;

class IKORAPOProcessWrapperHook {
public:
    virtual ~IKORAPOProcessWrapperHook() = default;
    // block is one channel of type 7 at the wrapper's rate.
    virtual void OnWrapperHook(KORAPOProcessWrapper* sender, IKORAudioData<float>* block) KOR_RT_SAFE = 0;
};
