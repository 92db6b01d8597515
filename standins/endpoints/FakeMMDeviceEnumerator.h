#pragma once
// The multimedia-device service as the code under test sees it through
// IMMDeviceEnumerator: devices per data flow, a default device per flow, and
// registered notification clients. Each answer can be made to fail per flow.
//
// Fire... calls every registered client on a new thread (in the MTA, as the
// service's own callback threads are), optionally waiting for it. As with the
// real service, UnregisterEndpointNotificationCallback does not return while
// a call to that client runs on another thread, and a client gets no call
// after it was unregistered. Every method may be called from any thread.

#include "standins/endpoints/FakeComObject.h"
#include "standins/endpoints/FakeMMDevice.h"

#include <windows.h>
#include <mmdeviceapi.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class FakeMMDeviceEnumerator : public FakeComObject<IMMDeviceEnumerator> {
public:
    struct DefaultRequest {
        EDataFlow flow;
        ERole role;
    };
    struct EnumRequest {
        EDataFlow flow;
        DWORD stateMask;
    };

    static CComPtr<FakeMMDeviceEnumerator> Create();

    // Lists the device in its flow, after those added before.
    void AddDevice(const CComPtr<FakeMMDevice>& device);
    void RemoveAllDevices();
    // Per flow (eRender or eCapture): EnumAudioEndpoints fails with result;
    // the collection's GetCount fails with result; its Item fails from index
    // on (~0u: never).
    void SetEnumResult(EDataFlow flow, HRESULT result);
    void SetCountResult(EDataFlow flow, HRESULT result);
    void SetItemFailsFrom(EDataFlow flow, UINT index);
    // The device GetDefaultAudioEndpoint gives for the flow, whatever the
    // role; null: E_NOTFOUND (the initial state).
    void SetDefaultDevice(EDataFlow flow, const CComPtr<FakeMMDevice>& device);

    std::vector<DefaultRequest> DefaultRequests() const;
    std::vector<EnumRequest> EnumRequests() const;
    // Clients registered now; calls of Register and Unregister so far.
    int RegisteredClients() const;
    int RegisterCalls() const;
    int UnregisterCalls() const;

    void FireDeviceStateChanged(const std::wstring& id, DWORD state, bool wait = true);
    void FireDefaultDeviceChanged(EDataFlow flow, ERole role, const std::wstring& id, bool wait = true);
    void FirePropertyValueChanged(const std::wstring& id, const PROPERTYKEY& key, bool wait = true);
    // Waits for every firing thread started so far.
    void WaitForFiring();

    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD stateMask,
                                                 IMMDeviceCollection** devices) override;
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) override;
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override;
    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) override;
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override;

private:
    using ClientCall = std::function<void(IMMNotificationClient*)>;
    struct FlowSetup {
        std::vector<CComPtr<FakeMMDevice>> devices;
        HRESULT enumResult = S_OK;
        HRESULT countResult = S_OK;
        UINT itemFailsFrom = ~0u;
        CComPtr<FakeMMDevice> defaultDevice;
    };
    struct RunningCall {
        IMMNotificationClient* client;
        DWORD threadId;
    };
    struct FiringJob;

    FakeMMDeviceEnumerator() = default;
    ~FakeMMDeviceEnumerator() override;
    template <class T, class... Args>
    friend CComPtr<T> MakeFake(Args&&... args);

    static DWORD WINAPI FiringThread(void* job);
    void Fire(ClientCall call, bool wait);
    void CallClients(const ClientCall& call);
    static int FlowIndex(EDataFlow flow);
    bool IsRegisteredLocked(IMMNotificationClient* client) const;

    mutable std::mutex lock_;
    std::condition_variable callEnded_;
    FlowSetup flows_[2];
    std::vector<DefaultRequest> defaultRequests_;
    std::vector<EnumRequest> enumRequests_;
    std::vector<CComPtr<IMMNotificationClient>> clients_;
    std::vector<RunningCall> running_;
    std::vector<HANDLE> firing_;
    int registerCalls_ = 0;
    int unregisterCalls_ = 0;
};
