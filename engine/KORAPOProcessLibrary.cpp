#include "engine/KORAPOProcessLibrary.h"

#include "engine/KORTechLibraryPath.h"

namespace {

template <typename Fn>
Fn ResolveExport(HMODULE library, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace

KORAPOProcessLibrary::KORAPOProcessLibrary() : m_library(nullptr), m_process(nullptr) {}

KORAPOProcessLibrary::~KORAPOProcessLibrary() {
    Destroy();
    if (m_library != nullptr) {
        FreeLibrary(m_library);
        m_library = nullptr;
    }
    m_entryPoints = EntryPoints();
}

bool KORAPOProcessLibrary::Load() {
    if (m_library != nullptr) {
        return true;
    }
    std::wstring path;
    if (!GetTechLibraryPath(path)) {
        return false;
    }
    m_library = LoadLibraryW(path.c_str());
    return m_library != nullptr;
}

bool KORAPOProcessLibrary::Create(const std::string& technologyId) {
    if (!Load()) {
        return false;
    }
    Destroy();
    m_entryPoints.create = ResolveExport<TechCreateProcessFn>(m_library, kTechCreateProcessExport);
    m_entryPoints.destroy = ResolveExport<TechDestroyProcessFn>(m_library, kTechDestroyProcessExport);
    if (m_entryPoints.create == nullptr || m_entryPoints.destroy == nullptr) {
        return false;
    }
    void* created = nullptr;
    if (!m_entryPoints.create(technologyId.c_str(), &created)) {
        // Whatever a refusing library left behind is not a process.
        return false;
    }
    m_process = static_cast<TechProcess*>(created);
    return true;
}

void KORAPOProcessLibrary::Destroy() {
    if (m_process != nullptr) {
        m_entryPoints.destroy(m_process);
        m_process = nullptr;
    }
}
