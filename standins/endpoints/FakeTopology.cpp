/*
 * Answers device topology calls from a prebuilt graph and records what the caller did with it. A
 * device's activate handler leads into FakeTopologyGraph::Activate, which gives the topology or
 * its filter; from the topology a caller goes through connectors, their linked partners and parts
 * lists to a part whose Activate gives a selector. Interfaces are handed out through
 * QueryInterface, so each one counts a reference on the object that answers. Objects, selections
 * and faults sit in the graph behind lock_, while the topology lists and part links are filled
 * during setup and read without it.
 */
#include "standins/endpoints/FakeTopology.h"

#include "standins/endpoints/FakeKsFilter.h"

#include <algorithm>
#include <cstring>

namespace {

// The size includes the terminator: three characters take four wchar_t, 8 bytes on Windows. The
// caller frees the copy with CoTaskMemFree; null means the allocation failed.
LPWSTR CoTaskCopy(const std::wstring& text) {
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy) std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return copy;
}

// Converts one wchar_t to one char, which leaves ASCII text unchanged. The results serve as object
// names and fault texts, not for matching device ids.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// A parts list handed out by EnumPartsIncoming or GetSignalPath; its
// failures are those of the part or topology that made it.
class FakePartsList final : public CountedTopologyFake<IPartsList> {
public:
    FakePartsList(FakeTopologyGraph& graph, std::string name, std::vector<FakePart*> parts, HRESULT countFailure,
                  HRESULT partFailure)
        : CountedTopologyFake(graph, std::move(name)),
          parts_(std::move(parts)),
          countFailure_(countFailure),
          partFailure_(partFailure) {}

    HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
        if (!count) return E_POINTER;
        // A failing count leaves *count as the caller set it, and GetPart still works because it
        // has its own scripted answer.
        if (FAILED(countFailure_)) return countFailure_;
        *count = static_cast<UINT>(parts_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPart(UINT index, IPart** part) override {
        if (!part) return E_POINTER;
        *part = nullptr;
        if (FAILED(partFailure_)) return partFailure_;
        if (index >= parts_.size()) return E_INVALIDARG;
        // Going through QueryInterface counts the caller's reference on the part itself, and lets
        // a scripted "QueryInterface IPart" failure surface here too.
        return parts_[index]->QueryInterface(__uuidof(IPart), reinterpret_cast<void**>(part));
    }

private:
    // Plain pointers suffice because the graph owns the parts and the list alike.
    const std::vector<FakePart*> parts_;
    const HRESULT countFailure_;
    const HRESULT partFailure_;
};

// The selector of a subunit; each SetSelection is recorded in the graph.
class FakeSelector final : public CountedTopologyFake<IAudioInputSelector, IAudioOutputSelector> {
public:
    // setFailure is fixed when the selector is made, so a Fail("SetSelection") on the part reaches
    // only selectors activated afterwards.
    FakeSelector(FakeTopologyGraph& graph, std::string name, bool input, HRESULT setFailure)
        : CountedTopologyFake(graph, std::move(name)), input_(input), setFailure_(setFailure) {}

    HRESULT STDMETHODCALLTYPE GetSelection(UINT* id) override {
        if (!id) return E_POINTER;
        *id = selected_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSelection(UINT id, LPCGUID context) override {
        // A scripted failure leaves both selected_ and the graph's record untouched, so Selections
        // lists only the calls that succeeded.
        if (FAILED(setFailure_)) return setFailure_;
        selected_ = id;
        graph_.RecordSelection(FakeSelection{name_, input_, id, context != nullptr});
        return S_OK;
    }

protected:
    // One class implements both directions, so this narrows QueryInterface to the direction that
    // was activated. IUnknown has to be let through here because QueryInterface asks Exposes about
    // it as well.
    bool Exposes(REFIID iid) const override {
        if (iid == __uuidof(IUnknown)) return true;
        return input_ ? iid == __uuidof(IAudioInputSelector) : iid == __uuidof(IAudioOutputSelector);
    }

private:
    const bool input_;
    const HRESULT setFailure_;
    // Belongs to this selector object alone: each activation starts again at 0, while the history
    // across activations is in the graph.
    UINT selected_ = 0;
};

}  // namespace

// Never deletes. Releasing an object that stands at 0 takes the count to -1, records a fault and
// returns 0; the count stays at -1, so Leaks reports the object as well.
ULONG FakeTopologyObject::CountDown() {
    const LONG count = --references_;
    if (count < 0) graph_.RecordFault(name_ + ": released more often than referenced");
    return static_cast<ULONG>(count < 0 ? 0 : count);
}

// --- FakePart -----------------------------------------------------------------

FakePart::FakePart(FakeTopologyGraph& graph, FakeDeviceTopology& topology, std::string name, UINT localId,
                   PartType type)
    : CountedTopologyFake(graph, std::move(name)), topology_(topology), localId_(localId), partType_(type) {}

// A part is either a connector or a subunit, though the class implements both interfaces. The
// final true covers IPart and IUnknown; QueryInterface has already refused interfaces outside its
// list.
bool FakePart::Exposes(REFIID iid) const {
    if (iid == __uuidof(IConnector)) return IsConnector();
    if (iid == __uuidof(ISubUnit)) return !IsConnector();
    return true;
}

// These two steps also affect the methods that hand out parts: "QueryInterface IConnector" makes
// GetConnector and GetConnectedTo fail when this part is the result.
HRESULT FakePart::QueryFailure(REFIID iid) const {
    if (iid == __uuidof(IPart)) return Failure("QueryInterface IPart");
    if (iid == __uuidof(IConnector)) return Failure("QueryInterface IConnector");
    return S_OK;
}

HRESULT FakePart::GetName(LPWSTR* name) {
    if (!name) return E_POINTER;
    *name = CoTaskCopy(std::wstring(name_.begin(), name_.end()));
    return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT FakePart::GetLocalId(UINT* id) {
    if (!id) return E_POINTER;
    // Scripted failures are looked up at call time and before the output is written, so *id keeps
    // the caller's value on failure.
    if (FAILED(Failure("GetLocalId"))) return Failure("GetLocalId");
    *id = localId_;
    return S_OK;
}

HRESULT FakePart::GetGlobalId(LPWSTR*) { return E_NOTIMPL; }

HRESULT FakePart::GetPartType(PartType* type) {
    if (!type) return E_POINTER;
    if (FAILED(Failure("GetPartType"))) return Failure("GetPartType");
    *type = partType_;
    return S_OK;
}

HRESULT FakePart::GetSubType(GUID*) { return E_NOTIMPL; }
HRESULT FakePart::GetControlInterfaceCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}
// Matches the count of 0 above, which leaves no valid index.
HRESULT FakePart::GetControlInterface(UINT, IControlInterface**) { return E_INVALIDARG; }

HRESULT FakePart::EnumPartsIncoming(IPartsList** parts) {
    if (!parts) return E_POINTER;
    *parts = nullptr;
    if (FAILED(Failure("EnumPartsIncoming"))) return Failure("EnumPartsIncoming");
    // Tested before the empty check, so the null list is given whether or not the part has
    // incoming parts. It lets a test see how a caller copes with success and a null pointer.
    if (nullIncoming_) return S_OK;
    // As the system does: a part with nothing incoming has no list.
    if (incoming_.empty()) return E_NOTFOUND;
    // The list copies incoming_ and both scripted answers, so later AddIncoming, ClearIncoming or
    // Fail calls do not change a list already handed out.
    auto& list = graph_.Make<FakePartsList>(name_ + " incoming", incoming_, Failure("PartsList GetCount"),
                                            Failure("PartsList GetPart"));
    // A new object starts at 0 references and this call takes the first one for the caller. After
    // the last Release the list stays in the graph, where Leaks can still check it.
    return list.QueryInterface(__uuidof(IPartsList), reinterpret_cast<void**>(parts));
}

HRESULT FakePart::EnumPartsOutgoing(IPartsList**) { return E_NOTIMPL; }

HRESULT FakePart::GetTopologyObjects(IDeviceTopology** topology) {
    if (!topology) return E_POINTER;
    *topology = nullptr;
    if (FAILED(Failure("GetTopologyObjects"))) return Failure("GetTopologyObjects");
    return topology_.QueryInterface(__uuidof(IDeviceTopology), reinterpret_cast<void**>(topology));
}

HRESULT FakePart::Activate(DWORD context, REFIID iid, void** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    // A wrong context is only noted; the call goes on, so the test sees the fault without the
    // caller taking another path.
    if (context != CLSCTX_ALL) graph_.RecordFault(name_ + ": Activate without CLSCTX_ALL");
    const bool input = iid == __uuidof(IAudioInputSelector);
    const bool output = iid == __uuidof(IAudioOutputSelector);
    // The requested direction must match the part's selector kind. A kInput part asked for
    // IAudioOutputSelector has output true and selector_ unequal to kOutput, so it refuses; a
    // kNone part refuses both.
    if ((input && selector_ != FakeSelectorKind::kInput) || (output && selector_ != FakeSelectorKind::kOutput) ||
        (!input && !output)) {
        return E_NOINTERFACE;
    }
    // Read after the interface check, so a scripted failure does not replace E_NOINTERFACE for a
    // selector the part lacks.
    if (FAILED(Failure("Activate"))) return Failure("Activate");
    auto& selector = graph_.Make<FakeSelector>(name_ + (input ? " input selector" : " output selector"), input,
                                               Failure("SetSelection"));
    return selector.QueryInterface(iid, result);
}

HRESULT FakePart::RegisterControlChangeCallback(REFGUID, IControlChangeNotify*) { return E_NOTIMPL; }
HRESULT FakePart::UnregisterControlChangeCallback(IControlChangeNotify*) { return E_NOTIMPL; }

HRESULT FakePart::GetType(ConnectorType* type) {
    if (!type) return E_POINTER;
    if (FAILED(Failure("GetType"))) return Failure("GetType");
    *type = connectorType_;
    return S_OK;
}

HRESULT FakePart::GetDataFlow(DataFlow* flow) {
    if (!flow) return E_POINTER;
    *flow = In;
    return S_OK;
}

HRESULT FakePart::ConnectTo(IConnector*) { return E_NOTIMPL; }
HRESULT FakePart::Disconnect() { return E_NOTIMPL; }

HRESULT FakePart::IsConnected(BOOL* connected) {
    if (!connected) return E_POINTER;
    if (FAILED(Failure("IsConnected"))) return Failure("IsConnected");
    *connected = connectedTo_ != nullptr;
    return S_OK;
}

HRESULT FakePart::GetConnectedTo(IConnector** other) {
    if (!other) return E_POINTER;
    *other = nullptr;
    if (FAILED(Failure("GetConnectedTo"))) return Failure("GetConnectedTo");
    // Mirrors IsConnected, which reports FALSE for the same null connectedTo_.
    if (!connectedTo_) return E_NOTFOUND;
    return connectedTo_->QueryInterface(__uuidof(IConnector), reinterpret_cast<void**>(other));
}

HRESULT FakePart::GetConnectorIdConnectedTo(LPWSTR*) { return E_NOTIMPL; }
HRESULT FakePart::GetDeviceIdConnectedTo(LPWSTR*) { return E_NOTIMPL; }

// --- FakeDeviceTopology ---------------------------------------------------------

FakeDeviceTopology::FakeDeviceTopology(FakeTopologyGraph& graph, std::wstring deviceId)
    : CountedTopologyFake(graph, Narrow(deviceId) + " topology"),
      deviceId_(std::move(deviceId)),
      filter_(&graph.Make<FakeKsFilter>(Narrow(deviceId_) + " filter")) {}

HRESULT FakeDeviceTopology::GetConnectorCount(UINT* count) {
    if (!count) return E_POINTER;
    if (FAILED(Failure("GetConnectorCount"))) return Failure("GetConnectorCount");
    *count = static_cast<UINT>(connectors_.size());
    return S_OK;
}

HRESULT FakeDeviceTopology::GetConnector(UINT index, IConnector** connector) {
    if (!connector) return E_POINTER;
    *connector = nullptr;
    // The step name carries the index, so Fail("GetConnector 1") hits only the second connector.
    // It is read before the range check and therefore works for an index past the end too.
    const HRESULT failure = Failure("GetConnector " + std::to_string(index));
    if (FAILED(failure)) return failure;
    if (index >= connectors_.size()) return E_INVALIDARG;
    return connectors_[index]->QueryInterface(__uuidof(IConnector), reinterpret_cast<void**>(connector));
}

HRESULT FakeDeviceTopology::GetSubunitCount(UINT*) { return E_NOTIMPL; }
HRESULT FakeDeviceTopology::GetSubunit(UINT, ISubUnit**) { return E_NOTIMPL; }
HRESULT FakeDeviceTopology::GetPartById(UINT, IPart**) { return E_NOTIMPL; }

HRESULT FakeDeviceTopology::GetDeviceId(LPWSTR* id) {
    if (!id) return E_POINTER;
    *id = nullptr;
    if (FAILED(Failure("GetDeviceId"))) return Failure("GetDeviceId");
    *id = CoTaskCopy(deviceId_);
    return *id ? S_OK : E_OUTOFMEMORY;
}

// The path is always the two parts from and to, whatever Feed links exist between them; NoPathTo
// is what makes a target unreachable.
HRESULT FakeDeviceTopology::GetSignalPath(IPart* from, IPart* to, BOOL rejectMixedPaths, IPartsList** parts) {
    if (!parts) return E_POINTER;
    *parts = nullptr;
    if (!from || !to) return E_POINTER;
    if (rejectMixedPaths != TRUE) graph_.RecordFault(name_ + ": GetSignalPath accepts mixed paths");
    if (FAILED(Failure("GetSignalPath"))) return Failure("GetSignalPath");
    // The downcast requires from and to to be FakePart objects; an IPart of another class would be
    // undefined behavior.
    auto* target = static_cast<FakePart*>(to);
    if (std::find(noPathTo_.begin(), noPathTo_.end(), target) != noPathTo_.end()) return E_NOTFOUND;
    auto& list = graph_.Make<FakePartsList>(name_ + " path",
                                            std::vector<FakePart*>{static_cast<FakePart*>(from), target}, S_OK, S_OK);
    return list.QueryInterface(__uuidof(IPartsList), reinterpret_cast<void**>(parts));
}

// --- FakeTopologyGraph --------------------------------------------------------

FakeTopologyGraph::FakeTopologyGraph() = default;
// Destroys every object whatever its reference count, so read Leaks and Faults first and let no
// interface pointer or activate handler be used afterwards.
FakeTopologyGraph::~FakeTopologyGraph() = default;

FakeDeviceTopology& FakeTopologyGraph::AddTopology(const std::wstring& deviceId) {
    // Make builds the object before it takes lock_. The topology's constructor relies on this,
    // since it calls Make itself for the filter and the mutex is not recursive.
    FakeDeviceTopology& topology = Make<FakeDeviceTopology>(deviceId);
    topologies_.push_back(&topology);
    return topology;
}

FakePart& FakeTopologyGraph::AddConnector(FakeDeviceTopology& topology, const std::string& name, UINT localId,
                                          ConnectorType type) {
    FakePart& part = Make<FakePart>(topology, name, localId, Connector);
    part.SetConnectorType(type);
    // The order of these calls sets the index that GetConnector uses; localId plays no part in it.
    topology.AddConnector(part);
    return part;
}

// The subunit is not entered in any list of the topology, so a walker reaches it only once Feed
// has made it an incoming part of another.
FakePart& FakeTopologyGraph::AddSubunit(FakeDeviceTopology& topology, const std::string& name, UINT localId,
                                        FakeSelectorKind selector) {
    FakePart& part = Make<FakePart>(topology, name, localId, Subunit);
    part.SetSelector(selector);
    return part;
}

// The endpoint's id is copied here, so it must be set before this call.
FakeDeviceTopology& FakeTopologyGraph::AddEndpointTopology(FakeMMDevice& endpoint) {
    FakeDeviceTopology& topology = AddTopology(endpoint.Id());
    endpointTopologies_.push_back(&topology);
    endpoint.SetActivateHandler(ActivateHandler(topology.DeviceId()));
    return topology;
}

void FakeTopologyGraph::Attach(FakeMMDeviceEnumerator& enumerator) {
    for (FakeDeviceTopology* topology : topologies_) {
        // An endpoint's device already exists and got its handler in AddEndpointTopology, so only
        // the remaining topologies need a device. Topologies added after Attach get none.
        if (std::find(endpointTopologies_.begin(), endpointTopologies_.end(), topology) != endpointTopologies_.end()) {
            continue;
        }
        CComPtr<FakeMMDevice> device = FakeMMDevice::Create(eRender, GUID_NULL);
        device->SetId(topology->DeviceId());
        device->SetActivateHandler(ActivateHandler(topology->DeviceId()));
        enumerator.AddUnlistedDevice(device);
    }
}

FakeActivateHandler FakeTopologyGraph::ActivateHandler(const std::wstring& deviceId) {
    // deviceId is captured by value because the handler outlives this call; the captured graph
    // pointer must stay valid for as long as the device can be activated.
    return [this, deviceId](REFIID iid, DWORD context, PROPVARIANT* parameters, void** result) {
        if (context != CLSCTX_ALL || parameters) RecordFault(Narrow(deviceId) + ": Activate context or parameters");
        return Activate(deviceId, iid, result);
    };
}

// Only the two given parts are updated. After Connect(a, b) and Connect(a, c), b still answers a.
void FakeTopologyGraph::Connect(FakePart& a, FakePart& b) {
    a.LinkTo(b);
    b.LinkTo(a);
}

HRESULT FakeTopologyGraph::Activate(const std::wstring& deviceId, REFIID iid, void** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    // The first topology with the id answers, so ids should be unique within a graph.
    for (FakeDeviceTopology* topology : topologies_) {
        if (topology->DeviceId() != deviceId) continue;
        // The topology's own failure table answers for its device.
        if (iid == __uuidof(IDeviceTopology)) {
            const HRESULT failure = topology->Failure("Activate IDeviceTopology");
            if (FAILED(failure)) return failure;
            return topology->QueryInterface(iid, result);
        }
        if (iid == __uuidof(IKsControl)) {
            const HRESULT failure = topology->Failure("Activate IKsControl");
            if (FAILED(failure)) return failure;
            // Repeated activations return the same filter object, so their references add up in
            // one count.
            return topology->Filter().QueryInterface(iid, result);
        }
        return E_NOINTERFACE;
    }
    return E_NOTFOUND;
}

bool FakeTopologyGraph::Knows(const std::wstring& deviceId) const {
    return std::any_of(topologies_.begin(), topologies_.end(),
                       [&](const FakeDeviceTopology* t) { return t->DeviceId() == deviceId; });
}

std::vector<std::wstring> FakeTopologyGraph::DeviceIds() const {
    std::vector<std::wstring> ids;
    for (const FakeDeviceTopology* topology : topologies_) ids.push_back(topology->DeviceId());
    return ids;
}

// Returns a copy made under lock_, so the caller can read it while other threads go on recording.
std::vector<FakeSelection> FakeTopologyGraph::Selections() const {
    std::lock_guard<std::mutex> guard(lock_);
    return selections_;
}

std::vector<std::string> FakeTopologyGraph::Leaks() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> leaks;
    for (const auto& object : objects_) {
        // Any count other than 0 is listed: "pin: 2" for two references kept, "pin: -1" for one
        // release too many. Call it once the code under test has let go of its pointers.
        if (object->References() != 0) leaks.push_back(object->Name() + ": " + std::to_string(object->References()));
    }
    return leaks;
}

std::vector<std::string> FakeTopologyGraph::Faults() const {
    std::lock_guard<std::mutex> guard(lock_);
    return faults_;
}

// Takes lock_, so it must not be called by code that already holds it.
void FakeTopologyGraph::RecordFault(const std::string& fault) {
    std::lock_guard<std::mutex> guard(lock_);
    faults_.push_back(fault);
}

void FakeTopologyGraph::RecordSelection(const FakeSelection& selection) {
    std::lock_guard<std::mutex> guard(lock_);
    selections_.push_back(selection);
}
