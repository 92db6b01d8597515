#pragma once
// The per-period algorithms of the APOs, over a pair of engine connections,
// apart from the COM classes so both Windows-version branches can run in one
// process with a stub processor.
//
// Render period: pass-through while the manager is not ready or the instance
// is bypassed, silence handling (a silent input buffer is zeroed; on Windows
// 6.1 a silent period is not processed), output flags from the input's, and a
// 20-frame quadratic fade-in after a silent input that still produced sound.
// Capture period: valid input goes through the processor, silent input is
// only flagged.
//
// Thread: the engine's real-time thread. Nothing here allocates, locks,
// waits or throws. Buffers are interleaved 32-bit float; counts are frames.
//
// The engine's connections are checked before use: no count, no array, no
// entry or no buffer ends the period at once, untouched. A valid frame count
// above the locked maximum of its connection is cut to that maximum, and the
// processor gets the output's room (its locked maximum) as the output's valid
// frame count, so nothing reads or writes past a buffer.

#include "apo/ApoSections.h"
#include "platform/AudioEngineApo.h"
#include "platform/KorRealtime.h"

#include <cstdint>

// Frames of the fade-in ramp; the fade position stops here.
constexpr uint32_t kFadeInFrames = 20;
// The fade position at construction: no ramp before the first reset.
constexpr uint32_t kFadeNotStarted = 0xFFFFFFFF;

// What the render period reads and writes of its APO. LockForProcess writes
// the channels, the maxima, the ready flag and the ordinal before the engine
// processes; only the period touches the fade.
struct RenderPeriodState {
    uint16_t inputChannels = 0;
    uint16_t outputChannels = 0;
    uint32_t inputMaxFrames = 0;   // u32MaxFrameCount of the locked input
    uint32_t outputMaxFrames = 0;  // u32MaxFrameCount of the locked output
    bool ready = false;            // the manager is set and initialised
    int32_t lockOrdinal = -1;      // -1 while unlocked
    uint32_t fadeLength = 0;
    uint32_t fadePosition = kFadeNotStarted;
};

// What the capture period reads of its APO: the locked maxima of its
// connections and the output's channels.
struct ConnectionRoom {
    uint32_t inputMaxFrames = 0;
    uint32_t outputMaxFrames = 0;
    uint16_t outputChannels = 0;
};

// The manager's Process as the period calls it: input frames, output room in
// *outputFrames on entry, frames written on return. It may throw; the period
// then passes the input through.
struct PeriodProcessor {
    void (*process)(void* context, const float* input, uint32_t* inputFrames, float* output, uint32_t* outputFrames);
    void* context;
};

// One render period. notWindows61: the system is not exactly Windows 6.1.
void RenderPeriod(RenderPeriodState& state, UINT32 numInputs, APO_CONNECTION_PROPERTY** inputs, UINT32 numOutputs,
                  APO_CONNECTION_PROPERTY** outputs, bool notWindows61, uint32_t bypassCount,
                  const PeriodProcessor& processor) noexcept KOR_RT_SAFE;

// One capture period. A throwing processor leaves a zeroed output, flagged
// silent with the input's frames.
void CapturePeriod(const ConnectionRoom& room, UINT32 numInputs, APO_CONNECTION_PROPERTY** inputs, UINT32 numOutputs,
                   APO_CONNECTION_PROPERTY** outputs, const PeriodProcessor& processor) noexcept KOR_RT_SAFE;

// Multiplies the leading frames by (position / length)^2 and advances the
// position, up to the fade length; a later call continues where this one
// stopped.
void ApplyFadeIn(RenderPeriodState& state, float* buffer, uint32_t channels, uint32_t frames) noexcept KOR_RT_SAFE;

// Pass-through with channel adaptation (the state's channel counts): nothing
// when input and output are one buffer; an output count of 0 takes the
// input's; the output is zeroed, and the input's common channels copied when
// both counts agree. Counts must be within the connections' maxima.
void CopyThrough(const RenderPeriodState& state, const float* input, uint32_t inputFrames, float* output,
                 uint32_t& outputFrames) noexcept KOR_RT_SAFE;

// Every sample of the connection's valid frames (output channels, at most the
// output maximum) equals 0.0f: -0 is zero, NaN is sound.
bool IsAllZero(const RenderPeriodState& state, const APO_CONNECTION_PROPERTY& connection) noexcept KOR_RT_SAFE;

// Outside Windows 6.1 an instance whose ordinal has reached the bypass count
// only copies through (signed comparison: an unlocked -1 never is).
bool IsBypassed(int32_t lockOrdinal, bool notWindows61, uint32_t bypassCount) noexcept KOR_RT_SAFE;

// Whether the system is not exactly Windows 6.1: asked once, then kept in an
// atomic, so a period never takes a guard lock. Call it once at set-up (the
// lock does) so the period only reads the kept answer.
bool IsNotWindows61() noexcept KOR_RT_SAFE;
