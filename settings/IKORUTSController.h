#pragma once
// The controls of one process as a chain reads, writes and lists them. Called
// on the thread that builds or configures the chain, never while the chain
// processes.

#include "settings/KORUTSControlInfo.h"
#include "settings/KORUTSValue.h"

#include <vector>

class IKORUTSController {
public:
    virtual ~IKORUTSController() = default;
    // True when the process knows the control named by value.name; its
    // current value is then in value.value.
    virtual bool GetValue(KORUTSValue& value) = 0;
    // True when the process accepted the value.
    virtual bool SetValue(const KORUTSValue& value) = 0;
    // The number of controls; the vector is resized to it and filled.
    virtual int GetControls(std::vector<KORUTSControlInfo>& controls) = 0;
};
