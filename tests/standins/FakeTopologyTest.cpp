// The topology fakes report what the Skylake tests rely on them to catch.
#include "standins/endpoints/FakeKsFilter.h"
#include "standins/endpoints/FakeTopology.h"

#include "drivers/IntelDspIds.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(FakeTopologyTest, ReferencesLeftAndOverReleasesAreReported) {
    FakeTopologyGraph graph;
    FakeDeviceTopology& topology = graph.AddTopology(L"filter");
    FakePart& pin = graph.AddConnector(topology, "pin", 0x10000);
    FakePart& subunit = graph.AddSubunit(topology, "mux", 0x20000, FakeSelectorKind::kInput);
    // Puts the subunit on the incoming side of the pin, so the pin's incoming list holds it at
    // index 0.
    FakeTopologyGraph::Feed(subunit, pin);

    // Raw pointers here, not CComPtr, so that each reference is given back at a chosen point and
    // the leak report can be read before and after.
    IPartsList* parts = nullptr;
    ASSERT_EQ(pin.EnumPartsIncoming(&parts), S_OK);
    IPart* part = nullptr;
    ASSERT_EQ(parts->GetPart(0, &part), S_OK);
    EXPECT_EQ(graph.Leaks().size(), 2u) << "the list and the part it gave";
    parts->Release();
    part->Release();
    EXPECT_TRUE(graph.Leaks().empty());
    EXPECT_TRUE(graph.Faults().empty());

    // Nothing is held on the subunit any more, so this Release is one too many. It is recorded as
    // a fault, which is how a test finds a double release.
    subunit.Release();
    EXPECT_EQ(graph.Faults().size(), 1u);
}

TEST(FakeTopologyTest, ConnectorsAndSubunitsExposeTheirOwnInterfaces) {
    FakeTopologyGraph graph;
    FakeDeviceTopology& topology = graph.AddTopology(L"filter");
    FakePart& pin = graph.AddConnector(topology, "pin", 0x10000);
    FakePart& subunit = graph.AddSubunit(topology, "mux", 0x20000, FakeSelectorKind::kOutput);
    CComPtr<IConnector> connector;
    EXPECT_EQ(pin.QueryInterface(__uuidof(IConnector), reinterpret_cast<void**>(&connector)), S_OK);
    CComPtr<IConnector> none;
    EXPECT_EQ(subunit.QueryInterface(__uuidof(IConnector), reinterpret_cast<void**>(&none)), E_NOINTERFACE);
    CComPtr<IAudioInputSelector> input;
    // The kind given to AddSubunit decides which selector it offers: an output selector refuses
    // the input interface. Selectors are reached through Activate, the connector through
    // QueryInterface.
    EXPECT_EQ(subunit.Activate(CLSCTX_ALL, __uuidof(IAudioInputSelector), reinterpret_cast<void**>(&input)),
              E_NOINTERFACE);
    CComPtr<IAudioOutputSelector> output;
    ASSERT_EQ(subunit.Activate(CLSCTX_ALL, __uuidof(IAudioOutputSelector), reinterpret_cast<void**>(&output)), S_OK);
    // The selection is only recorded in the graph. No part with id 7 was added, and the call still
    // succeeds.
    EXPECT_EQ(output->SetSelection(7, nullptr), S_OK);
    ASSERT_EQ(graph.Selections().size(), 1u);
    EXPECT_EQ(graph.Selections()[0].selected, 7u);
    // The text names the method and the interface that are to fail; it overrides the success that
    // the same query had above.
    pin.Fail("QueryInterface IConnector", E_ACCESSDENIED);
    CComPtr<IConnector> refused;
    EXPECT_EQ(pin.QueryInterface(__uuidof(IConnector), reinterpret_cast<void**>(&refused)), E_ACCESSDENIED);
    // Released by hand because the destructors run only after the leak check below. The refused
    // pointers hold nothing.
    connector.Release();
    output.Release();
    EXPECT_TRUE(graph.Leaks().empty());
    EXPECT_TRUE(graph.Faults().empty());
}

// A post-processing request whose header breaks the interface is reported.
TEST(FakeTopologyTest, FilterChecksThePostProcessingHeader) {
    FakeTopologyGraph graph;
    FakeKsFilter& filter = graph.AddTopology(L"filter").Filter();
    filter.Node(2).entries = {FakeKsFilter::Entry(1, kPostProcessingModuleGuid, "m", "v")};

    PostProcessingPropertyHeader header{};
    header.set = kPostProcessingPropertySet;
    header.id = kPostProcessingPropApiVersion;
    header.flags = KSPROPERTY_TYPE_GET;
    header.nodeId = 2;
    // KSPROPERTY needs 8-byte alignment, which a plain byte array does not guarantee; the header
    // is copied in so that the cast pointer is properly aligned.
    alignas(8) uint8_t property[sizeof(header)];
    std::memcpy(property, &header, sizeof(header));
    uint8_t version[5] = {};
    ULONG returned = 0;
    EXPECT_EQ(filter.KsProperty(reinterpret_cast<PKSPROPERTY>(property), 32, version, 5, &returned), S_OK);
    EXPECT_EQ(returned, 5u);
    EXPECT_EQ(version[0], 1);
    EXPECT_TRUE(graph.Faults().empty());

    // 48 header bytes for the version, and a wrong API GUID.
    EXPECT_EQ(filter.KsProperty(reinterpret_cast<PKSPROPERTY>(property), 48, version, 5, &returned), S_OK);
    // The header bytes are those of the first request, which raised no fault: the GUID matters
    // only once 48 bytes are stated. The length and the GUID then count as one fault each.
    EXPECT_EQ(graph.Faults().size(), 2u);
    // Both requests count, including the one with faults.
    EXPECT_EQ(filter.CountRequests(kPostProcessingPropertySet, kPostProcessingPropApiVersion), 2u);
}

}  // namespace
