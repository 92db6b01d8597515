/*
 * Combines a mode's configured public values with the stored ones on demand and turns registry
 * changes into an event. Open binds the key, the backend and the defaults; Read then loads
 * storedSet_ and merges it over a copy of the defaults, so neither source is altered by the
 * result.
 */
#include "settings/KORAPOPublicSettingsReader.h"

#include "platform/KorRealtime.h"
#include "settings/KORUTSPropertyConversion.h"
#include "settings/SettingsLocations.h"

KORAPOPublicSettingsReader::~KORAPOPublicSettingsReader() {
    (void)registry_.Watch(nullptr);
    settingsKey_.reset();
}

bool KORAPOPublicSettingsReader::Open(const KORAPOEndpointInfo& info, const KORAPOOperatingMode& mode,
                                      HANDLE changeEvent) {
    KOR_ASSERT_NOT_IN_PERIOD();
    changeEvent_.exchange(changeEvent);
    if (isOpen_ && IsEqualGUID(endpointGuid_.guid, info.endpointGuid.guid) && modeKey_ == mode.GetModeKey()) {
        return true;
    }

    std::wstring keyPath;
    std::wstring valueName;
    MakePublicSettingsLocation(info, mode, keyPath, valueName);
    (void)registry_.Watch(nullptr);
    publicDefaults_.clear();
    if (!OpenSettingsKey(keyPath, kSettingsKeyReadAccess, settingsKey_)) {
        // Also makes the next Open miss the shortcut above, so the same endpoint and mode are
        // tried again.
        isOpen_ = false;
        return false;
    }

    const bool held = registry_.SetKey(settingsKey_.get());
    registry_.AttachPropertySet(&storedSet_);
    keyPath_ = keyPath;
    valueName_ = valueName;
    publicDefaults_ = mode.GetPublicValues();
    modeKey_ = mode.GetModeKey();
    endpointGuid_ = info.endpointGuid;
    // Started last, when the key, the set and the names are in place.
    if (changeEvent) (void)registry_.Watch(this);
    isOpen_ = held;
    return held;
}

void KORAPOPublicSettingsReader::Close() {
    (void)registry_.Watch(nullptr);
    settingsKey_.reset();
    publicDefaults_.clear();
    isOpen_ = false;
}

bool KORAPOPublicSettingsReader::Read(KORUTSValueList& out) {
    out.clear();
    if (!isOpen_ || !registry_.LoadBinary(valueName_.c_str(), false, false, false)) return false;
    KORUTSValueList stored;
    PropertySetToValueList(storedSet_, stored);
    out = publicDefaults_;
    // With defaults A=1 and B=0 and stored values B=5 and C=7, out becomes A=1 and B=5.
    out.Merge(stored, ValueListMergeMode::UpdateExisting);
    return true;
}

void KORAPOPublicSettingsReader::OnRegistryChanged(KORPropertySetRegistry*) {
    // Without an event a change is dropped.
    if (const HANDLE event = changeEvent_.load()) SetEvent(event);
}
