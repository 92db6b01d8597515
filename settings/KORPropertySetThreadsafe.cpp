/*
 * Puts the base class's operations on the property list and the subscribers under one lock. A
 * guard at the top of a method holds the lock until return, and the base version is then called by
 * its qualified name, since an unqualified call would dispatch back to the same override without
 * end. The modified flag goes around the lock.
 */
#include "settings/KORPropertySetThreadsafe.h"

#include "platform/ScopedCriticalSection.h"

KORPropertySetThreadsafe::KORPropertySetThreadsafe() { InitializeCriticalSection(&lock_); }

KORPropertySetThreadsafe::~KORPropertySetThreadsafe() { DeleteCriticalSection(&lock_); }

void KORPropertySetThreadsafe::GetAllProperties(std::vector<Property>& out) const {
    ScopedCriticalSection guard(lock_);
    KORPropertySet::GetAllProperties(out);
}

bool KORPropertySetThreadsafe::GetAllPropertiesBinary(std::vector<unsigned char>& out) const {
    ScopedCriticalSection guard(lock_);
    return KORPropertySet::GetAllPropertiesBinary(out);
}

bool KORPropertySetThreadsafe::SetAllPropertiesBinary(const std::vector<unsigned char>& records) {
    ScopedCriticalSection guard(lock_);
    return KORPropertySet::SetAllPropertiesBinary(records);
}

void KORPropertySetThreadsafe::ClearAllProperties() {
    ScopedCriticalSection guard(lock_);
    KORPropertySet::ClearAllProperties();
}

void KORPropertySetThreadsafe::SetAllProperties(const std::vector<Property>& list, bool notify) {
    ScopedCriticalSection guard(lock_);
    KORPropertySet::SetAllProperties(list, notify);
}

void KORPropertySetThreadsafe::MergeProperties(const KORPropertySet& other, bool overwriteExisting, bool addNew) {
    // Copy through other's own reader (its lock, when it has one) before this
    // set's lock is taken: the two locks are never held together.
    std::vector<Property> copy;
    // The copy is a snapshot: what changes in other after this line is not merged.
    other.GetAllProperties(copy);
    ScopedCriticalSection guard(lock_);
    // Unlike a direct merge of a list, this one runs wholly under the lock, so other threads see
    // it as one step.
    KORPropertySet::MergeProperties(copy, overwriteExisting, addNew);
}

void KORPropertySetThreadsafe::SetProperty(const wchar_t* name, const boost::any& value) {
    ScopedCriticalSection guard(lock_);
    KORPropertySet::SetProperty(name, value);
}

bool KORPropertySetThreadsafe::GetProperty(const wchar_t* name, boost::any& out) const {
    ScopedCriticalSection guard(lock_);
    return KORPropertySet::GetProperty(name, out);
}

// Needs no lock, so setting or reading the flag does not wait for a long change or a running
// notification.
void KORPropertySetThreadsafe::SetModified(bool modified) { modified_.store(modified); }

bool KORPropertySetThreadsafe::IsModified() const { return modified_.load(); }

void KORPropertySetThreadsafe::AddNotify(IKORPropertySetNotify* subscriber) {
    ScopedCriticalSection guard(lock_);
    KORPropertySet::AddNotify(subscriber);
}

// Waits out a notification running on another thread, because subscribers are called with the lock
// held.
void KORPropertySetThreadsafe::RemoveNotify(IKORPropertySetNotify* subscriber) {
    ScopedCriticalSection guard(lock_);
    KORPropertySet::RemoveNotify(subscriber);
}
