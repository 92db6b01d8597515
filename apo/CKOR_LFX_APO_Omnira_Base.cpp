/*
 * Implements the render APO on top of the engine's base class. Initialize keeps the effect store
 * and device; LockForProcess runs the base's lock, which calls ValidateAndCacheConnectionInfo, and
 * there the manager receives the endpoint and format and state_ is filled. APOProcess then only
 * passes that state to RenderPeriod, with processor_ as the way into the manager. A static count
 * shared by all render instances in the process gives each lock its ordinal. GetEffectsList works
 * apart from this path, with its own lock, watcher and client event.
 */
#include "apo/CKOR_LFX_APO_Omnira_Base.h"

#include "apo/ApoEffectsList.h"
#include "apo/ApoFormats.h"
#include "apo/BypassCount.h"
#include "apo/ComBoundary.h"
#include "apo/LastErrorResult.h"
#include "apo/ScopedThreadPriority.h"
#include "platform/ScopedCriticalSection.h"
#include "platform/ScopedPropVariant.h"
#include "settings/DebugTrace.h"

#include <functiondiscoverykeys_devpkey.h>

#include <algorithm>
#include <new>
#include <vector>

namespace {

// Stereo, 5.1 and 7.1 counts; mono and four channels are refused.
bool RenderChannels(DWORD channels) { return channels == 2 || channels == 6 || channels == 8; }

}  // namespace

std::atomic<int32_t> CKOR_LFX_APO_Omnira_Base::renderLockCount_{0};

// The manager may not be constructed yet, so only its reference and address are stored here.
CKOR_LFX_APO_Omnira_Base::CKOR_LFX_APO_Omnira_Base(const APO_REG_PROPERTIES* record, IApoManager& manager)
    : CBaseAudioProcessingObject(record), manager_(manager), processor_{&ProcessThroughManager, &manager} {
    // A constructor can report failure only by throwing. The destructor then does not run, so the
    // section that was never initialised is not deleted. The substitute error matters because
    // HRESULT_FROM_WIN32(0) would be S_OK.
    if (!InitializeCriticalSectionAndSpinCount(&objectLock_, 0)) {
        const DWORD error = GetLastError();
        throw HRESULT_FROM_WIN32(error ? error : ERROR_NOT_ENOUGH_MEMORY);
    }
    // Manual reset and initially unset: once signalled it stays so until it is explicitly reset.
    stopEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

CKOR_LFX_APO_Omnira_Base::~CKOR_LFX_APO_Omnira_Base() {
    // The watcher was started with the handles of both events, so it has to stop before either is
    // closed.
    StopWatcher();
    stopEvent_.reset();
    endpointGuidText_.clear();
    clientEvent_.reset();
    DeleteCriticalSection(&objectLock_);
    fxStore_.Release();
    device_.Release();
}

HRESULT STDMETHODCALLTYPE CKOR_LFX_APO_Omnira_Base::GetLatency(HNSTIME* latency) {
    return ReportApoLatency(latency_, latency);
}

HRESULT STDMETHODCALLTYPE CKOR_LFX_APO_Omnira_Base::Initialize(UINT32 cbDataSize, BYTE* pbyData) {
    KOR_ASSERT_NOT_IN_PERIOD();
    return ComBoundary([&]() -> HRESULT {
        // The base goes first, so if it refuses the data the fields below keep their earlier
        // values.
        const HRESULT hr = CBaseAudioProcessingObject::Initialize(cbDataSize, pbyData);
        if (FAILED(hr)) return hr;
        // The size must be known before the cast, or the reads below could run past the caller's
        // buffer.
        if (cbDataSize < sizeof(APOInitSystemEffects) || !pbyData) return E_INVALIDARG;
        const auto* init = reinterpret_cast<const APOInitSystemEffects*>(pbyData);
        if (!init->pAPOSystemEffectsProperties || !init->pDeviceCollection) return E_INVALIDARG;

        fxStore_ = init->pAPOSystemEffectsProperties;
        // CComPtr expects to be empty when its address is taken, hence a release before each Item
        // call.
        device_.Release();
        init->pDeviceCollection->Item(0, &device_);
        // Makes the next lock hand the new device and store to the manager.
        endpointSet_ = false;
        // The longer structure names the device by index, which replaces item 0 taken above. With
        // the shorter one, item 0 stays.
        if (cbDataSize >= sizeof(APOInitSystemEffects2)) {
            const auto* init2 = reinterpret_cast<const APOInitSystemEffects2*>(pbyData);
            device_.Release();
            init2->pDeviceCollection->Item(init2->nSoftwareIoDeviceInCollection, &device_);
            processingMode_ = init2->AudioProcessingMode;
            discovery_ = init2->InitializeForDiscoveryOnly != FALSE;
        }
        if (discovery_) {
            // Only a non-null wide string is accepted; a missing value or another type leaves the
            // text unchanged. CollectEffects later uses it to find the endpoint.
            ScopedPropVariant value;
            if (SUCCEEDED(fxStore_->GetValue(PKEY_AudioEndpoint_GUID, value.Receive())) &&
                value.get().vt == VT_LPWSTR && value.get().pwszVal)
                endpointGuidText_ = value.get().pwszVal;
        }
        return hr;
    });
}

HRESULT STDMETHODCALLTYPE CKOR_LFX_APO_Omnira_Base::IsInputFormatSupported(IAudioMediaType* opposite,
                                                                           IAudioMediaType* requested,
                                                                           IAudioMediaType** supported) {
    KOR_ASSERT_NOT_IN_PERIOD();
    return ComBoundary([&] { return CheckApoFormat(opposite, requested, supported, &RenderChannels); });
}

HRESULT STDMETHODCALLTYPE CKOR_LFX_APO_Omnira_Base::IsOutputFormatSupported(IAudioMediaType* opposite,
                                                                            IAudioMediaType* requested,
                                                                            IAudioMediaType** supported) {
    KOR_ASSERT_NOT_IN_PERIOD();
    return ComBoundary([&] { return CheckApoFormat(opposite, requested, supported, &RenderChannels); });
}

HRESULT STDMETHODCALLTYPE CKOR_LFX_APO_Omnira_Base::LockForProcess(UINT32 numInputConnections,
                                                                   APO_CONNECTION_DESCRIPTOR** inputs,
                                                                   UINT32 numOutputConnections,
                                                                   APO_CONNECTION_DESCRIPTOR** outputs) {
    KOR_ASSERT_NOT_IN_PERIOD();
    DebugTrace(KOR_TRACE_SITE("CKOR_LFX_APO_Omnira_Base::LockForProcess"),
               "u32NumInputConnections=%d, u32NumOutputConnections=%d\n", numInputConnections, numOutputConnections);
    return ComBoundary([&]() -> HRESULT {
        // The manager's endpoint loading and first chains run at the
        // engine's priority; the earlier one comes back on every way out.
        ScopedThreadPriority priority(THREAD_PRIORITY_TIME_CRITICAL);
        IsNotWindows61();  // asked here, so the period only reads the answer
        const HRESULT hr =
            CBaseAudioProcessingObject::LockForProcess(numInputConnections, inputs, numOutputConnections, outputs);
        // Counted only after the base has locked, so a failed attempt takes no place. With two
        // render APOs locked, the next one gets 3.
        if (SUCCEEDED(hr)) state_.lockOrdinal = ++renderLockCount_;
        return hr;
    });
}

HRESULT CKOR_LFX_APO_Omnira_Base::ValidateAndCacheConnectionInfo(UINT32 numInputConnections,
                                                                 APO_CONNECTION_DESCRIPTOR** inputs,
                                                                 UINT32 numOutputConnections,
                                                                 APO_CONNECTION_DESCRIPTOR** outputs) {
    const HRESULT hr = CBaseAudioProcessingObject::ValidateAndCacheConnectionInfo(numInputConnections, inputs,
                                                                                  numOutputConnections, outputs);
    CacheApoFormat(inputs[0]->pFormat, inputFormat_);
    CacheApoFormat(outputs[0]->pFormat, outputFormat_);
    // Whatever code the base failed with, the engine sees this single one.
    if (FAILED(hr)) return APOERR_INVALID_CONNECTION_FORMAT;

    state_.inputChannels = inputFormat_.Format.nChannels;
    state_.outputChannels = outputFormat_.Format.nChannels;
    state_.inputMaxFrames = inputs[0]->u32MaxFrameCount;
    state_.outputMaxFrames = outputs[0]->u32MaxFrameCount;
    const uint32_t rate = inputFormat_.Format.nSamplesPerSec;
    // A format that could not be cached is all zero and ends up here as unusable, which keeps zero
    // channels or a zero rate away from the manager.
    const bool formatUsable = state_.inputChannels != 0 && state_.outputChannels != 0 && rate != 0;
    const uint32_t location = static_cast<uint32_t>(GetAPOLocation());

    // A failing manager never fails the lock: the APO then passes through.
    state_.ready = false;
    try {
        // Done once per Initialize: later locks skip it after a success and try again after a
        // failure. The manager is initialised on each lock, since the formats may have changed.
        if (!endpointSet_) endpointSet_ = manager_.SetEndpoint(device_, fxStore_, location);
        if (endpointSet_ && formatUsable)
            state_.ready = manager_.Initialize(state_.inputChannels, state_.outputChannels, rate, location);
    } catch (...) {
        state_.ready = false;
    }
    // Read after the manager's set-up so that it reflects the new chains. It is kept in an atomic,
    // so GetLatency needs neither the lock nor the manager.
    latency_.store(manager_.GetLatency());
    return hr;
}

HRESULT STDMETHODCALLTYPE CKOR_LFX_APO_Omnira_Base::UnlockForProcess() {
    KOR_ASSERT_NOT_IN_PERIOD();
    // The -1 marks an object that holds no place in the count, so a second unlock does not lower
    // it again.
    if (state_.lockOrdinal != -1) {
        --renderLockCount_;
        state_.lockOrdinal = -1;
    }
    return CBaseAudioProcessingObject::UnlockForProcess();
}

KOR_RT_CODE void STDMETHODCALLTYPE CKOR_LFX_APO_Omnira_Base::APOProcess(UINT32 numInputConnections,
                                                                        APO_CONNECTION_PROPERTY** inputs,
                                                                        UINT32 numOutputConnections,
                                                                        APO_CONNECTION_PROPERTY** outputs) noexcept {
    // The scope object has to live until RenderPeriod returns. The version answer was first asked
    // for in LockForProcess and the bypass count was read at load, so neither needs a slow query
    // here.
    KorPeriodScope period;
    RenderPeriod(state_, numInputConnections, inputs, numOutputConnections, outputs, IsNotWindows61(), BypassCount(),
                 processor_);
}

HRESULT STDMETHODCALLTYPE CKOR_LFX_APO_Omnira_Base::GetEffectsList(LPGUID* effects, UINT* count, HANDLE event) {
    KOR_ASSERT_NOT_IN_PERIOD();
    if (!effects || !count) return E_POINTER;
    *effects = nullptr;
    *count = 0;
    const APO_FX_Type location = GetAPOLocation();
    // Held to the end, so two calls cannot replace the watcher and client event at the same time.
    ScopedCriticalSection guard(objectLock_);
    // The old watcher stops before its client event is closed and replaced.
    StopWatcher();
    clientEvent_.reset();
    if (event) {
        // A private duplicate lets the watcher go on after the client closes its own handle. The
        // error is read straight after the failure, before another call can overwrite it.
        if (!DuplicateEventHandle(clientEvent_, event)) return HResultFromLastError();
        // A watcher that cannot start costs only change notices; the list is still produced.
        if (!watcher_.Start(stopEvent_.get(), clientEvent_.get()))
            DebugTrace(KOR_TRACE_SITE("CKOR_LFX_APO_Omnira_Base::GetEffectsList"),
                       "The change watcher cannot start: %lu\n", GetLastError());
    }
    std::vector<GUID> list;
    try {
        // Exceptions must not cross the COM boundary. Lack of memory is reported as such, while
        // other failures give S_OK with a null list and a count of 0.
        list = CollectEffects(location, processingMode_, endpointGuidText_);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        DebugTrace(KOR_TRACE_SITE("CKOR_LFX_APO_Omnira_Base::GetEffectsList"),
                   "Reading the effects failed; none are listed\n");
        return S_OK;
    }
    // An empty list is a success: the null pointer and zero count set at the start stand, and
    // nothing is allocated.
    if (list.empty()) return S_OK;
    // The caller frees this with CoTaskMemFree. The out parameters are written only once the copy
    // is complete.
    auto* out = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * list.size()));
    if (!out) return E_OUTOFMEMORY;
    std::copy(list.begin(), list.end(), out);
    *effects = out;
    *count = static_cast<UINT>(list.size());
    return S_OK;
}

void CKOR_LFX_APO_Omnira_Base::StopWatcher() { watcher_.Stop(); }

// The old handle is closed first, so held is empty after a failure. The copy carries only the
// right to set or reset the event; it cannot be waited on.
bool CKOR_LFX_APO_Omnira_Base::DuplicateEventHandle(ScopedHandle& held, HANDLE source) {
    held.reset();
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, EVENT_MODIFY_STATE, FALSE, 0))
        return false;
    held.reset(copy);
    return true;
}

// The leading :: in this and the next three methods selects the free function; without it the name
// would find the member itself.
KOR_RT_CODE void CKOR_LFX_APO_Omnira_Base::ApplyFadeIn(float* buffer, uint32_t channels, uint32_t frames) noexcept {
    ::ApplyFadeIn(state_, buffer, channels, frames);
}

KOR_RT_CODE void CKOR_LFX_APO_Omnira_Base::CopyThrough(const float* input, uint32_t inputFrames, float* output,
                                                       uint32_t& outputFrames) noexcept {
    ::CopyThrough(state_, input, inputFrames, output, outputFrames);
}

KOR_RT_CODE bool CKOR_LFX_APO_Omnira_Base::IsAllZero(const APO_CONNECTION_PROPERTY& connection) noexcept {
    return ::IsAllZero(state_, connection);
}

KOR_RT_CODE bool CKOR_LFX_APO_Omnira_Base::IsBypassed(const int32_t& lockOrdinal) noexcept {
    // Uses the same two answers that APOProcess passes to RenderPeriod, so both judge an ordinal
    // by the same limits.
    return ::IsBypassed(lockOrdinal, IsNotWindows61(), BypassCount());
}

KOR_RT_CODE void CKOR_LFX_APO_Omnira_Base::ProcessThroughManager(void* manager, const float* input,
                                                                 uint32_t* inputFrames, float* output,
                                                                 uint32_t* outputFrames) {
    // The pointer must have been stored as an IApoManager*, as the constructor does. A derived
    // object's address passed as void* could differ from that of its interface part.
    static_cast<IApoManager*>(manager)->Process(input, inputFrames, output, outputFrames);
}
