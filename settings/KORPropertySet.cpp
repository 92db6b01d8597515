/*
 * Holds named values of mixed types in an ordered list and tells subscribers about changes. The
 * SetProperty overloads for texts and longs wrap their argument in a boost::any and end in one
 * function, which appends or replaces the value and calls NotifyChanged after a real change. Typed
 * reads fetch the raw value and convert it on the way out, so the stored type stays as written.
 * Merges go through SetProperty and so notify, while the binary replacement fills the list
 * directly. Nothing here takes a lock.
 */
#include "settings/KORPropertySet.h"

#include <cstdint>
#include <utility>

#include <boost/lexical_cast.hpp>

#include "settings/PropertyRecord.h"
#include "settings/PropertyValue.h"
#include "settings/ValueText.h"

namespace {

// Folds the 26 ASCII letters alone, so the result does not depend on the locale and accented
// letters keep their case: "Ä" and "ä" stay different.
wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// The integer reading of a value: int, short and long as they are, decimal
// texts, bools as 0 or 1; false otherwise.
bool AnyToInt(const boost::any& value, int& out) {
    bool read = false;
    VisitAs<int, short, long, bool, std::wstring, std::string>(value, [&](const auto& held) {
        using T = PropertyValueType<decltype(held)>;
        if constexpr (std::is_same_v<T, bool>) {
            out = held ? 1 : 0;
            read = true;
        } else if constexpr (std::is_arithmetic_v<T>) {
            // On Windows long is 32 bits wide like int, so no value is cut.
            out = static_cast<int>(held);
            read = true;
        } else {
            int parsed = 0;
            // The whole text has to be a number in the range of int: "12" reads as 12, while "12
            // ", "1.5", "3000000000" and an empty text fail. out keeps its old value then.
            read = boost::conversion::try_lexical_convert(held, parsed);
            if (read) out = parsed;
        }
    });
    return read;
}

// The typed getters: the stored value (read through the set's own, possibly
// locking, GetProperty) converted; false when absent or not convertible.
template <typename Out>
bool GetConverted(const KORPropertySet& set, const wchar_t* name, Out& out, bool (*convert)(const boost::any&, Out&)) {
    boost::any value;
    // Passing a boost::any picks the overload that copies the raw value, not a typed one, which
    // would lead back here.
    if (!set.GetProperty(name, value)) {
        return false;
    }
    return convert(value, out);
}

// The first property named name, or properties.size() when there is none.
size_t IndexOf(const std::vector<Property>& properties, const wchar_t* name) {
    // The first match wins, which matters because the list can hold a name twice after
    // SetAllPropertiesBinary or an unnotified SetAllProperties. A null name equals nothing and so
    // gives properties.size().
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
        // The end of b is tested at every position, so a shorter b is never read past its
        // terminator: "Gain" against "Gai" stops at index 3.
        if (b[i] == L'\0' || FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
    }
    // Rejects a longer b: "Gain" against "Gains" leaves the loop at index 4, where b still has a
    // letter.
    return b[i] == L'\0';
}

bool AnyValuesEqual(const boost::any& stored, const boost::any& incoming) {
    // The type that `stored` holds decides; a different type in `incoming`
    // makes the values unequal.
    bool equal = false;
    VisitPropertyValue(stored, [&](const auto& held) {
        using T = PropertyValueType<decltype(held)>;
        // The pointer form of any_cast gives null on another type where the value form would
        // throw. A stored long 1 and an incoming text "1" are therefore unequal, and SetProperty
        // replaces the one by the other.
        const T* other = boost::any_cast<T>(&incoming);
        equal = other != nullptr && *other == held;
    });
    return equal;
}

void KORPropertySet::GetAllProperties(std::vector<Property>& out) const { out = properties_; }

bool KORPropertySet::GetAllPropertiesBinary(std::vector<unsigned char>& out) const {
    out.clear();
    bool all = true;
    std::vector<unsigned char> record;
    for (const Property& property : properties_) {
        if (WritePropertyRecord(property, record)) {
            out.insert(out.end(), record.begin(), record.end());
        } else {
            // A property that cannot be written is left out and the walk goes on, so false means
            // that out is incomplete, not that it is empty.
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
        // Made anew for each record, so that nothing of an earlier one, or of one that failed
        // halfway, shows up in the next.
        Property scratch;
        uint32_t consumed = 0;
        const bool read = ReadPropertyRecord(data + position, size - position, scratch, consumed);
        if (!read && stopAtFailure) {
            return false;
        }
        // A record without a name or value is dropped but does not count as a failure.
        if (read && !scratch.name.empty() && !scratch.value.empty()) {
            out.push_back(std::move(scratch));
        }
        position += consumed;
        // A consumed length of 0 would repeat the same position forever. With two records of 20
        // bytes in a buffer of 41, position reaches 40, the 1 byte left ends the walk, and the
        // result is true.
        if (consumed == 0 || size - position < 2) {
            break;
        }
    }
    return true;
}

}  // namespace

bool KORPropertySet::SetAllPropertiesBinary(const std::vector<unsigned char>& records) {
    properties_.clear();
    // Records read before a failing one stay in the set although the result is false. They are
    // appended directly, so no subscriber hears of them and repeated names are kept.
    const bool result = ReadPropertyRecords(records, true, properties_);
    SetModified(true);
    return result;
}

void KORPropertySet::MergePropertiesBinary(const std::vector<unsigned char>& records, bool overwriteExisting,
                                           bool addNew) {
    std::vector<Property> list;
    // The result is not needed: with stopAtFailure false a bad record costs itself, or the rest of
    // the buffer when its length is unknown, and what was read is still merged.
    ReadPropertyRecords(records, false, list);
    if (!list.empty()) {
        MergeProperties(list, overwriteExisting, addNew);
    }
}

// Calls no subscriber and leaves the modified flag as it was.
void KORPropertySet::ClearAllProperties() { properties_.clear(); }

void KORPropertySet::SetAllProperties(const std::vector<Property>& list, bool notify) {
    if (!notify) {
        properties_ = list;
    } else {
        properties_.clear();
        for (const Property& entry : list) {
            // Going through SetProperty reports each new entry and folds repeated names into one,
            // the last value winning; the plain copy above does neither.
            SetProperty(entry.name.c_str(), entry.value);
        }
    }
    // Needed for the plain copy and for an empty list, where no NotifyChanged has set the flag.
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
        // With A=1 in the set and A=2, B=3 in the list, overwriting alone gives A=2, adding alone
        // gives A=1, B=3, and both give A=2, B=3. When a new name occurs twice in the list, the
        // second entry finds it present and needs overwriteExisting to count.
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
        // A new name goes to the end without a call to OnPropertyChanging, which is kept for
        // values about to be replaced.
        properties_.push_back(Property{name, value});
        // A copy: a subscriber that stores another property grows the list.
        const Property appended = properties_.back();
        NotifyChanged(appended);
        return;
    }

    // Carries the name as first stored, so setting "gain" over "Gain" keeps and reports "Gain".
    // Being a copy, it also stays valid when a subscriber changes the list.
    const Property notification{properties_[index].name, value};
    // Comes before the comparison below, so subscribers are asked even when the value turns out to
    // be the same.
    NotifyChanging(notification);
    // A subscriber may have changed the list while it was asked.
    if (index >= properties_.size() || !PropertyNamesEqual(properties_[index].name, name)) {
        index = IndexOf(properties_, name);
        if (index == properties_.size()) {
            // The property was removed while the subscribers were asked, so it is added again at
            // the end.
            properties_.push_back(notification);
            NotifyChanged(notification);
            return;
        }
    }
    // Storing an equal value ends here without a notification or a modified flag. This is why a
    // reload of the registry value reports just the controls that differ.
    if (AnyValuesEqual(properties_[index].value, notification.value)) {
        return;
    }
    // Stored before the notification, so that a subscriber reading the set sees the new value.
    properties_[index].value = notification.value;
    NotifyChanged(notification);
}

void KORPropertySet::SetProperty(const std::wstring& name, const char* text) { SetProperty(name.c_str(), text); }

void KORPropertySet::SetProperty(const std::wstring& name, const std::string& text) { SetProperty(name.c_str(), text); }

void KORPropertySet::SetProperty(const wchar_t* name, const char* text) {
    if (!text) {
        return;
    }
    // Copied into a std::string, because an any holding the bare pointer would depend on the
    // caller's buffer. A null text leaves the property as it is and does not delete it.
    SetProperty(name, boost::any(std::string(text)));
}

void KORPropertySet::SetProperty(const wchar_t* name, const std::string& text) { SetProperty(name, boost::any(text)); }

void KORPropertySet::SetProperty(const std::wstring& name, const wchar_t* text) { SetProperty(name.c_str(), text); }

void KORPropertySet::SetProperty(const std::wstring& name, const std::wstring& text) {
    SetProperty(name.c_str(), text);
}

void KORPropertySet::SetProperty(const wchar_t* name, const wchar_t* text) {
    if (!text) {
        return;
    }
    // Kept as a wide text, so the same characters set once narrow and once wide count as a change
    // of value.
    SetProperty(name, boost::any(std::wstring(text)));
}

void KORPropertySet::SetProperty(const wchar_t* name, const std::wstring& text) { SetProperty(name, boost::any(text)); }

void KORPropertySet::SetProperty(const std::wstring& name, long value) { SetProperty(name.c_str(), value); }

void KORPropertySet::SetProperty(const wchar_t* name, long value) { SetProperty(name, boost::any(value)); }

bool KORPropertySet::GetProperty(const wchar_t* name, boost::any& out) const {
    const size_t index = IndexOf(properties_, name);
    // An absent or null name leaves out untouched, so a caller's preset default survives.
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

bool KORPropertySet::GetProperty(const std::wstring& name, int& out) const { return GetProperty(name.c_str(), out); }

bool KORPropertySet::GetProperty(const wchar_t* name, int& out) const {
    return GetConverted(*this, name, out, AnyToInt);
}

void KORPropertySet::SetModified(bool modified) { modified_.store(modified); }

bool KORPropertySet::IsModified() const { return modified_.load(); }

void KORPropertySet::AddNotify(IKORPropertySetNotify* subscriber) { subscribers_[subscriber] = true; }

// Does nothing for an unknown subscriber. Not to be called by a subscriber for itself during a
// delivery, since the notifying loop still stands on its entry.
void KORPropertySet::RemoveNotify(IKORPropertySetNotify* subscriber) { subscribers_.erase(subscriber); }

void KORPropertySet::NotifyChanged(const Property& property) {
    // Set before the calls, so that a subscriber which clears the flag while handling the change
    // is not overruled afterwards.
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
        // The loop does not stop at the first true answer, so every enabled subscriber is asked.
        if (subscriber && enabled && subscriber->OnPropertyChanging(this, property)) {
            any = true;
        }
    }
    return any;
}
