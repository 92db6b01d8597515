/*
 * Ties the mode effect's record and its not yet constructed manager_ to the shared base.
 */
#include "apo/CZAV_MFX_APO.h"

#include "apo/ApoRegistrationRecords.h"

CZAV_MFX_APO::CZAV_MFX_APO() : CKOR_LFX_APO_Omnira_Base(&g_regZAV_MFX_APO, manager_) {}

APO_FX_Type CZAV_MFX_APO::GetAPOLocation() { return iMFX; }
