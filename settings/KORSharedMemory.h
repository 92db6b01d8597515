#pragma once
// One named file mapping backed by the paging file, and its view, shared with
// other processes, possibly of other users. The mapping is created with the
// sharing security attributes (every user may map it for reading and writing,
// nobody may change its security); a mapping that another account created is
// opened with OpenFileMappingW and the use rights, since the create call's full
// access is refused by that same list.
//
// A block that another process created has that process's size, which may be
// smaller than the size asked for: ViewSize() is what may be touched, the
// smaller of the size asked for and the region actually mapped.
//
// Sizes are in bytes. Used from one thread at a time; allocates nothing of its
// own. The shared-memory property set and the shared peak meters derive from
// it.

#include <windows.h>

#include <cstdint>

#include "platform/ScopedHandle.h"

class KORSharedMemory {
public:
    KORSharedMemory() = default;
    virtual ~KORSharedMemory();
    KORSharedMemory(const KORSharedMemory&) = delete;
    KORSharedMemory& operator=(const KORSharedMemory&) = delete;

    // Creates the mapping, or opens it when it exists. With a mapping held
    // already: true and nothing happens. A mapping new to the system is
    // zero-filled; no view stays mapped. probeOnly: creates nothing and keeps
    // nothing, and answers whether the mapping exists (as Exists).
    virtual bool Create(const wchar_t* name, uint32_t size, bool probeOnly);
    // Unmaps the view and closes the mapping; always true.
    virtual bool Close();

    // Maps the whole mapping for reading and writing (once; later calls return
    // the same view). Null without a mapping or when mapping fails.
    void* MapView();

    // Whether a mapping of that name exists, by opening it, never by creating
    // it: a mapping that cannot be opened for lack of rights exists too.
    static bool Exists(const wchar_t* name);

protected:
    uint32_t Size() const { return size_; }
    void* View() const { return view_.get(); }
    // Bytes of the view that may be read and written: the smaller of Size()
    // and the mapped region. 0 without a view.
    uint32_t ViewSize() const { return viewSize_; }

private:
    void UnmapView();

    ScopedHandle mapping_;
    uint32_t size_ = 0;
    ScopedView view_;
    uint32_t viewSize_ = 0;
};
