#pragma once
// An endpoint that the product's managers bind to through an APO's effects
// store, for the APO tests and the benchmark: a device of the fake device
// service (the caller's ScopedFakeEndpoints) under a GUID of its own, its
// multimedia-device keys naming a settings key of its own and a
// configuration file in a temporary folder, the current mode stored in that
// settings key, and an effects store holding the GUID text. Everything goes
// with the object. The manager finds the stand-in technology library where
// it always looks (beside the program unless a module path is set). The
// creating thread must be in the MTA.

#include "platform/KorAtlBase.h"
#include "standins/endpoints/FakeMMDevice.h"
#include "standins/endpoints/FakeMMDeviceCollection.h"
#include "standins/endpoints/FakePropertyStore.h"
#include "standins/endpoints/ScopedFakeEndpoints.h"
#include "tests/support/EndpointRegistryFixture.h"
#include "tests/support/ScopedTempFolder.h"
#include "tests/support/TestSettingsKey.h"

#include <string>

class ApoEndpointWorld {
public:
    // The configuration and the stored mode (none when mode is empty).
    ApoEndpointWorld(ScopedFakeEndpoints& fakes, bool isRender, const std::string& configXml,
                     const std::string& mode = "", const std::string& speakerType = "Stereo");
    ApoEndpointWorld(const ApoEndpointWorld&) = delete;
    ApoEndpointWorld& operator=(const ApoEndpointWorld&) = delete;

    bool Ok() const { return ok_; }
    // The effects store the engine hands to Initialize: the endpoint GUID text.
    FakePropertyStore& FxStore() { return *fxStore_; }
    // The device collection the engine hands to Initialize: the endpoint alone.
    CComPtr<FakeMMDeviceCollection> Devices() { return devices_; }
    FakeMMDevice& Device() { return *device_; }
    EndpointRegistryFixture& Registry() { return registry_; }
    TestSettingsKey& SettingsKey() { return settingsKey_; }

    // Writes the configuration under a new file name (the configuration
    // reader reads a path once per process) and points the endpoint at it.
    bool SetConfiguration(const std::string& xml);
    // Stores the current mode as the mode selector keeps it.
    bool StoreMode(const std::string& mode, const std::string& speakerType = "Stereo");

private:
    EndpointRegistryFixture registry_;
    ScopedTempFolder folder_;
    TestSettingsKey settingsKey_;
    CComPtr<FakeMMDevice> device_;
    CComPtr<FakePropertyStore> fxStore_ = FakePropertyStore::Create();
    CComPtr<FakeMMDeviceCollection> devices_;
    int files_ = 0;
    bool ok_ = false;
};
