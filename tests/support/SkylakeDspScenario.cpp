/*
 * Builds fake audio devices, topologies and filter answers that together look like a Skylake DSP
 * render endpoint. AddDspEndpoint creates the endpoint side, then the topology filter, then the
 * wave filter, and joins each to the one before; the parts belong to the shared graph, and the
 * returned path only points at them. Tests can then alter single parts through that path before
 * attaching the graph.
 */
#include "tests/support/SkylakeDspScenario.h"

#include "drivers/IntelDspIds.h"

#include <cwctype>

namespace {
constexpr GUID kOtherModule = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

FakeDescriptorAnswer OffloadPin(UINT pin) {
    FakeDescriptorAnswer answer;
    // The fields are host, offload and loopback pin. OffloadPin(2) gives 0, 2 and 1, which match
    // the wave filter's connector ids 0x10000, 0x10002 and 0x10001.
    answer.descriptor = KSAUDIOENGINE_DESCRIPTOR{0, pin, 1};
    return answer;
}
}  // namespace

PostProcessingModuleEntry SkylakeModuleEntry() {
    return FakeKsFilter::Entry(kPostProcessingModuleMfx, kPostProcessingModuleGuid, "SST PP", "2.1");
}

PostProcessingModuleEntry OtherModuleEntry() {
    return FakeKsFilter::Entry(kPostProcessingModuleSfx, kOtherModule, "KPB", "1.0");
}

SkylakeDspScenario::SkylakeDspScenario() = default;

SkylakeDspPath& SkylakeDspScenario::AddDspEndpoint(const std::wstring& suffix, bool upperCasePrefix) {
    auto path = std::make_unique<SkylakeDspPath>();
    std::wstring prefix = kSkylakeEndpointIdPrefix;
    // Only the prefix changes case; the suffix stays as given.
    if (upperCasePrefix) {
        for (wchar_t& c : prefix) c = static_cast<wchar_t>(std::towupper(c));
    }
    path->endpoint = FakeMMDevice::Create(eRender, GUID_NULL);
    path->endpoint->SetId(prefix + L"." + suffix);
    endpoints.Enumerator().AddDevice(path->endpoint);

    path->endpointTopology = &graph.AddEndpointTopology(*path->endpoint);
    path->endpointConnector =
        &graph.AddConnector(*path->endpointTopology, "endpoint connector", 0x10000, Physical_External);

    // Both filters share this stem: suffix "a" gives "\\?\fakedsp#a#topology" and
    // "\\?\fakedsp#a#wave". Endpoints therefore need different suffixes to have different filters.
    const std::wstring device = L"\\\\?\\fakedsp#" + suffix;
    path->topologyFilter = &graph.AddTopology(device + L"#topology");
    path->bridgePin = &graph.AddConnector(*path->topologyFilter, "bridge pin", 0x10001, Physical_External);
    path->volume = &graph.AddSubunit(*path->topologyFilter, "volume", 0x20000, FakeSelectorKind::kInput);
    path->topologyPin = &graph.AddConnector(*path->topologyFilter, "topology pin", 0x10000, Physical_Internal);
    FakeTopologyGraph::Connect(*path->endpointConnector, *path->bridgePin);
    // Feed takes the upstream part first: sound runs from the topology pin through the volume to
    // the bridge pin.
    FakeTopologyGraph::Feed(*path->volume, *path->bridgePin);
    FakeTopologyGraph::Feed(*path->topologyPin, *path->volume);
    path->topologyFilter->Filter().SetDescriptor(0, OffloadPin(2));

    path->waveFilter = &graph.AddTopology(device + L"#wave");
    path->hostPin = &graph.AddConnector(*path->waveFilter, "host pin", 0x10000, Software_IO);
    path->loopbackPin = &graph.AddConnector(*path->waveFilter, "loopback pin", 0x10001, Software_IO);
    path->offloadPin = &graph.AddConnector(*path->waveFilter, "offload pin", 0x10002, Software_IO);
    path->wavePin = &graph.AddConnector(*path->waveFilter, "wave pin", 0x10003, Physical_Internal);
    path->mux = &graph.AddSubunit(*path->waveFilter, "mux", 0x20001, FakeSelectorKind::kOutput);
    FakeTopologyGraph::Connect(*path->topologyPin, *path->wavePin);
    FakeTopologyGraph::Feed(*path->mux, *path->wavePin);
    FakeTopologyGraph::Feed(*path->hostPin, *path->mux);
    // The loopback pin is Software_IO like the host pin, so only the lack of a path tells that it
    // is not the one to pick.
    path->waveFilter->NoPathTo(*path->loopbackPin);
    path->Wave().SetDescriptor(0, OffloadPin(2));
    // The other module comes first, so a client that just took the first entry would get the wrong
    // one.
    path->Module().entries = {OtherModuleEntry(), SkylakeModuleEntry()};

    // The vector holds pointers, so references returned earlier stay valid when it grows.
    paths_.push_back(std::move(path));
    return *paths_.back();
}

CComPtr<FakeMMDevice> SkylakeDspScenario::AddOtherEndpoint() {
    const GUID guid = {0x0a0b0c0d, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};
    CComPtr<FakeMMDevice> device = FakeMMDevice::Create(eRender, guid);
    endpoints.Enumerator().AddDevice(device);
    return device;
}

std::string SkylakeDspScenario::Problems() const {
    std::string problems;
    for (const std::string& fault : graph.Faults()) problems += "fault: " + fault + "\n";
    for (const std::string& leak : graph.Leaks()) problems += "references left: " + leak + "\n";
    return problems;
}
