#pragma once
// The capture APO. Its manager runs the capture chain and sends the voice
// sidechain to render chains over the capture pipe. Compared with the render
// APOs it takes only the 36-byte initialisation block and hands the endpoint
// to its manager there, takes 1 or 2 channels, fails the lock when its
// manager cannot initialise, and has no pass-through, bypass count, fade-in
// or effects list. While locked it holds a handle to the machine-wide mutex
// kKorCaptureMutexName ("Global\korvex.captureapo3mutex"), whose existence
// tells render managers that a capture stream runs; it never owns it.
//
// Threads as for the render APOs: set-up calls on the engine's set-up
// threads, serialised by the base class's lock; APOProcess on the real-time
// thread (CapturePeriod).

#include "apo/ApoProcessManager.h"
#include "apo/IApoManager.h"
#include "apo/KorApoIds.h"
#include "apo/RenderPeriod.h"
#include "platform/AudioEngineApo.h"
#include "platform/CBaseAudioProcessingObject.h"
#include "platform/KorAtlCom.h"
#include "platform/ScopedHandle.h"

#include <atomic>
#include <cstdint>

class CKOR_LFX_Capture_APO_Omnira : public CComObjectRootEx<CComMultiThreadModel>,
                                    public CComCoClass<CKOR_LFX_Capture_APO_Omnira, &CLSID_KOR_LFX_Capture_APO_Omnira>,
                                    public CBaseAudioProcessingObject,
                                    public IKOR_LFX_Capture_APO_Omnira,
                                    public IAudioSystemEffects {
public:
    BEGIN_COM_MAP(CKOR_LFX_Capture_APO_Omnira)
    COM_INTERFACE_ENTRY(IKOR_LFX_Capture_APO_Omnira)
    COM_INTERFACE_ENTRY(IAudioSystemEffects)
    COM_INTERFACE_ENTRY(IAudioProcessingObjectRT)
    COM_INTERFACE_ENTRY(IAudioProcessingObject)
    COM_INTERFACE_ENTRY(IAudioProcessingObjectConfiguration)
    END_COM_MAP()

    // Over its own manager.
    CKOR_LFX_Capture_APO_Omnira();
    ~CKOR_LFX_Capture_APO_Omnira() override;

    // IAudioProcessingObject
    HRESULT STDMETHODCALLTYPE GetLatency(HNSTIME* latency) override;
    HRESULT STDMETHODCALLTYPE Initialize(UINT32 cbDataSize, BYTE* pbyData) override;
    HRESULT STDMETHODCALLTYPE IsInputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                                     IAudioMediaType** supported) override;
    HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                                      IAudioMediaType** supported) override;
    // IAudioProcessingObjectConfiguration
    HRESULT STDMETHODCALLTYPE LockForProcess(UINT32 numInputConnections, APO_CONNECTION_DESCRIPTOR** inputs,
                                             UINT32 numOutputConnections, APO_CONNECTION_DESCRIPTOR** outputs) override;
    HRESULT STDMETHODCALLTYPE UnlockForProcess() override;
    // IAudioProcessingObjectRT
    void STDMETHODCALLTYPE APOProcess(UINT32 numInputConnections, APO_CONNECTION_PROPERTY** inputs,
                                      UINT32 numOutputConnections,
                                      APO_CONNECTION_PROPERTY** outputs) noexcept override KOR_RT_SAFE;

    // For tests and the host: the mutex handle held, or null.
    HANDLE CaptureMutex() const { return captureMutex_.get(); }
    const WAVEFORMATEXTENSIBLE& InputFormat() const { return inputFormat_; }

protected:
    // Over a manager the caller owns, which outlives the object.
    explicit CKOR_LFX_Capture_APO_Omnira(IApoManager& manager);

    HRESULT ValidateAndCacheConnectionInfo(UINT32 numInputConnections, APO_CONNECTION_DESCRIPTOR** inputs,
                                           UINT32 numOutputConnections, APO_CONNECTION_DESCRIPTOR** outputs) override;

private:
    static void ProcessThroughManager(void* manager, const float* input, uint32_t* inputFrames, float* output,
                                      uint32_t* outputFrames) KOR_RT_SAFE;

    ApoProcessManager ownManager_;
    IApoManager& manager_;
    WAVEFORMATEXTENSIBLE inputFormat_{};
    WAVEFORMATEXTENSIBLE outputFormat_{};
    ScopedHandle captureMutex_;
    ConnectionRoom room_;
    std::atomic<uint64_t> latency_{0};
    const PeriodProcessor processor_;
};
