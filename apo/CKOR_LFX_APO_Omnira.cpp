/*
 * Gives the shared render implementation its registration record, manager and graph location.
 */
#include "apo/CKOR_LFX_APO_Omnira.h"

#include "apo/ApoRegistrationRecords.h"

// The base is constructed before manager_ and destroyed after it, so its constructor and
// destructor may keep the reference but must not call through it.
CKOR_LFX_APO_Omnira::CKOR_LFX_APO_Omnira() : CKOR_LFX_APO_Omnira_Base(&g_regKOR_LFX_APO_Omnira, manager_) {}

APO_FX_Type CKOR_LFX_APO_Omnira::GetAPOLocation() { return iPreBlue; }
