#pragma once
// Blends a newly built chain's output into the output of the chain it
// replaces. Armed by Start, then fed once per period with the outgoing
// chain's output (old) and the incoming chain's output (out) for the same
// input. First a hold, as long as the manager's latency, passes old
// unchanged; then a fade raises the incoming gain linearly in decibels from
// -120 dB to 0 dB over 30 ms; after both, out passes unchanged.
//
// Units: the three lengths and the position are frames at the rate given to
// Start; the hold latency is in 10 ns units (100000000 to the second).
//
// Apply runs on the audio thread, allocates nothing and never fails. Start
// and the setter run on the same thread or while it does not process. No
// lock: one thread at a time.

#include <cstdint>

#include "engine/IKORAudioData.h"
#include "platform/KorRealtime.h"

class KORXFadeFunction {
public:
    KORXFadeFunction() = default;
    virtual ~KORXFadeFunction() = default;

    // Arms a fade at position 0: fade length 30 ms and hold length
    // holdLatency, both in frames of sampleRate (truncated). Rate 0: both 0,
    // so Apply changes nothing.
    void Start(uint32_t sampleRate, uint64_t holdLatency) KOR_RT_SAFE;

    // Blends one block into out, interleaved. Frames: the smaller of the two
    // blocks' counts; frames of a longer out beyond them are left alone.
    // Channels: out's; where old has fewer, its missing channels count as
    // silence. The gain is one per frame for all channels.
    void Apply(IKORAudioData<float>& old, IKORAudioData<float>& out) KOR_RT_SAFE;

    uint32_t GetFadeLength() const KOR_RT_SAFE { return fadeLength_; }
    uint32_t GetHoldLength() const KOR_RT_SAFE { return holdLength_; }
    uint32_t GetPosition() const KOR_RT_SAFE { return position_; }
    // For an owner that arms the fade itself, as Start does.
    void SetState(uint32_t fadeLength, uint32_t holdLength, uint32_t position) KOR_RT_SAFE;

    // Whether the position has reached the end of hold and fade.
    bool IsComplete() const KOR_RT_SAFE;

private:
    uint32_t fadeLength_ = 0;
    uint32_t holdLength_ = 0;
    uint32_t position_ = 0;
};
