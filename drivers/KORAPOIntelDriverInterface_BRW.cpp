/*
 * Turns yes-or-no questions about DSP effects into driver requests. Construction walks the present
 * device interfaces, keeps the first handle that opens and announces the client; the destructor
 * closes that handle. Queries prepare a block and pass it to Request, which adds a header and lets
 * the driver write its answer into the block. The effect tests share TestWords, which fetches a
 * parameter through GetParameter and inspects chosen words. Whether the call worked and which
 * status the driver wrote are separate results, and methods weigh them differently.
 */
#include "drivers/KORAPOIntelDriverInterface_BRW.h"

#include "drivers/BroadwellDriverCalls.h"
#include "drivers/IntelDspIds.h"
#include "drivers/IntelDspRecords.h"
#include "settings/DebugTrace.h"

#include <cstring>
#include <memory>
#include <new>

// The trace sites carry the driver client's own names.
#define BRW_TRACE_SITE(function) \
    TraceSite { "KORAPOIntelDriverInterface_BRW", __LINE__, function }

namespace {

// Bounds of a believable interface-detail size: at least the fixed part of
// the detail record, at most 64 KiB.
constexpr DWORD kMinDetailBytes = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
constexpr DWORD kMaxDetailBytes = 64 * 1024;

// Opens the first interface of the driver's class that opens, or gives
// INVALID_HANDLE_VALUE.
HANDLE OpenIntelDriver() {
    const BroadwellDriverCalls& calls = BroadwellDriverCallTable();
    HANDLE device = INVALID_HANDLE_VALUE;
    HDEVINFO set =
        calls.getClassDevs(&kBroadwellInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set != INVALID_HANDLE_VALUE) {
        // A failed open leaves INVALID_HANDLE_VALUE, so the search moves to the next index; it
        // ends at the first handle or when enumeration stops.
        for (DWORD index = 0; device == INVALID_HANDLE_VALUE; ++index) {
            SP_DEVICE_INTERFACE_DATA data{};
            data.cbSize = sizeof(data);
            if (!calls.enumDeviceInterfaces(set, nullptr, &kBroadwellInterfaceClass, index, &data)) break;

            // Only a too-small-buffer answer with a believable size says how
            // large the detail is; any other answer skips the interface.
            DWORD required = 0;
            // This call passes no buffer and is meant to fail, since only the failure reports the
            // size needed.
            if (calls.getDeviceInterfaceDetail(set, &data, nullptr, 0, &required, nullptr)) continue;
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) continue;
            // The lower bound also keeps the cbSize write below inside the allocation.
            if (required < kMinDetailBytes || required > kMaxDetailBytes) continue;

            std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[required]());
            if (!buffer) continue;
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.get());
            // SetupAPI expects the size of the fixed record here, not the allocated size in
            // required.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            if (!calls.getDeviceInterfaceDetail(set, &data, detail, required, nullptr, nullptr)) continue;
            // Without FILE_FLAG_OVERLAPPED the handle is synchronous, which the null OVERLAPPED
            // pointer in Request relies on.
            device = calls.createFile(detail->DevicePath, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        }
        // Both the break and a successful open arrive here, so the set is released once and the
        // device handle outlives it.
        calls.destroyDeviceInfoList(set);
    }
    DebugTraceW(BRW_TRACE_SITE("`anonymous-namespace'::OpenIntelDriver"),
                L"Broadwell OpenIntelDriver() returned handle 0x%x\n",
                static_cast<unsigned>(reinterpret_cast<UINT_PTR>(device)));
    return device;
}

BroadwellRequestHeader MakeHeader(uint32_t request, size_t blockBytes) {
    // The total counts this 16-byte header plus the block: 16 + 6 = 22 for set status, 16 + 64017
    // = 64033 for a parameter.
    return BroadwellRequestHeader{kBroadwellModuleId, 0, request, static_cast<uint32_t>(16 + blockBytes)};
}

// One synchronous request: the header in, the block out.
bool Request(HANDLE device, DWORD code, uint32_t request, void* block, size_t blockBytes, DWORD* bytesReturned) {
    BroadwellRequestHeader header = MakeHeader(request, blockBytes);
    *bytesReturned = 0;
    // The block goes in the output buffer although it also carries request fields such as the
    // parameter id, so callers must fill it before the call.
    return BroadwellDriverCallTable().deviceIoControl(device, code, &header, sizeof(header), block,
                                                      static_cast<DWORD>(blockBytes), bytesReturned, nullptr) != FALSE;
}

// A field without a NUL yields all its bytes; the length limit stops the scan from running into
// the next field.
std::string FieldText(const char* field, size_t bytes) { return std::string(field, strnlen(field, bytes)); }

}  // namespace

KORAPOIntelDriverInterface_BRW::KORAPOIntelDriverInterface_BRW(HRESULT* result)
    : device_(OpenIntelDriver()), moduleId_(kBroadwellModuleId) {
    if (device_ == INVALID_HANDLE_VALUE) {
        *result = E_FAIL;
        return;
    }
    *result = S_OK;
    // The answer is dropped on purpose: a driver that refuses the announcement still leaves
    // *result at S_OK and the object usable.
    int32_t status = 0;
    (void)SetStatus(&status);
}

KORAPOIntelDriverInterface_BRW::~KORAPOIntelDriverInterface_BRW() {
    if (device_ != INVALID_HANDLE_VALUE) BroadwellDriverCallTable().closeHandle(device_);
}

bool KORAPOIntelDriverInterface_BRW::GetModuleInfo(int32_t* status, std::string& firstText, std::string& secondText) {
    try {
        firstText.clear();
        secondText.clear();
        // Zero-filled, so a driver that writes less leaves empty texts.
        BroadwellModuleInfoBlock block{};
        DWORD returned = 0;
        if (!Request(device_, kBroadwellIoctlRequest, kBroadwellRequestModuleInfo, &block, sizeof(block), &returned)) {
            DebugTraceW(BRW_TRACE_SITE("KORAPOIntelDriverInterface_BRW::GetModuleInfo"),
                        L"Intel GetModuleInfo DeviceIoControl failed, error %d\n", static_cast<int>(GetLastError()));
            return false;
        }
        *status = block.status;
        const bool ok = block.status >= 0;
        if (ok) {
            firstText = FieldText(block.firstText, sizeof(block.firstText));
            secondText = FieldText(block.secondText, sizeof(block.secondText));
        }
        DebugTraceW(BRW_TRACE_SITE("KORAPOIntelDriverInterface_BRW::GetModuleInfo"),
                    L"Intel GetModuleInfo: 0x%x, %S, %S\n", block.status, firstText.c_str(), secondText.c_str());
        return ok;
    } catch (const std::bad_alloc&) {
        // The first text may already be filled when allocating the second fails, so both are
        // emptied again.
        firstText.clear();
        secondText.clear();
        return false;
    }
}

bool KORAPOIntelDriverInterface_BRW::SetStatus(int32_t* status) {
    // The status starts at 0, so a successful call that writes nothing back counts as accepted.
    BroadwellStatusBlock block{0, kBroadwellStatusValue};
    DWORD returned = 0;
    if (!Request(device_, kBroadwellIoctlSetStatus, kBroadwellRequestSetStatus, &block, sizeof(block), &returned)) {
        DebugTraceW(BRW_TRACE_SITE("KORAPOIntelDriverInterface_BRW::SetStatus"),
                    L"KORAPOIntelDriverInterface_BRW::SetStatus(), DeviceIoControl failed, error %d\n",
                    static_cast<int>(GetLastError()));
        return false;
    }
    *status = block.status;
    DebugTraceW(BRW_TRACE_SITE("KORAPOIntelDriverInterface_BRW::SetStatus"),
                L"KORAPOIntelDriverInterface_BRW::SetStatus(), OK - 0x%x\n", block.status);
    return block.status >= 0;
}

bool KORAPOIntelDriverInterface_BRW::GetParameter(int32_t* status, uint32_t parameterId, void* out, uint32_t size) {
    *status = 0;
    // Keeps the copy below inside data: 64000 bytes pass, 64001 are refused before anything is
    // allocated or sent.
    if (size > kBroadwellParameterDataBytes) return false;
    // One zero-filled block per request: no stale or uninitialised bytes go
    // to the driver, and 64 KB stay off the stack.
    std::unique_ptr<BroadwellParameterBlock> block(new (std::nothrow) BroadwellParameterBlock());
    if (!block) return false;
    block->parameterId = parameterId;
    // Only this field tells the driver how much is wanted; the block itself is sent at full size
    // whatever the value.
    block->dataSize = size;
    DWORD returned = 0;
    const bool ok =
        Request(device_, kBroadwellIoctlRequest, kBroadwellRequestGetParameter, block.get(), sizeof(*block), &returned);
    if (ok) {
        DebugTraceW(BRW_TRACE_SITE("KORAPOIntelDriverInterface_BRW::GetParameter"), L"GetParameter returned is %d\n",
                    static_cast<int>(returned));
        // Copies the full size whatever the returned count says. A failed request leaves out
        // untouched, and a size of 0 never touches the pointer.
        if (size > 0) std::memcpy(out, block->data, size);
    }
    *status = block->status;
    return ok;
}

bool KORAPOIntelDriverInterface_BRW::TestWords(uint32_t parameterId, uint32_t size,
                                               std::initializer_list<uint32_t> offsets) {
    // Sized for the largest parameter the tests ask for, the 92-byte surround one.
    uint8_t value[92] = {};
    if (size > sizeof(value)) return false;
    int32_t status = 0;
    // Stricter than SetStatus and GetModuleInfo: a positive status passes there but means no
    // effect here.
    if (!GetParameter(&status, parameterId, value, size) || status != 0) return false;
    for (uint32_t offset : offsets) {
        uint32_t word = 0;
        // The whole word must lie within the requested bytes: offset 48 of 92 ends at 52 and
        // passes, offset 89 would end at 93 and fail.
        if (offset + sizeof(word) > size) return false;
        std::memcpy(&word, value + offset, sizeof(word));
        if (word == 0) return false;
    }
    return true;
}

bool KORAPOIntelDriverInterface_BRW::HasSpeakerProtection() {
    return TestWords(kBroadwellParamSpeakerProtection, 4, {0});
}
bool KORAPOIntelDriverInterface_BRW::HasEqualizer() { return TestWords(kBroadwellParamEqualizer, 4, {0}); }
// Shares its parameter with HasVirtualSurround and needs word 0 as well: with word 0 = 1 and word
// 48 = 0, surround is reported but bass boost is not.
bool KORAPOIntelDriverInterface_BRW::HasBassBoost() { return TestWords(kBroadwellParamSurround, 92, {0, 48}); }
bool KORAPOIntelDriverInterface_BRW::HasVirtualSurround() { return TestWords(kBroadwellParamSurround, 92, {0}); }
bool KORAPOIntelDriverInterface_BRW::HasLoudnessEqualizer() { return TestWords(kBroadwellParamLoudness, 12, {0}); }
bool KORAPOIntelDriverInterface_BRW::HasSpeakerProtectionEx() {
    return TestWords(kBroadwellParamSpeakerProtectionEx, 4, {0});
}
