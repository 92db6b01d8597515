#pragma once
// The description of one control of a process, copied out of the process's
// own record (TechControlInfo from the technology library, ControlDescriptor
// from the engine's own processes). The two integers and the type codes are
// defined by the process and carried unchanged.

#include "settings/ControlDescriptor.h"
#include "settings/KORUTSNameList.h"
#include "settings/TechControlInfo.h"

#include <cstdint>
#include <string>

class KORUTSControlInfo {
public:
    KORUTSControlInfo() = default;
    KORUTSControlInfo(const KORUTSControlInfo&) = default;
    KORUTSControlInfo& operator=(const KORUTSControlInfo&) = default;
    virtual ~KORUTSControlInfo() = default;

    // Copies the record; the scale is the record's own.
    virtual void AssignFromDescriptor(const ControlDescriptor& record);
    // Copies the library's record; the scale is 100 for type 2, else 1. The
    // record comes from another binary: a null name or label becomes "", a
    // negative label count no labels, and a count above 4096 is cut to 4096
    // (traced); no exception leaves the call.
    virtual void AssignFromTechDescriptor(const TechControlInfo& record);
    virtual void SetName(const std::string& newName);

    std::string name;
    int32_t firstValue = 0;
    int32_t secondValue = 0;
    int32_t type = 6;
    float scale = 1.0f;
    KORUTSNameList labels;
};
