#pragma once
// The format rules and the latency report both APO kinds share. Set-up
// threads only.
//
// CheckApoFormat: a format is acceptable when it is IEEE float with 32 valid
// bits and a channel count the APO takes. The requested format is accepted
// (S_OK, requested in *supported) when it and the opposite (if any) are
// acceptable, the rates are equal and the requested rate is in range (1 to
// 192000 frames per second; NaN is not). When only the rates differ and the
// opposite's rate is itself in range, a copy of the requested format at the
// opposite's rate is proposed with S_FALSE. Null requested or out pointer:
// E_POINTER; a failing media-type call: its HRESULT; anything else:
// APOERR_FORMAT_NOT_SUPPORTED. *supported is null on every refusal.

#include "platform/AudioEngineApo.h"

#include <atomic>
#include <cstdint>

constexpr float kMaxApoRate = 192000.0f;

HRESULT CheckApoFormat(IAudioMediaType* opposite, IAudioMediaType* requested, IAudioMediaType** supported,
                       bool (*channelsAcceptable)(DWORD channels));

// Copies a connection's format: the 16 leading bytes, cbSize, and for
// WAVE_FORMAT_EXTENSIBLE as much of the 40-byte structure as cbSize counts;
// the rest is zeroed.
void CacheApoFormat(IAudioMediaType* format, WAVEFORMATEXTENSIBLE& cached);

// GetLatency of an APO: the manager's latency as last kept (ChainLatency, 10 ns
// units) in the engine's 100 ns units; E_POINTER for a null pointer.
HRESULT ReportApoLatency(const std::atomic<uint64_t>& managerLatency, HNSTIME* latency);
