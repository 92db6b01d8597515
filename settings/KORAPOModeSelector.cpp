/*
 * Carries an endpoint's mode key between its owner and a registry value by way of a property set:
 * the key goes through a KORUTSValueList into modeSet_, and registry_ moves that set to and from
 * the value. Open comes first, because it makes the value name and the key that Write, Read and
 * DeleteValue work with. A change merged in by the watch arrives in OnPropertyChanged, which hands
 * it to the sink under selectorLock_.
 */
#include "settings/KORAPOModeSelector.h"

#include "platform/KorRealtime.h"
#include "platform/ScopedCriticalSection.h"
#include "settings/KORUTSPropertyConversion.h"
#include "settings/KORUTSValueList.h"
#include "settings/SettingsLocations.h"

namespace {

void StoreKey(const OperatingModeKey& key, KORPropertySet& set) {
    KORUTSValueList values;
    key.CopyTo(values);
    ValueListToPropertySet(values, set);
}

}  // namespace

KORAPOModeSelector::KORAPOModeSelector() {
    // Cannot fail on Windows Vista and later; nothing may throw out of the
    // COM object that embeds the selector.
    (void)InitializeCriticalSectionAndSpinCount(&selectorLock_, 0);
}

KORAPOModeSelector::~KORAPOModeSelector() {
    {
        ScopedCriticalSection guard(selectorLock_);
        sink_ = nullptr;
    }
    modeSet_.RemoveNotify(this);
    (void)registry_.Watch(false, nullptr);
    // The key is closed after the watch on it was stopped, and the lock goes last because
    // OnPropertyChanged enters it.
    settingsKey_.reset();
    DeleteCriticalSection(&selectorLock_);
}

bool KORAPOModeSelector::Open(const KORAPOEndpointInfo& info, const OperatingModeKey& initial) {
    KOR_ASSERT_NOT_IN_PERIOD();
    StoreKey(initial, modeSet_);
    std::wstring keyPath;
    MakeModeSelectorLocation(info, keyPath, valueName_);
    return OpenAndLoadSettingsKey(keyPath, valueName_, true, settingsKey_, registry_, modeSet_);
}

bool KORAPOModeSelector::Write(const OperatingModeKey& key) {
    StoreKey(key, modeSet_);
    // The set has taken the new key even when no registry key is held; the short circuit then
    // skips the save.
    return settingsKey_ && registry_.SaveBinary(valueName_.c_str());
}

bool KORAPOModeSelector::Read(OperatingModeKey& out) {
    const bool loaded = registry_.GetKey() && registry_.LoadBinary(valueName_.c_str(), false, false, false);
    KORUTSValueList values;
    PropertySetToValueList(modeSet_, values);
    // Runs after a failed load too, so out is filled from whatever the set holds and the result
    // alone tells the cases apart.
    const bool complete = out.ReadFrom(values);
    return loaded && complete;
}

bool KORAPOModeSelector::SetNotify(IKORAPOModeSelectorNotify* sink) {
    KOR_ASSERT_NOT_IN_PERIOD();
    {
        ScopedCriticalSection guard(selectorLock_);
        sink_ = sink;
    }
    // Outside selectorLock_: a delivery in flight holds the set's lock and
    // then needs selectorLock_ to finish.
    if (sink) {
        modeSet_.AddNotify(this);
    } else {
        modeSet_.RemoveNotify(this);
    }
    return registry_.Watch(sink != nullptr, valueName_.c_str());
}

bool KORAPOModeSelector::DeleteValue() {
    return settingsKey_ && RegDeleteValueW(settingsKey_.get(), valueName_.c_str()) == ERROR_SUCCESS;
}

void KORAPOModeSelector::OnPropertyChanged(KORPropertySet*, const Property& changed) {
    ScopedCriticalSection guard(selectorLock_);
    if (!sink_) return;
    KORUTSValue value;
    // A changed value that does not convert is passed over without a call.
    if (PropertyToUTSValue(changed, value)) sink_->OnModeChanged();
}

bool KORAPOModeSelector::OnPropertyChanging(KORPropertySet*, const Property&) { return false; }
