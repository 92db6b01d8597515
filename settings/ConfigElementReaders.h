#pragma once
// The pieces of the configuration grammar: each reads one element of a parsed
// configuration document into the settings types. Element and attribute names
// and fixed values compare exactly; only element children are considered, and
// elements of other names are skipped. An absent attribute reads as "".
//
// Texts are taken byte by byte as the parser delivers them (UTF-8 beyond ASCII
// is not decoded), since names and values are compared byte-wise with
// registry and shared-block records that hold narrow text.
//
// The document must be walked under ConfigDocumentCache::Lock: reading a
// node's text completes it in place.

#include <tinyxml2.h>

#include <cstdint>

#include "settings/ChainEntry.h"
#include "settings/KORAPOOperatingMode.h"
#include "settings/KORUTSValue.h"
#include "settings/KORUTSValueList.h"
#include "settings/SpeakerMask.h"

// The APO locations (APO_FX_Type) as the configuration names them in the
// "position" of a chain_v2 element: 0 "PreBlue", 1 "SFX", 2 "MFX", 3 "EFX";
// any other value "Invalid APO location!".
const wchar_t* ApoLocationName(uint32_t apoLocation);

// One "control" element: name from "name", text from the element's last child
// node (a text node's characters, nothing trimmed; a comment's text; a child
// element's name). False, out untouched, when the name or the text is empty.
bool ReadControlElement(const tinyxml2::XMLElement& control, KORUTSValue& out);

// A "properties" element: out is cleared, then takes its controls (a later
// name replaces an earlier one). False when the element has no child node at
// all; true otherwise, also when no control was stored.
bool ReadPropertiesElement(const tinyxml2::XMLElement& properties, KORUTSValueList& out);

// The "process" and "control" children of a "chain" or "chain_v2" element
// into chain, which keeps the masks and direction already set. True when at
// least one process (with a non-empty "tech_id") was appended.
bool ReadChainElement(const tinyxml2::XMLElement& chain, ChainEntry& out);

// An "operating_mode" element into mode: public and private controls, the
// chains for apoLocation ("chain" at location 0, else "chain_v2" whose
// position names the location), the key from the private controls (then
// removed from them) and the combined values. True when the mode is accepted:
// it has child nodes and both key values are set. The auto-microphone flag is
// the caller's.
bool ReadOperatingModeElement(const tinyxml2::XMLElement& mode, uint32_t apoLocation, KORAPOOperatingMode& out);

// A list of speaker-layout names separated by ';' or ',' (runs of separators
// count as one) as the OR of their masks, from 0; names outside the layout
// table add nothing.
SpeakerMask ParseSpeakerList(const char* text);
