/*
 * Ties the stream effect's record and its not yet constructed manager_ to the shared base.
 */
#include "apo/CZAV_SFX_APO.h"

#include "apo/ApoRegistrationRecords.h"

CZAV_SFX_APO::CZAV_SFX_APO() : CKOR_LFX_APO_Omnira_Base(&g_regZAV_SFX_APO, manager_) {}

APO_FX_Type CZAV_SFX_APO::GetAPOLocation() { return iSFX; }
