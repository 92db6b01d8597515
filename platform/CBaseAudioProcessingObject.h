#pragma once
// The common part of every APO: initialisation state, the connection checks
// of LockForProcess, unlock, the registration record and frame counts.
// A derived class adds IUnknown (through the small ATL), GetLatency,
// APOProcess and its own format checks, and caches what it needs of the
// connections in ValidateAndCacheConnectionInfo.
//
// Threads: Initialize, LockForProcess and UnlockForProcess run on the engine's
// set-up threads and are serialised by this object's critical section;
// CalcInputFrames and CalcOutputFrames run on the audio thread. The record is
// kept by pointer: it must outlive the object (records are constant data).
// Nothing here allocates except GetRegistrationProperties (CoTaskMem for the
// caller).
//
// LockForProcess checks, in this order: APOERR_APO_LOCKED,
// APOERR_NOT_INITIALIZED, the connection counts against the record
// (APOERR_NUM_CONNECTIONS_INVALID), the descriptors (E_POINTER for a missing
// descriptor or format, APOERR_INVALID_OUTPUT_MAXFRAMECOUNT for an output
// that holds fewer frames than CalcOutputFrames of the largest input), both
// format checks of every input/output pair (anything but S_OK gives
// APOERR_FORMAT_NOT_SUPPORTED; a proposal is released), the record's
// must-match flags (APOERR_INVALID_CONNECTION_FORMAT), then
// ValidateAndCacheConnectionInfo, whose failure is returned and leaves the
// object unlocked.

#include "platform/AudioEngineApo.h"
#include "platform/KorRealtime.h"

class CBaseAudioProcessingObject : public IAudioProcessingObject,
                                   public IAudioProcessingObjectRT,
                                   public IAudioProcessingObjectConfiguration {
public:
    explicit CBaseAudioProcessingObject(const APO_REG_PROPERTIES* registration) noexcept;
    CBaseAudioProcessingObject(const CBaseAudioProcessingObject&) = delete;
    CBaseAudioProcessingObject& operator=(const CBaseAudioProcessingObject&) = delete;
    virtual ~CBaseAudioProcessingObject();

    // IAudioProcessingObject. Reset answers S_OK. Initialize: data with size
    // 0 E_POINTER, null data with a size E_INVALIDARG, a second call
    // APOERR_ALREADY_INITIALIZED. GetInputChannelCount: the first input's
    // channels of the current or last lock, 0 before any.
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE GetRegistrationProperties(APO_REG_PROPERTIES** properties) override;
    HRESULT STDMETHODCALLTYPE Initialize(UINT32 cbDataSize, BYTE* pbyData) override;
    HRESULT STDMETHODCALLTYPE IsInputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                                     IAudioMediaType** supported) override;
    HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                                      IAudioMediaType** supported) override;
    HRESULT STDMETHODCALLTYPE GetInputChannelCount(UINT32* channels) override;

    // IAudioProcessingObjectRT: one frame out per frame in.
    UINT32 STDMETHODCALLTYPE CalcInputFrames(UINT32 outputFrameCount) override KOR_RT_SAFE;
    UINT32 STDMETHODCALLTYPE CalcOutputFrames(UINT32 inputFrameCount) override KOR_RT_SAFE;

    // IAudioProcessingObjectConfiguration
    HRESULT STDMETHODCALLTYPE LockForProcess(UINT32 numInputConnections, APO_CONNECTION_DESCRIPTOR** inputs,
                                             UINT32 numOutputConnections, APO_CONNECTION_DESCRIPTOR** outputs) override;
    // APOERR_ALREADY_UNLOCKED when not locked.
    HRESULT STDMETHODCALLTYPE UnlockForProcess() override;

protected:
    // Called last by LockForProcess, under the object's lock, once every check
    // has passed; a failure leaves the object unlocked. The default accepts.
    virtual HRESULT ValidateAndCacheConnectionInfo(UINT32 numInputConnections, APO_CONNECTION_DESCRIPTOR** inputs,
                                                   UINT32 numOutputConnections, APO_CONNECTION_DESCRIPTOR** outputs);
    // The default format check behind the two Is*FormatSupported methods for
    // a class that does not override them: E_POINTER for a null requested or
    // out pointer; APOERR_FORMAT_NOT_SUPPORTED for a compressed requested or
    // opposite format; otherwise the requested format with S_OK.
    virtual HRESULT IsFormatTypeSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                          IAudioMediaType** supported, bool isInput);

    bool IsLocked() const { return locked_; }
    bool IsInitialized() const { return initialized_; }
    const APO_REG_PROPERTIES* RegistrationProperties() const { return registration_; }

private:
    HRESULT CheckConnectionFormats(APO_CONNECTION_DESCRIPTOR* input, APO_CONNECTION_DESCRIPTOR* output);

    const APO_REG_PROPERTIES* registration_;
    CRITICAL_SECTION lock_;
    bool initialized_ = false;
    bool locked_ = false;
    UINT32 inputChannels_ = 0;
};
