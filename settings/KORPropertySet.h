#pragma once
// An ordered set of named values: the container every settings component keeps
// its values in. Names are wide texts compared without regard to ASCII case
// (A-Z equal a-z, every other code unit compares as itself); values are
// boost::any holding one of ten types (long, int, short, float, double, bool,
// std::string, std::wstring, std::vector<char>, std::vector<unsigned char>).
// Other types can be stored but never compare equal and have no record or
// text form.
//
// Subscribers are told, synchronously on the caller's thread, when a property
// is added or changed; they are called in ascending address order. The set has
// no lock: one thread at a time, or use KORPropertySetThreadsafe. A subscriber
// may read, save or store into the set from inside a notification, but must
// not subscribe or unsubscribe on it then.
//
// The binary forms (GetAllPropertiesBinary and friends) are the property
// records of PropertyRecord.h, as stored in registry values and shared blocks.

#include <boost/any.hpp>

#include <atomic>
#include <map>
#include <string>
#include <vector>

struct Property {
    std::wstring name;
    boost::any value;
};

class KORPropertySet;

class IKORPropertySetNotify {
public:
    virtual ~IKORPropertySetNotify() = default;
    // A property was added or its value changed. The reference is valid only
    // during the call: copy what you keep.
    virtual void OnPropertyChanged(KORPropertySet* set, const Property& property) = 0;
    // Asked before an existing property's value is replaced; the answer does
    // not stop the change.
    virtual bool OnPropertyChanging(KORPropertySet* set, const Property& property) = 0;
};

// Case-blind name comparison of the set (ASCII letters only).
bool PropertyNamesEqual(const std::wstring& a, const wchar_t* b);

// True only when both hold the same one of the ten value types with equal
// contents (IEEE equality for float and double, exact code units for texts).
bool AnyValuesEqual(const boost::any& stored, const boost::any& incoming);

class KORPropertySet {
public:
    KORPropertySet() = default;
    virtual ~KORPropertySet() = default;

    virtual void GetAllProperties(std::vector<Property>& out) const;
    // The list as property records; false when some property has no record
    // form (the others are still written).
    virtual bool GetAllPropertiesBinary(std::vector<unsigned char>& out) const;
    // Strict load: the list is replaced by the records; false when a record
    // could not be read (the records before it are kept). No notification.
    virtual bool SetAllPropertiesBinary(const std::vector<unsigned char>& records);
    // Lenient load: readable records are merged in with MergeProperties.
    virtual void MergePropertiesBinary(const std::vector<unsigned char>& records, bool overwriteExisting, bool addNew);
    virtual void ClearAllProperties();
    virtual void SetAllProperties(const std::vector<Property>& list, bool notify);
    // Installs a copy of other's list (read through other's GetAllProperties),
    // always notifying; nothing happens when other is this set.
    virtual void SetAllProperties(const KORPropertySet& other, bool notify);
    virtual void MergeProperties(const std::vector<Property>& list, bool overwriteExisting, bool addNew);
    virtual void MergeProperties(const KORPropertySet& other, bool overwriteExisting, bool addNew);

    virtual void SetProperty(const wchar_t* name, const boost::any& value);
    // Typed setters; the std::wstring forms forward to the wchar_t* forms and
    // every form stores through SetProperty(name, any). A null text changes
    // nothing.
    virtual void SetProperty(const std::wstring& name, const char* text);
    virtual void SetProperty(const std::wstring& name, const std::string& text);
    virtual void SetProperty(const wchar_t* name, const char* text);
    virtual void SetProperty(const wchar_t* name, const std::string& text);
    virtual void SetProperty(const std::wstring& name, const wchar_t* text);
    virtual void SetProperty(const std::wstring& name, const std::wstring& text);
    virtual void SetProperty(const wchar_t* name, const wchar_t* text);
    virtual void SetProperty(const wchar_t* name, const std::wstring& text);
    virtual void SetProperty(const std::wstring& name, long value);
    virtual void SetProperty(const wchar_t* name, long value);

    // First entry whose name matches: out becomes a copy of its value. Absent:
    // false, out untouched.
    virtual bool GetProperty(const wchar_t* name, boost::any& out) const;
    // Typed getters: the value's text (AnyToString / AnyToWString) or its
    // integer reading; absent names and unreadable values give false.
    virtual bool GetProperty(const std::wstring& name, std::string& out) const;
    virtual bool GetProperty(const wchar_t* name, std::string& out) const;
    virtual bool GetProperty(const std::wstring& name, std::wstring& out) const;
    virtual bool GetProperty(const wchar_t* name, std::wstring& out) const;
    virtual bool GetProperty(const std::wstring& name, int& out) const;
    virtual bool GetProperty(const wchar_t* name, int& out) const;

    virtual void SetModified(bool modified);
    virtual bool IsModified() const;

    // The set does not own its subscribers; subscribing twice keeps one entry.
    virtual void AddNotify(IKORPropertySetNotify* subscriber);
    virtual void RemoveNotify(IKORPropertySetNotify* subscriber);
    // Sets the modified flag, then calls OnPropertyChanged on every enabled
    // subscriber.
    virtual void NotifyChanged(const Property& property);
    // Calls OnPropertyChanging on every enabled subscriber; true when any
    // answered true.
    virtual bool NotifyChanging(const Property& property);

protected:
    // Atomic, so the thread-safe set reads and writes it without its lock.
    std::atomic<bool> modified_{false};

private:
    std::map<IKORPropertySetNotify*, bool> subscribers_;
    std::vector<Property> properties_;
};
