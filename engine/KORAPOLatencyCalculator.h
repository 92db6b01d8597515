#pragma once
// Finds the latency every chain of one processing manager is padded to: the
// longest latency of any chain the endpoint's operating modes can produce,
// found by building a trial chain for every mode and every pair of the
// layouts mono, stereo, 5.1 and 7.1, at the rate and APO location the
// manager runs at (so the trial chains are the very chains it will run).
//
// The result is cached under the endpoint's settings key, in the subkey
// "KorApoLatencyCache_<location>_<rate>" (the capture APO's location is -1),
// as "KorApoCfgLatencyCacheId" (REG_QWORD, the configuration file's stamp)
// and "KorApoCfgLatency" (REG_QWORD, ChainLatency), and reused while the file
// is unchanged. A subkey per location and rate keeps the APOs of one endpoint
// from overwriting each other's value, and its writes do not wake the
// watchers of the settings key's own values.
//
// Runs on the thread that initialises the manager, never in a period: a
// cache miss loads and initialises technology processes and allocates.
// Latencies are ChainLatency (10 ns units).

#include "engine/ChainLatency.h"
#include "settings/KORAPOEndpointInfo.h"
#include "settings/KORAPOOperatingMode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KORAPOConfigurationFile;

class KORAPOLatencyCalculator {
public:
    static constexpr const wchar_t* kCacheIdValue = L"KorApoCfgLatencyCacheId";
    static constexpr const wchar_t* kLatencyValue = L"KorApoCfgLatency";

    KORAPOLatencyCalculator() = default;
    virtual ~KORAPOLatencyCalculator() = default;

    // Sets the latency: from the cache when the configuration file's stamp
    // matches, else from the trial chains (then cached). True when it came
    // from the cache or at least one trial chain was built; false leaves 0
    // and writes nothing. The configuration is not consulted: the modes are
    // its GetModes().
    bool Calculate(const KORAPOEndpointInfo& endpoint, const std::vector<std::shared_ptr<KORAPOOperatingMode>>& modes,
                   KORAPOConfigurationFile* configuration, uint32_t sampleRate, int32_t location);
    // The file's last-write time as a 64-bit FILETIME value, or its creation
    // time when that is 0. False (stamp unchanged) when the file cannot be
    // opened or its information read.
    static bool ConfigFileStamp(const std::wstring& path, uint64_t& stamp);
    // The subkey of the settings key that caches one location and rate.
    static std::wstring CacheKeyName(int32_t location, uint32_t sampleRate);

    ChainLatency GetLatency() const { return latency_; }

private:
    ChainLatency latency_ = 0;
};
