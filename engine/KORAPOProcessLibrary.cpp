#include "engine/KORAPOProcessLibrary.h"

#include "engine/KORTechLibraryPath.h"
#include "platform/KorRealtime.h"

KORAPOProcessLibrary::KORAPOProcessLibrary() : m_process(nullptr) {}

KORAPOProcessLibrary::~KORAPOProcessLibrary() {
    // The process ends before the library's load reference goes back.
    Destroy();
}

bool KORAPOProcessLibrary::Load() {
    if (m_library) {
        return true;
    }
    std::wstring path;
    if (!GetTechLibraryPath(path)) {
        return false;
    }
    m_library.reset(LoadLibraryW(path.c_str()));
    return m_library.is_valid();
}

bool KORAPOProcessLibrary::Create(const std::string& technologyId) {
    KOR_ASSERT_NOT_IN_PERIOD();
    if (!Load()) {
        return false;
    }
    Destroy();
    m_entryPoints.create = GetModuleExport<TechCreateProcessFn>(m_library.get(), kTechCreateProcessExport);
    m_entryPoints.destroy = GetModuleExport<TechDestroyProcessFn>(m_library.get(), kTechDestroyProcessExport);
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
