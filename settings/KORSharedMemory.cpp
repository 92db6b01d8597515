/*
 * Creates or opens a named mapping, then maps it on demand and measures how much of the view may
 * be touched. Create must succeed before MapView gives a view, and Close drops both, after which
 * Create may be called with another name.
 */
#include "settings/KORSharedMemory.h"

#include <cstring>

#include "settings/SharingSecurityAttributes.h"

namespace {

// The usable bytes of a view: the region mapped, bounded by the size asked for.
uint32_t MappedBytes(const void* view, uint32_t asked) {
    // For example, 65536 asked for and a 4096-byte block gives 4096; 100 asked for and a 4096-byte
    // page gives 100. A failed query gives 0, so nothing is touched.
    MEMORY_BASIC_INFORMATION info = {};
    if (VirtualQuery(view, &info, sizeof(info)) != sizeof(info)) return 0;
    return info.RegionSize < asked ? static_cast<uint32_t>(info.RegionSize) : asked;
}

}  // namespace

KORSharedMemory::~KORSharedMemory() { UnmapView(); }

bool KORSharedMemory::Create(const wchar_t* name, uint32_t size, bool probeOnly) {
    if (mapping_) return true;
    if (probeOnly) return Exists(name);

    size_ = size;
    SharingSecurityAttributes sharing(kSharedMappingUseRights);
    mapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, sharing.Get(), PAGE_READWRITE, 0, size, name));
    // Read at once, before another call replaces the error code: creation also succeeds with a
    // handle when the name already exists.
    bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (!mapping_ && GetLastError() == ERROR_ACCESS_DENIED) {
        // Created by another account: the list grants only the use rights.
        mapping_.reset(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name));
        existed = true;
    }
    if (!mapping_) return false;

    // Only a new block is cleared; clearing an existing one would wipe data that another process
    // has stored.
    if (!existed) {
        ScopedView view(MapViewOfFile(mapping_.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
        if (view) std::memset(view.get(), 0, MappedBytes(view.get(), size));
    }
    return true;
}

bool KORSharedMemory::Close() {
    UnmapView();
    mapping_.reset();
    return true;
}

void* KORSharedMemory::MapView() {
    if (view_ || !mapping_) return view_.get();
    view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    viewSize_ = view_ ? MappedBytes(view_.get(), size_) : 0;
    return view_.get();
}

bool KORSharedMemory::Exists(const wchar_t* name) {
    ScopedHandle mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, name));
    return mapping || GetLastError() == ERROR_ACCESS_DENIED;
}

void KORSharedMemory::UnmapView() {
    view_.reset();
    viewSize_ = 0;
}
