/*
 * Ties the endpoint effect's record and its not yet constructed manager_ to the shared base.
 */
#include "apo/CZAV_EFX_APO.h"

#include "apo/ApoRegistrationRecords.h"

CZAV_EFX_APO::CZAV_EFX_APO() : CKOR_LFX_APO_Omnira_Base(&g_regZAV_EFX_APO, manager_) {}

APO_FX_Type CZAV_EFX_APO::GetAPOLocation() { return iEFX; }
