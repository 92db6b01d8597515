#pragma once
// What a render APO reports as its audio effects: from the Broadwell DSP
// driver when it is the expected module, else from the Skylake DSP module
// when it answers, else from the endpoint's configuration and public
// settings. Called by GetEffectsList on a set-up thread under the object's
// lock; the driver requests and the configuration reads block and allocate.
// May throw std::bad_alloc (the COM method maps it).

#include "engine/IKORAPOProcessManager.h"
#include "platform/AudioEngineApo.h"

#include <string>
#include <vector>

class KORUTSValueList;

// The text is exactly "1".
bool IsTextOne(const std::string& text);

// Endpoint GUID texts compared ignoring ASCII case: the endpoint information
// keeps its text upper-cased, a store may hold it in lower case.
bool SameGuidText(const std::wstring& a, const std::wstring& b);

// The effects a DSP client reports, by the rule both clients share. At the
// endpoint effect: speaker protection if the extended test, or else the plain
// one, is true. Elsewhere: equaliser; speaker protection (plain, or else
// extended); bass boost; loudness equaliser; virtual surround. Each test is
// one driver request; the second of a pair is asked only when the first is
// false.
template <class DspClient>
void AddDriverEffects(DspClient& client, APO_FX_Type location, std::vector<GUID>& effects) {
    if (location == iEFX) {
        if (client.HasSpeakerProtectionEx() || client.HasSpeakerProtection())
            effects.push_back(AUDIO_EFFECT_TYPE_SPEAKER_PROTECTION);
        return;
    }
    if (client.HasEqualizer()) effects.push_back(AUDIO_EFFECT_TYPE_EQUALIZER);
    if (client.HasSpeakerProtection() || client.HasSpeakerProtectionEx())
        effects.push_back(AUDIO_EFFECT_TYPE_SPEAKER_PROTECTION);
    if (client.HasBassBoost()) effects.push_back(AUDIO_EFFECT_TYPE_BASS_BOOST);
    if (client.HasLoudnessEqualizer()) effects.push_back(AUDIO_EFFECT_TYPE_LOUDNESS_EQUALIZER);
    if (client.HasVirtualSurround()) effects.push_back(AUDIO_EFFECT_TYPE_VIRTUAL_SURROUND);
}

// The configuration's effects at a location: the stream effect lists the
// equaliser and virtual surround, the endpoint effect speaker protection,
// the mode effect each effect of the mode-effect settings whose control is
// "1" in controls (in table order, an effect twice if two rows name it), the
// pre-mix local effect nothing.
void AddConfigurationEffects(APO_FX_Type location, const KORUTSValueList& controls, std::vector<GUID>& effects);

// The whole list for an APO at location, initialised with processingMode
// and (in discovery mode) endpointGuidText.
std::vector<GUID> CollectEffects(APO_FX_Type location, const GUID& processingMode,
                                 const std::wstring& endpointGuidText);
