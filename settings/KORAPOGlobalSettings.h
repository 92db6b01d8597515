#pragma once
// The endpoint's mode-independent settings, "VELQ3-Process Enable" (default
// 1) and "VELQ3-Mic Monitor Enable" (default 0), kept like a mode's public
// settings in the REG_BINARY value "KorApoGlobal" under the settings key.
// Stored values overwrite the defaults and stored names beyond them are added
// at Open; later reloads by the watch only overwrite existing names. The
// processing manager opens it, reads it, then listens for "VELQ3-Process
// Enable". Threads and locks as KORAPOPublicSettings.

#include "settings/KORAPOPublicSettings.h"

class KORAPOGlobalSettings : public KORAPOPublicSettings {
public:
    KORAPOGlobalSettings() = default;
    ~KORAPOGlobalSettings() override = default;

    // Not a mode's settings: false, nothing done.
    bool Init(const KORAPOEndpointInfo& info, const KORAPOOperatingMode& mode) override;
    // Stops any watch, puts the defaults into the set and opens the settings
    // key, merging the stored value over the set. False, silently, when the
    // key does not exist; the defaults stay in the set.
    virtual bool Open(const KORAPOEndpointInfo& info);
};
