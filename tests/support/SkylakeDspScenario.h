#pragma once
// Scripted Skylake DSP render endpoints over the fake device service and
// fake topologies, for the Skylake client's tests. Each DSP endpoint gets the
// path a real one has:
//
//   endpoint connector == bridge pin (topology filter) <- volume (input
//   selector) <- topology pin == wave pin (wave filter) <- mux (output
//   selector) <- host pin (Software_IO)
//
// The wave filter also has a loopback pin (Software_IO, no signal path) and
// an offload pin (Software_IO, node 2). Both filters answer the audio-engine
// descriptor of the pin the walk reaches with offload pin 2, and node 2 of
// the wave filter lists an SFX module and the post-processing module (MFX).
// Tests change any of it before Attach(). The creating thread must be in the
// MTA.

#include "standins/endpoints/FakeKsFilter.h"
#include "standins/endpoints/FakeTopology.h"
#include "standins/endpoints/ScopedFakeEndpoints.h"

#include <memory>
#include <string>
#include <vector>

struct SkylakeDspPath {
    CComPtr<FakeMMDevice> endpoint;
    FakeDeviceTopology* endpointTopology;
    FakePart* endpointConnector;
    FakeDeviceTopology* topologyFilter;
    FakePart* bridgePin;
    FakePart* volume;
    FakePart* topologyPin;
    FakeDeviceTopology* waveFilter;
    FakePart* wavePin;
    FakePart* mux;
    FakePart* hostPin;
    FakePart* loopbackPin;
    FakePart* offloadPin;

    FakeKsFilter& Wave() { return waveFilter->Filter(); }
    FakeModuleNode& Module() { return Wave().Node(2); }
};

class SkylakeDspScenario {
public:
    SkylakeDspScenario();
    SkylakeDspScenario(const SkylakeDspScenario&) = delete;
    SkylakeDspScenario& operator=(const SkylakeDspScenario&) = delete;

    // A DSP endpoint listed after those added before; its id is the DSP
    // prefix (upper-cased when asked) and "." + suffix.
    SkylakeDspPath& AddDspEndpoint(const std::wstring& suffix, bool upperCasePrefix = false);
    SkylakeDspPath& Path(size_t index) { return *paths_.at(index); }
    size_t PathCount() const { return paths_.size(); }
    // A render endpoint of another id, with no topology.
    CComPtr<FakeMMDevice> AddOtherEndpoint();
    // Makes the filters found by the enumerator; call once, after building.
    void Attach() { graph.Attach(endpoints.Enumerator()); }
    // Faults and leaks of every fake, one per line; empty when clean.
    std::string Problems() const;

    // Declared first, destroyed last: the endpoints' devices refer to it.
    FakeTopologyGraph graph;
    ScopedFakeEndpoints endpoints{false};

private:
    std::vector<std::unique_ptr<SkylakeDspPath>> paths_;
};

// The post-processing module's list entry, and another module's.
PostProcessingModuleEntry SkylakeModuleEntry();
PostProcessingModuleEntry OtherModuleEntry();
