#pragma once
// Latency of a processing chain or manager: an unsigned 64-bit count of 10 ns
// units, 100000000 to the second (30 ms is 3000000). Process latencies are
// frames at the rate the process runs at; these two conversions carry them
// across in 64-bit integer arithmetic. Frames to latency rounds up and back
// truncates, so frames -> latency -> frames at one rate gives the same frames:
// a chain padded to a latency taken from another chain's frames lines up
// with it exactly. A rate of 0 gives 0.

#include <cstdint>

using ChainLatency = uint64_t;

constexpr ChainLatency kChainLatencyUnitsPerSecond = 100000000;

// frames x 100000000 / rate, rounded up.
constexpr ChainLatency ChainLatencyFromFrames(uint64_t frames, uint32_t rate) {
    return rate == 0 ? 0 : (frames * kChainLatencyUnitsPerSecond + rate - 1) / rate;
}

// latency x rate / 100000000.
constexpr uint64_t ChainLatencyToFrames(ChainLatency latency, uint32_t rate) {
    return latency * rate / kChainLatencyUnitsPerSecond;
}
