/*
 * Answers from the registry when the stored stamp equals the configuration file's current one;
 * otherwise it runs one trial KORAPOProcessChain through the non-null modes and sixteen layout
 * pairs for each, keeping the largest latency. The settings key opened here serves the cache
 * alone: when it cannot be opened, the trials still run and nothing is stored. latency_ is zeroed
 * first, so GetLatency after a failed Calculate gives 0.
 */
#include "engine/KORAPOLatencyCalculator.h"

#include "engine/ChainKey.h"
#include "engine/KORAPOProcessChain.h"
#include "platform/KorRealtime.h"
#include "platform/ScopedHandle.h"

#include <windows.h>

#include <algorithm>

namespace {

constexpr SpeakerMask kTrialMasks[] = {kSpeakerMaskMono, kSpeakerMaskStereo, kSpeakerMask5_1, kSpeakerMask7_1};

// The value, or false when it cannot be read as 8 bytes.
bool ReadQword(HKEY key, const wchar_t* name, uint64_t& value, DWORD& type) {
    // The size goes in as the buffer's capacity, so a stored value longer than 8 bytes makes the
    // query fail instead of writing past value.
    DWORD size = sizeof(value);
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS;
}

void WriteQword(HKEY key, const wchar_t* name, uint64_t value) {
    (void)RegSetValueExW(key, name, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

}  // namespace

std::wstring KORAPOLatencyCalculator::CacheKeyName(int32_t location, uint32_t sampleRate) {
    return L"KorApoLatencyCache_" + std::to_wstring(location) + L"_" + std::to_wstring(sampleRate);
}

bool KORAPOLatencyCalculator::ConfigFileStamp(const std::wstring& path, uint64_t& stamp) {
    // Sharing is for reading only, so the open fails while the file is held open for writing
    // elsewhere, and the caller then works without a stamp.
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file.is_valid() || !GetFileInformationByHandle(file.get(), &information)) {
        return false;
    }
    FILETIME time = information.ftLastWriteTime;
    if (time.dwLowDateTime == 0 && time.dwHighDateTime == 0) {
        time = information.ftCreationTime;
    }
    stamp = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return true;
}

bool KORAPOLatencyCalculator::Calculate(const KORAPOEndpointInfo& endpoint,
                                        const std::vector<std::shared_ptr<KORAPOOperatingMode>>& modes,
                                        KORAPOConfigurationFile* /*configuration*/, uint32_t sampleRate,
                                        int32_t location) {
    KOR_ASSERT_NOT_IN_PERIOD();
    latency_ = 0;
    const std::wstring cacheKeyName = CacheKeyName(location, sampleRate);
    ScopedRegKey settings;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, endpoint.settingsKeyPath.c_str(), 0, KEY_CREATE_SUB_KEY | KEY_WOW64_64KEY,
                      settings.Receive()) != ERROR_SUCCESS) {
        settings.reset();
    }
    uint64_t stamp = 0;
    if (settings.is_valid()) {
        // A stamp of 0 stands for an unreadable file. The cachedId != 0 test below keeps it from
        // matching, so such an endpoint goes through the trial chains on every call.
        if (!ConfigFileStamp(endpoint.configFilePath, stamp)) stamp = 0;
        ScopedRegKey cache;
        if (RegOpenKeyExW(settings.get(), cacheKeyName.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                          cache.Receive()) == ERROR_SUCCESS) {
            uint64_t cachedId = 0;
            DWORD type = REG_NONE;
            if (!ReadQword(cache.get(), kCacheIdValue, cachedId, type)) cachedId = 0;
            uint64_t cachedLatency = 0;
            if (cachedId != 0 && cachedId == stamp && ReadQword(cache.get(), kLatencyValue, cachedLatency, type) &&
                type == REG_QWORD) {
                latency_ = cachedLatency;
                return true;
            }
        }
    }

    auto trial = std::make_unique<KORAPOProcessChain>();
    ChainKey key;
    key.endpoint = endpoint;
    key.sampleRate = sampleRate;
    bool built = false;
    for (const std::shared_ptr<KORAPOOperatingMode>& mode : modes) {
        if (!mode) continue;
        key.mode = *mode;
        for (SpeakerMask inputMask : kTrialMasks) {
            for (SpeakerMask outputMask : kTrialMasks) {
                key.inputMask = inputMask;
                key.outputMask = outputMask;
                // Pairs that yield no chain are skipped; one success is enough for a true result.
                if (!trial->ConstructChain(key)) continue;
                built = true;
                // The trial chain is given no target, so it reports its own unpadded latency.
                // Chains of 2000000 and 3000000 units leave 3000000 here, which is 30 ms.
                latency_ = std::max(latency_, trial->GetLatency());
            }
        }
    }
    ScopedRegKey cache;
    if (built && settings.is_valid() &&
        RegCreateKeyExW(settings.get(), cacheKeyName.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, cache.Receive(), nullptr) == ERROR_SUCCESS) {
        WriteQword(cache.get(), kCacheIdValue, stamp);
        WriteQword(cache.get(), kLatencyValue, latency_);
    }
    return built;
}
