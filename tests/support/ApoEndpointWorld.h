#pragma once
// An endpoint that the product's managers bind to through an APO's effects
// store, for the tests and the benchmark: the stand-in engine's endpoint
// (standins/audioengine/HostEndpoint.h: a device of the caller's
// ScopedFakeEndpoints, its multimedia-device keys, an effects store holding
// the GUID text) with a settings key of its own, a configuration file in a
// temporary folder and the current mode stored in that settings key.
// Everything goes with the object. The manager finds the stand-in technology library where
// it always looks (beside the program unless a module path is set). The
// creating thread must be in the MTA.

#include "standins/audioengine/HostEndpoint.h"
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
    FakePropertyStore& FxStore() { return endpoint_.FxStore(); }
    // The device collection the engine hands to Initialize: the endpoint alone.
    IMMDeviceCollection* Devices() { return endpoint_.Devices(); }
    FakeMMDevice& Device() { return endpoint_.Device(); }
    EndpointRegistryFixture& Registry() { return endpoint_.Keys(); }
    TestSettingsKey& SettingsKey() { return settingsKey_; }

    // Writes the configuration under a new file name (the configuration
    // reader reads a path once per process) and points the endpoint at it.
    bool SetConfiguration(const std::string& xml);
    // Stores the current mode as the mode selector keeps it.
    bool StoreMode(const std::string& mode, const std::string& speakerType = "Stereo");

private:
    HostEndpoint endpoint_;
    ScopedTempFolder folder_;
    TestSettingsKey settingsKey_;
    int files_ = 0;
    bool ok_ = false;
};
