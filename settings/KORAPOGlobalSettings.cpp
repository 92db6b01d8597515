/*
 * Opens an endpoint's global settings: two built-in values go into the public set, then the
 * registry location is worked out and opened.
 */
#include "settings/KORAPOGlobalSettings.h"

#include "platform/KorRealtime.h"
#include "platform/ScopedCriticalSection.h"
#include "settings/KORUTSPropertyConversion.h"
#include "settings/SettingsLocations.h"

// Always fails; Open is the way in and needs no operating mode.
bool KORAPOGlobalSettings::Init(const KORAPOEndpointInfo&, const KORAPOOperatingMode&) { return false; }

bool KORAPOGlobalSettings::Open(const KORAPOEndpointInfo& info) {
    KOR_ASSERT_NOT_IN_PERIOD();
    SetNotify(nullptr);
    ScopedCriticalSection guard(dataLock_);
    SubscribeToSet();
    modeValues_.SetValue(KORUTSValue("VELQ3-Process Enable", 1L));
    modeValues_.SetValue(KORUTSValue("VELQ3-Mic Monitor Enable", 0L));
    ValueListToPropertySet(modeValues_, publicSet_);

    std::wstring keyPath;
    // Fills valueName_ along with the path.
    MakeGlobalSettingsLocation(info, keyPath, valueName_);
    return OpenKey(keyPath, true);
}
