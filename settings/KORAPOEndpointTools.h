#pragma once
// Finds the audio endpoints of the machine and watches them. GetEndpoints
// lists the active render endpoints, then the active capture endpoints, each
// loaded as a KORAPOEndpointInfo. The object registers with the multimedia-
// device service as an IMMNotificationClient and relays device-state,
// default-device and Disable_SysFx changes to its listeners from a delivery
// thread of its own, so the service's callback threads never run listener
// code: a callback only stores a code and sets an event. Device callbacks
// that arrive before the delivery thread wakes coalesce into one call with
// the last code; a Disable_SysFx change has an event of its own.
//
// Threads: the service's threads run the IMMNotificationClient methods; the
// delivery thread runs Run and every listener call; the owner's thread runs
// everything else. Threads that create, start, stop or destroy the object
// must have COM initialised. A listener lock guards the listener map and is
// held while listeners are called, so once RemoveListener(L) returns, L gets
// no further call. No lock is held across Start or Stop (Stop joins the
// delivery thread, which may wait for that lock); a listener must not call
// Start or Stop.
//
// Not reference counted: AddRef and Release count nothing; the owner creates
// and destroys the object.

#include "platform/ScopedHandle.h"
#include "settings/IKORAPOEndpointNotify.h"
#include "settings/KORAPOEndpointInfo.h"
#include "settings/KORThreadBasic.h"

#include <windows.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <map>
#include <vector>

struct EndpointListEntry {
    CComPtr<IMMDevice> device;
    bool isRender;
    bool active;  // DEVICE_STATE_ACTIVE
};

// Every endpoint of every state, render first, then capture. A flow whose
// enumeration or count fails adds nothing; the first failing Item or GetState
// ends that flow's part. out is emptied first; no enumerator leaves it empty.
void EnumerateEndpoints(std::vector<EndpointListEntry>& out);

class KORAPOEndpointTools : public IMMNotificationClient, public IKORThreadBasicWorker {
public:
    KORAPOEndpointTools();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) override;
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR deviceId) override;
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR deviceId) override;
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR deviceId) override;
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key) override;

    // The active endpoints whose information loads; true when there is one.
    virtual bool GetEndpoints(std::vector<KORAPOEndpointInfo>& out);
    // Makes info's device the default console endpoint through the policy
    // object; true when that succeeded.
    virtual bool SetDefaultEndpoint(const KORAPOEndpointInfo& info);
    // Attaches out to the default multimedia render endpoint.
    virtual bool GetDefaultEndpoint(KORAPOEndpointInfo& out);
    // Enables listener. When the map already holds an entry (enabled or not)
    // this first (re)starts registration and delivery; a first listener on a
    // new object starts nothing.
    virtual void AddListener(IKORAPOEndpointNotify* listener);
    // Disables listener (its entry stays); returns once no call to it runs.
    virtual void RemoveListener(IKORAPOEndpointNotify* listener);
    // Stop, then create the events, register with the service and run the
    // delivery thread; true when every step succeeded (a failed step skips
    // the later ones).
    virtual bool Start();
    // Ends the delivery thread and unregisters; true when unregistering did.
    virtual bool Stop();
    // Calls every enabled listener with code, in map order, under the lock.
    virtual void NotifyListeners(EndpointEventCode code);

    ~KORAPOEndpointTools() override;
    KORAPOEndpointTools(const KORAPOEndpointTools&) = delete;
    KORAPOEndpointTools& operator=(const KORAPOEndpointTools&) = delete;

private:
    // The delivery thread: one listener round per signal until stopEvent.
    // False when waiting fails.
    bool Run(KORThreadBasic* thread, HANDLE stopEvent) override;

    std::map<IKORAPOEndpointNotify*, bool> listeners_;  // under listenerLock_; never erased
    KORThreadBasic notifyThread_;
    ScopedHandle changeEvent_;    // auto-reset; set by the device callbacks
    ScopedHandle propertyEvent_;  // auto-reset; set by the property callback
    std::atomic<uint32_t> pendingCode_{kEndpointNothingPending};
    CRITICAL_SECTION listenerLock_;
};
