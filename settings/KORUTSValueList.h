#pragma once
// An ordered map of tuning values by name, ordered by byte-wise comparison of
// the names (case matters); each entry is stored under its value's own name.
// Merges with another list in the modes of ValueListMergeMode. Pure data, no
// locking: the owner serialises.

#include "settings/KORUTSNameList.h"
#include "settings/KORUTSValue.h"

#include <cstdint>
#include <map>
#include <string>

enum class ValueListMergeMode : uint32_t {
    Replace = 0,         // the list becomes a copy of the other (also any code above 4)
    UpdateThenAdd = 1,   // UpdateExisting, then AddMissing
    UpdateExisting = 2,  // names in both take the other's value
    AddMissing = 3,      // names only in the other are added
    Remove = 4,          // every name of the other is erased
};

class KORUTSValueList {
public:
    using Map = std::map<std::string, KORUTSValue>;
    using iterator = Map::iterator;
    using const_iterator = Map::const_iterator;

    KORUTSValueList() = default;
    KORUTSValueList(const KORUTSValueList& other) = default;
    // Clears, then copies every entry of other; nothing on self-assignment.
    KORUTSValueList& operator=(const KORUTSValueList& other);
    virtual ~KORUTSValueList() = default;

    // Null when absent.
    virtual KORUTSValue* Find(const std::string& name);
    virtual KORUTSValue* Find(const char* name);
    virtual const KORUTSValue* Find(const std::string& name) const;
    virtual const KORUTSValue* Find(const char* name) const;
    virtual void Merge(const KORUTSValueList& other, ValueListMergeMode mode);
    // Erases the entry of each name, in list order, when present.
    virtual void Remove(const KORUTSNameList& names);

    // Stores a copy under the value's name, replacing an entry of that name.
    void SetValue(const KORUTSValue& value);
    // Becomes a copy of other when the two differ (size, a name of other that
    // this list lacks, or a value); true when it changed.
    [[nodiscard]] bool AssignIfChanged(const KORUTSValueList& other);

    void clear() { values_.clear(); }
    size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }

    // Ascending name order. Changing a value's name through an iterator breaks
    // the key invariant: use SetValue to rename.
    iterator begin() { return values_.begin(); }
    iterator end() { return values_.end(); }
    const_iterator begin() const { return values_.begin(); }
    const_iterator end() const { return values_.end(); }

private:
    Map values_;
};
