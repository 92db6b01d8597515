// The Skylake client's helpers and its behaviour without any device service.
#include "drivers/ZAVAPOIntelDriverInterface_SKL.h"

#include "drivers/IntelDspIds.h"
#include "platform/KsAudioEngine.h"
#include "tests/support/ScopedMta.h"
#include "tests/support/SkylakeDspScenario.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
}

// The last eight bytes are written as one run of 16 digits, without the usual hyphen after the
// first two, and the closing brace is missing. The module lines of the discovery rely on this:
// their fixed text begins with the brace.
TEST(SkylakeHelpersTest, FormatGuidPadsEveryFieldAndLeavesTheBraceOpen) {
    // Small values in each field, so a missing leading zero would shorten the text.
    const GUID guid = {0x0000000a, 0x000b, 0x00c0, {0x00, 0x01, 0x0d, 0x00, 0x00, 0x00, 0x0e, 0xf0}};
    EXPECT_EQ(ZAVAPOIntelDriverInterface_SKL::FormatGuid(guid), "{0000000a-000b-00c0-00010d0000000ef0");
    const GUID high = {0xe1284052, 0x8664, 0x4fe4, {0xa3, 0x53, 0x38, 0x78, 0xf7, 0x27, 0x04, 0xc3}};
    EXPECT_EQ(ZAVAPOIntelDriverInterface_SKL::FormatGuid(high), "{e1284052-8664-4fe4-a3533878f72704c3");
}

// The result is an owned buffer. An empty text still gives a buffer with just the terminator, not
// null.
TEST(SkylakeHelpersTest, WideToNarrowAllocConvertsAtMost1024Characters) {
    auto empty = ZAVAPOIntelDriverInterface_SKL::WideToNarrowAlloc(L"");
    ASSERT_TRUE(empty);
    EXPECT_STREQ(empty.get(), "");

    std::wstring wide;
    // 1500 letters in a repeating alphabet, so a skipped or doubled character would shift the rest
    // and show in the comparison.
    for (int i = 0; i < 1500; ++i) wide += static_cast<wchar_t>(L'a' + i % 26);
    auto narrow = ZAVAPOIntelDriverInterface_SKL::WideToNarrowAlloc(wide.c_str());
    ASSERT_TRUE(narrow);
    // Also proves that a terminator follows the 1024th character, although the source goes on.
    ASSERT_EQ(std::strlen(narrow.get()), 1024u);
    EXPECT_EQ(std::string(narrow.get()), std::string(wide.begin(), wide.begin() + 1024));
}

TEST(SkylakeHelpersTest, DumpBufferWritesLowerCaseHexBetweenBrackets) {
    TraceCapture trace;
    const uint8_t bytes[] = {0x0a, 0xff};
    ZAVAPOIntelDriverInterface_SKL::DumpBuffer(bytes, 2);
    // A length of 0 still writes a line, with empty brackets.
    ZAVAPOIntelDriverInterface_SKL::DumpBuffer(bytes, 0);
    const auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("ZAVAPOIntelDriverInterface_SKL("), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("| ZAVAPOIntelDriverInterface_SKL::DumpBuffer | \n(2 bytes): [0aff]\n"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("| \n(0 bytes): []\n"), std::string::npos) << lines[1];
}

// In the test prefix the system's device enumerator cannot be created (sound
// drivers off): the discovery ends with that error, and a client without a
// control fails every request.
TEST(SkylakeHelpersTest, WithoutDeviceServiceEveryTestIsFalse) {
    // Declared before the client, so COM is ready on this thread before the client needs it and is
    // given up only after the client is gone.
    ScopedMta mta;
    ASSERT_TRUE(mta.Ok());
    TraceCapture trace;
    HRESULT result = S_OK;
    ZAVAPOIntelDriverInterface_SKL client(&result);
    EXPECT_EQ(result, REGDB_E_CLASSNOTREG);
    // The failed discovery reports its error through the result alone and writes no trace.
    EXPECT_TRUE(trace.Lines().empty()) << Joined(trace.Lines());

    // Each of these six calls goes through GetParameter, which finds no control and writes one
    // error line; the count below depends on it. The status in that line, 0x80004005, is E_FAIL.
    EXPECT_FALSE(client.HasSpeakerProtection());
    EXPECT_FALSE(client.HasEqualizer());
    EXPECT_FALSE(client.HasBassBoost());
    EXPECT_FALSE(client.HasVirtualSurround());
    EXPECT_FALSE(client.HasLoudnessEqualizer());
    EXPECT_FALSE(client.HasSpeakerProtectionEx());
    EXPECT_EQ(trace.Count("| ZAVAPOIntelDriverInterface_SKL::GetParameter | "
                          "Error: SKL driver handle is null. Is SST active? Status=0x80004005\n"),
              6u)
        << Joined(trace.Lines());
    EXPECT_EQ(trace.Lines().size(), 6u) << "no dump without a control";

    // Starts as success, so E_FAIL must have been written by the call.
    HRESULT status = S_OK;
    uint8_t buffer[4] = {1, 2, 3, 4};
    EXPECT_FALSE(client.GetParameter(&status, 0x10014405, buffer, sizeof(buffer)));
    EXPECT_EQ(status, E_FAIL);
    EXPECT_EQ(buffer[0], 1) << "nothing is written";
}

// --- Discovery ------------------------------------------------------------------

constexpr const char* kDiscoverySite = " | ZAVAPOIntelDriverInterface_SKL::ActivateIKsControls | ";
const char* const kMatched = "OK: API Version matched: 0x1\n";
const char* const kNoEvent = "Warning: Event handle not opened.  Skipping event register.\n";
const char* const kFound = "--- OK: Matching GUID found! SST PP module is active and ready. ---\n";
const char* const kNoVersion = "Error Failed to retrieve version!";
// The entry lines begin with the closing brace because FormatGuid leaves it open; the GUID's
// digits before it are not compared... only the text from here on matters to the expected lists.
const char* const kSfxEntry = "}, type SFX, version 1.0, name KPB\n";
const char* const kMfxEntry = "}, type MFX, version 2.1, name SST PP\n";

// The messages of the discovery's trace lines, in order; every one carries
// the discovery's site.
std::vector<std::string> DiscoveryMessages(const TraceCapture& trace) {
    std::vector<std::string> messages;
    for (const std::string& line : trace.Lines()) {
        const size_t site = line.find(kDiscoverySite);
        // Searching backwards from position 0 can match only at the start, so this checks a
        // prefix.
        EXPECT_EQ(line.rfind("ZAVAPOIntelDriverInterface_SKL(", 0), 0u) << line;
        EXPECT_NE(site, std::string::npos) << line;
        // A line without the site has already failed the check above; skipping it keeps substr
        // from starting at a position that does not exist.
        if (site != std::string::npos) messages.push_back(line.substr(site + std::strlen(kDiscoverySite)));
    }
    return messages;
}

// The messages of a discovery that succeeds on the scenario's default list of two modules: 8 bytes
// of head and 2 entries of 148 make the 304 in the text. Lines from pins tried earlier go in
// front.
std::vector<std::string> Found(std::vector<std::string> before = {}) {
    std::vector<std::string> lines = std::move(before);
    for (const char* line :
         {kMatched, "Modules count: 2, modules size: 304\n", kSfxEntry, kMfxEntry, kNoEvent, kFound}) {
        lines.push_back(line);
    }
    return lines;
}

// The node ids come back in the order of the requests, so a comparison also checks in which order
// the pins were tried.
std::vector<ULONG> NodesAsked(FakeKsFilter& filter, ULONG id) {
    std::vector<ULONG> nodes;
    for (const FakeKsRequest& request : filter.Requests()) {
        if (IsEqualGUID(request.set, kPostProcessingPropertySet) && request.id == id) nodes.push_back(request.nodeId);
    }
    return nodes;
}

// One arrangement of endpoints with everything the discovery should leave behind: its result, its
// trace, and the filter and node that later parameter requests go to.
struct DiscoveryCase {
    const char* name;
    std::function<void(SkylakeDspScenario&)> build;
    HRESULT expected;
    std::vector<std::string> messages;
    // Indexes the scenario's DSP paths, not its endpoints: those made by AddOtherEndpoint are not
    // counted.
    int foundPath;                    // the path whose wave filter the client keeps; -1 none
    ULONG node;                       // the node of its requests
    std::vector<ULONG> versionNodes;  // nodes asked for the API version on the found (or first) path
};

// The engine descriptor is three 4-byte pin numbers, of which the second is the offload pin. A
// complete answer is therefore 12 bytes, and a smaller returned count stands for a cut reply.
FakeDescriptorAnswer Descriptor(UINT offload, HRESULT result = S_OK, ULONG returned = 12) {
    FakeDescriptorAnswer answer;
    answer.descriptor = KSAUDIOENGINE_DESCRIPTOR{0, offload, 1};
    answer.result = result;
    answer.returned = returned;
    return answer;
}

// Makes the topology filter name pin 5 while the wave filter still names pin 2, so the discovery
// has two candidates. Both are tried on the wave filter, which is why the entries are set on its
// node 5.
void SecondPin(SkylakeDspPath& path, std::vector<PostProcessingModuleEntry> entries) {
    path.topologyFilter->Filter().SetDescriptor(0, Descriptor(5));
    path.Wave().Node(5).entries = std::move(entries);
}

// Failures fall into groups. A problem with one pin, such as a wrong version or an unreadable
// list, moves on to the next pin. A problem on one endpoint's path gives up that endpoint, and the
// result is E_FAIL if no other has the module. Errors in counting or taking endpoints, in reading
// an id or in getting the endpoint's own topology or connector end the discovery with that very
// error. The list sizes probe the bounds: a head of 8 bytes, and at most 1024 entries of 148 bytes
// each.
std::vector<DiscoveryCase> DiscoveryCases() {
    // A list of one entry is 8 + 148 = 156 bytes. These lines follow whatever the failed attempt
    // on pin 2 left.
    const std::vector<std::string> foundOn5 = {kMatched, "Modules count: 1, modules size: 156\n", kMfxEntry, kNoEvent,
                                               kFound};
    // Joins two lists of messages. The first is taken by value, so the shared list stays as it is
    // for the other cases.
    auto then = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    return {
        {"the module on the only endpoint",
         [](SkylakeDspScenario& s) { s.AddDspEndpoint(L"a"); },
         S_OK,
         Found(),
         0,
         2,
         {2}},
        {"no matching endpoint",
         [](SkylakeDspScenario& s) {
             s.AddOtherEndpoint();
             // One character short of the prefix.
             s.AddDspEndpoint(L"a").endpoint->SetId(L"{e1cf177b-af91-4f37-adcf6c1e6cb24d6}.{a}");
             s.AddOtherEndpoint();
         },
         E_FAIL,
         {},
         -1,
         0,
         {}},
        {"an upper-case prefix", [](SkylakeDspScenario& s) { s.AddDspEndpoint(L"a", true); }, S_OK, Found(), 0, 2, {2}},
        {"the first endpoint's walk fails, the second is found",
         [](SkylakeDspScenario& s) {
             // Shows that a failed walk does not end the search. The foreign endpoint adds no
             // path, so the endpoint b is path 1 although it comes third in the list.
             s.AddOtherEndpoint();
             s.AddDspEndpoint(L"a").endpointConnector->Fail("GetConnectedTo", E_UNEXPECTED);
             s.AddDspEndpoint(L"b");
         },
         S_OK,
         Found(),
         1,
         2,
         {2}},
        {"taking the second endpoint fails",
         [](SkylakeDspScenario& s) {
             s.AddOtherEndpoint();
             s.AddDspEndpoint(L"a");
             // Index 1 is the DSP endpoint, as the foreign one was added first. It is never
             // examined, so there is no trace and no request.
             s.endpoints.Enumerator().SetItemFailsFrom(eRender, 1);
         },
         E_INVALIDARG,
         {},
         -1,
         0,
         {}},
        // The first filter's control matched no module: the client keeps none.
        {"taking an endpoint fails after a filter without the module",
         [](SkylakeDspScenario& s) {
             // The only module on the first filter is a foreign one, so its control is tried and
             // dropped before the next endpoint fails. The expected -1 makes sure that no request
             // goes to that dropped filter later.
             s.AddDspEndpoint(L"a").Module().entries = {OtherModuleEntry()};
             s.AddOtherEndpoint();
             s.endpoints.Enumerator().SetItemFailsFrom(eRender, 1);
         },
         E_INVALIDARG,
         {kMatched, "Modules count: 1, modules size: 156\n", kSfxEntry},
         -1,
         0,
         {2}},
        {"descriptors fail: Software_IO pins with a path stand in",
         [](SkylakeDspScenario& s) {
             // With neither descriptor readable, the candidates are pins 0 and 2. Pin 0 is asked
             // first and gives no version, which explains the extra line before the success on pin
             // 2.
             SkylakeDspPath& path = s.AddDspEndpoint(L"a");
             path.topologyFilter->Filter().SetDescriptor(0, Descriptor(2, E_FAIL));
             path.Wave().SetDescriptor(0, Descriptor(2, HRESULT_FROM_WIN32(ERROR_NOT_FOUND)));
         },
         S_OK,
         Found({kNoVersion}),
         0,
         2,
         {0, 2}},
        {"a short descriptor reply adds no pin",
         [](SkylakeDspScenario& s) {
             SkylakeDspPath& path = s.AddDspEndpoint(L"a");
             path.topologyFilter->Filter().SetDescriptor(0, Descriptor(2, E_FAIL));
             // Only 8 of the 12 bytes are reported as returned. Pin 1 is given the module on
             // purpose: if the short reply were used, node 1 would appear among the nodes asked.
             path.Wave().SetDescriptor(0, Descriptor(1, S_OK, 8));  // offload pin written, loopback missing
             path.Wave().Node(1).entries = {SkylakeModuleEntry()};
         },
         S_OK,
         Found({kNoVersion}),
         0,
         2,
         {0, 2}},
        {"pins 2 and 5 both list the module",
         [](SkylakeDspScenario& s) { SecondPin(s.AddDspEndpoint(L"a"), {SkylakeModuleEntry()}); },
         S_OK,
         Found(),
         0,
         2,
         {2}},
        {"version 2 on the first pin, 1 on the second",
         [](SkylakeDspScenario& s) {
             SkylakeDspPath& path = s.AddDspEndpoint(L"a");
             SecondPin(path, {SkylakeModuleEntry()});
             // The mismatch on pin 2 is traced with the version found, and the discovery goes on
             // to pin 5 instead of giving up the filter.
             path.Module().version[0] = 2;
         },
         S_OK,
         then({"Error: API Version mismatch: 0x2\n"}, foundOn5),
         0,
         5,
         {2, 5}},
        {"a failed version read",
         [](SkylakeDspScenario& s) {
             SkylakeDspPath& path = s.AddDspEndpoint(L"a");
             SecondPin(path, {SkylakeModuleEntry()});
             // A failed read is traced without a version number and costs only this pin.
             path.Module().versionResult = E_NOTIMPL;
         },
         S_OK,
         then({kNoVersion}, foundOn5),
         0,
         5,
         {2, 5}},
        {"an empty version reply",
         [](SkylakeDspScenario& s) {
             SkylakeDspPath& path = s.AddDspEndpoint(L"a");
             SecondPin(path, {SkylakeModuleEntry()});
             // The request succeeds but returns no bytes, so it must be treated like a failed one
             // and not as version 0.
             path.Module().versionReturned = 0;
         },
         S_OK,
         then({kNoVersion}, foundOn5),
         0,
         5,
         {2, 5}},
        {"a module list of 0 entries",
         [](SkylakeDspScenario& s) {
             SkylakeDspPath& path = s.AddDspEndpoint(L"a");
             SecondPin(path, {SkylakeModuleEntry()});
             // The list is then just its head of 8 bytes. The count line is still written, and pin
             // 5 is tried next.
             path.Module().entries.clear();
         },
         S_OK,
         then({kMatched, "Modules count: 0, modules size: 8\n"}, foundOn5),
         0,
         5,
         {2, 5}},
        {"a failed size query",
         [](SkylakeDspScenario& s) {
             SkylakeDspPath& path = s.AddDspEndpoint(L"a");
             SecondPin(path, {SkylakeModuleEntry()});
             // Without a size there is no list to read, so no count line follows the matched
             // version.
             path.Module().sizeResult = HRESULT_FROM_WIN32(ERROR_MORE_DATA);
         },
         S_OK,
         then({kMatched}, foundOn5),
         0,
         5,
         {2, 5}},
        {"a count beyond the returned bytes",
         [](SkylakeDspScenario& s) {
             FakeModuleNode& node = s.AddDspEndpoint(L"a").Module();
             node.countGiven = true;
             // The list claims 1000 entries, but the reply is capped at 8 + 148 bytes and so holds
             // one. Only the first entry may be read and traced; the matching one behind it must
             // stay unseen, and the result is E_FAIL. The count line shows the claimed count
             // unchanged.
             node.count = 1000;
             node.listReturnedCap = 8 + 148;
         },
         E_FAIL,
         {kMatched, "Modules count: 1000, modules size: 304\n", kSfxEntry},
         -1,
         0,
         {2}},
        {"a list size that lies low",
         [](SkylakeDspScenario& s) { s.AddDspEndpoint(L"a").Module().sizeAnswer = 8 + 148; },
         E_FAIL,
         {kMatched, "Modules count: 2, modules size: 304\n", kSfxEntry},
         -1,
         0,
         {2}},
        {"a list size above 1024 entries",
         [](SkylakeDspScenario& s) { s.AddDspEndpoint(L"a").Module().sizeAnswer = 8 + 148 * 1024 + 1; },
         E_FAIL,
         {kMatched},
         -1,
         0,
         {2}},
        {"a list size below its head",
         [](SkylakeDspScenario& s) { s.AddDspEndpoint(L"a").Module().sizeAnswer = 7; },
         E_FAIL,
         {kMatched},
         -1,
         0,
         {2}},
        {"a list reply shorter than its head",
         [](SkylakeDspScenario& s) { s.AddDspEndpoint(L"a").Module().listReturnedCap = 7; },
         E_FAIL,
         {kMatched},
         -1,
         0,
         {2}},
        {"a failed list read",
         [](SkylakeDspScenario& s) { s.AddDspEndpoint(L"a").Module().listResult = E_FAIL; },
         E_FAIL,
         {kMatched},
         -1,
         0,
         {2}},
        {"an unknown module type",
         [](SkylakeDspScenario& s) {
             // The name fills 64 characters and must be printed whole, without running on into
             // other fields. The unknown type is traced as such, and the GUID does not match.
             s.AddDspEndpoint(L"a").Module().entries = {FakeKsFilter::Entry(7, GUID_NULL, std::string(64, 'n'), "v")};
         },
         E_FAIL,
         {kMatched, "Modules count: 1, modules size: 156\n",
          "}, type Unknown module type, version v, name " + std::string(64, 'n') + "\n"},
         -1,
         0,
         {2}},
        {"a subunit that leads nowhere gives the endpoint up",
         [](SkylakeDspScenario& s) {
             SkylakeDspPath& path = s.AddDspEndpoint(L"a");
             // The bridge pin gets two feeding parts, of which the first leads nowhere. The walk
             // must not come back to try the second, although that one would reach the wave
             // filter.
             FakePart& deadEnd = s.graph.AddSubunit(*path.topologyFilter, "dead end", 0x20007);
             path.bridgePin->ClearIncoming();
             FakeTopologyGraph::Feed(deadEnd, *path.bridgePin);
             FakeTopologyGraph::Feed(*path.volume, *path.bridgePin);  // would lead on
         },
         E_FAIL,
         {},
         -1,
         0,
         {}},
        {"a null parts list ends the path",
         [](SkylakeDspScenario& s) { s.AddDspEndpoint(L"a").volume->SetNullIncomingList(); },
         E_FAIL,
         {},
         -1,
         0,
         {}},
        {"a cycle of subunits",
         [](SkylakeDspScenario& s) {
             // The bridge pin is fed by a, a by b, and b by a again. The walk has to notice this
             // and end; without a limit it would go round for ever.
             SkylakeDspPath& path = s.AddDspEndpoint(L"a");
             FakePart& a = s.graph.AddSubunit(*path.topologyFilter, "cycle a", 0x20010);
             FakePart& b = s.graph.AddSubunit(*path.topologyFilter, "cycle b", 0x20011);
             path.bridgePin->ClearIncoming();
             FakeTopologyGraph::Feed(a, *path.bridgePin);
             FakeTopologyGraph::Feed(b, a);
             FakeTopologyGraph::Feed(a, b);
         },
         E_FAIL,
         {},
         -1,
         0,
         {}},
        {"a cycle of connectors",
         [](SkylakeDspScenario& s) {
             // Here the loop runs through both filters: the wave pin is fed by a connector whose
             // partner on the topology filter is fed by the volume, which the walk has already
             // passed. Watching subunits within one filter would not be enough to stop it.
             SkylakeDspPath& path = s.AddDspEndpoint(L"a");
             FakePart& back = s.graph.AddConnector(*path.waveFilter, "back pin", 0x10004, Physical_Internal);
             FakePart& again = s.graph.AddConnector(*path.topologyFilter, "return pin", 0x10005, Physical_Internal);
             FakeTopologyGraph::Connect(back, again);
             FakeTopologyGraph::Feed(*path.volume, again);
             path.wavePin->ClearIncoming();
             FakeTopologyGraph::Feed(back, *path.wavePin);
         },
         E_FAIL,
         {},
         -1,
         0,
         {}},
        {"a failing selector gives the endpoint up",
         [](SkylakeDspScenario& s) { s.AddDspEndpoint(L"a").mux->Fail("SetSelection", E_ACCESSDENIED); },
         E_FAIL,
         {},
         -1,
         0,
         {}},
        {"the wave filter's control cannot be had",
         [](SkylakeDspScenario& s) { s.AddDspEndpoint(L"a").waveFilter->Fail("Activate IKsControl", E_NOINTERFACE); },
         E_FAIL,
         {},
         -1,
         0,
         {}},
        {"no signal path anywhere still reads the descriptors",
         [](SkylakeDspScenario& s) { s.AddDspEndpoint(L"a").waveFilter->Fail("GetSignalPath", E_NOTFOUND); },
         S_OK,
         Found(),
         0,
         2,
         {2}},
        {"reading the endpoint id fails",
         [](SkylakeDspScenario& s) { s.AddDspEndpoint(L"a").endpoint->SetIdResult(E_OUTOFMEMORY); },
         E_OUTOFMEMORY,
         {},
         -1,
         0,
         {}},
        {"the endpoint's topology cannot be had",
         [](SkylakeDspScenario& s) {
             // Fails on the endpoint's own device, before any filter is reached, so the error is
             // returned as it is and not turned into E_FAIL.
             s.AddDspEndpoint(L"a").endpointTopology->Fail("Activate IDeviceTopology", E_NOINTERFACE);
         },
         E_NOINTERFACE,
         {},
         -1,
         0,
         {}},
        {"the endpoint's connector 0 cannot be had",
         [](SkylakeDspScenario& s) { s.AddDspEndpoint(L"a").endpointTopology->Fail("GetConnector 0", E_INVALIDARG); },
         E_INVALIDARG,
         {},
         -1,
         0,
         {}},
        {"the endpoints cannot be counted",
         [](SkylakeDspScenario& s) {
             s.AddDspEndpoint(L"a");
             // Without a count no endpoint is looked at, although a fitting one exists.
             s.endpoints.Enumerator().SetCountResult(eRender, E_ABORT);
         },
         E_ABORT,
         {},
         -1,
         0,
         {}},
    };
}

class SkylakeDiscoveryTest : public ::testing::Test {
protected:
    // Keeps COM initialised on the test's thread for the whole test, longer than the scenarios and
    // clients made in the test bodies.
    ScopedMta mta_;
};

TEST_F(SkylakeDiscoveryTest, Scenarios) {
    ASSERT_TRUE(mta_.Ok());
    for (const DiscoveryCase& c : DiscoveryCases()) {
        SCOPED_TRACE(c.name);
        // A new scenario for each case, so that requests and failures of an earlier one cannot
        // show up here.
        SkylakeDspScenario scenario;
        ASSERT_TRUE(scenario.endpoints.Registered());
        c.build(scenario);
        // Comes after the case has made its changes, so the discovery meets the finished
        // arrangement.
        scenario.Attach();
        {
            // The block ends the client before the problems are read, so they also cover what its
            // destructor does.
            TraceCapture trace;
            HRESULT result = S_OK;
            ZAVAPOIntelDriverInterface_SKL client(&result);
            EXPECT_EQ(result, c.expected);
            EXPECT_EQ(DiscoveryMessages(trace), c.messages);

            if (scenario.PathCount() > 0) {
                // When nothing is found, the first path is checked instead, which shows how far
                // the discovery got there.
                SkylakeDspPath& path = scenario.Path(c.foundPath >= 0 ? c.foundPath : 0);
                EXPECT_EQ(NodesAsked(path.Wave(), kPostProcessingPropApiVersion), c.versionNodes);
            }
            // A parameter request shows which control and node the client kept.
            client.HasEqualizer();
            // The kept filter must have received exactly one request, on the expected node, and
            // the others none. With a foundPath of -1 no index matches, so every path must be
            // without requests.
            for (size_t i = 0; i < scenario.PathCount(); ++i) {
                const std::vector<ULONG> asked = NodesAsked(scenario.Path(i).Wave(), kPostProcessingPropParameter);
                if (static_cast<int>(i) == c.foundPath) {
                    EXPECT_EQ(asked, std::vector<ULONG>{c.node}) << "path " << i;
                } else {
                    EXPECT_TRUE(asked.empty()) << "path " << i;
                }
            }
        }
        EXPECT_EQ(scenario.Problems(), "");
    }
}

// The walk goes from the endpoint towards the wave filter, so a selector is set to the part nearer
// the endpoint: the volume's input to the bridge pin, the mux's output to the wave pin. The order
// of the two selections is the order of the walk.
TEST_F(SkylakeDiscoveryTest, TheWalkSwitchesEachSelectorToThePartItCameFrom) {
    SkylakeDspScenario scenario;
    SkylakeDspPath& path = scenario.AddDspEndpoint(L"a");
    scenario.Attach();
    {
        HRESULT result = E_FAIL;
        ZAVAPOIntelDriverInterface_SKL client(&result);
        EXPECT_EQ(result, S_OK);
    }
    const std::vector<FakeSelection> selections = scenario.graph.Selections();
    // Stops the test here if the number is wrong, as the next lines index the list.
    ASSERT_EQ(selections.size(), 2u);
    EXPECT_EQ(selections[0].subunit, "volume input selector");
    EXPECT_TRUE(selections[0].input);
    EXPECT_EQ(selections[0].selected, path.bridgePin->LocalId());
    EXPECT_EQ(selections[1].subunit, "mux output selector");
    EXPECT_FALSE(selections[1].input);
    EXPECT_EQ(selections[1].selected, path.wavePin->LocalId());
    // No event context is passed with a selection.
    for (const FakeSelection& selection : selections) EXPECT_FALSE(selection.eventContext);
    // The descriptor requests went to each filter with the reached pin's node.
    for (FakeKsFilter* filter : {&path.topologyFilter->Filter(), &path.Wave()}) {
        // One descriptor request per filter; with two pins reached, neither filter is asked twice.
        EXPECT_EQ(filter->CountRequests(KSPROPSETID_AudioEngine, KSPROPERTY_AUDIOENGINE_DESCRIPTOR), 1u);
    }
    EXPECT_EQ(scenario.Problems(), "");
}

// Candidate pins found on one endpoint stay for the next one.
TEST_F(SkylakeDiscoveryTest, CandidatePinsOfAnEarlierEndpointAreTriedOnTheNextFilter) {
    SkylakeDspScenario scenario;
    SkylakeDspPath& first = scenario.AddDspEndpoint(L"a");
    // Both filters of the first endpoint name pin 4, so its default pin 2 does not become a
    // candidate there.
    first.topologyFilter->Filter().SetDescriptor(0, Descriptor(4));
    first.Wave().SetDescriptor(0, Descriptor(4));
    first.Module().entries.clear();
    // Pin 4 is readable but holds a foreign module, so the first filter is given up and the search
    // continues with pin 4 still in the list.
    first.Wave().Node(4).entries = {OtherModuleEntry()};
    SkylakeDspPath& second = scenario.AddDspEndpoint(L"b");
    // The second endpoint's own descriptors name pin 2, which has no modules. Its module sits on
    // node 4, which can be reached only through the candidate left by the first endpoint.
    second.Module().entries.clear();
    second.Wave().Node(4).entries = {SkylakeModuleEntry()};
    scenario.Attach();
    {
        HRESULT result = E_FAIL;
        ZAVAPOIntelDriverInterface_SKL client(&result);
        EXPECT_EQ(result, S_OK);
    }
    EXPECT_EQ(NodesAsked(first.Wave(), kPostProcessingPropApiVersion), (std::vector<ULONG>{4}));
    // Pin 2 is asked before pin 4 although 4 was found earlier.
    EXPECT_EQ(NodesAsked(second.Wave(), kPostProcessingPropApiVersion), (std::vector<ULONG>{2, 4}));
    EXPECT_EQ(scenario.Problems(), "");
}

// --- Parameters -------------------------------------------------------------------

// One DSP endpoint whose module was found at node 2.
class SkylakeParameterTest : public ::testing::Test {
protected:
    // The scenario is not attached yet, so a test can still change it before its first client is
    // made.
    void SetUp() override {
        ASSERT_TRUE(mta_.Ok());
        path_ = &scenario_.AddDspEndpoint(L"a");
    }
    // Attaches the scenario on the first call only, so a test may make more than one client.
    std::unique_ptr<ZAVAPOIntelDriverInterface_SKL> MakeClient() {
        if (!attached_) scenario_.Attach();
        attached_ = true;
        HRESULT result = E_FAIL;
        auto client = std::make_unique<ZAVAPOIntelDriverInterface_SKL>(&result);
        EXPECT_EQ(result, S_OK);
        return client;
    }
    void TearDown() override { EXPECT_EQ(scenario_.Problems(), ""); }

    // Gives access to the stored answer itself, so a test can replace it between two requests.
    // Asking for an id without an answer creates an entry for it.
    FakeParameterAnswer& Answer(uint32_t parameterId) { return path_->Module().parameters[parameterId]; }
    // The claimed size is separate from the data on purpose: an answer can state 28 bytes and
    // carry a single word. The data takes 4 bytes per word.
    static FakeParameterAnswer Words(uint32_t valueSize, std::vector<uint32_t> words, HRESULT result = S_OK) {
        FakeParameterAnswer answer;
        answer.result = result;
        answer.valueSize = valueSize;
        answer.value.resize(words.size() * 4);
        std::memcpy(answer.value.data(), words.data(), answer.value.size());
        return answer;
    }

    // First member, so it is destroyed last, after the scenario.
    ScopedMta mta_;
    SkylakeDspScenario scenario_;
    SkylakeDspPath* path_ = nullptr;
    bool attached_ = false;
};

// Speaker protection and surround come from one 28-byte value: word 0 stands for surround and word
// 4 for speaker protection, as the two cases with a single word set show. The effect tests are
// stricter than GetParameter: S_FALSE lets the latter succeed but makes every effect absent. A
// value of 8 bytes where 4 were asked for is refused even though its first word is set.
TEST_F(SkylakeParameterTest, EffectTestsReadTheirWords) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, FakeParameterAnswer>> answers;
        // SpeakerProtection, Equalizer, BassBoost, VirtualSurround, LoudnessEqualizer, SpeakerProtectionEx
        bool expected[6];
    };
    // Seven words make the 28 bytes of the surround value, here with both effects set.
    const std::vector<uint32_t> words7(7, 1);
    const Case cases[] = {
        {"every effect",
         {{kSkylakeParamSurround, Words(28, words7)},
          {kSkylakeParamEqualizer, Words(16, {1, 0, 0, 0})},
          {kSkylakeParamBassBoost, Words(40, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
          {kSkylakeParamLoudness, Words(12, {3, 0, 0})},
          {kSkylakeParamSpeakerProtectionEx, Words(4, {9})}},
         {true, true, true, true, true, true}},
        {"surround without speaker protection",
         {{kSkylakeParamSurround, Words(28, {1, 0, 0, 0, 0, 0, 0})}},
         {false, false, false, true, false, false}},
        {"speaker protection without surround",
         {{kSkylakeParamSurround, Words(28, {0, 0, 0, 0, 1, 0, 0})}},
         {true, false, false, false, false, false}},
        {"S_FALSE answers",
         {{kSkylakeParamSurround, Words(28, words7, S_FALSE)},
          {kSkylakeParamSpeakerProtectionEx, Words(4, {1}, S_FALSE)}},
         {false, false, false, false, false, false}},
        {"a short value reads the rest as zero",
         {{kSkylakeParamSurround, Words(4, {1})}},
         {false, false, false, true, false, false}},
        {"a value larger than asked",
         {{kSkylakeParamSpeakerProtectionEx, Words(8, {1, 1})}},
         {false, false, false, false, false, false}},
        {"no answers", {}, {false, false, false, false, false, false}},
    };
    // One client serves all cases. The answers change under it, so a result remembered from an
    // earlier case would be noticed.
    auto client = MakeClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the answers of the previous case, so that only the listed parameters are
        // answered.
        path_->Module().parameters.clear();
        for (const auto& answer : c.answers) Answer(answer.first) = answer.second;
        // Leaves out the requests of the discovery and of earlier cases.
        const size_t before = path_->Wave().Requests().size();
        // Evaluated from left to right, which fixes the order of the requests compared below.
        const bool results[6] = {client->HasSpeakerProtection(), client->HasEqualizer(),
                                 client->HasBassBoost(),         client->HasVirtualSurround(),
                                 client->HasLoudnessEqualizer(), client->HasSpeakerProtectionEx()};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(results[i], c.expected[i]) << "test " << i;
        // One request each, on node 2, for the found module's type.
        const std::vector<FakeKsRequest> requests = path_->Wave().Requests();
        // Has to hold before the loop below reads six entries from that position.
        ASSERT_EQ(requests.size(), before + 6);
        const uint32_t ids[6] = {kSkylakeParamSurround, kSkylakeParamEqualizer, kSkylakeParamBassBoost,
                                 kSkylakeParamSurround, kSkylakeParamLoudness,  kSkylakeParamSpeakerProtectionEx};
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(requests[before + i].parameterId, ids[i]);
            EXPECT_EQ(requests[before + i].nodeId, 2u);
            // The type is that of the module entry that matched during the discovery, not a fixed
            // part of the parameter.
            EXPECT_EQ(requests[before + i].moduleType, kPostProcessingModuleMfx);
        }
    }
}

// The caller's buffer is changed only when the whole value fits, and then only in its leading
// bytes. A refused value is not cut to size. The status reports the request itself, so it can be
// S_OK while the call returns false.
TEST_F(SkylakeParameterTest, GetParameterCopiesOnlyAValueThatFits) {
    struct Case {
        const char* name;
        FakeParameterAnswer answer;
        bool expected;
        HRESULT status;
        // Bytes from this index on must keep their filling, also when the call succeeds with a
        // short value.
        size_t copied;  // leading bytes replaced by the value
        const char* warning;
    };
    // Overrides the number of bytes the request reports, leaving the answer's own value size as it
    // was.
    auto withReturned = [](FakeParameterAnswer answer, ULONG returned) {
        answer.returned = returned;
        return answer;
    };
    // With a value size of 40 for a buffer of 28, nothing is copied, not even the first 28 bytes.
    // In the row with 8 returned bytes the value also claims 8, but the reply has to hold its head
    // as well, so the value cannot be complete. S_FALSE counts as success and is passed on as the
    // status.
    const Case cases[] = {
        {"the whole value", Words(28, {1, 2, 3, 4, 5, 6, 7}), true, S_OK, 28, nullptr},
        {"4 of 28 bytes", Words(4, {1}), true, S_OK, 4, nullptr},
        {"S_FALSE", Words(28, {1, 2, 3, 4, 5, 6, 7}, S_FALSE), true, S_FALSE, 28, nullptr},
        {"value size 40 for 28 bytes", Words(40, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), false, S_OK, 0,
         "Warning: Get param failed.\n"},
        {"value size above the bytes returned", withReturned(Words(8, {1, 2}), 8), false, S_OK, 0,
         "Warning: Get param failed.\n"},
        {"a reply of 0 bytes", withReturned(Words(0, {}), 0), false, S_OK, 0, "Warning: Get param failed.\n"},
        {"a failed request", Words(28, {1}, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)), false,
         HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), 0, "Warning: Get param failed.\n"},
    };
    auto client = MakeClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer(0x10014405) = c.answer;
        uint8_t buffer[28];
        // A filling that none of the answers contains, so an untouched byte can be told from a
        // copied one.
        std::memset(buffer, 0xee, sizeof(buffer));
        TraceCapture trace;
        HRESULT status = E_UNEXPECTED;
        EXPECT_EQ(client->GetParameter(&status, 0x10014405, buffer, sizeof(buffer)), c.expected);
        EXPECT_EQ(status, c.status);
        for (size_t i = 0; i < sizeof(buffer); ++i) {
            const uint8_t expected = i < c.copied ? c.answer.value[i] : 0xee;
            ASSERT_EQ(buffer[i], expected) << "byte " << i;
        }
        // The dump is expected to show the caller's buffer as it is after the call, including the
        // bytes that still have the filling. It is written on failure too.
        std::string hex;
        char digits[3];
        for (uint8_t byte : buffer) {
            std::snprintf(digits, sizeof(digits), "%02x", byte);
            hex += digits;
        }
        const auto lines = trace.Lines();
        // The parameter line and the dump are there in each case; a refused value or failed
        // request puts the warning in front.
        ASSERT_EQ(lines.size(), c.warning ? 3u : 2u);
        // Index of the next line to check, as the warning shifts the other two by one.
        size_t at = 0;
        if (c.warning) {
            EXPECT_NE(lines[at++].find(std::string("| ZAVAPOIntelDriverInterface_SKL::GetParameter | ") + c.warning),
                      std::string::npos);
        }
        char expectedLine[160];
        // The buffer's address is cut to 32 bits, as in the trace, so the text also fits a 64-bit
        // build.
        std::snprintf(expectedLine, sizeof(expectedLine),
                      "| ZAVAPOIntelDriverInterface_SKL::GetParameter | ParameterId=0x10014405, buffer=0x%x, "
                      "buffer_size=28, status=0x%x\n",
                      static_cast<unsigned>(reinterpret_cast<UINT_PTR>(buffer)), static_cast<unsigned>(c.status));
        EXPECT_NE(lines[at++].find(expectedLine), std::string::npos) << lines[at - 1];
        EXPECT_NE(lines[at].find("| ZAVAPOIntelDriverInterface_SKL::DumpBuffer | \n(28 bytes): [" + hex + "]\n"),
                  std::string::npos)
            << lines[at];
    }
}

// Two clients on two threads: each reads the values answered to its own
// thread, never the other's.
TEST_F(SkylakeParameterTest, ClientsOnTwoThreadsKeepTheirRepliesApart) {
    FakeParameterAnswer& answer = Answer(0x10014405);
    answer = Words(28, std::vector<uint32_t>(7, 0));
    // Makes the fake fill the value with the id of the requesting thread, so a reply that reaches
    // the wrong client can be recognised.
    answer.threadIdWords = true;
    // MakeClient is not used here, so the scenario is attached by hand, once and before either
    // thread starts.
    if (!attached_) scenario_.Attach();
    attached_ = true;
    // Captures nothing and takes the counter by pointer, so both threads share just that counter
    // and the scenario.
    auto run = [](std::atomic<int>* mismatches) {
        // COM is initialised per thread, so each needs its own; declared first, it outlasts the
        // client.
        ScopedMta mta;
        HRESULT result = E_FAIL;
        ZAVAPOIntelDriverInterface_SKL client(&result);
        if (result != S_OK) {
            // A client that was not found counts as a mismatch, so the test cannot pass without
            // having read anything.
            ++*mismatches;
            return;
        }
        const DWORD self = GetCurrentThreadId();
        // Many rounds, so that the requests of the two threads have a chance to overlap.
        for (int i = 0; i < 200; ++i) {
            // Zeroed in each round, so words left from the previous one cannot pass for a fresh
            // reply.
            uint32_t words[7] = {};
            HRESULT status = E_FAIL;
            if (!client.GetParameter(&status, 0x10014405, words, sizeof(words)) || status != S_OK) ++*mismatches;
            for (uint32_t word : words) {
                if (word != self) ++*mismatches;
            }
        }
    };
    // Atomic because both threads may add to it at the same time.
    std::atomic<int> mismatches{0};
    std::thread a(run, &mismatches);
    std::thread b(run, &mismatches);
    // Both threads are finished before the count is read and before the fixture is taken down
    // under them.
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
