#pragma once
// The system's side of a tuned-settings block: a named shared block that the
// outside tuning tool creates for one endpoint and operating mode and writes
// control values into, so that a running chain can be tuned without the
// registry. The block is "Global\" + endpoint GUID text + mode key text,
// 65536 bytes, in the layout of KORPropertySetSharedMem and guarded by its
// "_MuteX" mutex; it stays usable by every user, since the tool runs as the
// user while the audio engine runs as a service.
//
// The set starts from the mode's configured values; every load from the
// block merges over them and adds names only the block has, so a value in
// the block always wins. "VELQ3-Tuning Mode" (0 after Open) tells the chain
// whether and how tuned values apply.
//
// No lock of its own: the owner (a chain, driven by the manager's worker
// thread) calls it from one thread at a time; the block's mutex serialises
// each load and save against the tool. Not for the audio thread: loads and
// saves wait up to 500 ms for the mutex and allocate.

#include <cstdint>
#include <string>

#include "settings/KORAPOEndpointInfo.h"
#include "settings/KORAPOOperatingMode.h"
#include "settings/KORPropertySet.h"
#include "settings/KORPropertySetSharedMem.h"
#include "settings/KORUTSValue.h"
#include "settings/KORUTSValueList.h"
#include "settings/SettingsLocations.h"

class KORAPOTunedSettings {
public:
    static constexpr const wchar_t* kTuningModeName = L"VELQ3-Tuning Mode";

    KORAPOTunedSettings();
    KORAPOTunedSettings(const KORAPOTunedSettings&) = delete;
    KORAPOTunedSettings& operator=(const KORAPOTunedSettings&) = delete;
    virtual ~KORAPOTunedSettings();

    // Opens (or, unless onlyIfExists, creates) the block of the endpoint and
    // mode, with the set holding the mode's values (private over public) and
    // "VELQ3-Tuning Mode" 0. onlyIfExists with no such block: false, and a
    // block opened before stays open with its values. Writes nothing.
    virtual bool Open(const KORAPOEndpointInfo& info, const KORAPOOperatingMode& mode, bool onlyIfExists);
    virtual void Close();
    virtual bool IsOpen();
    // Stores the value as text, only under a name the set holds, and saves
    // the whole set; true when saved. An unknown name writes nothing.
    virtual bool WriteControl(const KORUTSValue& value);
    // Stores every value as text (adding names) and saves; true when saved.
    virtual bool WriteControls(const KORUTSValueList& values);
    // Loads the block over the set, then fills out from the set (every value
    // into an empty out, else only out's own names), whatever the load gave.
    // True when the load succeeded.
    virtual bool ReadControls(KORUTSValueList& out, bool clear);
    // Empties the set and saves it: the block's byte count becomes 0.
    virtual SharedMemResult Clear();
    // Loads the block over the set (a failure is ignored), then answers
    // "VELQ3-Tuning Mode" read as an integer; 0 when absent or not an
    // integer (a text that is no decimal integer).
    int GetTuningMode();

private:
    KORPropertySetSharedMem sharedBlock_;
    KORPropertySet tunedSet_;
};
