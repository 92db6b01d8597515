#pragma once
// The processing manager's COM face, as the type library declares it: four
// methods on IUnknown directly (no dispatch), each answering an HRESULT.
// Its class, CKORAPOProcessManager, does no work (LKORAPOProcessManager).

#include <windows.h>

#include <mmdeviceapi.h>
#include <propsys.h>

// The APO locations; the capture APO passes -1.
enum APO_FX_Type { iPreBlue = 0, iSFX = 1, iMFX = 2, iEFX = 3, iNumAPOLocations = 4 };

struct IKORAPOProcessManager : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetEndpoint(IMMDevice* spEndpoint, IPropertyStore* spPropStore,
                                                  APO_FX_Type apoloc) = 0;
    virtual HRESULT STDMETHODCALLTYPE Initialize(unsigned int chIn, unsigned int chOut, unsigned int nSampleRate,
                                                 int loc) = 0;
    virtual HRESULT STDMETHODCALLTYPE Process(float* pInput, unsigned int* nFramesIn, float* pOutput,
                                              unsigned int* nFramesOut) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLatency(LONGLONG* latency) = 0;
};
__CRT_UUID_DECL(IKORAPOProcessManager, 0x5882C333, 0x89BE, 0x4099, 0x8A, 0x8B, 0x2C, 0x35, 0x50, 0x61, 0x5A, 0x18)

// {F82AEDEE-C047-4F03-903B-8BC915407BFF}, the class CKORAPOProcessManager.
inline constexpr CLSID CLSID_CKORAPOProcessManager = {
    0xF82AEDEE, 0xC047, 0x4F03, {0x90, 0x3B, 0x8B, 0xC9, 0x15, 0x40, 0x7B, 0xFF}};
