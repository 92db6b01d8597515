#pragma once
// The render APO at the endpoint effect place of the graph (iEFX): the shared render
// implementation with its own record, class interface and manager.

#include "apo/ApoProcessManager.h"
#include "apo/CKOR_LFX_APO_Omnira_Base.h"
#include "apo/KorApoIds.h"

class CZAV_EFX_APO : public CKOR_LFX_APO_Omnira_Base,
                     public IZAV_EFX_APO,
                     public CComCoClass<CZAV_EFX_APO, &CLSID_ZAV_EFX_APO> {
public:
    BEGIN_COM_MAP(CZAV_EFX_APO)
    COM_INTERFACE_ENTRY(IZAV_EFX_APO)
    COM_INTERFACE_ENTRY_CHAIN(CKOR_LFX_APO_Omnira_Base)
    END_COM_MAP()

    CZAV_EFX_APO();
    APO_FX_Type GetAPOLocation() override;

private:
    ApoProcessManager manager_;
};
