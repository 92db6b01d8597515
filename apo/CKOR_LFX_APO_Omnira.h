#pragma once
// The render APO at the pre-mix local effect place of the graph (iPreBlue): the shared render
// implementation with its own record, class interface and manager.

#include "apo/ApoProcessManager.h"
#include "apo/CKOR_LFX_APO_Omnira_Base.h"
#include "apo/KorApoIds.h"

class CKOR_LFX_APO_Omnira : public CKOR_LFX_APO_Omnira_Base,
                            public IKOR_LFX_APO_Omnira,
                            public CComCoClass<CKOR_LFX_APO_Omnira, &CLSID_KOR_LFX_APO_Omnira> {
public:
    BEGIN_COM_MAP(CKOR_LFX_APO_Omnira)
    COM_INTERFACE_ENTRY(IKOR_LFX_APO_Omnira)
    COM_INTERFACE_ENTRY_CHAIN(CKOR_LFX_APO_Omnira_Base)
    END_COM_MAP()

    CKOR_LFX_APO_Omnira();
    APO_FX_Type GetAPOLocation() override;

private:
    ApoProcessManager manager_;
};
