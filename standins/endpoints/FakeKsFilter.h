#pragma once
// The IKsControl of a fake filter device: answers the audio-engine
// descriptor of its connectors and the post-processing property set of an
// Intel DSP module (API version, module list, parameters, module events) per
// node, from a script. Every request's header and buffer sizes are checked
// against what the driver interface fixes; deviations go to the graph's
// faults. Requests are logged. Thread-safe: the script is set before the
// code under test runs, the log is kept under a lock.

#include "drivers/IntelDspRecords.h"
#include "platform/KsAudioEngine.h"
#include "standins/endpoints/FakeTopology.h"

#include <ks.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct FakeDescriptorAnswer {
    HRESULT result = S_OK;
    KSAUDIOENGINE_DESCRIPTOR descriptor = {};
    ULONG returned = sizeof(KSAUDIOENGINE_DESCRIPTOR);
};

struct FakeParameterAnswer {
    HRESULT result = S_OK;
    uint32_t valueSize = 0;
    std::vector<uint8_t> value;  // the value bytes written after the size
    // Bytes reported returned; kAll: 4 + the value bytes.
    static constexpr ULONG kAll = 0xFFFFFFFFu;
    ULONG returned = kAll;
    // Every 32-bit word of the value is the calling thread's id.
    bool threadIdWords = false;
};

struct FakeModuleNode {
    // API version request.
    HRESULT versionResult = S_OK;
    uint8_t version[5] = {1, 0x78, 0x56, 0x34, 0x12};
    ULONG versionReturned = 5;
    // Module list: size query, then the list.
    HRESULT sizeResult = S_OK;
    ULONG sizeAnswer = 0;  // 0: the list's true size
    HRESULT listResult = S_OK;
    std::vector<PostProcessingModuleEntry> entries;
    bool countGiven = false;  // count (else entries.size())
    uint32_t count = 0;
    bool totalGiven = false;  // totalSize (else 8 + 148 x entries)
    uint32_t totalSize = 0;
    ULONG listReturnedCap = 0xFFFFFFFFu;  // at most this many bytes written and returned
    std::map<uint32_t, FakeParameterAnswer> parameters;
};

struct FakeKsRequest {
    GUID set;
    ULONG id;
    ULONG flags;
    ULONG nodeId;
    ULONG propertyBytes;
    ULONG dataBytes;
    uint32_t moduleType;   // post-processing requests of 68 bytes or more
    uint32_t parameterId;  // post-processing requests of 73 bytes
    DWORD thread;
};

class FakeKsFilter final : public CountedTopologyFake<IKsControl> {
public:
    FakeKsFilter(FakeTopologyGraph& graph, std::string name);

    // The descriptor answered for a node (a connector's local id & 0xFFFF);
    // nodes without one answer E_NOTFOUND.
    void SetDescriptor(ULONG node, const FakeDescriptorAnswer& answer) { descriptors_[node] = answer; }
    // The post-processing module at a node (a pin id); nodes without one
    // answer every post-processing request with E_NOTFOUND.
    FakeModuleNode& Node(ULONG node) { return nodes_[node]; }
    HRESULT registerResult = S_OK;
    HRESULT unregisterResult = S_OK;

    std::vector<FakeKsRequest> Requests() const;
    size_t CountRequests(const GUID& set, ULONG id) const;

    static PostProcessingModuleEntry Entry(uint32_t type, const GUID& guid, const std::string& name,
                                           const std::string& version);

    HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY property, ULONG propertyBytes, void* data, ULONG dataBytes,
                                         ULONG* returned) override;
    HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD method, ULONG methodBytes, void* data, ULONG dataBytes,
                                       ULONG* returned) override;
    HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT event, ULONG eventBytes, void* data, ULONG dataBytes,
                                      ULONG* returned) override;

private:
    HRESULT Descriptor(const KSP_NODE& property, ULONG propertyBytes, void* data, ULONG dataBytes, ULONG* returned);
    HRESULT PostProcessing(const uint8_t* property, ULONG propertyBytes, void* data, ULONG dataBytes, ULONG* returned,
                           FakeKsRequest& logged);
    void Fault(const std::string& what);

    std::map<ULONG, FakeDescriptorAnswer> descriptors_;
    std::map<ULONG, FakeModuleNode> nodes_;
    mutable std::mutex lock_;
    std::vector<FakeKsRequest> requests_;
};
