#pragma once
// One endpoint of the stand-in audio engine host: a device of the fake
// device service under a GUID made for this object, its FX store holding the
// GUID text, its multimedia-device keys (Properties and FxProperties, removed
// with the object, with the settings key loading creates) and the
// configuration file named in Properties. Made on an MTA thread.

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

// The "{7A8B74C8-FA66-4460-8542-D6119C59E9D4},2" value of an endpoint's
// Properties key: the path of its configuration file.
extern const wchar_t kEndpointConfigFileValue[];
