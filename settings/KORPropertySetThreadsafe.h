#pragma once
// A KORPropertySet for a set that one thread changes while others read it.
// One recursive critical section guards the property list and the subscriber
// map; readers get copies. Subscribers run with the lock held, on the thread
// that changed the set, so they may call back into the set (read, save, store
// another property). Lock order: this set's lock first, then any lock a
// subscriber takes; a subscriber must not wait inside a notification for a
// lock that another thread holds around calls into this set.
//
// The modified flag is not under the lock: it is a sequentially consistent
// atomic.
//
// Operations that are not overridden (the typed forms, MergeProperties of a
// list, MergePropertiesBinary, SetAllProperties of another set) reach the
// locked ones through the virtual table, so a merge is locked per entry, not
// as a whole. The owner stops every thread that may use the set before
// destroying it.

#include <windows.h>

#include "settings/KORPropertySet.h"

class KORPropertySetThreadsafe : public KORPropertySet {
public:
    KORPropertySetThreadsafe();
    ~KORPropertySetThreadsafe() override;

    KORPropertySetThreadsafe(const KORPropertySetThreadsafe&) = delete;
    KORPropertySetThreadsafe& operator=(const KORPropertySetThreadsafe&) = delete;

    using KORPropertySet::GetProperty;
    using KORPropertySet::MergeProperties;
    using KORPropertySet::SetAllProperties;
    using KORPropertySet::SetProperty;

    void GetAllProperties(std::vector<Property>& out) const override;
    bool GetAllPropertiesBinary(std::vector<unsigned char>& out) const override;
    bool SetAllPropertiesBinary(const std::vector<unsigned char>& records) override;
    void ClearAllProperties() override;
    void SetAllProperties(const std::vector<Property>& list, bool notify) override;
    // Copies other through its own (locking) GetAllProperties before taking
    // this set's lock, then merges the copy under this set's lock.
    void MergeProperties(const KORPropertySet& other, bool overwriteExisting, bool addNew) override;
    void SetProperty(const wchar_t* name, const boost::any& value) override;
    bool GetProperty(const wchar_t* name, boost::any& out) const override;
    void SetModified(bool modified) override;
    bool IsModified() const override;
    void AddNotify(IKORPropertySetNotify* subscriber) override;
    void RemoveNotify(IKORPropertySetNotify* subscriber) override;

private:
    mutable CRITICAL_SECTION lock_;
};
