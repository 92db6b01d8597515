#include "settings/KORPropertySetSharedMem.h"

#include <cstring>
#include <vector>

#include "settings/DebugTrace.h"

namespace {

constexpr uint32_t kCountBytes = 4;

// Releases an obtained block mutex on every path.
class BlockLock {
public:
    explicit BlockLock(KORSharedMutex& mutex) : mutex_(mutex) {}
    ~BlockLock() { mutex_.Release(); }
    BlockLock(const BlockLock&) = delete;
    BlockLock& operator=(const BlockLock&) = delete;

private:
    KORSharedMutex& mutex_;
};

}  // namespace

KORPropertySetSharedMem::~KORPropertySetSharedMem() = default;

void KORPropertySetSharedMem::SetPropertySet(KORPropertySet* set) { propertySet_ = set; }

bool KORPropertySetSharedMem::Open(const wchar_t* name, uint32_t size) {
    name_.clear();
    if (size == 0) size = kDefaultBlockSize;
    Close();
    if (!Create(name, size, false)) return false;
    if (!MapView()) {
        Close();
        return false;
    }
    name_ = name ? name : L"";
    // The mutex always belongs to the block that is open.
    mutex_.Close();
    AcquireMutex(name_ + L"_MuteX");
    return true;
}

const std::wstring& KORPropertySetSharedMem::GetName() const { return name_; }

bool KORPropertySetSharedMem::IsOpen() const { return View() != nullptr; }

bool KORPropertySetSharedMem::AcquireMutex(const std::wstring& mutexName) {
    return mutex_.Acquire(mutexName, KOR_TRACE_SITE("KORPropertySetSharedMem::AcquireMutex"));
}

uint32_t KORPropertySetSharedMem::Capacity() const {
    const uint32_t bytes = ViewSize();
    return bytes > kCountBytes ? bytes - kCountBytes : 0;
}

bool KORPropertySetSharedMem::LockBlock() {
    // An abandoned mutex counts as obtained; the bounded load copes with a
    // half-written block.
    return mutex_.Wait(kMutexWaitMs);
}

uint32_t KORPropertySetSharedMem::Load(bool merge, bool overwriteExisting, bool addNew) {
    if (!LockBlock()) return kSharedMemNoMutex;
    BlockLock lock(mutex_);

    const unsigned char* view = static_cast<const unsigned char*>(View());
    if (!view || !propertySet_) return kSharedMemNoView;

    // Read once: the other side may write at any time.
    const uint32_t byteCount = *reinterpret_cast<const volatile uint32_t*>(view);
    if (byteCount == 0) return kSharedMemOk;
    if (byteCount > Capacity()) return kSharedMemUnreadable;

    const std::vector<unsigned char> records(view + kCountBytes, view + kCountBytes + byteCount);
    if (merge) {
        propertySet_->MergePropertiesBinary(records, overwriteExisting, addNew);
        return kSharedMemOk;
    }
    propertySet_->ClearAllProperties();
    return propertySet_->SetAllPropertiesBinary(records) ? kSharedMemOk : kSharedMemUnreadable;
}

uint32_t KORPropertySetSharedMem::Save() {
    if (!LockBlock()) return kSharedMemNoMutex;
    BlockLock lock(mutex_);

    if (!propertySet_) return kSharedMemNoView;

    // Properties without a record form are left out; the rest is saved.
    std::vector<unsigned char> records;
    (void)propertySet_->GetAllPropertiesBinary(records);
    // Too large is told before no view: without a view the capacity is that of
    // the size the block was opened with.
    unsigned char* view = static_cast<unsigned char*>(View());
    const uint32_t capacity = view ? Capacity() : (Size() > kCountBytes ? Size() - kCountBytes : 0);
    if (records.size() > capacity) return kSharedMemTooLarge;
    if (!view) return kSharedMemNoView;

    if (!records.empty()) std::memcpy(view + kCountBytes, records.data(), records.size());
    *reinterpret_cast<volatile uint32_t*>(view) = static_cast<uint32_t>(records.size());
    return kSharedMemOk;
}
