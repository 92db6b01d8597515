#pragma once
// The public settings of one operating mode: the control values a control
// panel may change, kept as narrow texts in one REG_BINARY value of property
// records, named by the mode key's text form, under the endpoint's settings
// key. Init binds the object to an endpoint and mode; SetNotify with a
// listener starts the registry backend's watch thread, which merges the
// stored value into the set again after every change of the key and reports
// each changed control to the listener.
//
// Threads: the owner calls everything from its own thread; the watch thread
// reloads the set. The set is a thread-safe one, so a Write or Read while the
// watch runs does not race on its list. Lock order: dataLock_, then the set's
// lock, then listenerLock_; the listener runs inside the set's lock and
// listenerLock_. SetNotify and the destructor release listenerLock_ before
// they stop the watch, so a delivery in flight can finish; after the listener
// was cleared no call reaches it. Not for the audio thread: everything here
// reads or writes the registry and allocates.

#include <windows.h>

#include <string>

#include "platform/ScopedHandle.h"
#include "settings/IKORAPOPublicSettingsNotify.h"
#include "settings/KORAPOEndpointInfo.h"
#include "settings/KORAPOOperatingMode.h"
#include "settings/KORPropertySet.h"
#include "settings/KORPropertySetRegistry.h"
#include "settings/KORPropertySetThreadsafe.h"
#include "settings/KORUTSValue.h"
#include "settings/KORUTSValueList.h"

class KORAPOPublicSettings : private IKORPropertySetNotify {
public:
    KORAPOPublicSettings();
    ~KORAPOPublicSettings() override;
    KORAPOPublicSettings(const KORAPOPublicSettings&) = delete;
    KORAPOPublicSettings& operator=(const KORAPOPublicSettings&) = delete;

    // Stops any watch, fills the set with the mode's public values and opens
    // the settings key; the stored value is merged over the set (names the
    // mode lacks are not added). False, traced, when the key does not exist;
    // the set then keeps the mode's public values.
    virtual bool Init(const KORAPOEndpointInfo& info, const KORAPOOperatingMode& mode);
    // Stores one value as text, only under a name the set holds, and saves
    // the whole set; an unknown name is traced and writes nothing.
    virtual bool WriteControl(const KORUTSValue& value);
    // Stores every value as text (adding names) and saves the set.
    virtual bool WriteControls(const KORUTSValueList& values);
    // Stores the mode's combined values into the second set and saves the
    // public set, which is the one the registry value holds.
    virtual bool WriteAllControls();
    // Merges the stored value over the set, then fills out from the set
    // (every value into an empty out, else only out's own names). False
    // without a key (out unchanged) or when the stored value is missing or
    // unreadable (out still filled).
    virtual bool ReadControls(KORUTSValueList& out, bool clear);
    // As ReadControls for the set; out becomes the mode's combined values,
    // updated from the second set. False without a key or stored value.
    virtual bool ReadAllControls(KORUTSValueList& out, bool clear);
    // Null stops watching; a listener (re)starts it. Waits up to 5000 ms for
    // a running watch thread to end.
    virtual void SetNotify(IKORAPOPublicSettingsNotify* listener);
    // Deletes the stored value; false without a key or when that fails.
    virtual bool DeleteValue();

protected:
    // Opens the settings key at keyPath (closing the one held), binds the
    // backend to it and the set, and merges the stored value over the set,
    // adding names only when addNew. False when the key cannot be opened; the
    // backend then holds no key either. Call with dataLock_ held.
    bool OpenKey(const std::wstring& keyPath, bool addNew);
    // Subscribes this object to publicSet_ (a second subscription stays one).
    void SubscribeToSet();

    // Declared before registry_, so that the backend and its watch thread go
    // first.
    KORPropertySetThreadsafe publicSet_;
    KORPropertySetRegistry registry_;
    KORPropertySet allValuesSet_;
    std::wstring valueName_;
    KORUTSValueList modeValues_;
    CRITICAL_SECTION dataLock_;

private:
    void OnPropertyChanged(KORPropertySet* set, const Property& changed) override;
    bool OnPropertyChanging(KORPropertySet* set, const Property& changed) override;
    bool SaveIfKey();

    CRITICAL_SECTION listenerLock_;
    IKORAPOPublicSettingsNotify* listener_ = nullptr;  // under listenerLock_; not owned
    ScopedRegKey settingsKey_;
};
