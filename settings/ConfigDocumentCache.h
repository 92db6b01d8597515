#pragma once
// The process's parsed configuration documents, one per path, kept from the
// first successful load until the module is unloaded: a file is read from
// disk once per process and path, and later changes to it are not seen.
// Paths compare exactly (case matters, no normalisation), so two spellings of
// one file are two entries.
//
// tinyxml2 completes names, texts and attribute values in place on their
// first access, const access included, so a document is not safe for
// concurrent readers. Every use of a document, the walk over it included,
// therefore happens while the caller holds the cache's one lock (Lock). The
// lock is an SRWLOCK initialised as a constant; it is not recursive.
//
// Loads run on set-up threads (a manager given its endpoint, an effects-list
// request), never on the audio thread: a first load reads the file and
// allocates.

#include <windows.h>

#include <tinyxml2.h>

#include <map>
#include <memory>
#include <string>

#include "platform/ScopedSrwLock.h"

class ConfigDocumentCache {
public:
    // Holds the cache lock for its lifetime; also the proof of holding it
    // that FindOrLoad asks for.
    class Lock {
    public:
        Lock();

    private:
        ScopedSrwLockExclusive guard_;
    };

    // The process's cache.
    static ConfigDocumentCache& Instance();

    ConfigDocumentCache() = default;
    ConfigDocumentCache(const ConfigDocumentCache&) = delete;
    ConfigDocumentCache& operator=(const ConfigDocumentCache&) = delete;

    // The cached document of path, or one read and parsed now (entities
    // resolved, whitespace preserved), which enters the cache only when it
    // parsed without error. Null when the file cannot be opened or does not
    // parse. The file is opened by its wide path, so any path Windows can name
    // loads. May throw std::bad_alloc.
    std::shared_ptr<tinyxml2::XMLDocument> FindOrLoad(const Lock& held, const std::wstring& path);

private:
    std::map<std::wstring, std::shared_ptr<tinyxml2::XMLDocument>> documents_;
};
