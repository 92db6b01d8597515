#pragma once
// Loads the technology library and creates and destroys one technology
// process through its two exports. The library is loaded from the path of
// GetTechLibraryPath only, and each object holds its own load reference from
// its first successful Load until it is destroyed, so its process always ends
// while the library is still loaded. Used on the thread that builds chains.

#include "engine/KORTechInterface.h"
#include "platform/ScopedHandle.h"

#include <windows.h>

#include <string>

class KORAPOProcessLibrary {
public:
    KORAPOProcessLibrary();
    // Destroy, then the load reference is given back.
    virtual ~KORAPOProcessLibrary();
    KORAPOProcessLibrary(const KORAPOProcessLibrary&) = delete;
    KORAPOProcessLibrary& operator=(const KORAPOProcessLibrary&) = delete;

    // True once the library is loaded; false when its file is missing or
    // does not load.
    [[nodiscard]] bool Load();
    // Ends the previous process, then creates the process of the technology
    // id. False when the library does not load, an export is missing or the
    // create export refuses; a true result may still leave no process.
    [[nodiscard]] virtual bool Create(const std::string& technologyId);
    // Ends the current process, if any.
    virtual void Destroy();

    TechProcess* GetProcess() const { return process_; }

private:
    struct EntryPoints {
        TechCreateProcessFn create = nullptr;
        TechDestroyProcessFn destroy = nullptr;
    };

    // Declared first, so it is released after everything that needs it.
    ScopedModule library_;
    TechProcess* process_;
    EntryPoints entryPoints_;
};
