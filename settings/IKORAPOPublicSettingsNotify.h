#pragma once
// Told of a public or global setting that changed. Called on the settings'
// watch thread for changes another program made, or on the caller's thread
// when one of the settings' own writes or reads changed a value, with the
// settings' property-set and listener locks held: signal and return, never
// call back into the settings from here.

#include "settings/KORUTSValue.h"

class KORAPOPublicSettings;

class IKORAPOPublicSettingsNotify {
public:
    virtual ~IKORAPOPublicSettingsNotify() = default;
    virtual void OnSettingChanged(KORAPOPublicSettings* settings, const KORUTSValue& changed) = 0;
};
