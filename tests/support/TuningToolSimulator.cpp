/*
 * Plays the tuning tool's side of a named shared memory block, guarded by a named mutex. Creation
 * maps a view that later writes and reads go through; its layout is a byte count followed by
 * packed property records. Writers take the mutex on the calling thread, while holding or
 * abandoning it runs on a separate thread that reports back through events. Closing ends that
 * thread first, then drops the view and handles.
 */
#include "tests/support/TuningToolSimulator.h"

#include <cstring>
#include <memory>

#include "settings/SharingSecurityAttributes.h"
#include "tests/support/OtherOwnerSecurity.h"
#include "tests/support/SettingsTestValues.h"

namespace {

// The records start right after this count, so a 65536-byte block has room for 65532 bytes of
// them.
constexpr uint32_t kCountBytes = 4;
constexpr DWORD kWaitMs = 5000;

// Holds the tool's mutex for one write.
class ToolLock {
public:
    explicit ToolLock(HANDLE mutex) : mutex_(mutex) {
        const DWORD wait = WaitForSingleObject(mutex_, kWaitMs);
        // An abandoned wait also grants ownership, so it counts as locked and must be released
        // like a normal one.
        locked_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
    ~ToolLock() {
        if (locked_) ::ReleaseMutex(mutex_);
    }
    ToolLock(const ToolLock&) = delete;
    ToolLock& operator=(const ToolLock&) = delete;
    bool locked() const { return locked_; }

private:
    HANDLE mutex_;
    bool locked_ = false;
};

}  // namespace

TuningToolSimulator::~TuningToolSimulator() { Close(); }

std::wstring TuningToolSimulator::BlockName(const std::wstring& guidText, const OperatingModeKey& key) {
    return L"Global\\" + guidText + key.ToString();
}

bool TuningToolSimulator::Create(const std::wstring& guidText, const OperatingModeKey& key, uint32_t size,
                                 Owner owner) {
    return CreateNamed(BlockName(guidText, key), size, owner);
}

bool TuningToolSimulator::CreateNamed(const std::wstring& blockName, uint32_t size, Owner owner) {
    Close();
    name_ = blockName;
    SharingSecurityAttributes mappingSharing(kSharedMappingUseRights);
    SharingSecurityAttributes mutexSharing(kSharedMutexUseRights);
    std::unique_ptr<OtherOwnerSecurity> foreignMapping;
    std::unique_ptr<OtherOwnerSecurity> foreignMutex;
    SECURITY_ATTRIBUTES* mappingAttributes = mappingSharing.Get();
    SECURITY_ATTRIBUTES* mutexAttributes = mutexSharing.Get();
    // The attribute pointers refer into these objects, which therefore stay alive until both
    // kernel objects are created.
    if (owner == Owner::kOtherAccount) {
        foreignMapping = std::make_unique<OtherOwnerSecurity>(mappingSharing.Get());
        foreignMutex = std::make_unique<OtherOwnerSecurity>(mutexSharing.Get());
        mappingAttributes = foreignMapping->Get();
        mutexAttributes = foreignMutex->Get();
    }

    mapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, mappingAttributes, PAGE_READWRITE, 0, size, name_.c_str()));
    // For a name already in use the call still returns a valid handle, and only the last error
    // tells opened from created.
    if (!mapping_ || GetLastError() == ERROR_ALREADY_EXISTS) {
        Close();
        return false;
    }
    mutex_.reset(CreateMutexW(mutexAttributes, FALSE, MutexName().c_str()));
    if (!mutex_ || GetLastError() == ERROR_ALREADY_EXISTS) {
        Close();
        return false;
    }
    view_ = static_cast<unsigned char*>(MapViewOfFile(mapping_.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    if (!view_) {
        Close();
        return false;
    }
    // Keeps the requested size, not the page-rounded size of the view, so a small block has its
    // exact limit.
    viewSize_ = size;
    return true;
}

void TuningToolSimulator::Close() {
    // Must come before any change of name_, because the holder thread builds the mutex name from
    // it.
    ReleaseMutex();
    if (view_) UnmapViewOfFile(view_);
    view_ = nullptr;
    viewSize_ = 0;
    mutex_.reset();
    mapping_.reset();
}

// The comparison stops the unsigned subtraction from wrapping: a size of 3 gives 0.
uint32_t TuningToolSimulator::Capacity() const { return viewSize_ > kCountBytes ? viewSize_ - kCountBytes : 0; }

bool TuningToolSimulator::Write(const std::vector<Property>& properties) {
    std::vector<unsigned char> records;
    if (!RecordsOf(properties, records)) return false;
    if (!view_ || records.size() > Capacity()) return false;
    ToolLock lock(mutex_.get());
    if (!lock.locked()) return false;
    // An empty list skips the copy and just sets the count to 0, leaving old record bytes in
    // place.
    if (!records.empty()) std::memcpy(view_ + kCountBytes, records.data(), records.size());
    const uint32_t count = static_cast<uint32_t>(records.size());
    std::memcpy(view_, &count, sizeof(count));
    return true;
}

bool TuningToolSimulator::WriteByteCount(uint32_t count) {
    if (!view_) return false;
    ToolLock lock(mutex_.get());
    if (!lock.locked()) return false;
    std::memcpy(view_, &count, sizeof(count));
    return true;
}

// Takes no mutex, so it also works while the holder thread owns it; without a view the result is
// 0.
uint32_t TuningToolSimulator::ByteCount() const {
    uint32_t count = 0;
    if (view_) std::memcpy(&count, view_, sizeof(count));
    return count;
}

bool TuningToolSimulator::Read(KORPropertySet& out) const {
    out.ClearAllProperties();
    const uint32_t count = ByteCount();
    // The count is checked before it forms a pointer range: 65533 in a 65536-byte block is
    // refused, with out already cleared.
    if (!view_ || count > Capacity()) return false;
    return out.SetAllPropertiesBinary(std::vector<unsigned char>(view_ + kCountBytes, view_ + kCountBytes + count));
}

void TuningToolSimulator::TakeMutex(bool keep) {
    // A handle of this thread's own: the mutex belongs to the thread that
    // waits, whatever handle it waits on.
    ScopedHandle mutex(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, MutexName().c_str()));
    if (!mutex) return;
    const DWORD wait = WaitForSingleObject(mutex.get(), kWaitMs);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return;
    // Signalled only once the mutex is owned; after a failed open or wait the event stays unset,
    // which the caller reads as failure.
    SetEvent(held_.get());
    // Ending the thread without a release abandons the mutex, and mutex_ keeps the object alive
    // for the next waiter to see that.
    if (!keep) return;
    WaitForSingleObject(release_.get(), INFINITE);
    ::ReleaseMutex(mutex.get());
}

bool TuningToolSimulator::HoldMutex() {
    ReleaseMutex();
    if (!mutex_) return false;
    held_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    release_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    holder_ = std::thread([this] { TakeMutex(true); });
    return WaitForSingleObject(held_.get(), kWaitMs) == WAIT_OBJECT_0;
}

void TuningToolSimulator::ReleaseMutex() {
    // Wakes the holder, then joins it before the events it uses are closed.
    if (release_) SetEvent(release_.get());
    if (holder_.joinable()) holder_.join();
    held_.reset();
    release_.reset();
}

bool TuningToolSimulator::AbandonMutex() {
    ReleaseMutex();
    if (!mutex_) return false;
    held_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread([this] { TakeMutex(false); }).join();
    // The thread has already ended, so a zero timeout is enough to read the manual-reset event.
    const bool taken = WaitForSingleObject(held_.get(), 0) == WAIT_OBJECT_0;
    held_.reset();
    return taken;
}
