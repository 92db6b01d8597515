/*
 * Assembles settings objects directly from literals, so a test needs no configuration text. Entry
 * splits each technology string into the fields of a process and gathers the processes, masks and
 * values into one chain. Mode files such chains, with two groups of values, under a mode name and
 * speaker type, and Endpoint fills a separate record that names where settings come from. The
 * helpers share no state.
 */
#pragma once
// Builds operating modes, chain entries and endpoint information in code for
// the processing-chain and latency tests. Header-only.

#include "settings/ChainEntry.h"
#include "settings/KORAPOEndpointInfo.h"
#include "settings/KORAPOOperatingMode.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace chainmodes {

// One process per technology id; an id may carry "instance|hook".
inline ChainEntry Entry(SpeakerMask input, SpeakerMask output, bool isRender,
                        std::initializer_list<const char*> technologies,
                        std::initializer_list<KORUTSValue> values = {}) {
    ChainEntry entry;
    entry.inputMask = input;
    entry.outputMask = output;
    entry.isRender = isRender;
    for (const char* technology : technologies) {
        ProcessEntry process;
        std::string text = technology;
        const size_t bar = text.find('|');
        // Without a bar, find gives npos and the whole string becomes the technology id.
        process.techId = text.substr(0, bar);
        if (bar != std::string::npos) {
            const std::string rest = text.substr(bar + 1);
            const size_t second = rest.find('|');
            process.instanceId = rest.substr(0, second);
            // "KOR Gain|g|h" gives technology "KOR Gain", instance "g" and hook "h". "KOR Gain||h"
            // leaves the instance empty but still sets the hook, and any further bar stays inside
            // the hook text.
            if (second != std::string::npos) process.hook = rest.substr(second + 1);
        }
        entry.processes.push_back(process);
    }
    for (const KORUTSValue& value : values) entry.values.SetValue(value);
    return entry;
}

// Chains keep the order given. The mode is shared because the result is a shared_ptr that the
// caller may hand to several owners.
inline std::shared_ptr<KORAPOOperatingMode> Mode(const std::string& mode, const std::string& speakerType,
                                                 std::initializer_list<ChainEntry> chains,
                                                 std::initializer_list<KORUTSValue> publicValues = {},
                                                 std::initializer_list<KORUTSValue> privateValues = {}) {
    auto result = std::make_shared<KORAPOOperatingMode>();
    result->GetModeKey().SetMode(mode);
    result->GetModeKey().SetSpeakerType(speakerType);
    for (const ChainEntry& chain : chains) result->GetChainDefinition().push_back(chain);
    for (const KORUTSValue& value : publicValues) {
        // Each value goes into its own group and into the combined set, since nothing here derives
        // one from the other. Public values enter the combined set before private ones.
        result->GetPublicValues().SetValue(value);
        result->GetAllValues().SetValue(value);
    }
    for (const KORUTSValue& value : privateValues) {
        result->GetPrivateValues().SetValue(value);
        result->GetAllValues().SetValue(value);
    }
    return result;
}

inline KORAPOEndpointInfo Endpoint(const wchar_t* guid, bool isRender, const std::wstring& settingsKeyPath = L"",
                                   const std::wstring& configFilePath = L"") {
    KORAPOEndpointInfo endpoint;
    endpoint.endpointGuid.Parse(guid);
    endpoint.isRender = isRender;
    endpoint.settingsKeyPath = settingsKeyPath;
    endpoint.configFilePath = configFilePath;
    return endpoint;
}

}  // namespace chainmodes
