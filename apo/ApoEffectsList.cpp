/*
 * Gathers the effect GUIDs for one APO by trying three sources in turn; the first source that
 * qualifies ends the search, even when it adds nothing. CollectEffects drives this: both driver
 * clients go through the AddDriverEffects template, while the last source finds the endpoint by
 * its GUID text, loads its controls and hands them to AddConfigurationEffects. Each step appends
 * to one vector owned by CollectEffects, so the order of the pushes is the order reported. The
 * only thing kept between calls is a constant settings table.
 */
#include "apo/ApoEffectsList.h"

#include "drivers/KORAPOIntelDriverInterface_BRW.h"
#include "drivers/ZAVAPOIntelDriverInterface_SKL.h"
#include "platform/AudioEngineApo.h"
#include "settings/DebugTrace.h"
#include "settings/KORAPOConfigurationFile.h"
#include "settings/KORAPOEndpointTools.h"
#include "settings/KORAPOModeSelector.h"
#include "settings/KORAPOOperatingMode.h"
#include "settings/KORAPOPublicSettings.h"
#include "settings/KORUTSValueList.h"
#include "settings/OperatingModeKey.h"

#include <memory>

namespace {

// The name is the key looked up among the controls. It points to a string literal, so a row owns
// nothing.
struct ModeEffectSetting {
    const char* name;
    GUID effect;
};

// The mode effect's settings and the effect each stands for; built at its
// first use.
const std::vector<ModeEffectSetting>& ModeEffectSettings() {
    // A local static is built once even if two threads arrive together. Building it allocates, so
    // the first call may throw; the next call then tries again.
    static const std::vector<ModeEffectSetting> table = {
        {"QW3D-GEQ Enable", AUDIO_EFFECT_TYPE_EQUALIZER},
        {"QW3D-QLvlHD Enable", AUDIO_EFFECT_TYPE_LOUDNESS_EQUALIZER},
        {"QW3D-QBHD Boost Enable", AUDIO_EFFECT_TYPE_BASS_BOOST},
        {"LUMTON-GEQ Enable", AUDIO_EFFECT_TYPE_EQUALIZER},
        {"LUMTON-QLvlHD Enable", AUDIO_EFFECT_TYPE_LOUDNESS_EQUALIZER},
        {"LUMTON-QBHD Boost Enable", AUDIO_EFFECT_TYPE_BASS_BOOST},
    };
    return table;
}

// Only a to z change, so the result does not depend on the locale: f becomes F, while digits,
// braces and hyphens stay as they are.
wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// Steps through the endpoint's configuration; none of the results is
// checked, a failed step leaves empty values for the next.
void AddEndpointConfigurationEffects(APO_FX_Type location, const std::wstring& endpointGuidText,
                                     std::vector<GUID>& effects) {
    KORAPOEndpointTools tools;
    std::vector<KORAPOEndpointInfo> endpoints;
    tools.GetEndpoints(endpoints);
    // Points into the endpoints vector, which must stay alive and unchanged until the last use
    // below.
    const KORAPOEndpointInfo* endpoint = nullptr;
    for (const KORAPOEndpointInfo& candidate : endpoints) {
        if (SameGuidText(candidate.endpointGuid.text, endpointGuidText)) {
            endpoint = &candidate;
            break;
        }
    }
    // An unknown endpoint adds nothing, not even the fixed effects that need no controls.
    if (!endpoint) return;
    OperatingModeKey key;
    // The order matters: the key passes through the selector before FindMode uses it, and the mode
    // found there is needed by the settings that supply the controls.
    KORAPOModeSelector selector;
    (void)selector.Open(*endpoint, key);
    (void)selector.Read(key);
    KORAPOConfigurationFile configuration;
    (void)configuration.Load(endpoint->configFilePath, 0, static_cast<uint32_t>(location));
    KORAPOOperatingMode mode;
    (void)configuration.FindMode(key, mode);
    KORAPOPublicSettings settings;
    (void)settings.Init(*endpoint, mode);
    KORUTSValueList controls;
    (void)settings.ReadControls(controls, true);
    // With an empty control list the stream and endpoint effects still report their fixed entries;
    // the mode effect reports none.
    AddConfigurationEffects(location, controls, effects);
}

}  // namespace

bool IsTextOne(const std::string& text) { return text == "1"; }

bool SameGuidText(const std::wstring& a, const std::wstring& b) {
    // Equal lengths keep b[i] in bounds below. Two empty texts count as the same.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

void AddConfigurationEffects(APO_FX_Type location, const KORUTSValueList& controls, std::vector<GUID>& effects) {
    switch (location) {
    case iSFX:
        effects.push_back(AUDIO_EFFECT_TYPE_EQUALIZER);
        effects.push_back(AUDIO_EFFECT_TYPE_VIRTUAL_SURROUND);
        break;
    case iEFX:
        effects.push_back(AUDIO_EFFECT_TYPE_SPEAKER_PROTECTION);
        break;
    case iMFX:
        for (const ModeEffectSetting& row : ModeEffectSettings()) {
            const KORUTSValue* value = controls.Find(row.name);
            // A control that is absent counts as off. If "QW3D-GEQ Enable" and "LUMTON-GEQ Enable"
            // are both "1", the equaliser is pushed twice.
            if (value && IsTextOne(value->GetValueText())) effects.push_back(row.effect);
        }
        break;
    default:
        break;
    }
}

std::vector<GUID> CollectEffects(APO_FX_Type location, const GUID& processingMode,
                                 const std::wstring& endpointGuidText) {
    std::vector<GUID> effects;
    DebugTraceW(KOR_TRACE_SITE("CKOR_LFX_APO_Omnira_Base::GetEffectsList"), L"Discovering DSP APO effects list.\n");

    HRESULT broadwellResult = E_FAIL;
    KORAPOIntelDriverInterface_BRW broadwell(&broadwellResult);
    DebugTraceW(KOR_TRACE_SITE("CKOR_LFX_APO_Omnira_Base::GetEffectsList"), L"Broadwell driver status=0x%x\n",
                static_cast<unsigned>(broadwellResult));
    if (broadwellResult == S_OK) {
        // Starts at a value that fails the test below, so a status that was never written is not
        // taken for success. The second text is fetched but plays no part in the choice.
        int32_t status = -1;
        std::string firstText;
        std::string secondText;
        if (broadwell.GetModuleInfo(&status, firstText, secondText) && status == 0 && firstText == "LumTon01") {
            AddDriverEffects(broadwell, location, effects);
            return effects;
        }
    }

    // Declared outside the block because it is tested after the client is gone. The block ends the
    // Skylake client's life before any configuration is read.
    HRESULT skylakeResult = E_FAIL;
    {
        ZAVAPOIntelDriverInterface_SKL skylake(&skylakeResult);
        DebugTraceW(KOR_TRACE_SITE("CKOR_LFX_APO_Omnira_Base::GetEffectsList"), L"Skylake driver status=0x%x\n",
                    static_cast<unsigned>(skylakeResult));
        if (skylakeResult == S_OK) AddDriverEffects(skylake, location, effects);
    }
    // An answering driver is final even with an empty list: the configuration stands in for an
    // absent driver, not for one that reports no effects.
    if (skylakeResult == S_OK) return effects;

    // Raw mode only suppresses the configuration's effects; driver answers above are returned
    // whatever the mode.
    if (processingMode == AUDIO_SIGNALPROCESSINGMODE_RAW) return effects;
    AddEndpointConfigurationEffects(location, endpointGuidText, effects);
    return effects;
}
