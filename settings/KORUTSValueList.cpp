/*
 * Looks up, merges and compares tuning values held in a map keyed by name. Merge builds its
 * combined mode from two simpler passes and leaves erasing to Remove. The merge passes and
 * AssignIfChanged look names up through the virtual Find, so an override decides what counts as
 * present.
 */
#include "settings/KORUTSValueList.h"

KORUTSValueList& KORUTSValueList::operator=(const KORUTSValueList& other) {
    // Without this test, a self-assignment would clear the entries before copying them.
    if (this != &other) {
        values_.clear();
        values_ = other.values_;
    }
    return *this;
}

KORUTSValue* KORUTSValueList::Find(const std::string& name) {
    auto it = values_.find(name);
    // The pointer leads into the map node, so it stays valid while other entries come and go,
    // until this entry is erased or the list is cleared or assigned.
    return it == values_.end() ? nullptr : &it->second;
}

KORUTSValue* KORUTSValueList::Find(const char* name) {
    if (!name) {
        return nullptr;
    }
    return Find(std::string(name));
}

const KORUTSValue* KORUTSValueList::Find(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : &it->second;
}

const KORUTSValue* KORUTSValueList::Find(const char* name) const {
    if (!name) {
        return nullptr;
    }
    return Find(std::string(name));
}

void KORUTSValueList::Merge(const KORUTSValueList& other, ValueListMergeMode mode) {
    switch (mode) {
    case ValueListMergeMode::UpdateThenAdd:
        // With a=1 here and a=2, b=3 in other, the first pass gives a=2 and the second adds b=3.
        Merge(other, ValueListMergeMode::UpdateExisting);
        Merge(other, ValueListMergeMode::AddMissing);
        break;
    case ValueListMergeMode::UpdateExisting:
        for (const auto& entry : other.values_) {
            KORUTSValue* own = Find(entry.first);
            // The address test skips copying a value onto itself when a list is merged with
            // itself.
            if (own && own != &entry.second) {
                *own = entry.second;
            }
        }
        break;
    case ValueListMergeMode::AddMissing:
        for (const auto& entry : other.values_) {
            if (!static_cast<const KORUTSValueList*>(this)->Find(entry.first)) {
                values_.emplace(entry.first, entry.second);
            }
        }
        break;
    case ValueListMergeMode::Remove: {
        // Collected first, so that removing a list from itself is safe.
        KORUTSNameList names;
        names.reserve(other.values_.size());
        for (const auto& entry : other.values_) {
            names.push_back(entry.first);
        }
        Remove(names);
        break;
    }
    default:
        *this = other;
        break;
    }
}

void KORUTSValueList::Remove(const KORUTSNameList& names) {
    for (const auto& name : names) {
        values_.erase(name);
    }
}

void KORUTSValueList::SetValue(const KORUTSValue& value) { values_.insert_or_assign(value.name, value); }

bool KORUTSValueList::AssignIfChanged(const KORUTSValueList& other) {
    // Names are unique, so with equal sizes it is enough to find every name of other here; no
    // second pass over this list is needed.
    bool changed = values_.size() != other.values_.size();
    if (!changed) {
        for (const auto& entry : other.values_) {
            const KORUTSValue* own = static_cast<const KORUTSValueList*>(this)->Find(entry.first);
            // Equal sizes with a name this list lacks means the name sets differ.
            if (!own || *own != entry.second) {
                changed = true;
                break;
            }
        }
    }
    if (changed) {
        *this = other;
    }
    return changed;
}
