#include "settings/KORPropertySet.h"

#include <cstdint>
#include <utility>

#include <boost/lexical_cast.hpp>

#include "settings/PropertyRecord.h"
#include "settings/ValueText.h"

namespace {

wchar_t FoldAscii(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

template <typename T>
bool HeldEqual(const boost::any& a, const boost::any& b, bool& sameType) {
    const T* x = boost::any_cast<T>(&a);
    if (!x) {
        return false;
    }
    sameType = true;
    const T* y = boost::any_cast<T>(&b);
    return y && *x == *y;
}

template <typename Text>
bool ReadInt(const boost::any& value, int& out, bool& handled) {
    const Text* text = boost::any_cast<Text>(&value);
    if (!text) {
        return false;
    }
    handled = true;
    int parsed = 0;
    if (!boost::conversion::try_lexical_convert(*text, parsed)) {
        return false;
    }
    out = parsed;
    return true;
}

// The integer reading of a value: int, short and long as they are, decimal
// texts, bools as 0 or 1; false otherwise.
bool AnyToInt(const boost::any& value, int& out) {
    if (const int* v = boost::any_cast<int>(&value)) {
        out = *v;
        return true;
    }
    if (const short* v = boost::any_cast<short>(&value)) {
        out = *v;
        return true;
    }
    if (const long* v = boost::any_cast<long>(&value)) {
        out = static_cast<int>(*v);
        return true;
    }
    bool handled = false;
    const bool wide = ReadInt<std::wstring>(value, out, handled);
    if (handled) {
        return wide;
    }
    const bool narrow = ReadInt<std::string>(value, out, handled);
    if (handled) {
        return narrow;
    }
    if (const bool* v = boost::any_cast<bool>(&value)) {
        out = *v ? 1 : 0;
        return true;
    }
    return false;
}

// The typed getters: the stored value (read through the set's own, possibly
// locking, GetProperty) converted; false when absent or not convertible.
template <typename Out>
bool GetConverted(const KORPropertySet& set, const wchar_t* name, Out& out,
                  bool (*convert)(const boost::any&, Out&)) {
    boost::any value;
    if (!set.GetProperty(name, value)) {
        return false;
    }
    return convert(value, out);
}

// The first property named name, or properties.size() when there is none.
size_t IndexOf(const std::vector<Property>& properties, const wchar_t* name) {
    size_t index = 0;
    while (index < properties.size() && !PropertyNamesEqual(properties[index].name, name)) {
        ++index;
    }
    return index;
}

}  // namespace

bool PropertyNamesEqual(const std::wstring& a, const wchar_t* b) {
    if (!b) {
        return false;
    }
    size_t i = 0;
    for (; i < a.size(); ++i) {
        if (b[i] == L'\0' || FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
    }
    return b[i] == L'\0';
}

bool AnyValuesEqual(const boost::any& stored, const boost::any& incoming) {
    // The first type that `stored` holds decides; a different type in
    // `incoming` makes the values unequal.
    bool sameType = false;
    bool equal = HeldEqual<int>(stored, incoming, sameType);
    if (!sameType) equal = HeldEqual<long>(stored, incoming, sameType);
    if (!sameType) equal = HeldEqual<short>(stored, incoming, sameType);
    if (!sameType) equal = HeldEqual<float>(stored, incoming, sameType);
    if (!sameType) equal = HeldEqual<double>(stored, incoming, sameType);
    if (!sameType) equal = HeldEqual<bool>(stored, incoming, sameType);
    if (!sameType) equal = HeldEqual<std::wstring>(stored, incoming, sameType);
    if (!sameType) equal = HeldEqual<std::string>(stored, incoming, sameType);
    if (!sameType) equal = HeldEqual<std::vector<char>>(stored, incoming, sameType);
    if (!sameType) equal = HeldEqual<std::vector<unsigned char>>(stored, incoming, sameType);
    return equal;
}

void KORPropertySet::GetAllProperties(std::vector<Property>& out) const {
    out = properties_;
}

bool KORPropertySet::GetAllPropertiesBinary(std::vector<unsigned char>& out) const {
    out.clear();
    bool all = true;
    std::vector<unsigned char> record;
    for (const Property& property : properties_) {
        if (WritePropertyRecord(property, record)) {
            out.insert(out.end(), record.begin(), record.end());
        } else {
            all = false;
        }
    }
    return all;
}

namespace {

// The walk over a buffer of property records: named records with a value
// are appended to out. A record that does not read ends the walk with false
// when stopAtFailure; otherwise it is skipped when its length is known. An
// empty buffer holds no records; a tail of less than 2 bytes is no record.
bool ReadPropertyRecords(const std::vector<unsigned char>& records, bool stopAtFailure, std::vector<Property>& out) {
    const unsigned char* data = records.data();
    const size_t size = records.size();
    size_t position = 0;
    while (position < size) {
        Property scratch;
        uint32_t consumed = 0;
        const bool read = ReadPropertyRecord(data + position, size - position, scratch, consumed);
        if (!read && stopAtFailure) {
            return false;
        }
        if (read && !scratch.name.empty() && !scratch.value.empty()) {
            out.push_back(std::move(scratch));
        }
        position += consumed;
        if (consumed == 0 || size - position < 2) {
            break;
        }
    }
    return true;
}

}  // namespace

bool KORPropertySet::SetAllPropertiesBinary(const std::vector<unsigned char>& records) {
    properties_.clear();
    const bool result = ReadPropertyRecords(records, true, properties_);
    SetModified(true);
    return result;
}

void KORPropertySet::MergePropertiesBinary(const std::vector<unsigned char>& records, bool overwriteExisting,
                                           bool addNew) {
    std::vector<Property> list;
    ReadPropertyRecords(records, false, list);
    if (!list.empty()) {
        MergeProperties(list, overwriteExisting, addNew);
    }
}

void KORPropertySet::ClearAllProperties() {
    properties_.clear();
}

void KORPropertySet::SetAllProperties(const std::vector<Property>& list, bool notify) {
    if (!notify) {
        properties_ = list;
    } else {
        properties_.clear();
        for (const Property& entry : list) {
            SetProperty(entry.name.c_str(), entry.value);
        }
    }
    SetModified(true);
}

void KORPropertySet::SetAllProperties(const KORPropertySet& other, bool /*notify*/) {
    if (&other == this) {
        return;
    }
    std::vector<Property> copy;
    other.GetAllProperties(copy);
    SetAllProperties(copy, true);
}

void KORPropertySet::MergeProperties(const std::vector<Property>& list, bool overwriteExisting, bool addNew) {
    // The size is taken again for every entry.
    for (size_t i = 0; i < list.size(); ++i) {
        const Property& entry = list[i];
        boost::any scratch;
        const bool present = GetProperty(entry.name.c_str(), scratch);
        if ((present && overwriteExisting) || (!present && addNew)) {
            SetProperty(entry.name.c_str(), entry.value);
        }
    }
}

void KORPropertySet::MergeProperties(const KORPropertySet& other, bool overwriteExisting, bool addNew) {
    // A copy, so that merging a set into itself does not walk a list that the
    // merge changes.
    const std::vector<Property> copy = other.properties_;
    MergeProperties(copy, overwriteExisting, addNew);
}

void KORPropertySet::SetProperty(const wchar_t* name, const boost::any& value) {
    if (!name) {
        return;
    }
    size_t index = IndexOf(properties_, name);
    if (index == properties_.size()) {
        properties_.push_back(Property{name, value});
        // A copy: a subscriber that stores another property grows the list.
        const Property appended = properties_.back();
        NotifyChanged(appended);
        return;
    }

    const Property notification{properties_[index].name, value};
    NotifyChanging(notification);
    // A subscriber may have changed the list while it was asked.
    if (index >= properties_.size() || !PropertyNamesEqual(properties_[index].name, name)) {
        index = IndexOf(properties_, name);
        if (index == properties_.size()) {
            properties_.push_back(notification);
            NotifyChanged(notification);
            return;
        }
    }
    if (AnyValuesEqual(properties_[index].value, notification.value)) {
        return;
    }
    properties_[index].value = notification.value;
    NotifyChanged(notification);
}

void KORPropertySet::SetProperty(const std::wstring& name, const char* text) {
    SetProperty(name.c_str(), text);
}

void KORPropertySet::SetProperty(const std::wstring& name, const std::string& text) {
    SetProperty(name.c_str(), text);
}

void KORPropertySet::SetProperty(const wchar_t* name, const char* text) {
    if (!text) {
        return;
    }
    SetProperty(name, boost::any(std::string(text)));
}

void KORPropertySet::SetProperty(const wchar_t* name, const std::string& text) {
    SetProperty(name, boost::any(text));
}

void KORPropertySet::SetProperty(const std::wstring& name, const wchar_t* text) {
    SetProperty(name.c_str(), text);
}

void KORPropertySet::SetProperty(const std::wstring& name, const std::wstring& text) {
    SetProperty(name.c_str(), text);
}

void KORPropertySet::SetProperty(const wchar_t* name, const wchar_t* text) {
    if (!text) {
        return;
    }
    SetProperty(name, boost::any(std::wstring(text)));
}

void KORPropertySet::SetProperty(const wchar_t* name, const std::wstring& text) {
    SetProperty(name, boost::any(text));
}

void KORPropertySet::SetProperty(const std::wstring& name, long value) {
    SetProperty(name.c_str(), value);
}

void KORPropertySet::SetProperty(const wchar_t* name, long value) {
    SetProperty(name, boost::any(value));
}

bool KORPropertySet::GetProperty(const wchar_t* name, boost::any& out) const {
    const size_t index = IndexOf(properties_, name);
    if (index == properties_.size()) {
        return false;
    }
    out = properties_[index].value;
    return true;
}

bool KORPropertySet::GetProperty(const std::wstring& name, std::string& out) const {
    return GetProperty(name.c_str(), out);
}

bool KORPropertySet::GetProperty(const wchar_t* name, std::string& out) const {
    return GetConverted(*this, name, out, AnyToString);
}

bool KORPropertySet::GetProperty(const std::wstring& name, std::wstring& out) const {
    return GetProperty(name.c_str(), out);
}

bool KORPropertySet::GetProperty(const wchar_t* name, std::wstring& out) const {
    return GetConverted(*this, name, out, AnyToWString);
}

bool KORPropertySet::GetProperty(const std::wstring& name, int& out) const {
    return GetProperty(name.c_str(), out);
}

bool KORPropertySet::GetProperty(const wchar_t* name, int& out) const {
    return GetConverted(*this, name, out, AnyToInt);
}

void KORPropertySet::SetModified(bool modified) {
    modified_.store(modified);
}

bool KORPropertySet::IsModified() const {
    return modified_.load();
}

void KORPropertySet::AddNotify(IKORPropertySetNotify* subscriber) {
    subscribers_[subscriber] = true;
}

void KORPropertySet::RemoveNotify(IKORPropertySetNotify* subscriber) {
    subscribers_.erase(subscriber);
}

void KORPropertySet::NotifyChanged(const Property& property) {
    SetModified(true);
    for (const auto& [subscriber, enabled] : subscribers_) {
        if (subscriber && enabled) {
            subscriber->OnPropertyChanged(this, property);
        }
    }
}

bool KORPropertySet::NotifyChanging(const Property& property) {
    bool any = false;
    for (const auto& [subscriber, enabled] : subscribers_) {
        if (subscriber && enabled && subscriber->OnPropertyChanging(this, property)) {
            any = true;
        }
    }
    return any;
}
