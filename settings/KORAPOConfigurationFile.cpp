/*
 * Turns a cached XML document into properties, a product name and a list of operating modes, then
 * looks modes up by key. Load clears the old content, takes the cache lock, checks the root
 * element and hands it to ParseRoot, which walks the root's children once in file order. The
 * default key is chosen after that walk, when both its sources, properties and modes, are
 * complete. The lookups work on the finished list and need no document.
 */
#include "settings/KORAPOConfigurationFile.h"

#include <cstring>
#include <exception>

#include "settings/ConfigDocumentCache.h"
#include "settings/ConfigElementReaders.h"
#include "settings/DebugTrace.h"
#include "platform/KorRealtime.h"

namespace {

using tinyxml2::XMLElement;
using tinyxml2::XMLNode;

// Only an initial capacity; more modes simply make the vector grow.
constexpr uint32_t kReservedModes = 20;

bool IsElementNamed(const XMLElement& element, const char* name) {
    const char* own = element.Name();
    return own && std::strcmp(own, name) == 0;
}

// The selector rule: modes without a selector belong to kind 0, modes with
// the selector "dsp" to kind 1; any other mode is skipped.
bool SelectorTakes(const XMLElement& mode, uint32_t selectorKind) {
    const char* selector = mode.Attribute("selector");
    // An empty selector attribute counts the same as a missing one.
    if (!selector || !*selector) return selectorKind == 0;
    return selectorKind == 1 && std::strcmp(selector, "dsp") == 0;
}

}  // namespace

ConfigLoadResult KORAPOConfigurationFile::Load(const std::wstring& path, uint32_t selectorKind, uint32_t apoLocation) {
    KOR_ASSERT_NOT_IN_PERIOD();
    selectorKind_ = selectorKind;
    // defaultModeKey_ is deliberately not cleared here: after a failed load it still holds the key
    // from an earlier one, even though the modes are gone.
    productName_.clear();
    properties_.clear();
    modes_.clear();

    try {
        // Held to the end: the walk completes the shared document's texts.
        ConfigDocumentCache::Lock lock;
        const std::shared_ptr<tinyxml2::XMLDocument> document = ConfigDocumentCache::Instance().FindOrLoad(lock, path);
        DebugTraceW(KOR_TRACE_SITE("KORAPOConfigurationFile::Load"), L"pXML->load %d\n", document ? 1 : 0);
        if (!document) return kConfigNotLoaded;

        const XMLElement* root = document->FirstChildElement();
        DebugTraceW(KOR_TRACE_SITE("KORAPOConfigurationFile::Load"), L"pXML->get_documentElement 0x%p\n",
                    static_cast<const void*>(root));
        if (!root || root->NoChildren() || !IsElementNamed(*root, "kor_configuration")) return kConfigNotLoaded;
        return ParseRoot(*root, apoLocation);
    } catch (const std::exception& error) {
        // A large file in a 32-bit process can exhaust memory; a half-read
        // configuration is worth nothing.
        productName_.clear();
        properties_.clear();
        modes_.clear();
        DebugTrace(KOR_TRACE_SITE("KORAPOConfigurationFile::Load"), "Load failed: %s\n", error.what());
        return kConfigNotLoaded;
    }
}

ConfigLoadResult KORAPOConfigurationFile::ParseRoot(const XMLElement& root, uint32_t apoLocation) {
    // Later elements overwrite this. Filled properties followed by a rejected mode give
    // kConfigModeRejected, and no default key is chosen; in the reverse order the result is
    // kConfigLoaded. Modes accepted before or after a rejection stay in the list either way.
    ConfigLoadResult result = kConfigNotLoaded;
    modes_.reserve(kReservedModes);
    for (const XMLNode* node = root.FirstChild(); node; node = node->NextSibling()) {
        const XMLElement* element = node->ToElement();
        if (!element) continue;
        if (IsElementNamed(*element, "properties")) {
            if (!ReadPropertiesElement(*element, properties_)) {
                result = kConfigEmptyProperties;
                continue;
            }
            result = kConfigLoaded;
            // Without a "Product Name" entry the name keeps its current value, which is empty at
            // the start of a load.
            if (const KORUTSValue* name = properties_.Find("Product Name")) productName_ = name->GetValueTextW();
        } else if (IsElementNamed(*element, "operating_mode") && SelectorTakes(*element, selectorKind_)) {
            // Each mode gets its own object, since the list shares ownership of it; a rejected one
            // is released at the end of this branch.
            auto mode = std::make_shared<KORAPOOperatingMode>();
            const char* autoMic = element->Attribute("auto_mic");
            mode->SetAutoMic(autoMic && std::strcmp(autoMic, "true") == 0);
            if (ReadOperatingModeElement(*element, apoLocation, *mode)) {
                modes_.push_back(std::move(mode));
            } else {
                result = kConfigModeRejected;
            }
        }
    }
    if (result == kConfigLoaded) (void)SetDefaultMode();
    return result;
}

bool KORAPOConfigurationFile::SetDefaultMode() {
    // A key named by the properties wins without checking that a mode with that key exists, so a
    // later FindMode on it can still fail.
    if (defaultModeKey_.ReadFrom(properties_)) return true;
    if (!modes_.empty()) {
        defaultModeKey_ = modes_.front()->GetModeKey();
        return true;
    }
    DebugTraceW(KOR_TRACE_SITE("KORAPOConfigurationFile::SetDefaultMode"),
                L"SetDefaultMode returning false...no modes available.\n");
    return false;
}

bool KORAPOConfigurationFile::FindMode(const OperatingModeKey& key, KORAPOOperatingMode& out) {
    int matches = 0;
    for (const auto& mode : modes_) {
        if (mode->GetModeKey() == key) {
            out = *mode;
            ++matches;
        }
    }
    // Duplicate keys count as a failure although out was written: with two equal keys, out holds
    // the second and the result is false.
    return matches == 1;
}

bool KORAPOConfigurationFile::FindModeBySpeakerType(const OperatingModeKey& key, KORAPOOperatingMode& out) {
    const KORAPOOperatingMode* keyed = nullptr;
    int candidates = 0;
    for (const auto& mode : modes_) {
        // Testing the key first keeps the keyed mode out of the candidates even when it is an
        // auto-microphone mode itself.
        if (mode->GetModeKey() == key) {
            keyed = mode.get();
        } else if (mode->IsAutoMic() &&
                   mode->GetModeKey().GetSpeakerType().GetValueText() == key.GetSpeakerType().GetValueText()) {
            out = *mode;
            ++candidates;
        }
    }
    // The keyed mode is only a fallback. With one other auto-microphone mode of the same speaker
    // type, that one is returned; with none, the keyed mode is; with two, the result is false even
    // if a keyed mode exists.
    if (candidates == 0 && keyed) {
        out = *keyed;
        candidates = 1;
    }
    return candidates == 1;
}
