#pragma once
// Small readers and makers of setting values for the settings tests.

#include <string>
#include <vector>

#include "settings/KORPropertySet.h"
#include "settings/KORUTSValueList.h"

// A property holding a narrow text, as the settings store their values.
Property TextProperty(const wchar_t* name, const std::string& text);
// The value's text, or "<absent>".
std::string TextOf(const KORUTSValueList& list, const char* name);
// The property's narrow text, or "<absent>".
std::string TextOf(const KORPropertySet& set, const wchar_t* name);
// The properties' records back to back, in list order (names may repeat,
// as another program may write them). False when one has no record form.
bool RecordsOf(const std::vector<Property>& properties, std::vector<unsigned char>& out);
