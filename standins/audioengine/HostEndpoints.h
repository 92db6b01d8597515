#pragma once
// The endpoint world of the stand-in audio engine host: a render and a
// capture endpoint with GUIDs made for this process, listed by the fake
// device service (registered in the process for the object's life), each
// with its FX store holding its GUID, its multimedia-device keys
// (Properties and FxProperties) and the configuration file named in
// Properties. The destructor removes every key it or the module wrote under
// the endpoints' own names. Made and destroyed on an MTA thread.

#include "standins/endpoints/EndpointRegistryFixture.h"
#include "standins/endpoints/FakeMMDevice.h"
#include "standins/endpoints/FakeMMDeviceCollection.h"
#include "standins/endpoints/ScopedFakeEndpoints.h"

#include <string>

class HostEndpoint {
public:
    HostEndpoint(ScopedFakeEndpoints& fakes, bool isRender, const std::wstring& configPath);
    HostEndpoint(const HostEndpoint&) = delete;
    HostEndpoint& operator=(const HostEndpoint&) = delete;

    bool Ok() const { return ok_; }
    FakeMMDevice& Device() { return *device_; }
    // The FX store the engine hands to the APOs.
    IPropertyStore* FxStore() { return &device_->Store(); }
    // The collection holding the device as item 0.
    IMMDeviceCollection* Devices() { return devices_; }
    const std::wstring& GuidText() const { return keys_.GuidText(); }

private:
    EndpointRegistryFixture keys_;
    CComPtr<FakeMMDevice> device_;
    CComPtr<FakeMMDeviceCollection> devices_;
    bool ok_ = false;
};

class HostEndpoints {
public:
    // Both endpoints name configPath as their configuration file.
    explicit HostEndpoints(const std::wstring& configPath);
    HostEndpoints(const HostEndpoints&) = delete;
    HostEndpoints& operator=(const HostEndpoints&) = delete;

    bool Ok() const { return fakes_.Registered() && render_.Ok() && capture_.Ok(); }
    HostEndpoint& Render() { return render_; }
    HostEndpoint& Capture() { return capture_; }

private:
    // Declared first: the endpoints' devices are listed by its enumerator.
    ScopedFakeEndpoints fakes_;
    HostEndpoint render_;
    HostEndpoint capture_;
};

// The "{7A8B74C8-FA66-4460-8542-D6119C59E9D4},2" value of an endpoint's
// Properties key: the path of its configuration file.
extern const wchar_t kEndpointConfigFileValue[];
