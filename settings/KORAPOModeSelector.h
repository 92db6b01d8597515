#pragma once
// Which operating mode an endpoint runs in, as a control program stores it:
// the REG_BINARY value "KorApoCurrOpMode" of property records holding
// "VELQ3-Operating Mode" and "VELQ3-Speaker Type" as narrow texts, under the
// endpoint's settings key. Open starts from the caller's initial key (the
// configuration's default) with the stored value merged over it; Read takes
// only the stored value. SetNotify with a sink starts the registry backend's
// watch thread, which merges the stored value into the set after every change
// of the key, and each changed value calls the sink once.
//
// Threads: the owner calls Open, Read, Write, SetNotify and the destructor;
// the watch thread reloads the set, which is a thread-safe one and calls
// OnPropertyChanged with its lock held. Lock order: the set's lock, then
// selectorLock_; nothing here calls into the set or stops or starts the watch
// while holding selectorLock_, so SetNotify(nullptr) during a delivery waits
// for that delivery and no later call reaches the old sink. Not for the audio
// thread.

#include <windows.h>

#include <string>

#include "platform/ScopedHandle.h"
#include "settings/IKORAPOModeSelectorNotify.h"
#include "settings/KORAPOEndpointInfo.h"
#include "settings/KORPropertySet.h"
#include "settings/KORPropertySetRegistry.h"
#include "settings/KORPropertySetThreadsafe.h"
#include "settings/OperatingModeKey.h"

class KORAPOModeSelector : public IKORPropertySetNotify {
public:
    KORAPOModeSelector();
    ~KORAPOModeSelector() override;
    KORAPOModeSelector(const KORAPOModeSelector&) = delete;
    KORAPOModeSelector& operator=(const KORAPOModeSelector&) = delete;

    // Calls the sink, if any, for every value of the set added or changed.
    void OnPropertyChanged(KORPropertySet* set, const Property& changed) override;
    // Never vetoes.
    bool OnPropertyChanging(KORPropertySet* set, const Property& changed) override;

    // Puts initial into the set, opens the settings key and merges the stored
    // value over the set. False when the key does not exist; initial stays.
    // Neither takes the lock nor stops a running watch: the owner clears the
    // sink first.
    virtual bool Open(const KORAPOEndpointInfo& info, const OperatingModeKey& initial);
    // Stores key into the set and saves the whole set; false without a key.
    virtual bool Write(const OperatingModeKey& key);
    // Reloads the set from the stored value alone and reads the key from it
    // (each text its default when missing). True only when the stored value
    // loaded and names a complete mode.
    virtual bool Read(OperatingModeKey& out);
    // Null stops watching; a sink (re)starts it. Waits up to 5000 ms for a
    // running watch thread to end. The result is the watch's.
    virtual bool SetNotify(IKORAPOModeSelectorNotify* sink);
    // Deletes the stored value; false without a key or when that fails.
    virtual bool DeleteValue();

private:
    ScopedRegKey settingsKey_;
    // Declared before registry_, so that the backend and its watch thread go
    // first.
    KORPropertySetThreadsafe modeSet_;
    KORPropertySetRegistry registry_;
    std::wstring valueName_;
    IKORAPOModeSelectorNotify* sink_ = nullptr;  // under selectorLock_; not owned
    CRITICAL_SECTION selectorLock_;
};
