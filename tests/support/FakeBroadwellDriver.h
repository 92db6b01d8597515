#pragma once
// A scripted Broadwell DSP driver behind the Broadwell client's call table.
// While an instance lives, the table points at it: the class search lists
// its interfaces, CreateFileW opens those scripted to open, and
// DeviceIoControl answers each request from the reply set for its request
// code (or, for get-parameter, its parameter id). Everything the client must
// send exactly is checked and every deviation is recorded in Faults(); every
// call is logged and closes are counted per handle. Install it only while no
// client exists; one instance at a time, one thread.

#include "drivers/IntelDspRecords.h"

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct FakeBroadwellInterface {
    std::wstring path = L"\\\\?\\fake#broadwell#0";
    bool opens = true;
    DWORD openError = ERROR_ACCESS_DENIED;
    // The size query: fails with this error, reporting sizeQueryBytes
    // (0: the true size, 4 + 2 x (path length + 1)).
    DWORD sizeQueryError = ERROR_INSUFFICIENT_BUFFER;
    DWORD sizeQueryBytes = 0;
    bool detailFails = false;  // the second detail call fails
};

struct FakeBroadwellReply {
    bool fails = false;  // DeviceIoControl fails with error
    DWORD error = ERROR_GEN_FAILURE;
    int32_t status = 0;
    // Module information: the bytes of each 64-byte field (up to 64, no NUL added beyond them).
    std::string firstText;
    std::string secondText;
    // Get parameter: 32-bit words at byte offsets of the data.
    std::vector<std::pair<uint32_t, uint32_t>> words;
    // The driver writes only this many leading bytes of the block (and
    // reports them); kWholeBlock: all of it.
    static constexpr DWORD kWholeBlock = 0xFFFFFFFFu;
    DWORD bytesWritten = kWholeBlock;
};

struct FakeBroadwellRequest {
    HANDLE device;
    DWORD code;
    BroadwellRequestHeader header;
    DWORD inSize;
    DWORD outSize;
    uint32_t parameterId;  // get parameter only
    uint32_t dataSize;     // get parameter only
};

class FakeBroadwellDriver {
public:
    explicit FakeBroadwellDriver(std::vector<FakeBroadwellInterface> interfaces = {FakeBroadwellInterface{}});
    ~FakeBroadwellDriver();
    FakeBroadwellDriver(const FakeBroadwellDriver&) = delete;
    FakeBroadwellDriver& operator=(const FakeBroadwellDriver&) = delete;

    // The class search fails (INVALID_HANDLE_VALUE).
    void FailClassSearch() { classSearchFails_ = true; }
    // The answer to every request of a code (11, 13, 15) without a more
    // particular reply.
    void SetReply(uint32_t request, FakeBroadwellReply reply) { replies_[request] = std::move(reply); }
    // The answer to get-parameter requests for one parameter id.
    void SetParameterReply(uint32_t parameterId, FakeBroadwellReply reply) {
        parameterReplies_[parameterId] = std::move(reply);
    }

    // The handle CreateFileW gives for the interface at that index.
    static HANDLE HandleOf(size_t index);
    int Closes(HANDLE handle) const;
    int TotalCloses() const;
    const std::vector<std::string>& Calls() const { return calls_; }
    const std::vector<FakeBroadwellRequest>& Requests() const { return requests_; }
    size_t RequestCount(uint32_t request) const;
    const std::vector<std::string>& Faults() const { return faults_; }
    int SetsOpen() const { return setsCreated_ - setsDestroyed_; }

private:
    struct Entry;  // the call table's functions
    friend struct Entry;

    std::vector<FakeBroadwellInterface> interfaces_;
    bool classSearchFails_ = false;
    std::map<uint32_t, FakeBroadwellReply> replies_;
    std::map<uint32_t, FakeBroadwellReply> parameterReplies_;
    std::map<HANDLE, int> closes_;
    std::vector<std::string> calls_;
    std::vector<FakeBroadwellRequest> requests_;
    std::vector<std::string> faults_;
    int setsCreated_ = 0;
    int setsDestroyed_ = 0;
};
