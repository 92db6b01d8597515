/*
 * Keeps a property set in step with a named shared memory block. Open seeds tunedSet_ from the
 * mode and attaches it to sharedBlock_; after that the writes change the set and save it whole,
 * while the reads load the block over the set first.
 */
#include "settings/KORAPOTunedSettings.h"

#include "platform/KorRealtime.h"
#include "settings/KORUTSPropertyConversion.h"

KORAPOTunedSettings::KORAPOTunedSettings() = default;

KORAPOTunedSettings::~KORAPOTunedSettings() = default;

bool KORAPOTunedSettings::Open(const KORAPOEndpointInfo& info, const KORAPOOperatingMode& mode, bool onlyIfExists) {
    KOR_ASSERT_NOT_IN_PERIOD();
    std::wstring name;
    MakeTunedSettingsName(info, mode, name);
    if (onlyIfExists && !KORSharedMemory::Exists(name.c_str())) return false;

    KORUTSValueList initial = mode.GetPublicValues();
    initial.Merge(mode.GetPrivateValues(), ValueListMergeMode::UpdateExisting);
    // Two merges make a full overlay: public A=1, B=2 with private B=3, C=4 gives A=1, B=3 after
    // the first and adds C=4 here.
    initial.Merge(mode.GetPrivateValues(), ValueListMergeMode::AddMissing);
    tunedSet_.ClearAllProperties();
    ValueListToPropertySet(initial, tunedSet_);
    // Set after the mode's values, so that it replaces a configured value of the same name.
    tunedSet_.SetProperty(kTuningModeName, 0L);

    sharedBlock_.SetPropertySet(&tunedSet_);
    return sharedBlock_.Open(name.c_str(), 0);
}

void KORAPOTunedSettings::Close() { sharedBlock_.Close(); }

bool KORAPOTunedSettings::IsOpen() { return sharedBlock_.IsOpen(); }

bool KORAPOTunedSettings::WriteControl(const KORUTSValue& value) {
    const std::wstring name = value.GetNameW();
    boost::any existing;
    if (!tunedSet_.GetProperty(name.c_str(), existing)) return false;
    tunedSet_.SetProperty(name, value.GetValueText());
    return sharedBlock_.Save() == kSharedMemOk;
}

bool KORAPOTunedSettings::WriteControls(const KORUTSValueList& values) {
    ValueListToPropertySet(values, tunedSet_);
    return sharedBlock_.Save() == kSharedMemOk;
}

bool KORAPOTunedSettings::ReadControls(KORUTSValueList& out, bool clear) {
    if (clear) out.clear();
    const uint32_t loaded = sharedBlock_.Load(true, true, true);
    PropertySetToValueList(tunedSet_, out);
    return loaded == kSharedMemOk;
}

SharedMemResult KORAPOTunedSettings::Clear() {
    tunedSet_.ClearAllProperties();
    return static_cast<SharedMemResult>(sharedBlock_.Save());
}

int KORAPOTunedSettings::GetTuningMode() {
    (void)sharedBlock_.Load(true, true, true);
    int mode = 0;
    // A text "2" gives 2; "2.5" does not convert and gives 0.
    return tunedSet_.GetProperty(kTuningModeName, mode) ? mode : 0;
}
