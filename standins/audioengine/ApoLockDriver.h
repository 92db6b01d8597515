#pragma once
// Drives one APO the way the engine does, through its interface pointers:
// Initialize, the two format checks, LockForProcess over host connections,
// periods with chosen flags, UnlockForProcess. Works on any object that
// answers the three APO interfaces, made in-process or by CoCreateInstance.
// Set-up calls from a set-up thread; Period from the period thread (it
// allocates nothing).

#include "platform/AudioEngineApo.h"
#include "platform/KorAtlBase.h"
#include "platform/KorRealtime.h"
#include "standins/audioengine/HostConnection.h"
#include "standins/audioengine/InitBlock.h"

class ApoLockDriver {
public:
    explicit ApoLockDriver(IUnknown* apo);

    // The object answered all three interfaces.
    bool Ok() const { return apo_ && rt_ && configuration_; }
    IAudioProcessingObject* Apo() const { return apo_; }
    IAudioProcessingObjectRT* Rt() const { return rt_; }
    IAudioProcessingObjectConfiguration* Configuration() const { return configuration_; }

    HRESULT Initialize(InitBlock& block);
    // IsInputFormatSupported(opposite, requested); the proposal, if any, goes
    // to *supported (released when supported is null).
    HRESULT CheckInput(IAudioMediaType* opposite, IAudioMediaType* requested,
                       CComPtr<IAudioMediaType>* supported = nullptr);
    HRESULT CheckOutput(IAudioMediaType* opposite, IAudioMediaType* requested,
                        CComPtr<IAudioMediaType>* supported = nullptr);
    // LockForProcess with one input and one output connection.
    HRESULT Lock(HostConnection& input, HostConnection& output);
    // One period: the connections' properties as they stand.
    void Period(HostConnection& input, HostConnection& output) KOR_RT_SAFE;
    // One period with the input set to frames and flags first.
    void Period(HostConnection& input, HostConnection& output, uint32_t frames, APO_BUFFER_FLAGS flags) KOR_RT_SAFE;
    HRESULT Unlock();

private:
    CComQIPtr<IAudioProcessingObject> apo_;
    CComQIPtr<IAudioProcessingObjectRT> rt_;
    CComQIPtr<IAudioProcessingObjectConfiguration> configuration_;
};
