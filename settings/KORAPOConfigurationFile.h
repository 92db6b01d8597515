#pragma once
// Reads an endpoint's XML configuration file: configuration-level control
// values, the product name, the operating modes with their chains, and the
// default mode key; and answers the lookups that pick the mode to run.
//
// Documents come from the process-wide ConfigDocumentCache, so a path is read
// from disk once per process. Load holds the cache lock for its whole length,
// the walk over the document included, because the parser completes texts in
// place on first access; concurrent loads on one path therefore run one after
// the other. Loads run on set-up threads, never on the audio thread.
//
// The reader object itself has no lock: its owner serialises calls on it.
// Its content lives until the next Load; modes are shared, and FindMode and
// FindModeBySpeakerType hand out copies.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "settings/KORAPOOperatingMode.h"
#include "settings/KORUTSValueList.h"
#include "settings/OperatingModeKey.h"

// What decided a load: the last, in file order, of the root's properties
// elements and rejected operating modes (accepted modes decide nothing).
enum ConfigLoadResult : uint32_t {
    kConfigLoaded = 0,           // a properties element with content; the default key is set
    kConfigEmptyProperties = 2,  // a properties element without any child node
    kConfigModeRejected = 3,     // an operating mode that was rejected
    kConfigNotLoaded = 6,        // unreadable file, bad root, or nothing that decides
};

class KORAPOConfigurationFile {
public:
    using ModeList = std::vector<std::shared_ptr<KORAPOOperatingMode>>;

    KORAPOConfigurationFile() = default;
    KORAPOConfigurationFile(const KORAPOConfigurationFile&) = delete;
    KORAPOConfigurationFile& operator=(const KORAPOConfigurationFile&) = delete;
    virtual ~KORAPOConfigurationFile() = default;

    // Reads the file at path (wide, opened as it stands). selectorKind 0 takes
    // the modes without a "selector", 1 those whose selector is "dsp".
    // apoLocation (0..3) picks the chains. Properties, product name and modes
    // start empty; the default key changes only with a result of 0. Never
    // throws: an allocation failure while reading gives kConfigNotLoaded.
    virtual ConfigLoadResult Load(const std::wstring& path, uint32_t selectorKind, uint32_t apoLocation);
    virtual ModeList& GetModes() { return modes_; }
    virtual OperatingModeKey& GetDefaultModeKey() { return defaultModeKey_; }
    virtual KORUTSValueList& GetProperties() { return properties_; }
    virtual std::wstring& GetProductName() { return productName_; }
    virtual uint32_t GetSelectorKind() { return selectorKind_; }
    // Copies into out every mode whose key equals key, in file order (so the
    // last stays); true only when exactly one matched. No match: out untouched.
    virtual bool FindMode(const OperatingModeKey& key, KORAPOOperatingMode& out);
    // Picks an auto-microphone mode for key's speaker type: the one
    // auto-microphone mode (other than the one keyed by key) whose speaker
    // type equals key's, or else the mode keyed by key itself. True only when
    // exactly one candidate was found; with several, out holds the last.
    virtual bool FindModeBySpeakerType(const OperatingModeKey& key, KORAPOOperatingMode& out);

private:
    ConfigLoadResult ParseRoot(const tinyxml2::XMLElement& root, uint32_t apoLocation);
    // After a load with result 0: the key named by the properties, else the
    // first mode's key. False when neither exists.
    bool SetDefaultMode();

    KORUTSValueList properties_;
    std::wstring productName_;
    ModeList modes_;
    OperatingModeKey defaultModeKey_;
    uint32_t selectorKind_ = 0;
};
