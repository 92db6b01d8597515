#pragma once
// Binds a KORPropertySet to an open registry key: the whole set as property
// records in one REG_BINARY value (LoadBinary / SaveBinary), or one registry
// value per property (LoadValues / SaveValues). A watch thread can follow the
// key: on every change of one of its values it merges the watched value into
// the set again (updating only names the set already holds), or tells a
// listener.
//
// The object does not open keys: the user opens one (KEY_QUERY_VALUE to load,
// KEY_SET_VALUE to save, KEY_NOTIFY to watch), hands it to SetKey, which keeps
// a duplicate, and closes its own. Watch takes a second duplicate for the
// thread on the caller's thread, so a later SetKey cannot close the handle the
// thread waits on and reloads from.
//
// Registry values are outside input (drivers and setup programs write them):
// every value is read within the size the registry reports; strings stop at
// their first NUL, a DWORD that is not 4 bytes is not read.
//
// Threads: the owner calls everything from its own thread. The watch thread
// changes the attached set, so the set's subscribers are notified on that
// thread; a set used by other threads meanwhile is a KORPropertySetThreadsafe.
// The remembered value name is shared between the two threads under a lock.

#include <windows.h>

#include <string>

#include "settings/KORPropertySet.h"
#include "settings/KORThreadBasic.h"
#include "platform/ScopedHandle.h"

class KORPropertySetRegistry;

class IKORPropertySetRegistrySimpleNotify {
public:
    virtual ~IKORPropertySetRegistrySimpleNotify() = default;
    // Called on the watch thread after each change of a value of the key.
    virtual void OnRegistryChanged(KORPropertySetRegistry* source) = 0;
};

class KORPropertySetRegistry : private IKORPropertySetNotify, private IKORThreadBasicWorker {
public:
    KORPropertySetRegistry();
    ~KORPropertySetRegistry() override;
    KORPropertySetRegistry(const KORPropertySetRegistry&) = delete;
    KORPropertySetRegistry& operator=(const KORPropertySetRegistry&) = delete;

    // The set to load into and save from; not owned. Null detaches.
    virtual void AttachPropertySet(KORPropertySet* set);
    // Keeps a non-inheritable duplicate of newKey (closing the one held
    // before). False for null or a predefined root key.
    virtual bool SetKey(HKEY newKey);
    virtual HKEY GetKey();

    // Loads the REG_BINARY value name (null: the default value). merge true:
    // readable records are merged in, true. merge false: the set is cleared and
    // loaded strictly; false when a record does not read. A missing, empty or
    // non-binary value: false, the set unchanged. A successful load remembers
    // the name.
    virtual bool LoadBinary(const wchar_t* name, bool merge, bool overwriteExisting, bool addNew);
    // Stores the whole set under name, or under the remembered name when name
    // is null. A set with a property without a record form, or an empty set,
    // is not stored (the registry keeps what it held).
    virtual bool SaveBinary(const wchar_t* name);
    // Replaces the set with the key's values; false when some value could not
    // be read (the others are still loaded).
    virtual bool LoadValues();
    // Writes each property as its own value; false when some write failed.
    virtual bool SaveValues();
    // Saves the whole set on every change of it, under name when one is given,
    // else under the remembered name.
    virtual void EnableAutoSave(bool enable, const wchar_t* name);

    // Stops a running watch; start true then watches the key and reloads the
    // value name (once at once, then after every change). Returns once the
    // thread watches and its first reload is merged, so no later change is
    // missed and that reload cannot undo the caller's next change; call it
    // without holding a lock that the set's subscribers take. True when
    // stopped or started.
    virtual bool Watch(bool start, const wchar_t* name);
    // Stops a running watch; a listener then gets OnRegistryChanged after every
    // change, and nothing is reloaded.
    virtual bool Watch(IKORPropertySetRegistrySimpleNotify* listener);

private:
    void OnPropertyChanged(KORPropertySet* set, const Property& property) override;
    bool OnPropertyChanging(KORPropertySet* set, const Property& property) override;
    bool Run(KORThreadBasic* thread, HANDLE stopEvent) override;

    bool LoadBinaryFrom(HKEY key, const wchar_t* name, bool merge, bool overwriteExisting, bool addNew);
    void StopWatch();
    bool StartWatch();
    void RememberValueName(const std::wstring& name);
    std::wstring RememberedValueName();
    std::wstring AutoSaveName();

    KORPropertySet* propertySet_ = nullptr;
    std::wstring valueName_;  // under nameLock_
    ScopedRegKey key_;
    bool autoSave_ = false;
    std::wstring autoSaveName_;     // under nameLock_
    std::wstring watchedName_;      // written only while the thread is stopped
    ScopedRegKey watchKey_;         // the thread's duplicate; closed after the thread stopped
    ScopedHandle watchRegistered_;  // set by the thread once it registered and made its first load
    KORThreadBasic watchThread_;
    IKORPropertySetRegistrySimpleNotify* listener_ = nullptr;  // written only while stopped
    CRITICAL_SECTION nameLock_;
};
