#include "settings/GuidText.h"

#include "settings/SystemHelpers.h"

#include <objbase.h>

bool GuidText::Parse(const wchar_t* source) {
    Clear();
    if (!source) return false;
    GUID parsed = GUID_NULL;
    // CLSIDFromString takes a non-const pointer but does not write through it.
    if (FAILED(CLSIDFromString(const_cast<wchar_t*>(source), &parsed))) return false;
    text = ToUpperText(source);
    guid = parsed;
    return true;
}

void GuidText::Clear() {
    guid = GUID_NULL;
    text.clear();
}
