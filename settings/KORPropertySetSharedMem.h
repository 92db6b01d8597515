#pragma once
// A KORPropertySet kept in a named shared block that an outside tuning tool,
// possibly under another account, creates, reads and writes. The block holds a
// u32 byte count at offset 0 and that many bytes of property records behind
// it; bytes past the records are left as they are. Every Load and Save holds
// the block's named mutex (the block's name + "_MuteX") for its duration and
// waits at most 500 ms for it.
//
// The block is outside input: the count is read once, and a count above the
// usable capacity (the view actually mapped, minus the count itself) fails the
// load with the set untouched; the records are copied out before they are
// parsed, with bounds.
//
// The owner uses the object from one thread at a time. Load changes the set
// and notifies its subscribers on the calling thread, with the mutex held.

#include <windows.h>

#include <cstdint>
#include <string>

#include "settings/KORPropertySet.h"
#include "settings/KORSharedMemory.h"
#include "settings/KORSharedMutex.h"

// Results of Load and Save.
enum SharedMemResult : uint32_t {
    kSharedMemOk = 0,
    kSharedMemNoView = 0xF0000000,      // no view mapped, or no set attached
    kSharedMemNoMutex = 0xF0000001,     // mutex not obtained within 500 ms, or none held
    kSharedMemTooLarge = 0xF0000002,    // records larger than the block's capacity
    kSharedMemUnreadable = 0xF0000003,  // count beyond the block, or records that do not read
};

class KORPropertySetSharedMem : private KORSharedMemory {
public:
    static constexpr uint32_t kDefaultBlockSize = 65536;
    static constexpr DWORD kMutexWaitMs = 500;

    KORPropertySetSharedMem() = default;
    ~KORPropertySetSharedMem() override;

    using KORSharedMemory::Close;  // unmaps and closes the block; the mutex stays
    using KORSharedMemory::Create;

    virtual void SetPropertySet(KORPropertySet* set);
    // Opens or creates the block (size 0: 65536 bytes) and maps it, closing a
    // block opened before; then opens the block's mutex. True when the block is
    // mapped, whether or not a mutex was obtained (without one every Load and
    // Save answers kSharedMemNoMutex).
    virtual bool Open(const wchar_t* name, uint32_t size);
    virtual const std::wstring& GetName() const;
    virtual bool IsOpen() const;
    // A count of 0 loads nothing and leaves the set as it is. merge false
    // clears the set and loads strictly (a record that does not read gives
    // kSharedMemUnreadable, keeping the records before it).
    virtual uint32_t Load(bool merge, bool overwriteExisting, bool addNew);
    // Properties without a record form are left out. Too large for the block:
    // kSharedMemTooLarge and the block unchanged.
    virtual uint32_t Save();

    // Creates the named mutex with the sharing security attributes, or opens it
    // with the use rights when another account created it. True when a mutex is
    // held.
    bool AcquireMutex(const std::wstring& mutexName);

private:
    // Waits for the mutex; an abandoned mutex counts as obtained.
    bool LockBlock();
    // Record bytes the block can hold; 0 without a view.
    uint32_t Capacity() const;

    KORPropertySet* propertySet_ = nullptr;
    std::wstring name_;
    KORSharedMutex mutex_;
};
