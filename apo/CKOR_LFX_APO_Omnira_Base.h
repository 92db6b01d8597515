#pragma once
// The shared implementation of the four render APOs (pre-mix local, stream,
// mode and endpoint effect). Each final class supplies its registration
// record, its manager and GetAPOLocation; everything else is here:
// Initialize, the format checks, LockForProcess with the connection caching
// that binds and initialises the manager, UnlockForProcess, GetLatency, and
// the period (RenderPeriod).
//
// Threads: the engine's set-up threads call everything but APOProcess, which
// runs on its real-time thread; the base class's lock serialises lock and
// unlock, and the engine does not process while it locks or unlocks. The
// lock writes the period state before processing starts. Allocation only at
// set-up (the manager builds its chains at lock time, at time-critical
// priority). Latencies: HNSTIME, 100 ns units, from the manager's 10 ns.
//
// The manager is owned by the final class (by value) and handed in by
// reference; it is built before and destroyed after nothing of this class
// uses it.

#include "apo/ControlChangeWatcher.h"
#include "apo/IApoManager.h"
#include "apo/RenderPeriod.h"
#include "engine/IKORAPOProcessManager.h"
#include "platform/AudioEngineApo.h"
#include "platform/CBaseAudioProcessingObject.h"
#include "platform/KorAtlCom.h"
#include "platform/KorRealtime.h"
#include "platform/ScopedHandle.h"

#include <atomic>
#include <cstdint>
#include <string>

class CKOR_LFX_APO_Omnira_Base : public CComObjectRootEx<CComMultiThreadModel>,
                                 public CBaseAudioProcessingObject,
                                 public IAudioSystemEffects2 {
public:
    BEGIN_COM_MAP(CKOR_LFX_APO_Omnira_Base)
    COM_INTERFACE_ENTRY(IAudioSystemEffects)
    COM_INTERFACE_ENTRY(IAudioSystemEffects2)
    COM_INTERFACE_ENTRY(IAudioProcessingObjectRT)
    COM_INTERFACE_ENTRY(IAudioProcessingObject)
    COM_INTERFACE_ENTRY(IAudioProcessingObjectConfiguration)
    END_COM_MAP()

    // Throws the HRESULT of GetLastError when the object lock cannot be made.
    CKOR_LFX_APO_Omnira_Base(const APO_REG_PROPERTIES* record, IApoManager& manager);
    ~CKOR_LFX_APO_Omnira_Base() override;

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
    // IAudioSystemEffects2: the effects from the DSP driver or the
    // configuration (ApoEffectsList.h), in task memory the caller frees (null
    // for none). Replaces the change watcher: the old one is stopped and,
    // given an event, a new one signals it on every change. Serialised by the
    // object lock, which the audio path never takes.
    HRESULT STDMETHODCALLTYPE GetEffectsList(LPGUID* effects, UINT* count, HANDLE event) override;

    // Stops the change watcher before the object goes.
    void FinalRelease() noexcept { StopWatcher(); }
    // Signals the stop event and joins the watcher, if one runs.
    void StopWatcher();
    // Closes held, then duplicates source into it within this process with
    // EVENT_MODIFY_STATE, not inheritable.
    static bool DuplicateEventHandle(ScopedHandle& held, HANDLE source);

    virtual APO_FX_Type GetAPOLocation() = 0;

    // The period's pieces over this object's state.
    void ApplyFadeIn(float* buffer, uint32_t channels, uint32_t frames) noexcept KOR_RT_SAFE;
    void CopyThrough(const float* input, uint32_t inputFrames, float* output,
                     uint32_t& outputFrames) noexcept KOR_RT_SAFE;
    bool IsAllZero(const APO_CONNECTION_PROPERTY& connection) noexcept KOR_RT_SAFE;
    bool IsBypassed(const int32_t& lockOrdinal) noexcept KOR_RT_SAFE;

    // Locked render instances in this process, over all four classes.
    static int32_t RenderLockCount() { return renderLockCount_.load(); }

    // For tests and the host: what the last lock left.
    int32_t LockOrdinal() const { return state_.lockOrdinal; }
    bool Ready() const { return state_.ready; }
    const WAVEFORMATEXTENSIBLE& InputFormat() const { return inputFormat_; }
    const WAVEFORMATEXTENSIBLE& OutputFormat() const { return outputFormat_; }
    const GUID& ProcessingMode() const { return processingMode_; }
    bool DiscoveryOnly() const { return discovery_; }
    const std::wstring& EndpointGuidText() const { return endpointGuidText_; }
    IMMDevice* Device() const { return device_; }

protected:
    HRESULT ValidateAndCacheConnectionInfo(UINT32 numInputConnections, APO_CONNECTION_DESCRIPTOR** inputs,
                                           UINT32 numOutputConnections, APO_CONNECTION_DESCRIPTOR** outputs) override;

private:
    static void ProcessThroughManager(void* manager, const float* input, uint32_t* inputFrames, float* output,
                                      uint32_t* outputFrames) KOR_RT_SAFE;

    static std::atomic<int32_t> renderLockCount_;

    IApoManager& manager_;
    CComPtr<IMMDevice> device_;
    CComPtr<IPropertyStore> fxStore_;
    GUID processingMode_{};
    bool discovery_ = false;
    bool endpointSet_ = false;
    WAVEFORMATEXTENSIBLE inputFormat_{};
    WAVEFORMATEXTENSIBLE outputFormat_{};
    // Ready flag, lock ordinal, fade length and position, channels, maxima.
    RenderPeriodState state_;
    CRITICAL_SECTION objectLock_;
    ScopedHandle clientEvent_;
    std::wstring endpointGuidText_;
    ScopedHandle stopEvent_;
    // Declared after the events it uses, so it is joined before they close.
    ControlChangeWatcher watcher_;
    // The manager's latency as of the last lock; read by GetLatency from any
    // thread without tearing.
    std::atomic<uint64_t> latency_{0};
    const PeriodProcessor processor_;
};
