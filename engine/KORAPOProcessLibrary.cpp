/*
 * Loads the technology library on first use and keeps at most one process alive through its create
 * and destroy exports, so Create first ends the old process and a failure after that leaves none.
 */
#include "engine/KORAPOProcessLibrary.h"

#include "engine/KORTechLibraryPath.h"
#include "platform/KorRealtime.h"

KORAPOProcessLibrary::KORAPOProcessLibrary() : process_(nullptr) {}

KORAPOProcessLibrary::~KORAPOProcessLibrary() {
    // The process ends before the library's load reference goes back.
    Destroy();
}

bool KORAPOProcessLibrary::Load() {
    if (library_) {
        return true;
    }
    std::wstring path;
    if (!GetTechLibraryPath(path)) {
        return false;
    }
    // A failed load leaves library_ empty, so the next Load tries again.
    library_.reset(LoadLibraryW(path.c_str()));
    return library_.is_valid();
}

bool KORAPOProcessLibrary::Create(const std::string& technologyId) {
    KOR_ASSERT_NOT_IN_PERIOD();
    if (!Load()) {
        return false;
    }
    // Must come before entryPoints_ is overwritten: the old process ends through the destroy
    // pointer that was fetched with its create pointer.
    Destroy();
    entryPoints_.create = GetModuleExport<TechCreateProcessFn>(library_.get(), kTechCreateProcessExport);
    entryPoints_.destroy = GetModuleExport<TechDestroyProcessFn>(library_.get(), kTechDestroyProcessExport);
    if (entryPoints_.create == nullptr || entryPoints_.destroy == nullptr) {
        return false;
    }
    void* created = nullptr;
    if (!entryPoints_.create(technologyId.c_str(), &created)) {
        // Whatever a refusing library left behind is not a process.
        return false;
    }
    process_ = static_cast<TechProcess*>(created);
    return true;
}

void KORAPOProcessLibrary::Destroy() {
    if (process_ != nullptr) {
        entryPoints_.destroy(process_);
        process_ = nullptr;
    }
}
