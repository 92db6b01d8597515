/*
 * Moves values between property sets and value lists, with TakeValue deciding which types pass. A
 * trip through a list and back does not keep types: a long 5 returns to the set as the text "5".
 */
#include "settings/KORUTSPropertyConversion.h"

#include "settings/PropertyValue.h"
#include "settings/ValueText.h"

#include <string>
#include <vector>

namespace {

// The value kinds that carry over; true when value was one of them.
bool TakeValue(const boost::any& value, KORUTSValue& out) {
    return VisitAs<long, std::string, std::wstring>(value, [&](const auto& held) {
        if constexpr (std::is_same_v<PropertyValueType<decltype(held)>, std::wstring>) {
            // Goes through the setter because the text must be narrowed; if that fails, out keeps
            // its earlier value.
            out.SetValueText(held);
        } else {
            out.value = held;
        }
    });
}

}  // namespace

bool PropertyToUTSValue(const Property& property, KORUTSValue& out) {
    WCharToString(property.name.c_str(), out.name);
    return TakeValue(property.value, out);
}

void PropertySetToValueList(KORPropertySet& set, KORUTSValueList& list) {
    // Emptiness picks the mode, so a second call on a list filled here only refreshes its entries.
    if (list.empty()) {
        std::vector<Property> properties;
        set.GetAllProperties(properties);
        for (const Property& property : properties) {
            KORUTSValue value;
            PropertyToUTSValue(property, value);
            list.SetValue(value);
        }
        return;
    }
    for (auto& entry : list) {
        std::wstring name;
        CharToWString(entry.first.c_str(), name);
        boost::any stored;
        // A name the set lacks leaves its entry as it was.
        if (set.GetProperty(name.c_str(), stored)) {
            TakeValue(stored, entry.second);
        }
    }
}

void ValueListToPropertySet(const KORUTSValueList& list, KORPropertySet& set) {
    for (const auto& entry : list) {
        set.SetProperty(entry.second.GetNameW(), entry.second.GetValueText());
    }
}
