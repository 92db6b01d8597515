/*
 * Plays the device-setup, file and control calls of a Broadwell DSP driver from a script held by
 * one FakeBroadwellDriver. The constructor puts the functions of Entry into the client's call
 * table, and as those are plain function pointers they reach the instance through gActive. A
 * client's walk runs from class search through enumeration and detail to a path, which Open turns
 * into a handle that Control and Close then recognise. Deviations are recorded rather than
 * asserted, and the call goes on where it still can, so one run may show several.
 */
#include "tests/support/FakeBroadwellDriver.h"

#include "drivers/BroadwellDriverCalls.h"
#include "drivers/IntelDspIds.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {
// Set by the constructor and cleared by the destructor. The table functions use it without a null
// check, so they may run only while an instance lives.
FakeBroadwellDriver* gActive = nullptr;
// An arbitrary value that is neither null nor INVALID_HANDLE_VALUE. It is only compared, never
// dereferenced.
const HDEVINFO kFakeSet = reinterpret_cast<HDEVINFO>(static_cast<UINT_PTR>(0x7e570000));

// The exact output block size for a request. Zero marks a code the fake doesn't know, which
// Control reports as a fault.
size_t BlockBytes(uint32_t request) {
    switch (request) {
    case kBroadwellRequestModuleInfo:
        return sizeof(BroadwellModuleInfoBlock);
    case kBroadwellRequestSetStatus:
        return sizeof(BroadwellStatusBlock);
    case kBroadwellRequestGetParameter:
        return sizeof(BroadwellParameterBlock);
    default:
        return 0;
    }
}

// Setting the status has a control code of its own; other requests share one and are told apart by
// the request field in the header.
DWORD CodeOf(uint32_t request) {
    return request == kBroadwellRequestSetStatus ? kBroadwellIoctlSetStatus : kBroadwellIoctlRequest;
}

bool AllZero(const uint8_t* bytes, size_t count) {
    return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; });
}
}  // namespace

// Nested and a friend, so that static functions with the Windows calling convention can reach the
// private log and script of the active instance.
struct FakeBroadwellDriver::Entry {
    static void Fault(const std::string& what) { gActive->faults_.push_back(what); }

    static HDEVINFO WINAPI GetClassDevs(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags) {
        gActive->calls_.push_back("SetupDiGetClassDevsW");
        if (!classGuid || *classGuid != kBroadwellInterfaceClass) Fault("class search: wrong class");
        if (enumerator || parent) Fault("class search: enumerator or window given");
        if (flags != (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) Fault("class search: flags " + std::to_string(flags));
        if (gActive->classSearchFails_) {
            SetLastError(ERROR_INVALID_DATA);
            return INVALID_HANDLE_VALUE;
        }
        // Only a successful search counts. A client that rightly skips the destroy call after a
        // failed search therefore still leaves SetsOpen at 0.
        ++gActive->setsCreated_;
        return kFakeSet;
    }

    static BOOL WINAPI EnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* classGuid, DWORD index,
                                            PSP_DEVICE_INTERFACE_DATA data) {
        gActive->calls_.push_back("SetupDiEnumDeviceInterfaces " + std::to_string(index));
        if (set != kFakeSet) Fault("enumeration: wrong set");
        if (device) Fault("enumeration: device data given");
        if (!classGuid || *classGuid != kBroadwellInterfaceClass) Fault("enumeration: wrong class");
        if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
            Fault("enumeration: cbSize");
            SetLastError(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
        // An index past the last interface ends the enumeration. With one interface, index 0
        // succeeds and index 1 gives ERROR_NO_MORE_ITEMS.
        if (index >= gActive->interfaces_.size()) {
            SetLastError(ERROR_NO_MORE_ITEMS);
            return FALSE;
        }
        data->InterfaceClassGuid = kBroadwellInterfaceClass;
        data->Flags = SPINT_ACTIVE;
        // One is added so that 0, the value in a zeroed structure, means it was never filled by an
        // enumeration; GetDetail refuses it and subtracts the one again.
        data->Reserved = index + 1;  // which interface the detail calls ask about
        return TRUE;
    }

    static BOOL WINAPI GetDetail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                 PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize, PDWORD requiredSize,
                                 PSP_DEVINFO_DATA device) {
        if (set != kFakeSet) Fault("detail: wrong set");
        if (device) Fault("detail: device data asked for");
        if (!data || data->Reserved == 0 || data->Reserved > gActive->interfaces_.size()) {
            Fault("detail: unknown interface");
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const FakeBroadwellInterface& entry = gActive->interfaces_[data->Reserved - 1];
        // Four bytes for the cbSize field, then two for each UTF-16 unit and the NUL. The default
        // path has 20 characters, so this gives 4 + 2 x 21 = 46.
        const DWORD trueSize = static_cast<DWORD>(4 + 2 * (entry.path.size() + 1));
        // A null detail pointer makes this the size query, which fails by design even when it
        // works: the caller learns the size from requiredSize and must tell success from the error
        // code. A script can change both.
        if (!detail) {
            gActive->calls_.push_back("SetupDiGetDeviceInterfaceDetailW size");
            if (detailSize != 0) Fault("detail size query: non-zero size without buffer");
            if (requiredSize) *requiredSize = entry.sizeQueryBytes ? entry.sizeQueryBytes : trueSize;
            SetLastError(entry.sizeQueryError);
            return FALSE;
        }
        gActive->calls_.push_back("SetupDiGetDeviceInterfaceDetailW");
        // cbSize must hold the size of the fixed structure, not of the whole buffer. A wrong value
        // is recorded, but the path is still delivered.
        if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) Fault("detail: cbSize");
        if (entry.detailFails) {
            SetLastError(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
        // A client that trusted a scripted size below the true one ends up here, and nothing is
        // written to its buffer.
        if (detailSize < trueSize) {
            if (requiredSize) *requiredSize = trueSize;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(detail->DevicePath, entry.path.c_str(), (entry.path.size() + 1) * sizeof(wchar_t));
        if (requiredSize) *requiredSize = trueSize;
        return TRUE;
    }

    // Counted even for a wrong set, so SetsOpen can drop below zero when a client destroys more
    // than it created.
    static BOOL WINAPI DestroyList(HDEVINFO set) {
        gActive->calls_.push_back("SetupDiDestroyDeviceInfoList");
        if (set != kFakeSet) Fault("destroy: wrong set");
        ++gActive->setsDestroyed_;
        return TRUE;
    }

    static HANDLE WINAPI Open(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile) {
        gActive->calls_.push_back("CreateFileW");
        if (access != (GENERIC_READ | GENERIC_WRITE)) Fault("open: access");
        if (share != (FILE_SHARE_READ | FILE_SHARE_WRITE)) Fault("open: share");
        if (security || templateFile) Fault("open: security or template given");
        if (disposition != OPEN_EXISTING) Fault("open: disposition");
        if (flags != 0) Fault("open: flags");
        // The path must match a listed interface exactly, and the first match decides. If two
        // interfaces share a path, only the earlier one can be opened.
        for (size_t i = 0; i < gActive->interfaces_.size(); ++i) {
            const FakeBroadwellInterface& entry = gActive->interfaces_[i];
            if (path && entry.path == path) {
                if (entry.opens) return HandleOf(i);
                SetLastError(entry.openError);
                return INVALID_HANDLE_VALUE;
            }
        }
        Fault("open: unknown path");
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    // Judges by the script, not by the call log: a handle passes if its interface is scripted to
    // open, whether or not it has been opened or closed since. Repeated closes show up in the
    // counts of Closes instead.
    static bool Opened(HANDLE device) {
        for (size_t i = 0; i < gActive->interfaces_.size(); ++i) {
            if (HandleOf(i) == device && gActive->interfaces_[i].opens) return true;
        }
        return false;
    }

    // Checks the block the client filled before the request.
    static void CheckBlock(uint32_t request, const uint8_t* out, FakeBroadwellRequest& logged) {
        switch (request) {
        case kBroadwellRequestModuleInfo:
            if (!AllZero(out, sizeof(BroadwellModuleInfoBlock))) Fault("module information: block not zeroed");
            break;
        // The status block carries input as well as output, so its value field must already be
        // filled when the request arrives.
        case kBroadwellRequestSetStatus: {
            BroadwellStatusBlock block;
            std::memcpy(&block, out, sizeof(block));
            if (block.status != 0 || block.value != kBroadwellStatusValue) Fault("set status: block");
            break;
        }
        case kBroadwellRequestGetParameter: {
            BroadwellParameterBlock head;
            // Copies only the fields before the data. The data part of head stays uninitialised
            // and must not be read; the check below looks at the caller's bytes directly.
            std::memcpy(&head, out, offsetof(BroadwellParameterBlock, data));
            // Control uses this id afterwards to choose the reply, so the block must be checked
            // before the reply is looked up.
            logged.parameterId = head.parameterId;
            logged.dataSize = head.dataSize;
            if (head.status != 0 || head.reserved0 != 0 || head.reserved1 != 0) Fault("get parameter: head");
            if (head.dataSize > kBroadwellParameterDataBytes) Fault("get parameter: data size");
            // The whole data area must be zero, not just the first dataSize bytes.
            if (!AllZero(out + offsetof(BroadwellParameterBlock, data), kBroadwellParameterDataBytes)) {
                Fault("get parameter: data not zeroed");
            }
            break;
        }
        }
    }

    // The reply as the driver composes it, whole.
    static void Compose(uint32_t request, const FakeBroadwellReply& reply, uint8_t* block) {
        // The status leads each kind of block, so it is written before the kind is considered. For
        // a set-status request it is all there is to write.
        std::memcpy(block, &reply.status, sizeof(reply.status));
        if (request == kBroadwellRequestModuleInfo) {
            // Longer text is cut to the field. Shorter text leaves zeros after it, because Control
            // hands in a zeroed block, while text that fills the field has no terminator.
            std::memcpy(block + offsetof(BroadwellModuleInfoBlock, firstText), reply.firstText.data(),
                        std::min<size_t>(reply.firstText.size(), kBroadwellModuleTextBytes));
            std::memcpy(block + offsetof(BroadwellModuleInfoBlock, secondText), reply.secondText.data(),
                        std::min<size_t>(reply.secondText.size(), kBroadwellModuleTextBytes));
        } else if (request == kBroadwellRequestGetParameter) {
            for (const auto& word : reply.words) {
                // A word that would cross the end of the data is dropped whole; the last offset
                // that fits is kBroadwellParameterDataBytes - 4.
                if (word.first + 4 <= kBroadwellParameterDataBytes) {
                    std::memcpy(block + offsetof(BroadwellParameterBlock, data) + word.first, &word.second, 4);
                }
            }
        }
    }

    // Validates the request, logs it, then answers from the script. A wrong header or block size
    // ends the call with ERROR_INVALID_PARAMETER, because the bytes can't be read or written
    // reliably; other deviations are only recorded and still get a reply.
    static BOOL WINAPI Control(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                               LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
        gActive->calls_.push_back("DeviceIoControl");
        // The header starts zeroed, so a request refused for its header size is logged with
        // request code 0.
        FakeBroadwellRequest logged{device, code, {}, inSize, outSize, 0, 0};
        if (!Opened(device)) Fault("request: handle not opened");
        if (overlapped) Fault("request: overlapped");
        if (!bytesReturned) Fault("request: no byte count");
        if (!in || inSize != sizeof(BroadwellRequestHeader)) {
            Fault("request: header size");
            gActive->requests_.push_back(logged);
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        std::memcpy(&logged.header, in, sizeof(logged.header));
        const uint32_t request = logged.header.request;
        const size_t blockBytes = BlockBytes(request);
        // An unknown code has a block size of 0, so a request that brings a non-empty block is
        // also refused by the size check below.
        if (blockBytes == 0) Fault("request: unknown code " + std::to_string(request));
        // The total covers 16 bytes in front of the block plus the block itself, not just one of
        // them.
        if (logged.header.moduleId != kBroadwellModuleId || logged.header.reserved != 0 ||
            logged.header.totalSize != 16 + blockBytes) {
            Fault("request: header fields");
        }
        if (code != CodeOf(request)) Fault("request: control code");
        if (!out || outSize != blockBytes) {
            Fault("request: block size");
            gActive->requests_.push_back(logged);
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        auto* bytes = static_cast<uint8_t*>(out);
        CheckBlock(request, bytes, logged);
        // Logged after CheckBlock, which fills in the parameter id and data size, and before the
        // reply, so that requests scripted to fail are counted too.
        gActive->requests_.push_back(logged);

        // Without a scripted reply the default stands: success, status 0 and an otherwise zero
        // block. For get-parameter, a reply for the id wins over one for the request code.
        FakeBroadwellReply reply;
        auto particular = gActive->parameterReplies_.find(logged.parameterId);
        auto general = gActive->replies_.find(request);
        if (request == kBroadwellRequestGetParameter && particular != gActive->parameterReplies_.end()) {
            reply = particular->second;
        } else if (general != gActive->replies_.end()) {
            reply = general->second;
        }
        if (reply.fails) {
            SetLastError(reply.error);
            return FALSE;
        }
        // The reply is built whole in a zeroed block of its own and only then copied in part.
        // After a short write the rest of the caller's buffer keeps what the client sent: with
        // bytesWritten 4, only the status changes.
        std::unique_ptr<uint8_t[]> composed(new uint8_t[blockBytes]());
        Compose(request, reply, composed.get());
        // kWholeBlock is the largest DWORD, so the minimum turns it into the block size.
        const DWORD written = std::min<DWORD>(reply.bytesWritten, outSize);
        std::memcpy(bytes, composed.get(), written);
        if (bytesReturned) *bytesReturned = written;
        return TRUE;
    }

    static BOOL WINAPI Close(HANDLE handle) {
        gActive->calls_.push_back("CloseHandle");
        if (!Opened(handle)) Fault("close: handle not opened");
        // Counted for an unknown handle as well, so TotalCloses includes closes already recorded
        // as faults.
        ++gActive->closes_[handle];
        return TRUE;
    }
};

FakeBroadwellDriver::FakeBroadwellDriver(std::vector<FakeBroadwellInterface> interfaces)
    : interfaces_(std::move(interfaces)) {
    // The instance is set before the table points at Entry, so no table function can find it null.
    // The assignment replaces all seven calls at once.
    gActive = this;
    BroadwellDriverCallTable() = BroadwellDriverCalls{&Entry::GetClassDevs, &Entry::EnumDeviceInterfaces,
                                                      &Entry::GetDetail,    &Entry::DestroyList,
                                                      &Entry::Open,         &Entry::Control,
                                                      &Entry::Close};
}

FakeBroadwellDriver::~FakeBroadwellDriver() {
    // The reverse of the constructor: the system calls return to the table before the instance
    // pointer is cleared.
    BroadwellDriverCallTable() = BroadwellDriverCalls::System();
    gActive = nullptr;
}

HANDLE FakeBroadwellDriver::HandleOf(size_t index) {
    // Index 0 gives 0x4b000010 and index 1 gives 0x4b000014. The value depends on the index alone,
    // so a test can name a handle before it is opened.
    return reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(0x4b000010 + 4 * index));
}

int FakeBroadwellDriver::Closes(HANDLE handle) const {
    // Uses find because operator[] would insert an entry and can't be used in a const method. A
    // handle never closed gives 0.
    auto found = closes_.find(handle);
    return found == closes_.end() ? 0 : found->second;
}

int FakeBroadwellDriver::TotalCloses() const {
    int total = 0;
    for (const auto& entry : closes_) total += entry.second;
    return total;
}

// Counts requests as logged, including those that failed or had a wrong block size.
size_t FakeBroadwellDriver::RequestCount(uint32_t request) const {
    return std::count_if(requests_.begin(), requests_.end(),
                         [request](const FakeBroadwellRequest& r) { return r.header.request == request; });
}
