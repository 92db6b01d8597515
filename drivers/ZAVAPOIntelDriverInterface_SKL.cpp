/*
 * Finds one post-processing module in an Intel audio DSP and reads its parameters through
 * kernel-streaming property requests. The constructor runs the discovery: from each active render
 * endpoint whose id has the expected prefix, it follows connectors upstream to a Software_IO pin,
 * collects candidate pins on the way, opens IKsControl on that pin's filter and searches the
 * module list pin by pin. Discovery leaves its result in control_, nodeId_ and moduleType_, which
 * Request puts into each later call, so parameters can be read only once it has succeeded. Between
 * the discovery methods S_FALSE means "not here, go on", while the constructor reports S_OK or a
 * failure.
 */
#include "drivers/ZAVAPOIntelDriverInterface_SKL.h"

#include "drivers/IntelDspIds.h"
#include "drivers/IntelDspRecords.h"
#include "platform/KsAudioEngine.h"
#include "platform/ScopedCoTaskMem.h"
#include "settings/DebugTrace.h"

#include <ks.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

// The trace sites carry the client's own names.
#define SKL_TRACE_SITE(function) \
    TraceSite { "ZAVAPOIntelDriverInterface_SKL", __LINE__, function }

namespace {

// One site name for the methods of the discovery, so their traces read as one sequence whichever
// of them wrote the line.
constexpr const char* kDiscovery = "ZAVAPOIntelDriverInterface_SKL::ActivateIKsControls";

// Bounds that no real topology or module list comes near, but that keep a
// faulty or cyclic one from running away under the APO's lock.
constexpr unsigned kMaxWalkDepth = 32;
constexpr unsigned kMaxConnectorHops = 64;
constexpr size_t kMaxModuleEntries = 1024;
// The largest reply SearchModuleList accepts: the head and 1024 entries. The size is tested
// against it before anything is allocated.
constexpr size_t kMaxModuleListBytes =
    sizeof(PostProcessingModuleListHead) + sizeof(PostProcessingModuleEntry) * kMaxModuleEntries;

// A text that fills its field has no terminator, so the length is bounded by the field: 8
// characters in an 8-byte field give a string of 8.
std::string FieldText(const char* field, size_t bytes) { return std::string(field, strnlen(field, bytes)); }

// For the trace only; the search compares GUIDs, so an entry of unknown type can still match.
const char* ModuleTypeText(uint32_t type) {
    switch (type) {
    case kPostProcessingModuleSfx:
        return "SFX";
    case kPostProcessingModuleMfx:
        return "MFX";
    case kPostProcessingModuleEfx:
        return "EFX";
    default:
        return "Unknown module type";
    }
}

// The IKsControl of the device whose topology this is.
HRESULT ActivateControlOf(IDeviceTopology* topology, IMMDeviceEnumerator* enumerator, CComPtr<IKsControl>& control) {
    LPWSTR text = nullptr;
    HRESULT hr = topology->GetDeviceId(&text);
    // Wrapped before the result is tested, so each return path below leaves the string to the
    // scope object.
    const ScopedCoTaskMem<wchar_t> id(text);
    if (FAILED(hr)) return hr;
    CComPtr<IMMDevice> device;
    hr = enumerator->GetDevice(id.get(), &device);
    if (FAILED(hr)) return hr;
    // Activated into a local and handed over at the end, so after a failure the caller's control
    // is still the one it had before.
    CComPtr<IKsControl> activated;
    hr = device->Activate(__uuidof(IKsControl), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&activated));
    if (FAILED(hr)) return hr;
    control = activated;
    return S_OK;
}

// Switches a selector subunit to the part the walk came from; S_FALSE when
// the part is no selector.
template <class Selector>
HRESULT SelectIfSelector(IPart* part, IPart* from) {
    CComPtr<Selector> selector;
    if (FAILED(part->Activate(CLSCTX_ALL, __uuidof(Selector), reinterpret_cast<void**>(&selector))) || !selector) {
        return S_FALSE;
    }
    // SetSelection identifies the input or output to select by the local id of the part linked
    // there, which is the part the walk has just left.
    UINT id = 0;
    HRESULT hr = from->GetLocalId(&id);
    if (FAILED(hr)) return hr;
    hr = selector->SetSelection(id, nullptr);
    // Other success codes are folded into S_OK, because S_FALSE tells the caller that the part is
    // no selector and would make it try the other selector type.
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace

ZAVAPOIntelDriverInterface_SKL::ZAVAPOIntelDriverInterface_SKL(HRESULT* result)
    : moduleGuid_(kPostProcessingModuleGuid), endpointIdPrefix_(kSkylakeEndpointIdPrefix) {
    // The sets, strings and streams used by the discovery can throw. Both handlers drop the
    // control, so a half-finished discovery leaves an object whose GetParameter sees no device.
    try {
        *result = ActivateIKsControls();
    } catch (const std::bad_alloc&) {
        control_.Release();
        *result = E_OUTOFMEMORY;
    } catch (...) {
        control_.Release();
        *result = E_UNEXPECTED;
    }
}

ZAVAPOIntelDriverInterface_SKL::~ZAVAPOIntelDriverInterface_SKL() {
    // Must come before the release: the unregister request still travels through control_.
    UnregisterEvent();
    control_.Release();
}

// Builds the header from the discovered state and sends it synchronously. control_ must not be
// null; the public callers test it, and the discovery calls this only after activating it.
// headerBytes differs from property to property and is passed on as given, while the header is
// filled in completely each time.
HRESULT ZAVAPOIntelDriverInterface_SKL::Request(ULONG id, ULONG flags, ULONG headerBytes, uint32_t parameterId,
                                                void* data, ULONG dataBytes, ULONG* bytesReturned) {
    PostProcessingPropertyHeader header{};
    header.set = kPostProcessingPropertySet;
    header.id = id;
    header.flags = flags;
    header.nodeId = nodeId_;
    header.apiGuid = kPostProcessingApiGuid;
    header.moduleType = moduleType_;
    header.moduleGuid = moduleGuid_;
    header.parameterId = parameterId;
    // KsProperty takes a KSPROPERTY, which is 8-byte aligned.
    alignas(8) uint8_t property[sizeof(header)];
    std::memcpy(property, &header, sizeof(header));
    *bytesReturned = 0;
    return control_->KsProperty(reinterpret_cast<PKSPROPERTY>(property), headerBytes, data, dataBytes, bytesReturned);
}

// Sends the collected text as one trace line and makes the stream ready for the next. str()
// empties the text and clear() resets the error flags, but neither undoes std::hex, so the base is
// set back by hand. Without that, a module count of 12 traced after a version line would read "c".
void ZAVAPOIntelDriverInterface_SKL::TraceStreamLine(int line) {
    stream_ << '\n';
    DebugTrace(TraceSite{"ZAVAPOIntelDriverInterface_SKL", line, kDiscovery}, "%s", stream_.str().c_str());
    stream_.str(std::string());
    stream_.clear();
    stream_ << std::dec;
}

// Goes through the endpoints in order and stops at the first for which ExamineEndpoint returns
// anything but S_FALSE. A failing call on a device in this loop ends the whole discovery, whereas
// trouble further along an endpoint's topology only moves it on to the next endpoint.
HRESULT ZAVAPOIntelDriverInterface_SKL::ActivateIKsControls() {
    CComPtr<IMMDeviceEnumerator> enumerator;
    HRESULT hr = enumerator.CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL);
    if (FAILED(hr)) return hr;
    CComPtr<IMMDeviceCollection> endpoints;
    hr = enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &endpoints);
    if (FAILED(hr)) return hr;
    UINT count = 0;
    hr = endpoints->GetCount(&count);
    if (FAILED(hr)) return hr;

    // Kept across endpoints, for the rest of the discovery.
    PinSet candidatePins;
    CComPtr<IPart> lastPart;
    // A control that no module matched goes with the discovery, however it
    // ends.
    auto giveUp = [this](HRESULT failure) {
        control_.Release();
        return failure;
    };
    for (UINT index = 0; index < count; ++index) {
        CComPtr<IMMDevice> device;
        hr = endpoints->Item(index, &device);
        if (FAILED(hr)) return giveUp(hr);
        {
            LPWSTR text = nullptr;
            hr = device->GetId(&text);
            const ScopedCoTaskMem<wchar_t> id(text);
            if (FAILED(hr)) return giveUp(hr);
            // The comparison ignores case and covers just the prefix, so the rest of the id, which
            // differs between machines, does not matter.
            if (!id || _wcsnicmp(id.get(), endpointIdPrefix_, kSkylakeEndpointIdPrefixChars) != 0) continue;
        }
        CComPtr<IMMEndpoint> endpoint;
        hr = device.QueryInterface(&endpoint);
        if (FAILED(hr)) return giveUp(hr);
        EDataFlow flow = eRender;
        hr = endpoint->GetDataFlow(&flow);
        if (FAILED(hr)) return giveUp(hr);
        CComPtr<IDeviceTopology> topology;
        hr = device->Activate(__uuidof(IDeviceTopology), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&topology));
        if (FAILED(hr)) return giveUp(hr);
        CComPtr<IConnector> connector;
        // An endpoint's own topology has a single connector, number 0, which leads to the audio
        // adapter.
        hr = topology->GetConnector(0, &connector);
        if (FAILED(hr)) return giveUp(hr);

        hr = ExamineEndpoint(enumerator, connector, lastPart, candidatePins);
        // S_OK and a failed event registration both end the search here with control_ kept, since
        // a module did match.
        if (hr != S_FALSE) return hr;
    }
    // Also reached when there are no active endpoints or none has the prefix.
    return giveUp(E_FAIL);
}

// Works in three stages: follow the connections to the Software_IO pin, complete the candidate
// pins from that pin's filter, then open the filter's control and look for the module. For
// example, the endpoint's connector leads to a topology filter (hop 0), the far side of that
// filter to the wave filter (hop 1), and the unconnected Software_IO pin there ends the loop.
// Almost every failure becomes S_FALSE, so one odd endpoint does not stop the others from being
// tried.
HRESULT ZAVAPOIntelDriverInterface_SKL::ExamineEndpoint(IMMDeviceEnumerator* enumerator, IConnector* first,
                                                        CComPtr<IPart>& lastPart, PinSet& candidatePins) {
    // Connector by connector towards the DSP's Software_IO pin.
    CComPtr<IConnector> current(first);
    // Set by any hop whose descriptor could not be read; it stays set for the rest of this
    // endpoint and turns on the fallback below.
    bool pinReadFailed = false;
    for (unsigned hops = 0;; ++hops) {
        BOOL connected = FALSE;
        if (FAILED(current->IsConnected(&connected))) return S_FALSE;
        if (!connected) {
            ConnectorType type = Unknown_Connector;
            if (FAILED(current->GetType(&type))) return S_FALSE;
            // The regular way out of the loop: a pin that software streams to has no hardware
            // connection. Another unconnected type goes on to GetConnectedTo, whose failure gives
            // the endpoint up.
            if (type == Software_IO) break;
        }
        if (hops >= kMaxConnectorHops) return S_FALSE;
        CComPtr<IConnector> reached;
        if (FAILED(current->GetConnectedTo(&reached)) || !reached) return S_FALSE;
        CComPtr<IPart> part;
        if (FAILED(reached.QueryInterface(&part))) return S_FALSE;
        // The walk crosses the filter just entered and replaces current with the connector on its
        // far side, from which the next round starts.
        if (WalkPartsToConnector(part, lastPart, current, enumerator, pinReadFailed, candidatePins) != S_OK) {
            return S_FALSE;
        }
    }

    ConnectorType type = Unknown_Connector;
    if (FAILED(current->GetType(&type)) || type != Software_IO) return S_FALSE;
    CComPtr<IPart> softwarePart;
    if (FAILED(current.QueryInterface(&softwarePart))) return S_FALSE;
    CComPtr<IDeviceTopology> waveFilter;
    if (FAILED(softwarePart->GetTopologyObjects(&waveFilter)) || !waveFilter) return S_FALSE;

    // The wave filter's Software_IO pins with a path from the last part
    // stand in for descriptors that could not be read.
    UINT connectors = 0;
    if (FAILED(waveFilter->GetConnectorCount(&connectors))) return S_FALSE;
    for (UINT index = 0; index < connectors; ++index) {
        CComPtr<IConnector> connector;
        if (FAILED(waveFilter->GetConnector(index, &connector)) || !connector) continue;
        ConnectorType pinType = Unknown_Connector;
        if (FAILED(connector->GetType(&pinType))) break;
        if (pinType != Software_IO) continue;
        CComPtr<IPart> pinPart;
        if (FAILED(connector.QueryInterface(&pinPart))) break;
        if (!lastPart) continue;
        CComPtr<IPartsList> path;
        // Asked from the last connector reached to this pin, rejecting paths that mix streams.
        // Failure just means that this pin does not feed it.
        if (FAILED(waveFilter->GetSignalPath(lastPart, pinPart, TRUE, &path))) continue;
        // When each descriptor was read, the offload pins they named are used alone and nothing is
        // added here.
        if (!pinReadFailed) continue;
        UINT localId = 0;
        if (FAILED(pinPart->GetLocalId(&localId))) continue;
        // The low 16 bits of a local id are the number within the filter: 0x00010003 gives pin 3.
        candidatePins.insert(localId & 0xFFFF);
    }

    // Needed before the pins are tried, as Request calls through control_. A control left from an
    // earlier endpoint is replaced here.
    if (FAILED(ActivateControlOf(waveFilter, enumerator, control_))) return S_FALSE;
    // An empty set of candidates also ends here, with S_FALSE.
    if (FindModuleOnPins(candidatePins) != S_OK) return S_FALSE;

    if (eventHandle_) {
        // Windows handles have no more than 32 significant bits, so the narrowing loses nothing.
        if (FAILED(RegisterModuleEvent(static_cast<uint32_t>(reinterpret_cast<UINT_PTR>(eventHandle_))))) {
            DebugTrace(SKL_TRACE_SITE(kDiscovery), "Error: RegisterModuleEvent() failed! \n");
            return E_FAIL;
        }
        // Set only after success, so that UnregisterEvent never withdraws an event the driver did
        // not accept.
        eventRegistered_ = true;
    } else {
        DebugTrace(SKL_TRACE_SITE(kDiscovery), "Warning: Event handle not opened.  Skipping event register.\n");
    }
    DebugTrace(SKL_TRACE_SITE(kDiscovery), "--- OK: Matching GUID found! SST PP module is active and ready. ---\n");
    return S_OK;
}

// Tries the pins in ascending order, as the set keeps them, and stops at the first whose module
// list holds the module. A pin that does not answer or has another interface version is skipped
// without ending the search.
HRESULT ZAVAPOIntelDriverInterface_SKL::FindModuleOnPins(const PinSet& candidatePins) {
    for (uint32_t pin : candidatePins) {
        // Request addresses this node. On a match the value stays, and all later parameter and
        // event requests go to the same pin.
        nodeId_ = pin;
        uint8_t api[sizeof(apiInfo_)] = {};
        ULONG returned = 0;
        const HRESULT hr =
            Request(kPostProcessingPropApiVersion, KSPROPERTY_TYPE_GET, 32, 0, api, sizeof(api), &returned);
        // A success without data counts as a failure, since the zeros in api would otherwise be
        // taken for a version.
        if (FAILED(hr) || returned == 0) {
            DebugTrace(SKL_TRACE_SITE(kDiscovery), "Error Failed to retrieve version!");
            apiInfoRead_ = 0;
            continue;
        }
        std::memcpy(apiInfo_, api, sizeof(apiInfo_));
        apiInfoRead_ = 1;
        if (apiInfo_[0] != kPostProcessingApiVersion) {
            // Widened to unsigned because a uint8_t would be streamed as a character rather than a
            // number.
            stream_ << "Error: API Version mismatch: 0x" << std::hex << static_cast<unsigned>(apiInfo_[0]);
            TraceStreamLine(__LINE__);
            continue;
        }
        stream_ << "OK: API Version matched: 0x" << std::hex << static_cast<unsigned>(apiInfo_[0]);
        TraceStreamLine(__LINE__);
        if (SearchModuleList() == S_OK) return S_OK;
    }
    return S_FALSE;
}

// Asks twice: first without a buffer to learn the size, then with a zero-filled block of that
// size. The list may change between the two calls, so the second reply is measured again instead
// of relying on the first size.
HRESULT ZAVAPOIntelDriverInterface_SKL::SearchModuleList() {
    ULONG size = 0;
    if (FAILED(Request(kPostProcessingPropModuleList, KSPROPERTY_TYPE_GET, 48, 0, nullptr, 0, &size))) return S_FALSE;
    if (size < sizeof(PostProcessingModuleListHead) || size > kMaxModuleListBytes) return S_FALSE;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size]());
    if (!block) return S_FALSE;
    ULONG returned = 0;
    if (FAILED(Request(kPostProcessingPropModuleList, KSPROPERTY_TYPE_GET, 48, 0, block.get(), size, &returned))) {
        return S_FALSE;
    }
    // Only what the driver returned and the block holds is read.
    const size_t valid = std::min<size_t>(returned, size);
    if (valid < sizeof(PostProcessingModuleListHead)) return S_FALSE;
    PostProcessingModuleListHead head;
    std::memcpy(&head, block.get(), sizeof(head));
    stream_ << "Modules count: " << head.count << ", modules size: " << head.totalSize;
    TraceStreamLine(__LINE__);

    // The driver's count is capped by the whole entries that fit in the valid bytes. With a count
    // of 5 but room for two and a half entries, the division gives 2 and two are read.
    const size_t entries = std::min<size_t>(
        head.count, (valid - sizeof(PostProcessingModuleListHead)) / sizeof(PostProcessingModuleEntry));
    for (size_t i = 0; i < entries; ++i) {
        PostProcessingModuleEntry entry;
        // Copied out because an entry in the byte block need not be aligned for its type.
        std::memcpy(&entry, block.get() + sizeof(head) + i * sizeof(entry), sizeof(entry));
        // Overwritten for each entry, so after a match name and version are those of the found
        // module; without one they are those of the last entry read.
        moduleName_ = FieldText(entry.name, sizeof(entry.name));
        moduleVersion_ = FieldText(entry.version, sizeof(entry.version));
        stream_ << "}, type " << ModuleTypeText(entry.type) << ", version " << moduleVersion_ << ", name "
                << moduleName_;
        TraceStreamLine(__LINE__);
        if (IsEqualGUID(entry.guid, moduleGuid_)) {
            // From now on Request sends the type the driver itself listed for the module; the
            // discovery requests carried the value held before.
            moduleType_ = entry.type;
            return S_OK;
        }
    }
    return S_FALSE;
}

// Searches upstream, depth first, from start to the nearest connector in the same filter. On S_OK
// lastPart and currentConnector are both that connector, as a part and as a connector; otherwise
// they are unchanged. S_FALSE is a dead end, a failure code an error in the topology calls.
// candidatePins and pinReadFailed only ever gain information.
HRESULT ZAVAPOIntelDriverInterface_SKL::WalkPartsToConnector(IPart* start, CComPtr<IPart>& lastPart,
                                                             CComPtr<IConnector>& currentConnector,
                                                             IMMDeviceEnumerator* enumerator, bool& pinReadFailed,
                                                             PinSet& candidatePins, unsigned depth) {
    // Deeper than any real topology: a cycle.
    if (depth > kMaxWalkDepth) return S_FALSE;
    CComPtr<IPartsList> parts;
    // At the end of a path the enumeration fails; that is expected.
    if (FAILED(start->EnumPartsIncoming(&parts)) || !parts) return S_FALSE;
    UINT count = 0;
    HRESULT hr = parts->GetCount(&count);
    if (FAILED(hr)) return hr;
    for (UINT index = 0; index < count; ++index) {
        CComPtr<IPart> part;
        hr = parts->GetPart(index, &part);
        if (FAILED(hr)) return hr;
        PartType type = Connector;
        hr = part->GetPartType(&type);
        if (FAILED(hr)) return hr;

        if (type == Connector) {
            CComPtr<IConnector> connector;
            hr = part.QueryInterface(&connector);
            if (FAILED(hr)) return hr;
            CComPtr<IDeviceTopology> topology;
            // start and part belong to one topology, so this gives the control of the device that
            // the connector found is on.
            hr = start->GetTopologyObjects(&topology);
            if (FAILED(hr)) return hr;
            CComPtr<IKsControl> control;
            hr = ActivateControlOf(topology, enumerator, control);
            if (FAILED(hr)) return hr;

            UINT localId = 0;
            // Neither this nor a failed descriptor request below stops the walk: the connector
            // still leads on, and the flag makes ExamineEndpoint look for pins by signal path
            // instead.
            if (FAILED(part->GetLocalId(&localId))) {
                pinReadFailed = true;
            } else {
                KSP_NODE property{};
                property.Property.Set = KSPROPSETID_AudioEngine;
                property.Property.Id = KSPROPERTY_AUDIOENGINE_DESCRIPTOR;
                property.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
                property.NodeId = localId & 0xFFFF;
                property.Reserved = 0;
                KSAUDIOENGINE_DESCRIPTOR descriptor{};
                ULONG returned = 0;
                hr = control->KsProperty(&property.Property, sizeof(property), &descriptor, sizeof(descriptor),
                                         &returned);
                // A short reply is refused as well, since nOffloadPinId might then be just the
                // zero from the initialisation.
                if (FAILED(hr) || returned < sizeof(descriptor)) {
                    pinReadFailed = true;
                } else {
                    candidatePins.insert(descriptor.nOffloadPinId);
                }
            }
            lastPart = part;
            currentConnector = connector;
            return S_OK;
        }

        // A subunit: a selector on the way is switched to where the walk
        // came from.
        hr = SelectIfSelector<IAudioInputSelector>(part, start);
        if (hr == S_FALSE) hr = SelectIfSelector<IAudioOutputSelector>(part, start);
        if (FAILED(hr)) return hr;
        hr =
            WalkPartsToConnector(part, lastPart, currentConnector, enumerator, pinReadFailed, candidatePins, depth + 1);
        // Only a failure code lets the loop try the next incoming part. A dead end behind this one
        // is returned at once and ends the walk at this level too.
        if (hr == S_OK || hr == S_FALSE) return hr;
    }
    return S_FALSE;
}

// Leaves eventRegistered_ alone; ExamineEndpoint sets it once this has succeeded.
HRESULT ZAVAPOIntelDriverInterface_SKL::RegisterModuleEvent(uint32_t eventHandle) {
    if (!control_) return E_POINTER;
    ULONG returned = 0;
    return Request(kPostProcessingPropRegisterEvent, KSPROPERTY_TYPE_SET, 68, 0, &eventHandle, sizeof(eventHandle),
                   &returned);
}

void ZAVAPOIntelDriverInterface_SKL::UnregisterEvent() {
    // Does nothing unless the discovery registered the event, so the destructor can call it after
    // a failed discovery too.
    if (!eventHandle_ || !control_ || !eventRegistered_) return;
    // Narrowed just as at registration, so the driver receives the value it was given then.
    uint32_t handle = static_cast<uint32_t>(reinterpret_cast<UINT_PTR>(eventHandle_));
    ULONG returned = 0;
    const HRESULT hr =
        Request(kPostProcessingPropUnregisterEvent, KSPROPERTY_TYPE_SET, 73, 0, &handle, sizeof(handle), &returned);
    DebugTraceW(SKL_TRACE_SITE("ZAVAPOIntelDriverInterface_SKL::UnregisterEvent"),
                L"Unregister module event, hr=0x%x\n", static_cast<unsigned>(hr));
}

// Reads into a block of its own, checks the length the module reports and only then copies to the
// caller. The result and *status answer different questions: a value too large for the buffer
// gives false although *status holds the request's success, and with simulate_ set the result can
// be true although *status is a failure and out was not written.
bool ZAVAPOIntelDriverInterface_SKL::GetParameter(HRESULT* status, uint32_t parameterId, void* out, uint32_t size) {
    constexpr const char* kSite = "ZAVAPOIntelDriverInterface_SKL::GetParameter";
    *status = E_FAIL;
    if (!control_) {
        DebugTraceW(SKL_TRACE_SITE(kSite), L"Error: SKL driver handle is null. Is SST active? Status=0x%x\n",
                    static_cast<unsigned>(*status));
        return simulate_;
    }
    bool valueFits = false;
    // One zero-filled reply block per request: concurrent clients never
    // share it, and no stale reply is read.
    std::unique_ptr<PostProcessingParameterReply> reply(new (std::nothrow) PostProcessingParameterReply());
    uint32_t valueSize = 0;
    if (!reply) {
        *status = E_OUTOFMEMORY;
    } else {
        ULONG returned = 0;
        *status = Request(kPostProcessingPropParameter, KSPROPERTY_TYPE_GET, sizeof(PostProcessingPropertyHeader),
                          parameterId, reply.get(), sizeof(*reply), &returned);
        valueSize = reply->valueSize;
        // The value must lie inside what the module returned, the block
        // and the caller's buffer.
        const size_t head = sizeof(reply->valueSize);
        // returned is compared with head first, as the unsigned subtraction would wrap for a
        // shorter reply. With 20 bytes returned, 16 remain after the 4-byte length, so a reported
        // size of 28 is refused even if the caller has room for it. A size of 0 fits and leaves
        // out untouched.
        valueFits = SUCCEEDED(*status) && returned >= head &&
                    valueSize <= std::min<size_t>({returned - head, kPostProcessingValueBytes, size});
    }
    bool result = false;
    if (valueFits) {
        result = memcpy_s(out, size, reply->value, valueSize) == 0;
        if (!result) DebugTrace(SKL_TRACE_SITE(kSite), "Error: memcpy_s() failed.\n");
    } else if (simulate_) {
        DebugTrace(SKL_TRACE_SITE(kSite), "Warning: Simulating PP module.\n");
        result = true;
    } else {
        DebugTrace(SKL_TRACE_SITE(kSite), "Warning: Get param failed.\n");
    }
    DebugTraceW(SKL_TRACE_SITE(kSite), L"ParameterId=0x%x, buffer=0x%x, buffer_size=%d, status=0x%x\n", parameterId,
                static_cast<unsigned>(reinterpret_cast<UINT_PTR>(out)), static_cast<int>(size),
                static_cast<unsigned>(*status));
    // Covers the caller's whole buffer, including bytes past a shorter value; TestWord passes one
    // filled with zeros.
    DumpBuffer(static_cast<const uint8_t*>(out), size);
    return result;
}

void ZAVAPOIntelDriverInterface_SKL::DumpBuffer(const uint8_t* data, uint32_t size) {
    static const char kDigits[] = "0123456789abcdef";
    // Two digits a byte plus room for the terminator, which the zero fill provides: 3 bytes take 6
    // digits in a block of 8.
    std::unique_ptr<char[]> text(new (std::nothrow) char[2 * static_cast<size_t>(size) + 2]());
    if (!text) return;
    for (uint32_t i = 0; i < size; ++i) {
        // High half first, so 0xA5 is written as "a5".
        text[2 * i] = kDigits[data[i] >> 4];
        text[2 * i + 1] = kDigits[data[i] & 0xF];
    }
    DebugTrace(SKL_TRACE_SITE("ZAVAPOIntelDriverInterface_SKL::DumpBuffer"), "\n(%d bytes): [%s]\n",
               static_cast<int>(size), text.get());
}

// True when the 32-bit word at offset in the parameter is not zero. False can mean an effect that
// is off, a failed request or a size and offset that do not fit the 40-byte buffer; callers cannot
// tell these apart.
bool ZAVAPOIntelDriverInterface_SKL::TestWord(uint32_t parameterId, uint32_t size, uint32_t offset) {
    uint8_t value[40] = {};
    if (size > sizeof(value) || offset + 4 > size) return false;
    HRESULT status = E_FAIL;
    // Both are tested, because with simulate_ set GetParameter returns true even for a failed
    // request. A value shorter than size leaves zeros behind it, which read as false.
    if (!GetParameter(&status, parameterId, value, size) || status != S_OK) return false;
    uint32_t word = 0;
    std::memcpy(&word, value + offset, sizeof(word));
    return word != 0;
}

// Reads the same 28-byte parameter as HasVirtualSurround, but the word in bytes 16 to 19 instead
// of the first one.
bool ZAVAPOIntelDriverInterface_SKL::HasSpeakerProtection() { return TestWord(kSkylakeParamSurround, 28, 16); }
bool ZAVAPOIntelDriverInterface_SKL::HasEqualizer() { return TestWord(kSkylakeParamEqualizer, 16, 0); }
bool ZAVAPOIntelDriverInterface_SKL::HasBassBoost() { return TestWord(kSkylakeParamBassBoost, 40, 0); }
bool ZAVAPOIntelDriverInterface_SKL::HasVirtualSurround() { return TestWord(kSkylakeParamSurround, 28, 0); }
bool ZAVAPOIntelDriverInterface_SKL::HasLoudnessEqualizer() { return TestWord(kSkylakeParamLoudness, 12, 0); }
bool ZAVAPOIntelDriverInterface_SKL::HasSpeakerProtectionEx() {
    return TestWord(kSkylakeParamSpeakerProtectionEx, 4, 0);
}

std::string ZAVAPOIntelDriverInterface_SKL::FormatGuid(const GUID& guid) {
    // The text has 36 characters: the brace, 8 + 4 + 4 digits, three dashes and 16 digits. With
    // the terminator that is 37 of the 40.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08lx-%04x-%04x-%02x%02x%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

// A null text gives an empty string in 1024 bytes, and so does a text that cannot be converted,
// but with its own buffer size; a null result means that memory ran out.
std::unique_ptr<char[]> ZAVAPOIntelDriverInterface_SKL::WideToNarrowAlloc(const wchar_t* text) {
    const size_t length = text ? std::wcslen(text) : 0;
    // Leaves room for the limit of 1024 and a terminator for any text that is not empty: one
    // character already gives 1026 bytes.
    const size_t bytes = 2 * length + 1024;
    std::unique_ptr<char[]> narrow(new (std::nothrow) char[bytes]());
    if (!narrow || !text) return narrow;
    size_t converted = 0;
    if (wcstombs_s(&converted, narrow.get(), bytes, text, 1024) != 0) narrow[0] = '\0';
    return narrow;
}
