/*
 * Carries one capture stream from set-up to the audio thread. Initialize binds the manager to the
 * endpoint. The lock then runs ValidateAndCacheConnectionInfo, which records formats and frame
 * limits and initialises the manager. After that, APOProcess passes each period to CapturePeriod,
 * which reaches the manager through processor_. The periods read room_ without a lock, so it may
 * change only while the engine is not processing.
 */
#include "apo/CKOR_LFX_Capture_APO_Omnira.h"

#include "apo/ApoFormats.h"
#include "apo/ApoRegistrationRecords.h"
#include "apo/ComBoundary.h"
#include "engine/KORFindMutex.h"

namespace {

// The one channel rule for both directions: mono and stereo pass, 0 and 3 or more are refused.
bool CaptureChannels(DWORD channels) { return channels == 1 || channels == 2; }

// Goes to the manager's Initialize at each lock, whereas SetEndpoint is given 0 as its location.
constexpr uint32_t kCaptureLocation = 0xFFFFFFFF;

}  // namespace

// The reference is formed before ownManager_ is constructed. The target constructor builds
// ownManager_ ahead of its other members, so nothing may call through the reference until then,
// the base class's constructor included.
CKOR_LFX_Capture_APO_Omnira::CKOR_LFX_Capture_APO_Omnira() : CKOR_LFX_Capture_APO_Omnira(ownManager_) {}

// The context in processor_ must be an IApoManager pointer, because ProcessThroughManager casts
// the void pointer back to exactly that type. A manager passed in by a derived class is used in
// place of ownManager_, which is still constructed.
CKOR_LFX_Capture_APO_Omnira::CKOR_LFX_Capture_APO_Omnira(IApoManager& manager)
    : CBaseAudioProcessingObject(&g_regKOR_LFX_Capture_APO_Omnira),
      manager_(manager),
      processor_{&ProcessThroughManager, &manager} {}

CKOR_LFX_Capture_APO_Omnira::~CKOR_LFX_Capture_APO_Omnira() = default;

HRESULT STDMETHODCALLTYPE CKOR_LFX_Capture_APO_Omnira::GetLatency(HNSTIME* latency) {
    // latency_ is 0 until a lock has got as far as initialising the manager.
    return ReportApoLatency(latency_, latency);
}

HRESULT STDMETHODCALLTYPE CKOR_LFX_Capture_APO_Omnira::Initialize(UINT32 cbDataSize, BYTE* pbyData) {
    KOR_ASSERT_NOT_IN_PERIOD();
    return ComBoundary([&]() -> HRESULT {
        const HRESULT hr = CBaseAudioProcessingObject::Initialize(cbDataSize, pbyData);
        if (FAILED(hr)) return hr;
        // An exact match rather than a minimum, so the longer APOInitSystemEffects2 block is
        // refused too.
        if (cbDataSize != sizeof(APOInitSystemEffects) || !pbyData) return E_INVALIDARG;
        const auto* init = reinterpret_cast<const APOInitSystemEffects*>(pbyData);
        if (!init->pAPOSystemEffectsProperties || !init->pDeviceCollection) return E_INVALIDARG;
        CComPtr<IMMDevice> device;
        init->pDeviceCollection->Item(0, &device);
        // The smart pointer takes its own reference and leaves the caller's untouched.
        const CComPtr<IPropertyStore> store(init->pAPOSystemEffectsProperties);
        // A failure shows at the lock, when the manager cannot initialise.
        manager_.SetEndpoint(device, store, 0);
        return hr;
    });
}

HRESULT STDMETHODCALLTYPE CKOR_LFX_Capture_APO_Omnira::IsInputFormatSupported(IAudioMediaType* opposite,
                                                                              IAudioMediaType* requested,
                                                                              IAudioMediaType** supported) {
    KOR_ASSERT_NOT_IN_PERIOD();
    return ComBoundary([&] { return CheckApoFormat(opposite, requested, supported, &CaptureChannels); });
}

HRESULT STDMETHODCALLTYPE CKOR_LFX_Capture_APO_Omnira::IsOutputFormatSupported(IAudioMediaType* opposite,
                                                                               IAudioMediaType* requested,
                                                                               IAudioMediaType** supported) {
    KOR_ASSERT_NOT_IN_PERIOD();
    return ComBoundary([&] { return CheckApoFormat(opposite, requested, supported, &CaptureChannels); });
}

HRESULT STDMETHODCALLTYPE CKOR_LFX_Capture_APO_Omnira::LockForProcess(UINT32 numInputConnections,
                                                                      APO_CONNECTION_DESCRIPTOR** inputs,
                                                                      UINT32 numOutputConnections,
                                                                      APO_CONNECTION_DESCRIPTOR** outputs) {
    KOR_ASSERT_NOT_IN_PERIOD();
    return ComBoundary([&]() -> HRESULT {
        // Success here means that the manager is initialised, since the base's lock calls
        // ValidateAndCacheConnectionInfo. The mutex comes afterwards, so a refused lock does not
        // announce a capture stream.
        const HRESULT hr =
            CBaseAudioProcessingObject::LockForProcess(numInputConnections, inputs, numOutputConnections, outputs);
        // Default security, as the render managers' watchers expect; a
        // failure leaves no handle, and the next lock tries again.
        if (SUCCEEDED(hr) && numInputConnections >= 1 && !captureMutex_.is_valid())
            captureMutex_.reset(CreateMutexW(nullptr, FALSE, kKorCaptureMutexName));
        return hr;
    });
}

HRESULT CKOR_LFX_Capture_APO_Omnira::ValidateAndCacheConnectionInfo(UINT32 numInputConnections,
                                                                    APO_CONNECTION_DESCRIPTOR** inputs,
                                                                    UINT32 numOutputConnections,
                                                                    APO_CONNECTION_DESCRIPTOR** outputs) {
    const HRESULT hr = CBaseAudioProcessingObject::ValidateAndCacheConnectionInfo(numInputConnections, inputs,
                                                                                  numOutputConnections, outputs);
    CacheApoFormat(inputs[0]->pFormat, inputFormat_);
    CacheApoFormat(outputs[0]->pFormat, outputFormat_);
    // The base's own failure code is replaced, so the engine sees one error for each refusal in
    // this method.
    if (FAILED(hr)) return APOERR_INVALID_CONNECTION_FORMAT;

    // CapturePeriod caps its frame counts with these limits and sizes its clearing of the output
    // from them.
    room_.inputMaxFrames = inputs[0]->u32MaxFrameCount;
    room_.outputMaxFrames = outputs[0]->u32MaxFrameCount;
    room_.outputChannels = outputFormat_.Format.nChannels;
    const uint32_t inChannels = inputFormat_.Format.nChannels;
    const uint32_t rate = inputFormat_.Format.nSamplesPerSec;
    if (inChannels == 0 || room_.outputChannels == 0 || rate == 0) return APOERR_INVALID_CONNECTION_FORMAT;
    bool initialised = false;
    // Caught here instead of in ComBoundary, so that a throw counts as a failed initialisation: it
    // gives the same error code, and the latency is still stored.
    try {
        initialised = manager_.Initialize(inChannels, room_.outputChannels, rate, kCaptureLocation);
    } catch (...) {
        initialised = false;
    }
    // Read after Initialize, even a failed one, so that GetLatency reflects the latest attempt.
    // The store is atomic because GetLatency may run on another thread.
    latency_.store(manager_.GetLatency());
    return initialised ? hr : APOERR_INVALID_CONNECTION_FORMAT;
}

HRESULT STDMETHODCALLTYPE CKOR_LFX_Capture_APO_Omnira::UnlockForProcess() {
    KOR_ASSERT_NOT_IN_PERIOD();
    // The base unlocks first, so the mutex stays visible to other processes until then. Its name
    // disappears when the last handle to it closes.
    const HRESULT hr = CBaseAudioProcessingObject::UnlockForProcess();
    captureMutex_.reset();  // also after APOERR_ALREADY_UNLOCKED
    return hr;
}

KOR_RT_CODE void STDMETHODCALLTYPE CKOR_LFX_Capture_APO_Omnira::APOProcess(UINT32 numInputConnections,
                                                                           APO_CONNECTION_PROPERTY** inputs,
                                                                           UINT32 numOutputConnections,
                                                                           APO_CONNECTION_PROPERTY** outputs) noexcept {
    KorPeriodScope period;
    CapturePeriod(room_, numInputConnections, inputs, numOutputConnections, outputs, processor_);
}

// An exception from the manager passes through here and is caught in RunProcessor.
KOR_RT_CODE void CKOR_LFX_Capture_APO_Omnira::ProcessThroughManager(void* manager, const float* input,
                                                                    uint32_t* inputFrames, float* output,
                                                                    uint32_t* outputFrames) {
    static_cast<IApoManager*>(manager)->Process(input, inputFrames, output, outputFrames);
}
