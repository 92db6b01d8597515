#pragma once
// The owner's link between a processing chain and the capture pipe. A chain
// calls it inside its Process, on the thread that processes the chain
// (normally the audio thread): from a technology process's sidechain callback,
// and from the bypass path of a capture chain. Must not allocate, block or
// throw.
//
// isRender true: receive. The block is the sidechain channel of a render
// voice process, to be filled from the pipe.
// isRender false: send. The block is what the capture chain hands over; on
// the bypass path it is the chain's own output, so the send must leave the
// block exactly as it was (fold or convert a copy, never the block itself).

#include "engine/IKORAudioData.h"
#include "platform/KorRealtime.h"

class IKORAPOProcessChainPipeHook {
public:
    virtual ~IKORAPOProcessChainPipeHook() = default;
    virtual void OnPipeHook(bool isRender, IKORAudioData<float>* block) KOR_RT_SAFE = 0;
};
