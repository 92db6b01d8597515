#pragma once
// The packed, little-endian records of the Intel DSP driver requests. Clients
// and fakes copy them to and from byte buffers with std::memcpy, never by
// pointer casts into a driver's buffer.

#include <windows.h>

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// --- Broadwell driver: the input buffer of every DeviceIoControl -------------

struct BroadwellRequestHeader {
    uint32_t moduleId;   // always 9
    uint32_t reserved;   // 0
    uint32_t request;    // 11 module information, 13 set status, 15 get parameter
    uint32_t totalSize;  // 16 + size of the output block
};

// Output block of request 11.
constexpr size_t kBroadwellModuleTextBytes = 64;
struct BroadwellModuleInfoBlock {
    int32_t status;
    char firstText[kBroadwellModuleTextBytes];   // NUL-ended, or filling the field
    char secondText[kBroadwellModuleTextBytes];  // same form
};

// Output block of request 13, sent as {0, 0x0101}.
struct BroadwellStatusBlock {
    int32_t status;
    uint16_t value;
};

// Output block of request 15; the driver answers the value in data.
constexpr size_t kBroadwellParameterDataBytes = 64000;
struct BroadwellParameterBlock {
    int32_t status;
    uint32_t parameterId;
    uint8_t reserved0;
    uint32_t reserved1;
    uint32_t dataSize;  // bytes of data asked for
    uint8_t data[kBroadwellParameterDataBytes];
};

// --- Skylake post-processing module: IKsControl::KsProperty records ----------

// Begins with a KSP_NODE (set, id, flags, node id, reserved); each request
// sends as many leading bytes as it needs (32, 48, 68 or 73).
struct PostProcessingPropertyHeader {
    GUID set;
    uint32_t id;
    uint32_t flags;
    uint32_t nodeId;
    uint32_t reserved;
    GUID apiGuid;
    uint32_t moduleType;
    GUID moduleGuid;
    uint32_t parameterId;
    uint8_t reserved2;
};

// Head of the module-list reply; count entries follow.
struct PostProcessingModuleListHead {
    uint32_t totalSize;  // as the driver states it
    uint32_t count;
};

constexpr size_t kPostProcessingTextBytes = 64;
struct PostProcessingModuleEntry {
    uint32_t type;  // 0 SFX, 1 MFX, 2 EFX
    GUID guid;
    char name[kPostProcessingTextBytes];     // NUL-ended, or filling the field
    char version[kPostProcessingTextBytes];  // same form
};

// Reply of a parameter request: the value size the module states, then the value.
constexpr size_t kPostProcessingValueBytes = 64000;
struct PostProcessingParameterReply {
    uint32_t valueSize;
    uint8_t value[kPostProcessingValueBytes];
};

#pragma pack(pop)

static_assert(sizeof(BroadwellRequestHeader) == 16, "Broadwell request header");
static_assert(offsetof(BroadwellRequestHeader, totalSize) == 12, "Broadwell total size offset");
static_assert(sizeof(BroadwellModuleInfoBlock) == 132, "Broadwell module-information block");
static_assert(offsetof(BroadwellModuleInfoBlock, secondText) == 68, "Broadwell second text offset");
static_assert(sizeof(BroadwellStatusBlock) == 6, "Broadwell status block");
static_assert(sizeof(BroadwellParameterBlock) == 64017, "Broadwell parameter block");
static_assert(offsetof(BroadwellParameterBlock, reserved1) == 9, "Broadwell reserved word offset");
static_assert(offsetof(BroadwellParameterBlock, dataSize) == 13, "Broadwell data size offset");
static_assert(offsetof(BroadwellParameterBlock, data) == 17, "Broadwell data offset");

static_assert(sizeof(PostProcessingPropertyHeader) == 73, "post-processing header");
static_assert(offsetof(PostProcessingPropertyHeader, nodeId) == 24, "KSP_NODE node id offset");
static_assert(offsetof(PostProcessingPropertyHeader, apiGuid) == 32, "API GUID offset");
static_assert(offsetof(PostProcessingPropertyHeader, moduleType) == 48, "module type offset");
static_assert(offsetof(PostProcessingPropertyHeader, moduleGuid) == 52, "module GUID offset");
static_assert(offsetof(PostProcessingPropertyHeader, parameterId) == 68, "parameter id offset");
static_assert(sizeof(PostProcessingModuleListHead) == 8, "module-list head");
static_assert(sizeof(PostProcessingModuleEntry) == 148, "module-list entry");
static_assert(offsetof(PostProcessingModuleEntry, name) == 20, "entry name offset");
static_assert(offsetof(PostProcessingModuleEntry, version) == 84, "entry version offset");
static_assert(sizeof(PostProcessingParameterReply) == 64004, "parameter reply block");
