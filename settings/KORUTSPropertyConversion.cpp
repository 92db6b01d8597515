#include "settings/KORUTSPropertyConversion.h"

#include "settings/ValueText.h"

#include <string>
#include <vector>

namespace {

// The value kinds that carry over; true when value was one of them.
bool TakeValue(const boost::any& value, KORUTSValue& out)
{
    if (const long* l = boost::any_cast<long>(&value)) {
        out.value = *l;
        return true;
    }
    if (const std::string* s = boost::any_cast<std::string>(&value)) {
        out.value = *s;
        return true;
    }
    if (const std::wstring* w = boost::any_cast<std::wstring>(&value)) {
        out.SetValueText(*w);
        return true;
    }
    return false;
}

}  // namespace

bool PropertyToUTSValue(const Property& property, KORUTSValue& out)
{
    WCharToString(property.name.c_str(), out.name);
    return TakeValue(property.value, out);
}

void PropertySetToValueList(KORPropertySet& set, KORUTSValueList& list)
{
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
        if (set.GetProperty(name.c_str(), stored)) {
            TakeValue(stored, entry.second);
        }
    }
}

void ValueListToPropertySet(const KORUTSValueList& list, KORPropertySet& set)
{
    for (const auto& entry : list) {
        set.SetProperty(entry.second.GetNameW(), entry.second.GetValueText());
    }
}
