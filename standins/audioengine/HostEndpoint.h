#pragma once
// One endpoint as the audio engine shows it to the APOs: a device of the fake
// device service under a GUID made for this object, an FX store holding the
// GUID text, its multimedia-device keys (Properties and FxProperties, removed
// with the object, with the settings key loading creates), the configuration
// file named in Properties and a device description of this process's own
// (it names the endpoint's machine-wide shared meters). Made on an MTA
// thread. The stand-in host and the tests that bind managers through an FX
// store share it.

#include "standins/endpoints/EndpointRegistryFixture.h"
#include "standins/endpoints/FakeMMDevice.h"
#include "standins/endpoints/FakeMMDeviceCollection.h"
#include "standins/endpoints/FakePropertyStore.h"
#include "standins/endpoints/ScopedFakeEndpoints.h"

#include <string>

class HostEndpoint {
public:
    // An empty configPath names no configuration file yet.
    HostEndpoint(ScopedFakeEndpoints& fakes, bool isRender, const std::wstring& configPath);
    HostEndpoint(const HostEndpoint&) = delete;
    HostEndpoint& operator=(const HostEndpoint&) = delete;

    bool Ok() const { return ok_; }
    FakeMMDevice& Device() { return *device_; }
    // The FX store the engine hands to the APOs.
    FakePropertyStore& FxStore() { return *fxStore_; }
    // The collection holding the device as item 0.
    IMMDeviceCollection* Devices() { return devices_; }
    EndpointRegistryFixture& Keys() { return keys_; }
    const std::wstring& GuidText() const { return keys_.GuidText(); }

    // Points Properties at this configuration file.
    bool SetConfigFile(const std::wstring& path);
    // Points Properties at this settings key (a path under HKLM).
    bool SetSettingsKey(const std::wstring& path);

private:
    EndpointRegistryFixture keys_;
    CComPtr<FakeMMDevice> device_;
    CComPtr<FakeMMDeviceCollection> devices_;
    CComPtr<FakePropertyStore> fxStore_ = FakePropertyStore::Create();
    bool ok_ = false;
};
