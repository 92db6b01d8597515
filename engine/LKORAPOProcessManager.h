#pragma once
// The COM object of CKORAPOProcessManager. It keeps the manager's four
// operations reachable by COM clients but holds no manager and no state:
// every method traces its arguments and answers E_FAIL. Free-threaded;
// creatable alone or aggregated. Its class object and registration belong to
// the module.

#include "engine/IKORAPOProcessManager.h"
#include "platform/KorAtlCom.h"

class LKORAPOProcessManager : public CComObjectRootEx<CComMultiThreadModel>,
                              public CComCoClass<LKORAPOProcessManager, &CLSID_CKORAPOProcessManager>,
                              public IKORAPOProcessManager {
public:
    BEGIN_COM_MAP(LKORAPOProcessManager)
    COM_INTERFACE_ENTRY(IKORAPOProcessManager)
    END_COM_MAP()

    HRESULT STDMETHODCALLTYPE SetEndpoint(IMMDevice* spEndpoint, IPropertyStore* spPropStore,
                                          APO_FX_Type apoloc) override;
    HRESULT STDMETHODCALLTYPE Initialize(unsigned int chIn, unsigned int chOut, unsigned int nSampleRate,
                                         int loc) override;
    HRESULT STDMETHODCALLTYPE Process(float* pInput, unsigned int* nFramesIn, float* pOutput,
                                      unsigned int* nFramesOut) override;
    // E_POINTER for a null pointer, which is not read.
    HRESULT STDMETHODCALLTYPE GetLatency(LONGLONG* latency) override;
};
