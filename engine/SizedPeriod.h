#pragma once
// The longest period the engine sizes its period storage for at set-up:
// periods up to it allocate nothing on the audio thread, their first
// included; a longer one grows the storage once, on its first period.

#include <cstdint>

inline constexpr uint32_t kKorSizedPeriodMs = 100;
// Frames a rate conversion may give beyond the exact ratio, and the resample
// chain's lead, with room to spare.
inline constexpr uint32_t kKorSizedPeriodSlackFrames = 32;

// Frames of a sized period at a rate, slack included.
inline constexpr uint32_t KorSizedPeriodFrames(uint32_t sampleRate) {
    return static_cast<uint32_t>(static_cast<uint64_t>(sampleRate) * kKorSizedPeriodMs / 1000) +
           kKorSizedPeriodSlackFrames;
}
