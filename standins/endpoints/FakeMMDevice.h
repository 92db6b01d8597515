#pragma once
// An audio endpoint device (IMMDevice and IMMEndpoint) with its own property
// store. Its id is "{0.0.0.00000000}." (render) or "{0.0.1.00000000}."
// (capture) followed by the GUID in braces, in lower case, as the audio
// service gives it. Each answer can be made to fail.
//
// Activate answers E_NOINTERFACE unless an activate handler is set: device
// topology and other activatable objects are added by whoever sets one. Set
// up on one thread before the code under test runs; the answers are then read
// from any thread under a lock.

#include "standins/endpoints/FakeComObject.h"
#include "standins/endpoints/FakePropertyStore.h"

#include <windows.h>
#include <mmdeviceapi.h>

#include <functional>
#include <mutex>
#include <string>

// Answers IMMDevice::Activate for one device.
using FakeActivateHandler =
    std::function<HRESULT(REFIID iid, DWORD clsContext, PROPVARIANT* parameters, void** result)>;

class FakeMMDevice : public FakeComObject<IMMDevice, IMMEndpoint> {
public:
    static CComPtr<FakeMMDevice> Create(EDataFlow flow, const GUID& guid, DWORD state = DEVICE_STATE_ACTIVE);
    // The id the audio service would give this flow and GUID.
    static std::wstring MakeId(EDataFlow flow, const GUID& guid);

    EDataFlow Flow() const { return flow_; }
    const GUID& Guid() const { return guid_; }
    std::wstring Id() const;
    // The GUID's braced text in upper case, as the registry keys name it.
    std::wstring GuidString() const;
    FakePropertyStore& Store() { return *store_; }
    // This device as the IMMDevice the code under test takes.
    CComPtr<IMMDevice> AsDevice() { return CComPtr<IMMDevice>(static_cast<IMMDevice*>(this)); }

    void SetId(const std::wstring& id);
    void SetIdResult(HRESULT result);
    void SetState(DWORD state);
    void SetStateResult(HRESULT result);
    void SetOpenStoreResult(HRESULT result);
    void SetActivateHandler(FakeActivateHandler handler);
    // The access mode of the last OpenPropertyStore (~0u: never opened).
    DWORD LastStoreAccess() const;
    DWORD State() const;

    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD clsContext, PROPVARIANT* parameters, void** result) override;
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** store) override;
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override;
    HRESULT STDMETHODCALLTYPE GetDataFlow(EDataFlow* flow) override;

private:
    FakeMMDevice(EDataFlow flow, const GUID& guid, DWORD state);
    template <class T, class... Args>
    friend CComPtr<T> MakeFake(Args&&... args);
    template <class T>
    void SetLocked(T& field, T value) {
        std::lock_guard<std::mutex> guard(lock_);
        field = std::move(value);
    }

    const EDataFlow flow_;
    const GUID guid_;
    const CComPtr<FakePropertyStore> store_;
    mutable std::mutex lock_;
    std::wstring id_;
    DWORD state_;
    HRESULT idResult_ = S_OK;
    HRESULT stateResult_ = S_OK;
    HRESULT openStoreResult_ = S_OK;
    DWORD lastStoreAccess_ = ~0u;
    FakeActivateHandler activate_;
};
