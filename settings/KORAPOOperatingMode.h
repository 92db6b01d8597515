#pragma once
// One operating mode of the configuration: its key, its control values and
// its chains. The configuration reader keeps each mode in a shared pointer;
// other components copy a mode into an object of their own, and a copy is
// fully independent of its source.
//
// All values are the public ones updated and extended by the private ones.

#include "settings/KORAPOChainDefinition.h"
#include "settings/KORUTSValueList.h"
#include "settings/OperatingModeKey.h"

class KORAPOOperatingMode {
public:
    KORAPOOperatingMode() = default;
    KORAPOOperatingMode(const KORAPOOperatingMode&) = default;
    KORAPOOperatingMode& operator=(const KORAPOOperatingMode&) = default;
    virtual ~KORAPOOperatingMode() = default;

    virtual OperatingModeKey& GetModeKey() { return modeKey_; }
    // Controls marked public in the configuration.
    virtual KORUTSValueList& GetPublicValues() { return publicValues_; }
    // The other controls, without the two key names.
    virtual KORUTSValueList& GetPrivateValues() { return privateValues_; }
    virtual KORUTSValueList& GetAllValues() { return allValues_; }
    virtual KORAPOChainDefinition& GetChainDefinition() { return chainDefinition_; }
    // A mode the manager picks by speaker type while a capture stream runs.
    virtual bool IsAutoMic() const { return autoMic_; }

    const OperatingModeKey& GetModeKey() const { return modeKey_; }
    const KORUTSValueList& GetPublicValues() const { return publicValues_; }
    const KORUTSValueList& GetPrivateValues() const { return privateValues_; }
    const KORUTSValueList& GetAllValues() const { return allValues_; }
    const KORAPOChainDefinition& GetChainDefinition() const { return chainDefinition_; }
    void SetAutoMic(bool autoMic) { autoMic_ = autoMic; }

private:
    OperatingModeKey modeKey_;
    KORUTSValueList publicValues_;
    KORUTSValueList privateValues_;
    KORUTSValueList allValues_;
    KORAPOChainDefinition chainDefinition_;
    bool autoMic_ = false;
};
