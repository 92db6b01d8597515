/*
 * Carries the parts of an APO that do not depend on its effect: registration data, format
 * negotiation and the initialise, lock and unlock states. Initialize must succeed once before
 * LockForProcess, which checks connection counts, buffer lengths and formats in that order before
 * it marks the object locked. Its format check goes through the same IsInputFormatSupported and
 * IsOutputFormatSupported that callers use to negotiate. lock_ guards initialized_, locked_ and
 * inputChannels_ in the methods here; the two frame calculations take no lock.
 */
#include "platform/CBaseAudioProcessingObject.h"

#include "platform/KorAtlBase.h"
#include "platform/ScopedCriticalSection.h"

#include <algorithm>
#include <cstring>

CBaseAudioProcessingObject::CBaseAudioProcessingObject(const APO_REG_PROPERTIES* registration) noexcept
    : registration_(registration) {
    // Cannot fail on Windows Vista and later.
    InitializeCriticalSection(&lock_);
}

CBaseAudioProcessingObject::~CBaseAudioProcessingObject() { DeleteCriticalSection(&lock_); }

HRESULT STDMETHODCALLTYPE CBaseAudioProcessingObject::Reset() { return S_OK; }

HRESULT STDMETHODCALLTYPE CBaseAudioProcessingObject::GetRegistrationProperties(APO_REG_PROPERTIES** properties) {
    KOR_ASSERT_NOT_IN_PERIOD();
    if (!properties) return E_POINTER;
    *properties = nullptr;
    if (!registration_) return E_FAIL;
    // The record carries u32NumAPOInterfaces interface ids, the first inside
    // the structure and the rest right after it.
    const UINT32 interfaces = std::max<UINT32>(registration_->u32NumAPOInterfaces, 1);
    // A record with three interfaces takes 1092 + 2 x 16 = 1124 bytes. Raising a count of 0 to 1
    // above keeps the subtraction from wrapping.
    const size_t size = sizeof(APO_REG_PROPERTIES) + (interfaces - 1) * sizeof(IID);
    // COM's task allocator, because the caller owns the copy and frees it with CoTaskMemFree.
    void* copy = CoTaskMemAlloc(size);
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, registration_, size);
    *properties = static_cast<APO_REG_PROPERTIES*>(copy);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAudioProcessingObject::Initialize(UINT32 cbDataSize, BYTE* pbyData) {
    KOR_ASSERT_NOT_IN_PERIOD();
    if (pbyData && cbDataSize == 0) return E_POINTER;
    if (!pbyData && cbDataSize != 0) return E_INVALIDARG;
    // Test and set happen under one hold of the lock, so of two calls at once exactly one
    // succeeds.
    ScopedCriticalSection guard(lock_);
    if (initialized_) return APOERR_ALREADY_INITIALIZED;
    initialized_ = true;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAudioProcessingObject::IsInputFormatSupported(IAudioMediaType* opposite,
                                                                             IAudioMediaType* requested,
                                                                             IAudioMediaType** supported) {
    return IsFormatTypeSupported(opposite, requested, supported, true);
}

HRESULT STDMETHODCALLTYPE CBaseAudioProcessingObject::IsOutputFormatSupported(IAudioMediaType* opposite,
                                                                              IAudioMediaType* requested,
                                                                              IAudioMediaType** supported) {
    return IsFormatTypeSupported(opposite, requested, supported, false);
}

// Accepts any uncompressed format by handing back the requested object itself with a reference
// added for the caller. It proposes no alternative, so the answer is S_OK or a failure. A null
// opposite is skipped, since a format may be asked about on its own.
HRESULT CBaseAudioProcessingObject::IsFormatTypeSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                                          IAudioMediaType** supported, bool /*isInput*/) {
    if (!requested || !supported) return E_POINTER;
    *supported = nullptr;
    for (IAudioMediaType* format : {requested, opposite}) {
        if (!format) continue;
        BOOL compressed = TRUE;
        const HRESULT hr = format->IsCompressedFormat(&compressed);
        if (FAILED(hr)) return hr;
        if (compressed) return APOERR_FORMAT_NOT_SUPPORTED;
    }
    requested->AddRef();
    *supported = requested;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAudioProcessingObject::GetInputChannelCount(UINT32* channels) {
    if (!channels) return E_POINTER;
    // LockForProcess writes the count under the same lock. Before the first successful lock with
    // an input, this answers the member's initial value.
    ScopedCriticalSection guard(lock_);
    *channels = inputChannels_;
    return S_OK;
}

UINT32 STDMETHODCALLTYPE CBaseAudioProcessingObject::CalcInputFrames(UINT32 outputFrameCount) KOR_RT_SAFE {
    return outputFrameCount;
}

// One frame out for each frame in. LockForProcess sizes the outputs by this answer, so it has to
// agree with what processing really writes.
UINT32 STDMETHODCALLTYPE CBaseAudioProcessingObject::CalcOutputFrames(UINT32 inputFrameCount) KOR_RT_SAFE {
    return inputFrameCount;
}

// Expects both descriptors, their formats and registration_ to be non-null; LockForProcess makes
// sure of that before it calls.
HRESULT CBaseAudioProcessingObject::CheckConnectionFormats(APO_CONNECTION_DESCRIPTOR* input,
                                                           APO_CONNECTION_DESCRIPTOR* output) {
    // Each side is checked against the other as its opposite; a proposal
    // (S_FALSE) is a refusal here, and whatever came back is released.
    {
        CComPtr<IAudioMediaType> answer;
        if (IsOutputFormatSupported(input->pFormat, output->pFormat, &answer) != S_OK)
            return APOERR_FORMAT_NOT_SUPPORTED;
    }
    {
        CComPtr<IAudioMediaType> answer;
        if (IsInputFormatSupported(output->pFormat, input->pFormat, &answer) != S_OK)
            return APOERR_FORMAT_NOT_SUPPORTED;
    }

    // Without a must-match flag the two sides may differ freely, and the formats need not be
    // unpacked.
    const DWORD flags = registration_->Flags;
    if (!(flags & (APO_FLAG_SAMPLESPERFRAME_MUST_MATCH | APO_FLAG_FRAMESPERSECOND_MUST_MATCH |
                   APO_FLAG_BITSPERSAMPLE_MUST_MATCH)))
        return S_OK;
    UNCOMPRESSEDAUDIOFORMAT in{};
    UNCOMPRESSEDAUDIOFORMAT out{};
    if (FAILED(input->pFormat->GetUncompressedAudioFormat(&in)) ||
        FAILED(output->pFormat->GetUncompressedAudioFormat(&out)))
        return APOERR_INVALID_CONNECTION_FORMAT;
    if ((flags & APO_FLAG_SAMPLESPERFRAME_MUST_MATCH) && in.dwSamplesPerFrame != out.dwSamplesPerFrame)
        return APOERR_INVALID_CONNECTION_FORMAT;
    if ((flags & APO_FLAG_FRAMESPERSECOND_MUST_MATCH) && in.fFramesPerSecond != out.fFramesPerSecond)
        return APOERR_INVALID_CONNECTION_FORMAT;
    // Valid bits are compared, not containers: 24 bits packed in 3 bytes match 24 valid bits in a
    // 4-byte container.
    if ((flags & APO_FLAG_BITSPERSAMPLE_MUST_MATCH) && in.dwValidBitsPerSample != out.dwValidBitsPerSample)
        return APOERR_INVALID_CONNECTION_FORMAT;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAudioProcessingObject::LockForProcess(UINT32 numInputConnections,
                                                                     APO_CONNECTION_DESCRIPTOR** inputs,
                                                                     UINT32 numOutputConnections,
                                                                     APO_CONNECTION_DESCRIPTOR** outputs) {
    KOR_ASSERT_NOT_IN_PERIOD();
    ScopedCriticalSection guard(lock_);
    // State is checked before the arguments, so a second lock answers APOERR_APO_LOCKED whatever
    // it passes.
    if (locked_) return APOERR_APO_LOCKED;
    if (!initialized_) return APOERR_NOT_INITIALIZED;
    if (!registration_) return E_FAIL;

    if (numInputConnections < registration_->u32MinInputConnections ||
        numInputConnections > registration_->u32MaxInputConnections ||
        numOutputConnections < registration_->u32MinOutputConnections ||
        numOutputConnections > registration_->u32MaxOutputConnections)
        return APOERR_NUM_CONNECTIONS_INVALID;
    // A null array is accepted only with a count of 0, when the loops below never touch it.
    if ((numInputConnections && !inputs) || (numOutputConnections && !outputs)) return E_POINTER;

    // The largest input decides for all outputs: with inputs of 441 and 480 frames and the
    // one-to-one CalcOutputFrames, an output of 441 is refused.
    UINT32 mostInputFrames = 0;
    for (UINT32 i = 0; i < numInputConnections; ++i) {
        if (!inputs[i] || !inputs[i]->pFormat) return E_POINTER;
        mostInputFrames = std::max(mostInputFrames, inputs[i]->u32MaxFrameCount);
    }
    // An output shorter than what the input yields would be written past its
    // end by the first full period.
    const UINT32 neededOutputFrames = CalcOutputFrames(mostInputFrames);
    for (UINT32 o = 0; o < numOutputConnections; ++o) {
        if (!outputs[o] || !outputs[o]->pFormat) return E_POINTER;
        if (outputs[o]->u32MaxFrameCount < neededOutputFrames) return APOERR_INVALID_OUTPUT_MAXFRAMECOUNT;
    }

    // Every input is paired with every output, and the first refusal ends the attempt with nothing
    // changed in the object.
    for (UINT32 i = 0; i < numInputConnections; ++i) {
        for (UINT32 o = 0; o < numOutputConnections; ++o) {
            const HRESULT hr = CheckConnectionFormats(inputs[i], outputs[o]);
            if (FAILED(hr)) return hr;
        }
    }

    // Runs with lock_ held and locked_ still false. A failure leaves the object unlocked and the
    // channel count as it was, so the caller may try again.
    const HRESULT hr = ValidateAndCacheConnectionInfo(numInputConnections, inputs, numOutputConnections, outputs);
    if (FAILED(hr)) return hr;
    // The first input speaks for the object; with no inputs the earlier count stays.
    if (numInputConnections) {
        const WAVEFORMATEX* format = inputs[0]->pFormat->GetAudioFormat();
        inputChannels_ = format ? format->nChannels : 0;
    }
    locked_ = true;
    return hr;
}

HRESULT STDMETHODCALLTYPE CBaseAudioProcessingObject::UnlockForProcess() {
    KOR_ASSERT_NOT_IN_PERIOD();
    ScopedCriticalSection guard(lock_);
    if (!locked_) return APOERR_ALREADY_UNLOCKED;
    // initialized_ and the channel count survive, so the object can be locked again, with other
    // formats too, without a new Initialize.
    locked_ = false;
    return S_OK;
}

// Adds no condition to the checks LockForProcess has already made, and stores nothing.
HRESULT CBaseAudioProcessingObject::ValidateAndCacheConnectionInfo(UINT32, APO_CONNECTION_DESCRIPTOR**, UINT32,
                                                                   APO_CONNECTION_DESCRIPTOR**) {
    return S_OK;
}
