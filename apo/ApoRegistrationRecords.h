#pragma once
// The registration records of the five APO classes: constant data in RT_DATA,
// complete before any code of the module runs. The classes hand theirs to
// the APO base class; registration walks them in kApoRegistrationOrder.
//
// Every record: version 1.0, frames per second and bits per sample must
// match (flags 12), exactly one input and one output connection, no instance
// limit, and one APO interface, the class's own class interface.

#include "platform/CRegAPOProperties.h"

#include <array>

extern const CRegAPOProperties<1> g_regKOR_LFX_APO_Omnira;
extern const CRegAPOProperties<1> g_regKOR_LFX_Capture_APO_Omnira;
extern const CRegAPOProperties<1> g_regZAV_SFX_APO;
extern const CRegAPOProperties<1> g_regZAV_MFX_APO;
extern const CRegAPOProperties<1> g_regZAV_EFX_APO;

// LFX, capture, SFX, MFX, EFX.
extern const std::array<const APO_REG_PROPERTIES*, 5> kApoRegistrationOrder;
