/*
 * Binds a property set to one registry value and guards its use by the owner with dataLock_. Init
 * fills publicSet_ from the mode and lets the stored value overwrite it; the write functions
 * change the set first and then save it, and the read functions load over the set before they copy
 * it out. Changes to the set come back through OnPropertyChanged, on whichever thread made them,
 * and go to the listener under listenerLock_. Init has to run before the writes and reads can
 * reach the registry.
 */
#include "settings/KORAPOPublicSettings.h"

#include "platform/KorRealtime.h"
#include "platform/ScopedCriticalSection.h"
#include "settings/DebugTrace.h"
#include "settings/KORUTSPropertyConversion.h"
#include "settings/SettingsLocations.h"

// The component's trace lines name their source as the system's own do: the
// component without the file extension.
#define KOR_PUBLIC_SETTINGS_SITE(function) \
    TraceSite { "KORAPOPublicSettings", __LINE__, function }

KORAPOPublicSettings::KORAPOPublicSettings() {
    InitializeCriticalSection(&dataLock_);
    InitializeCriticalSection(&listenerLock_);
}

KORAPOPublicSettings::~KORAPOPublicSettings() {
    {
        ScopedCriticalSection guard(listenerLock_);
        listener_ = nullptr;
    }
    (void)registry_.Watch(false, valueName_.c_str());
    publicSet_.RemoveNotify(this);
    // Closed after the watch on it was stopped; the two locks follow last, since a delivery enters
    // listenerLock_.
    settingsKey_.reset();
    DeleteCriticalSection(&listenerLock_);
    DeleteCriticalSection(&dataLock_);
}

bool KORAPOPublicSettings::OpenKey(const std::wstring& keyPath, bool addNew) {
    return OpenAndLoadSettingsKey(keyPath, valueName_, addNew, settingsKey_, registry_, publicSet_);
}

// The notify interface is a private base, so a derived class cannot convert itself to it and needs
// this function to subscribe.
void KORAPOPublicSettings::SubscribeToSet() { publicSet_.AddNotify(this); }

bool KORAPOPublicSettings::Init(const KORAPOEndpointInfo& info, const KORAPOOperatingMode& mode) {
    KOR_ASSERT_NOT_IN_PERIOD();
    // Comes before dataLock_ is taken, so that the wait for the watch thread is made with none of
    // this object's locks held.
    SetNotify(nullptr);
    ScopedCriticalSection guard(dataLock_);
    // Emptied while unsubscribed, so that the emptying notifies nobody.
    publicSet_.RemoveNotify(this);
    publicSet_.ClearAllProperties();
    SubscribeToSet();
    modeValues_ = mode.GetAllValues();
    // Has to precede OpenKey: with addNew false the stored value overwrites names the set already
    // holds, so an empty set would take nothing from it. These first values reach no listener,
    // because SetNotify has cleared it.
    ValueListToPropertySet(mode.GetPublicValues(), publicSet_);

    std::wstring keyPath;
    MakePublicSettingsLocation(info, mode, keyPath, valueName_);
    if (!OpenKey(keyPath, false)) {
        DebugTraceW(KOR_PUBLIC_SETTINGS_SITE("KORAPOPublicSettings::Init"), L"Error: %s NOT found in registry\n",
                    keyPath.c_str());
        return false;
    }
    DebugTraceW(KOR_PUBLIC_SETTINGS_SITE("KORAPOPublicSettings::Init"), L"OK: %s found in registry\n", keyPath.c_str());
    return true;
}

bool KORAPOPublicSettings::SaveIfKey() { return settingsKey_ && registry_.SaveBinary(valueName_.c_str()); }

bool KORAPOPublicSettings::WriteControl(const KORUTSValue& value) {
    ScopedCriticalSection guard(dataLock_);
    const std::wstring name = value.GetNameW();
    boost::any existing;
    // Tests for the name; the value fetched is not used.
    if (!publicSet_.GetProperty(name.c_str(), existing)) {
        DebugTraceW(KOR_PUBLIC_SETTINGS_SITE("KORAPOPublicSettings::WriteControl"),
                    L"WriteControl: Unable to get property %s\n", name.c_str());
        return false;
    }
    // The set changes before the key is tested, so a false result for a missing key still leaves
    // the new value in memory.
    publicSet_.SetProperty(name, value.GetValueText());
    if (!settingsKey_) {
        DebugTraceW(KOR_PUBLIC_SETTINGS_SITE("KORAPOPublicSettings::WriteControl"),
                    L"WriteControl: Registry key is not opened.\n");
        return false;
    }
    return registry_.SaveBinary(valueName_.c_str());
}

bool KORAPOPublicSettings::WriteControls(const KORUTSValueList& values) {
    ScopedCriticalSection guard(dataLock_);
    ValueListToPropertySet(values, publicSet_);
    return SaveIfKey();
}

bool KORAPOPublicSettings::WriteAllControls() {
    ScopedCriticalSection guard(dataLock_);
    ValueListToPropertySet(modeValues_, allValuesSet_);
    return SaveIfKey();
}

bool KORAPOPublicSettings::ReadControls(KORUTSValueList& out, bool clear) {
    ScopedCriticalSection guard(dataLock_);
    // Comes before the key test, so with clear set a missing key leaves out empty.
    if (clear) out.clear();
    if (!settingsKey_) return false;
    const bool loaded = registry_.LoadBinary(valueName_.c_str(), true, true, false);
    PropertySetToValueList(publicSet_, out);
    return loaded;
}

bool KORAPOPublicSettings::ReadAllControls(KORUTSValueList& out, bool clear) {
    ScopedCriticalSection guard(dataLock_);
    if (clear) out.clear();
    bool loaded = false;
    if (settingsKey_) {
        loaded = registry_.LoadBinary(valueName_.c_str(), true, true, false);
        PropertySetToValueList(allValuesSet_, modeValues_);
    }
    // Replaces the whole of out, with or without a key. Without one, out gets what Init or an
    // earlier call left in modeValues_.
    out = modeValues_;
    return loaded;
}

void KORAPOPublicSettings::SetNotify(IKORAPOPublicSettingsNotify* listener) {
    KOR_ASSERT_NOT_IN_PERIOD();
    {
        ScopedCriticalSection guard(listenerLock_);
        listener_ = listener;
    }
    // Outside listenerLock_: a delivery in flight needs it to finish.
    (void)registry_.Watch(listener != nullptr, valueName_.c_str());
}

bool KORAPOPublicSettings::DeleteValue() {
    // The set is not touched, so a later successful write saves its values under the same name
    // again.
    return settingsKey_ && RegDeleteValueW(settingsKey_.get(), valueName_.c_str()) == ERROR_SUCCESS;
}

void KORAPOPublicSettings::OnPropertyChanged(KORPropertySet*, const Property& changed) {
    ScopedCriticalSection guard(listenerLock_);
    // Tested under the lock that SetNotify takes to change it, so the listener cannot be cleared
    // between this test and the call below.
    if (!listener_) return;
    KORUTSValue value;
    if (PropertyToUTSValue(changed, value)) listener_->OnSettingChanged(this, value);
}

bool KORAPOPublicSettings::OnPropertyChanging(KORPropertySet*, const Property&) { return false; }
