#pragma once
// The render APO at the mode effect place of the graph (iMFX): the shared render
// implementation with its own record, class interface and manager.

#include "apo/ApoProcessManager.h"
#include "apo/CKOR_LFX_APO_Omnira_Base.h"
#include "apo/KorApoIds.h"

class CZAV_MFX_APO : public CKOR_LFX_APO_Omnira_Base,
                     public IZAV_MFX_APO,
                     public CComCoClass<CZAV_MFX_APO, &CLSID_ZAV_MFX_APO> {
public:
    BEGIN_COM_MAP(CZAV_MFX_APO)
    COM_INTERFACE_ENTRY(IZAV_MFX_APO)
    COM_INTERFACE_ENTRY_CHAIN(CKOR_LFX_APO_Omnira_Base)
    END_COM_MAP()

    CZAV_MFX_APO();
    APO_FX_Type GetAPOLocation() override;

private:
    ApoProcessManager manager_;
};
