#include "settings/ConfigDocumentCache.h"

#include <cstdio>

// Later major versions change which node counts as an element's last child,
// which decides the text of a control.
static_assert(TINYXML2_MAJOR_VERSION == 9, "the configuration grammar is pinned to tinyxml2 9");

namespace {

// Constant-initialised: valid before any constructor of this module runs.
SRWLOCK g_cacheLock = SRWLOCK_INIT;

ConfigDocumentCache g_cache;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

ConfigDocumentCache::Lock::Lock() : guard_(g_cacheLock) {}

ConfigDocumentCache& ConfigDocumentCache::Instance() { return g_cache; }

std::shared_ptr<tinyxml2::XMLDocument> ConfigDocumentCache::FindOrLoad(const Lock&, const std::wstring& path) {
    const auto found = documents_.find(path);
    if (found != documents_.end()) return found->second;

    const std::unique_ptr<FILE, FileCloser> file(_wfopen(path.c_str(), L"rb"));
    if (!file) return nullptr;
    auto document = std::make_shared<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document->LoadFile(file.get()) != tinyxml2::XML_SUCCESS) return nullptr;
    documents_.emplace(path, document);
    return document;
}
