/*
 * Turns elements of a parsed configuration document into value lists, chains and operating modes.
 * ReadOperatingModeElement drives the largest walk: it sorts controls into public and private
 * lists, passes matching chain elements through ReadChain to ReadChainElement, and then derives
 * the mode key and the combined values. ReadControlElement is the common step for controls at
 * every level. Unusable children are skipped without stopping the walk, and the boolean results
 * tell the caller whether the element yielded something to keep.
 */
#include "settings/ConfigElementReaders.h"

#include <cstring>
#include <string>

#include "settings/OperatingModeKey.h"
#include "settings/SystemHelpers.h"

namespace {

using tinyxml2::XMLElement;
using tinyxml2::XMLNode;

// A null text, which is what an absent attribute gives, matches nothing.
bool Is(const char* text, const char* expected) { return text && std::strcmp(text, expected) == 0; }

std::string AttributeText(const XMLElement& element, const char* name) {
    // Attribute returns null when the name is absent, and a std::string must not be built from
    // null.
    const char* value = element.Attribute(name);
    return value ? std::string(value) : std::string();
}

// Calls visit for each child element, in document order.
template <typename Visit>
void ForEachChildElement(const XMLElement& parent, Visit&& visit) {
    for (const XMLNode* node = parent.FirstChild(); node; node = node->NextSibling()) {
        if (const XMLElement* element = node->ToElement()) visit(*element);
    }
}

// A "chain" or "chain_v2" element with its attributes; false when it holds no
// process.
bool ReadChain(const XMLElement& element, ChainEntry& out) {
    // Render is the default: an absent type or any text other than "capture" gives a render chain.
    out.isRender = !Is(element.Attribute("type"), "capture");
    const char* input = element.Attribute("input");
    // An absent or empty list keeps the entry's initial kSpeakerMaskAny. Parsing it instead would
    // give kSpeakerMaskNone, the opposite meaning.
    if (input && *input) out.inputMask = ParseSpeakerList(input);
    const char* output = element.Attribute("output");
    if (output && *output) out.outputMask = ParseSpeakerList(output);
    return ReadChainElement(element, out);
}

// A chain without a position belongs to no location, rather than to all of them.
bool TakesChainV2(const XMLElement& element, uint32_t apoLocation) {
    const char* position = element.Attribute("position");
    return position && *position && NarrowToWide(position) == ApoLocationName(apoLocation);
}

}  // namespace

const wchar_t* ApoLocationName(uint32_t apoLocation) {
    static const wchar_t* const kNames[] = {L"PreBlue", L"SFX", L"MFX", L"EFX"};
    return apoLocation < 4 ? kNames[apoLocation] : L"Invalid APO location!";
}

bool ReadControlElement(const XMLElement& control, KORUTSValue& out) {
    const std::string name = AttributeText(control, "name");
    // Only the last child node counts: text followed by a comment yields the comment's text, not
    // the text before it.
    const XMLNode* last = control.LastChild();
    const char* text = last ? last->Value() : nullptr;
    if (name.empty() || !text || !*text) return false;
    out = KORUTSValue(name, std::string(text));
    return true;
}

bool ReadPropertiesElement(const XMLElement& properties, KORUTSValueList& out) {
    out.clear();
    // Any node counts as a child, so an element holding just a comment returns true with an empty
    // list. The list is already cleared when this returns false.
    if (properties.NoChildren()) return false;
    ForEachChildElement(properties, [&out](const XMLElement& child) {
        KORUTSValue value;
        if (Is(child.Name(), "control") && ReadControlElement(child, value)) out.SetValue(value);
    });
    return true;
}

// Appends to out without clearing it, so the result comes from a flag for this call and not from
// whether out.processes is empty. A chain with controls but no usable process returns false, and
// ReadOperatingModeElement then drops it along with those controls.
bool ReadChainElement(const XMLElement& chain, ChainEntry& out) {
    if (chain.NoChildren()) return false;
    bool anyProcess = false;
    ForEachChildElement(chain, [&](const XMLElement& child) {
        if (Is(child.Name(), "process")) {
            ProcessEntry process{AttributeText(child, "tech_id"), AttributeText(child, "instance_id"),
                                 AttributeText(child, "hook")};
            if (process.techId.empty()) return;
            out.processes.push_back(std::move(process));
            anyProcess = true;
        } else if (Is(child.Name(), "control")) {
            KORUTSValue value;
            if (ReadControlElement(child, value)) out.values.SetValue(value);
        }
    });
    return anyProcess;
}

bool ReadOperatingModeElement(const XMLElement& mode, uint32_t apoLocation, KORAPOOperatingMode& out) {
    if (mode.NoChildren()) return false;
    ForEachChildElement(mode, [&](const XMLElement& child) {
        const char* name = child.Name();
        if (Is(name, "control")) {
            KORUTSValue value;
            if (!ReadControlElement(child, value)) return;
            if (Is(child.Attribute("public"), "true")) {
                out.GetPublicValues().SetValue(value);
            } else {
                out.GetPrivateValues().SetValue(value);
            }
            return;
        }
        // The two element names never mix: location 0 takes "chain" without looking at a position,
        // while location 2 takes just the "chain_v2" elements whose position is "MFX".
        const bool isChain =
            apoLocation == 0 ? Is(name, "chain") : Is(name, "chain_v2") && TakesChainV2(child, apoLocation);
        if (!isChain) return;
        ChainEntry chain;
        if (ReadChain(child, chain)) out.GetChainDefinition().push_back(std::move(chain));
    });

    // The key is looked up in the private values, so a key control marked public does not set it.
    // Its controls must be taken out before the private values are merged below, or they would
    // reach the combined list. These steps run even when the key is incomplete, so out is filled
    // although the result is false.
    const bool keySet = out.GetModeKey().ReadFrom(out.GetPrivateValues());
    KORUTSValueList keyValues;
    out.GetModeKey().CopyTo(keyValues);
    out.GetPrivateValues().Merge(keyValues, ValueListMergeMode::Remove);
    out.GetAllValues().Merge(out.GetPublicValues(), ValueListMergeMode::Replace);
    out.GetAllValues().Merge(out.GetPrivateValues(), ValueListMergeMode::UpdateThenAdd);
    return keySet;
}

SpeakerMask ParseSpeakerList(const char* text) {
    const std::wstring list = NarrowToWide(text ? text : "");
    SpeakerMask mask = kSpeakerMaskNone;
    size_t start = 0;
    // For "A;,B" the tokens are "A" at 0, an empty one at 2 that is skipped, and "B" at 3, where
    // no separator follows and the loop breaks. Spaces around a name are not trimmed and stay part
    // of the token.
    while (start < list.size()) {
        const size_t end = list.find_first_of(L";,", start);
        const std::wstring token = list.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!token.empty()) mask |= SpeakerNameToMask(token.c_str());
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    return mask;
}
