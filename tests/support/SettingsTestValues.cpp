/*
 * Converts between setting values and plain texts or bytes, so that tests can compare and write
 * them in one expression.
 */
#include "tests/support/SettingsTestValues.h"

#include "settings/PropertyRecord.h"

Property TextProperty(const wchar_t* name, const std::string& text) { return Property{name, text}; }

std::string TextOf(const KORUTSValueList& list, const char* name) {
    const KORUTSValue* value = list.Find(name);
    // The marker keeps a missing value apart from one whose text is empty.
    return value ? value->GetValueText() : std::string("<absent>");
}

std::string TextOf(const KORPropertySet& set, const wchar_t* name) {
    std::string text;
    return set.GetProperty(name, text) ? text : std::string("<absent>");
}

bool RecordsOf(const std::vector<Property>& properties, std::vector<unsigned char>& out) {
    out.clear();
    for (const Property& property : properties) {
        std::vector<unsigned char> record;
        // On failure out keeps the records that came before this one.
        if (!WritePropertyRecord(property, record)) return false;
        out.insert(out.end(), record.begin(), record.end());
    }
    return true;
}
