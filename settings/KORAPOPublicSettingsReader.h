#pragma once
// A read-only view of one operating mode's public settings, with an optional
// change event: each processing chain keeps one, and the manager's worker
// keeps one whose event is its work event. Read builds the values afresh on
// every call: the mode's configured public values, each overwritten by the
// stored value of the same name; stored names the mode lacks are ignored.
//
// Open with an event starts the registry backend's watch, which sets the
// event on every change of any value of the settings key and reads nothing;
// the owner reads when it handles the event. Opening again for the same
// endpoint and mode only takes the new event: a watch keeps running, and a
// stopped one stays stopped (every caller opens the same way each time).
//
// Threads: the owner calls Open, Read and Close; the watch thread only reads
// the event, which is stored and read atomically. Not for the audio thread.

#include <windows.h>

#include <atomic>
#include <string>

#include "platform/ScopedHandle.h"
#include "settings/GuidText.h"
#include "settings/KORAPOEndpointInfo.h"
#include "settings/KORAPOOperatingMode.h"
#include "settings/KORPropertySet.h"
#include "settings/KORPropertySetRegistry.h"
#include "settings/KORUTSValueList.h"
#include "settings/OperatingModeKey.h"

class KORAPOPublicSettingsReader : private IKORPropertySetRegistrySimpleNotify {
public:
    KORAPOPublicSettingsReader() = default;
    ~KORAPOPublicSettingsReader() override;
    KORAPOPublicSettingsReader(const KORAPOPublicSettingsReader&) = delete;
    KORAPOPublicSettingsReader& operator=(const KORAPOPublicSettingsReader&) = delete;

    // Binds the view to the endpoint and mode and opens the settings key for
    // reading; with changeEvent (not owned) it watches the key. False when the
    // key does not exist.
    virtual bool Open(const KORAPOEndpointInfo& info, const KORAPOOperatingMode& mode, HANDLE changeEvent);
    virtual void Close();
    // out is emptied, then gets the mode's public values overwritten by the
    // stored ones. False, out empty, when not open or when the stored value is
    // missing or unreadable.
    virtual bool Read(KORUTSValueList& out);

private:
    void OnRegistryChanged(KORPropertySetRegistry* source) override;

    std::atomic<HANDLE> changeEvent_{nullptr};
    // Declared before registry_, so that the backend and its watch thread go
    // first.
    KORPropertySet storedSet_;
    KORPropertySetRegistry registry_;
    std::wstring keyPath_;
    std::wstring valueName_;
    ScopedRegKey settingsKey_;
    GuidText endpointGuid_;
    OperatingModeKey modeKey_;
    KORUTSValueList publicDefaults_;
    bool isOpen_ = false;
};
