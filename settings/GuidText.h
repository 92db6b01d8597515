#pragma once
// A GUID together with the text it was parsed from, upper-cased. A new or
// failed one holds the zero GUID and an empty text. The endpoint's GUID and
// the effect class ids of its FxProperties key are kept this way; the text
// names the endpoint's registry keys and shared blocks.

#include <windows.h>

#include <string>

struct GuidText {
    // Clears both, then converts text with CLSIDFromString (braced GUID form).
    // On success the GUID is the converted value and text a copy of the given
    // text with every character upper-cased (towupper); on failure, or for a
    // null text, both stay cleared and the result is false.
    bool Parse(const wchar_t* text);
    // Back to the zero GUID and an empty text.
    void Clear();

    GUID guid = GUID_NULL;
    std::wstring text;
};
