/*
 * Plays the driver side of IKsControl from scripted answers and judges each request on the way.
 * KsProperty copies the header out, passes it to Descriptor or PostProcessing by property set, and
 * logs the request once its answer is known, failed or not. Faults are separate from the returned
 * HRESULT: a wrong flag or header size is recorded, yet the request still gets its scripted
 * answer. The lock covers only the log; the script is read without it and so must not change
 * during calls.
 */
#include "standins/endpoints/FakeKsFilter.h"

#include "drivers/IntelDspIds.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr ULONG kDescriptorFlags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;

// Header bytes, flags and data bytes (~0u: any) each post-processing request sends.
struct PostProcessingShape {
    ULONG id;
    ULONG headerBytes;
    ULONG flags;
    ULONG dataBytes;
};
// The header sizes are one layout cut at different fields: 32 bytes end after the node, 48 after
// the API GUID, 68 after the module type and GUID, 73 after the parameter id and final byte.
constexpr PostProcessingShape kShapes[] = {
    {kPostProcessingPropApiVersion, 32, KSPROPERTY_TYPE_GET, 5},
    {kPostProcessingPropModuleList, 48, KSPROPERTY_TYPE_GET, ~0u},
    {kPostProcessingPropParameter, 73, KSPROPERTY_TYPE_GET, sizeof(PostProcessingParameterReply)},
    {kPostProcessingPropRegisterEvent, 68, KSPROPERTY_TYPE_SET, 4},
    {kPostProcessingPropUnregisterEvent, 73, KSPROPERTY_TYPE_SET, 4},
};
}  // namespace

FakeKsFilter::FakeKsFilter(FakeTopologyGraph& graph, std::string name) : CountedTopologyFake(graph, std::move(name)) {}

PostProcessingModuleEntry FakeKsFilter::Entry(uint32_t type, const GUID& guid, const std::string& name,
                                              const std::string& version) {
    PostProcessingModuleEntry entry{};
    entry.type = type;
    entry.guid = guid;
    // A longer name is cut and then has no terminator; a shorter one is padded with zeros from the
    // initialisation above. The version is treated alike.
    std::memcpy(entry.name, name.data(), std::min(name.size(), sizeof(entry.name)));
    std::memcpy(entry.version, version.data(), std::min(version.size(), sizeof(entry.version)));
    return entry;
}

void FakeKsFilter::Fault(const std::string& what) { graph_.RecordFault(name_ + ": " + what); }

std::vector<FakeKsRequest> FakeKsFilter::Requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

size_t FakeKsFilter::CountRequests(const GUID& set, ULONG id) const {
    std::lock_guard<std::mutex> guard(lock_);
    return std::count_if(requests_.begin(), requests_.end(),
                         [&](const FakeKsRequest& r) { return IsEqualGUID(r.set, set) && r.id == id; });
}

HRESULT FakeKsFilter::KsProperty(PKSPROPERTY property, ULONG propertyBytes, void* data, ULONG dataBytes,
                                 ULONG* returned) {
    // Calls refused here do not reach the log.
    if (!property || propertyBytes < sizeof(KSP_NODE) || !returned) {
        Fault("KsProperty without a node property or byte count");
        return E_INVALIDARG;
    }
    *returned = 0;
    // The caller's buffer may be unaligned: copy the header out.
    uint8_t header[sizeof(PostProcessingPropertyHeader)] = {};
    // Fields beyond the bytes sent stay zero, so PostProcessing can copy a whole header even from
    // a 32-byte request.
    std::memcpy(header, property, std::min<size_t>(propertyBytes, sizeof(header)));
    KSP_NODE node;
    std::memcpy(&node, header, sizeof(node));
    // The two zeros are the module type and parameter id, which PostProcessing fills in when the
    // header is long enough to hold them.
    FakeKsRequest logged{
        node.Property.Set,   node.Property.Id, node.Property.Flags, node.NodeId, propertyBytes, dataBytes, 0, 0,
        GetCurrentThreadId()};
    if (node.Reserved != 0) Fault("KSP_NODE.Reserved not 0");

    HRESULT hr = E_NOTFOUND;
    if (IsEqualGUID(node.Property.Set, KSPROPSETID_AudioEngine)) {
        hr = Descriptor(node, propertyBytes, data, dataBytes, returned);
    } else if (IsEqualGUID(node.Property.Set, kPostProcessingPropertySet)) {
        hr = PostProcessing(header, propertyBytes, data, dataBytes, returned, logged);
    } else {
        Fault("unknown property set");
    }
    // Locked only now, so no answer is computed under the lock; concurrent requests are therefore
    // logged in the order they finish.
    std::lock_guard<std::mutex> guard(lock_);
    requests_.push_back(logged);
    return hr;
}

HRESULT FakeKsFilter::Descriptor(const KSP_NODE& node, ULONG propertyBytes, void* data, ULONG dataBytes,
                                 ULONG* returned) {
    // These three deviations are only recorded. A wrong data buffer also ends the call, because
    // the copy below relies on its size.
    if (node.Property.Id != KSPROPERTY_AUDIOENGINE_DESCRIPTOR) Fault("audio-engine property id");
    if (node.Property.Flags != kDescriptorFlags) Fault("descriptor flags");
    if (propertyBytes != sizeof(KSP_NODE)) Fault("descriptor property bytes");
    if (!data || dataBytes != sizeof(KSAUDIOENGINE_DESCRIPTOR)) {
        Fault("descriptor data buffer");
        return E_INVALIDARG;
    }
    if (FAILED(Failure("KsProperty descriptor"))) return Failure("KsProperty descriptor");
    auto found = descriptors_.find(node.NodeId);
    if (found == descriptors_.end()) return E_NOTFOUND;
    const FakeDescriptorAnswer& answer = found->second;
    if (FAILED(answer.result)) return answer.result;
    // A smaller scripted count gives a short reply: 10 copies and reports just the first 10 bytes.
    // A larger one is capped at the structure's size.
    const ULONG written = std::min<ULONG>(answer.returned, sizeof(answer.descriptor));
    std::memcpy(data, &answer.descriptor, written);
    *returned = written;
    return answer.result;
}

HRESULT FakeKsFilter::PostProcessing(const uint8_t* bytes, ULONG propertyBytes, void* data, ULONG dataBytes,
                                     ULONG* returned, FakeKsRequest& logged) {
    PostProcessingPropertyHeader header;
    std::memcpy(&header, bytes, sizeof(header));
    const PostProcessingShape* shape = nullptr;
    for (const PostProcessingShape& s : kShapes) {
        if (s.id == header.id) shape = &s;
    }
    if (!shape) {
        Fault("post-processing id " + std::to_string(header.id));
        return E_NOTFOUND;
    }
    const std::string what = "post-processing id " + std::to_string(header.id) + ": ";
    if (propertyBytes != shape->headerBytes) Fault(what + "header bytes " + std::to_string(propertyBytes));
    if (header.flags != shape->flags) Fault(what + "flags");
    // The module list is exempt because its buffer varies and is null for the size query. For the
    // other ids the code below can rely on a buffer of exactly the listed size.
    if (shape->dataBytes != ~0u && (!data || dataBytes != shape->dataBytes)) {
        Fault(what + "data bytes " + std::to_string(dataBytes));
        return E_INVALIDARG;
    }
    // The checks from here on go by the bytes really sent, not by the expected size, so a field
    // missing from a short header is not reported as wrong too.
    if (propertyBytes >= 48 && !IsEqualGUID(header.apiGuid, kPostProcessingApiGuid)) Fault(what + "API GUID");
    if (propertyBytes >= 68) {
        logged.moduleType = header.moduleType;
        if (!IsEqualGUID(header.moduleGuid, kPostProcessingModuleGuid)) Fault(what + "module GUID");
    }
    if (propertyBytes >= 73) {
        logged.parameterId = header.parameterId;
        if (header.reserved2 != 0) Fault(what + "final byte");
        if (header.id == kPostProcessingPropUnregisterEvent && header.parameterId != 0) Fault(what + "parameter id");
    }

    // Looked up after the checks, so a request to a node without a script is still judged. Event
    // requests need a node as well, though their results are set for the whole filter.
    auto found = nodes_.find(header.nodeId);
    if (found == nodes_.end()) return E_NOTFOUND;
    FakeModuleNode& node = found->second;
    switch (header.id) {
    case kPostProcessingPropApiVersion: {
        if (FAILED(node.versionResult)) return node.versionResult;
        const ULONG written = std::min<ULONG>(node.versionReturned, sizeof(node.version));
        std::memcpy(data, node.version, written);
        *returned = written;
        return node.versionResult;
    }
    case kPostProcessingPropModuleList: {
        std::vector<uint8_t> list(sizeof(PostProcessingModuleListHead) +
                                  node.entries.size() * sizeof(PostProcessingModuleEntry));
        // The head can be scripted to contradict the entries. The flags, not the values, select
        // this, so a count or total of 0 can be given as well.
        PostProcessingModuleListHead head{node.totalGiven ? node.totalSize : static_cast<uint32_t>(list.size()),
                                          node.countGiven ? node.count : static_cast<uint32_t>(node.entries.size())};
        std::memcpy(list.data(), &head, sizeof(head));
        for (size_t i = 0; i < node.entries.size(); ++i) {
            std::memcpy(list.data() + sizeof(head) + i * sizeof(PostProcessingModuleEntry), &node.entries[i],
                        sizeof(PostProcessingModuleEntry));
        }
        // Null data asks for the size: with two entries and no scripted answer that is 8 + 2 x 148
        // = 304 bytes.
        if (!data) {
            // The size query.
            if (dataBytes != 0) Fault(what + "size query with a length");
            if (FAILED(node.sizeResult)) return node.sizeResult;
            *returned = node.sizeAnswer ? node.sizeAnswer : static_cast<ULONG>(list.size());
            return node.sizeResult;
        }
        if (FAILED(node.listResult)) return node.listResult;
        // A short buffer gets a cut list and still the scripted success: 156 bytes of a 304-byte
        // list hold the head and one entry, while an unscripted head still says 304 and 2.
        const ULONG written = std::min<ULONG>({static_cast<ULONG>(list.size()), dataBytes, node.listReturnedCap});
        std::memcpy(data, list.data(), written);
        *returned = written;
        return node.listResult;
    }
    case kPostProcessingPropParameter: {
        auto parameter = node.parameters.find(header.parameterId);
        if (parameter == node.parameters.end()) return E_NOTFOUND;
        const FakeParameterAnswer& answer = parameter->second;
        if (FAILED(answer.result)) return answer.result;
        // Copied because the thread ids below must not alter the script, which other threads may
        // be reading.
        std::vector<uint8_t> value = answer.value;
        if (answer.threadIdWords) {
            const DWORD thread = GetCurrentThreadId();
            // Whole words only: of a 10-byte value the last two bytes stay as scripted.
            for (size_t at = 0; at + 4 <= value.size(); at += 4) std::memcpy(&value[at], &thread, 4);
        }
        auto* reply = static_cast<uint8_t*>(data);
        // The scripted size goes out as it is, even when it differs from the value's length.
        std::memcpy(reply, &answer.valueSize, 4);
        // Reply bytes after the value keep what the caller had there. With kAll, 12 value bytes
        // are reported as 16; another scripted count is reported unchanged, whatever was written.
        const size_t bytes = std::min<size_t>(value.size(), kPostProcessingValueBytes);
        std::memcpy(reply + 4, value.data(), bytes);
        *returned = answer.returned == FakeParameterAnswer::kAll ? static_cast<ULONG>(4 + bytes) : answer.returned;
        return answer.result;
    }
    case kPostProcessingPropRegisterEvent:
        return registerResult;
    case kPostProcessingPropUnregisterEvent:
        return unregisterResult;
    }
    return E_NOTFOUND;
}

// Methods and events are refused without a log entry or a fault.
HRESULT FakeKsFilter::KsMethod(PKSMETHOD, ULONG, void*, ULONG, ULONG*) { return E_NOTIMPL; }
HRESULT FakeKsFilter::KsEvent(PKSEVENT, ULONG, void*, ULONG, ULONG*) { return E_NOTIMPL; }
