#pragma once
// Fake device topologies for code that walks an endpoint's topology to a
// kernel-streaming filter: topologies with connectors and subunits, the parts
// lists between them, input and output selectors, and per topology a filter
// control (FakeKsFilter) that IKsControl activates on the topology's device.
//
// A FakeTopologyGraph owns every object it builds or hands out, for as long
// as it lives. The objects count their references but never delete
// themselves, so a test can tell after the code under test is done whether
// every reference was given back (Leaks) and whether any object was
// released once too often (Faults). Every step a walker takes can be made to
// fail with Fail(step, hr) on the object that answers it. Build the graph on
// one thread before the code under test runs; the objects may then be called
// from any thread.

#include "platform/KorAtlBase.h"
#include "standins/endpoints/FakeMMDevice.h"
#include "standins/endpoints/FakeMMDeviceEnumerator.h"

#include <windows.h>
#include <devicetopology.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FakeTopologyGraph;
class FakeDeviceTopology;
class FakeKsFilter;

// The base of every fake topology object: a reference count that starts at
// 0 and a table of scripted failures by step name.
class FakeTopologyObject {
public:
    virtual ~FakeTopologyObject() = default;
    LONG References() const { return references_.load(); }
    const std::string& Name() const { return name_; }
    // The step (a method name, e.g. "GetLocalId", or "QueryInterface IPart")
    // answers hr from now on; S_OK clears it.
    void Fail(const std::string& step, HRESULT hr) { failures_[step] = hr; }
    // The scripted answer of a step: S_OK unless it was made to fail.
    HRESULT Failure(const std::string& step) const {
        auto found = failures_.find(step);
        return found == failures_.end() ? S_OK : found->second;
    }

protected:
    FakeTopologyObject(FakeTopologyGraph& graph, std::string name) : graph_(graph), name_(std::move(name)) {}
    ULONG CountUp() { return static_cast<ULONG>(++references_); }
    ULONG CountDown();

    FakeTopologyGraph& graph_;
    std::atomic<LONG> references_{0};
    std::string name_;
    std::map<std::string, HRESULT> failures_;
};

// IUnknown over the listed interfaces; Exposes decides per object.
template <class First, class... Rest>
class CountedTopologyFake : public FakeTopologyObject, public First, public Rest... {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        void* found = nullptr;
        if (iid == __uuidof(IUnknown)) {
            found = static_cast<First*>(this);
        } else {
            found = Find<First, Rest...>(iid);
        }
        if (!found || !Exposes(iid)) return E_NOINTERFACE;
        const HRESULT failure = QueryFailure(iid);
        if (FAILED(failure)) return failure;
        *result = found;
        CountUp();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return CountUp(); }
    ULONG STDMETHODCALLTYPE Release() override { return CountDown(); }

protected:
    using FakeTopologyObject::FakeTopologyObject;
    virtual bool Exposes(REFIID) const { return true; }
    virtual HRESULT QueryFailure(REFIID) const { return S_OK; }

private:
    template <class I, class... More>
    void* Find(REFIID iid) {
        if (iid == __uuidof(I)) return static_cast<I*>(this);
        if constexpr (sizeof...(More) > 0) return Find<More...>(iid);
        return nullptr;
    }
};

enum class FakeSelectorKind { kNone, kInput, kOutput };

// A connector or a subunit of one topology.
class FakePart final : public CountedTopologyFake<IPart, IConnector, ISubUnit> {
public:
    FakePart(FakeTopologyGraph& graph, FakeDeviceTopology& topology, std::string name, UINT localId, PartType type);

    bool IsConnector() const { return partType_ == Connector; }
    UINT LocalId() const { return localId_; }
    FakeDeviceTopology& Topology() { return topology_; }
    // Connectors: the connector type (Software_IO by default).
    void SetConnectorType(ConnectorType type) { connectorType_ = type; }
    // Subunits: which selector Activate gives.
    void SetSelector(FakeSelectorKind kind) { selector_ = kind; }
    // EnumPartsIncoming answers S_OK with no list.
    void SetNullIncomingList() { nullIncoming_ = true; }
    void AddIncoming(FakePart& part) { incoming_.push_back(&part); }
    void ClearIncoming() { incoming_.clear(); }
    void LinkTo(FakePart& other) { connectedTo_ = &other; }

    // IPart
    HRESULT STDMETHODCALLTYPE GetName(LPWSTR* name) override;
    HRESULT STDMETHODCALLTYPE GetLocalId(UINT* id) override;
    HRESULT STDMETHODCALLTYPE GetGlobalId(LPWSTR* id) override;
    HRESULT STDMETHODCALLTYPE GetPartType(PartType* type) override;
    HRESULT STDMETHODCALLTYPE GetSubType(GUID* subType) override;
    HRESULT STDMETHODCALLTYPE GetControlInterfaceCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetControlInterface(UINT index, IControlInterface** control) override;
    HRESULT STDMETHODCALLTYPE EnumPartsIncoming(IPartsList** parts) override;
    HRESULT STDMETHODCALLTYPE EnumPartsOutgoing(IPartsList** parts) override;
    HRESULT STDMETHODCALLTYPE GetTopologyObjects(IDeviceTopology** topology) override;
    HRESULT STDMETHODCALLTYPE Activate(DWORD context, REFIID iid, void** result) override;
    HRESULT STDMETHODCALLTYPE RegisterControlChangeCallback(REFGUID iid, IControlChangeNotify* notify) override;
    HRESULT STDMETHODCALLTYPE UnregisterControlChangeCallback(IControlChangeNotify* notify) override;
    // IConnector
    HRESULT STDMETHODCALLTYPE GetType(ConnectorType* type) override;
    HRESULT STDMETHODCALLTYPE GetDataFlow(DataFlow* flow) override;
    HRESULT STDMETHODCALLTYPE ConnectTo(IConnector* other) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE IsConnected(BOOL* connected) override;
    HRESULT STDMETHODCALLTYPE GetConnectedTo(IConnector** other) override;
    HRESULT STDMETHODCALLTYPE GetConnectorIdConnectedTo(LPWSTR* id) override;
    HRESULT STDMETHODCALLTYPE GetDeviceIdConnectedTo(LPWSTR* id) override;

protected:
    bool Exposes(REFIID iid) const override;
    HRESULT QueryFailure(REFIID iid) const override;

private:
    FakeDeviceTopology& topology_;
    const UINT localId_;
    const PartType partType_;
    ConnectorType connectorType_ = Software_IO;
    FakeSelectorKind selector_ = FakeSelectorKind::kNone;
    bool nullIncoming_ = false;
    std::vector<FakePart*> incoming_;
    FakePart* connectedTo_ = nullptr;
};

// The topology of one device (an endpoint or a filter).
class FakeDeviceTopology final : public CountedTopologyFake<IDeviceTopology> {
public:
    FakeDeviceTopology(FakeTopologyGraph& graph, std::wstring deviceId);

    const std::wstring& DeviceId() const { return deviceId_; }
    FakeKsFilter& Filter() { return *filter_; }
    void AddConnector(FakePart& part) { connectors_.push_back(&part); }
    // GetSignalPath to this part fails with E_NOTFOUND.
    void NoPathTo(FakePart& part) { noPathTo_.push_back(&part); }

    HRESULT STDMETHODCALLTYPE GetConnectorCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetConnector(UINT index, IConnector** connector) override;
    HRESULT STDMETHODCALLTYPE GetSubunitCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetSubunit(UINT index, ISubUnit** subunit) override;
    HRESULT STDMETHODCALLTYPE GetPartById(UINT id, IPart** part) override;
    HRESULT STDMETHODCALLTYPE GetDeviceId(LPWSTR* id) override;
    HRESULT STDMETHODCALLTYPE GetSignalPath(IPart* from, IPart* to, BOOL rejectMixedPaths, IPartsList** parts) override;

private:
    const std::wstring deviceId_;
    FakeKsFilter* filter_;
    std::vector<FakePart*> connectors_;
    std::vector<FakePart*> noPathTo_;
};

struct FakeSelection {
    std::string subunit;  // the selector part's name
    bool input;           // an input selector (else output)
    UINT selected;        // the local id selected
    bool eventContext;    // an event context was passed
};

class FakeTopologyGraph {
public:
    FakeTopologyGraph();
    ~FakeTopologyGraph();
    FakeTopologyGraph(const FakeTopologyGraph&) = delete;
    FakeTopologyGraph& operator=(const FakeTopologyGraph&) = delete;

    // The topology of the device with that id; IKsControl on that device is
    // the topology's filter.
    FakeDeviceTopology& AddTopology(const std::wstring& deviceId);
    FakePart& AddConnector(FakeDeviceTopology& topology, const std::string& name, UINT localId,
                           ConnectorType type = Software_IO);
    FakePart& AddSubunit(FakeDeviceTopology& topology, const std::string& name, UINT localId,
                         FakeSelectorKind selector = FakeSelectorKind::kNone);
    // Connects two connectors both ways.
    static void Connect(FakePart& a, FakePart& b);
    // from feeds to: from is in to's incoming parts, in the order added.
    static void Feed(FakePart& from, FakePart& to) { to.AddIncoming(from); }

    // The topology that the endpoint device activates as IDeviceTopology.
    FakeDeviceTopology& AddEndpointTopology(FakeMMDevice& endpoint);
    // Makes every other topology's device (the filters) found by the
    // enumerator's GetDevice, activating IKsControl and IDeviceTopology.
    void Attach(FakeMMDeviceEnumerator& enumerator);

    // What IMMDevice::Activate of the device with that id gives:
    // IDeviceTopology or IKsControl (E_NOINTERFACE for anything else,
    // E_NOTFOUND for an unknown id). "Activate IDeviceTopology" and
    // "Activate IKsControl" failures are read from the topology.
    HRESULT Activate(const std::wstring& deviceId, REFIID iid, void** result);
    bool Knows(const std::wstring& deviceId) const;
    std::vector<std::wstring> DeviceIds() const;

    std::vector<FakeSelection> Selections() const;
    // Objects whose references were not all given back, with their counts.
    std::vector<std::string> Leaks() const;
    // Contract breaches seen by any object (over-release, bad arguments,
    // wrong request fields).
    std::vector<std::string> Faults() const;

    // For the objects.
    void RecordFault(const std::string& fault);
    void RecordSelection(const FakeSelection& selection);
    // Takes ownership of an object made while the code under test runs.
    template <class T, class... Args>
    T& Make(Args&&... args) {
        auto object = std::make_unique<T>(*this, std::forward<Args>(args)...);
        T& made = *object;
        std::lock_guard<std::mutex> guard(lock_);
        objects_.push_back(std::move(object));
        return made;
    }

private:
    FakeActivateHandler ActivateHandler(const std::wstring& deviceId);

    mutable std::mutex lock_;
    std::vector<std::unique_ptr<FakeTopologyObject>> objects_;
    std::vector<FakeDeviceTopology*> topologies_;
    std::vector<FakeDeviceTopology*> endpointTopologies_;
    std::vector<FakeSelection> selections_;
    std::vector<std::string> faults_;
};
