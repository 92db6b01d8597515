#pragma once
// The object model of our small ATL, in ATL's shape.
//
// A COM class derives from CComObjectRootEx<ThreadModel> and its interfaces,
// lists them in an interface map (BEGIN_COM_MAP ... END_COM_MAP: the first
// entry answers IUnknown and must be a plain interface; COM_INTERFACE_ENTRY_CHAIN
// continues in a base class's map) and is made concrete by a wrapper:
//   CComObject<T>           a stand-alone object
//   CComAggObject<T>        an aggregated object: its own IUnknown counts the
//                           object, every other interface delegates to the outer
//   CComContainedObject<T>  the delegating part inside CComAggObject
// Each wrapper holds a module lock for its whole life. It is taken before the
// class is constructed and released after the class's destructor has run (the
// lock is the wrapper's first base), so DllCanUnloadNow cannot report an idle
// module while a destructor is still stopping threads. On the last Release a
// wrapper marks the count destroyed, runs FinalRelease, then the destructors.
//
// CComCreator<W>::CreateInstance makes a wrapper without throwing: new
// (nothrow), FinalConstruct (with a guard reference), QueryInterface. A
// failure at any step leaves no object; an exception from a constructor or
// FinalConstruct becomes an HRESULT (a thrown HRESULT as it is,
// std::bad_alloc E_OUTOFMEMORY, anything else E_FAIL).
//
// CComCoClass<T, &clsid> gives a class its creators (aggregatable unless the
// class says DECLARE_NOT_AGGREGATABLE) and class factory, for the module's
// object map (AtlObjectMapEntry<T>, KorAtlModule.h). Use an inline constexpr
// CLSID as the template argument.
//
// A binary that uses the wrappers defines its one module object
// (CAtlDllModuleT, KorAtlModule.h) before any object can be made.
//
// Reference counts are std::atomic; objects are free-threaded under
// CComMultiThreadModel. Nothing here runs on the audio thread.

#include "platform/KorAtlModule.h"

#include <objbase.h>
#include <unknwn.h>

#include <atomic>
#include <climits>
#include <new>

// ---- Thread models ------------------------------------------------------------

class CComAutoCriticalSection {
public:
    CComAutoCriticalSection() noexcept { InitializeCriticalSection(&section_); }
    ~CComAutoCriticalSection() { DeleteCriticalSection(&section_); }
    CComAutoCriticalSection(const CComAutoCriticalSection&) = delete;
    CComAutoCriticalSection& operator=(const CComAutoCriticalSection&) = delete;
    void Lock() noexcept { EnterCriticalSection(&section_); }
    void Unlock() noexcept { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

class CComFakeCriticalSection {
public:
    void Lock() noexcept {}
    void Unlock() noexcept {}
};

// Atomic counts, no object lock (the aggregate's outer part needs none).
class CComMultiThreadModelNoCS {
public:
    static LONG Increment(std::atomic<LONG>& value) noexcept { return ++value; }
    static LONG Decrement(std::atomic<LONG>& value) noexcept { return --value; }
    using AutoCriticalSection = CComFakeCriticalSection;
    using ThreadModelNoCS = CComMultiThreadModelNoCS;
};

// Atomic counts, and a real critical section for the object's own lock.
class CComMultiThreadModel : public CComMultiThreadModelNoCS {
public:
    using AutoCriticalSection = CComAutoCriticalSection;
};

// ---- Interface maps ---------------------------------------------------------------

struct KorInterfaceEntry {
    const IID* iid;  // null for a chain entry and for the end
    void* (*cast)(void* object) noexcept;
    HRESULT (*chain)(void* base, REFIID iid, void** result) noexcept;
};

// Looks iid up in a map and its chained maps; AddRefs what it hands out.
inline HRESULT KorFindInterface(void* object, const KorInterfaceEntry* entries, REFIID iid, void** result) noexcept {
    for (const KorInterfaceEntry* entry = entries; entry->cast; ++entry) {
        if (entry->chain) {
            if (entry->chain(entry->cast(object), iid, result) == S_OK) return S_OK;
        } else if (*entry->iid == iid) {
            IUnknown* found = static_cast<IUnknown*>(entry->cast(object));
            found->AddRef();
            *result = found;
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

inline HRESULT KorInternalQueryInterface(void* object, const KorInterfaceEntry* entries, REFIID iid,
                                         void** result) noexcept {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (iid == __uuidof(IUnknown)) {
        IUnknown* identity = static_cast<IUnknown*>(entries[0].cast(object));
        identity->AddRef();
        *result = identity;
        return S_OK;
    }
    return KorFindInterface(object, entries, iid, result);
}

#define BEGIN_COM_MAP(x)                                     \
public:                                                      \
    using _ComMapClass = x;                                  \
    static const KorInterfaceEntry* _GetEntries() noexcept { \
        static const KorInterfaceEntry entries[] = {
#define COM_INTERFACE_ENTRY(I)                                                                                         \
    {&__uuidof(I), [](void* object) noexcept -> void* { return static_cast<I*>(static_cast<_ComMapClass*>(object)); }, \
     nullptr},

// An interface reached through one of its several bases, e.g. IUnknown-derived
// interfaces that two bases share.
#define COM_INTERFACE_ENTRY2(I, via)                                                    \
    {&__uuidof(I),                                                                      \
     [](void* object) noexcept -> void* {                                               \
         return static_cast<I*>(static_cast<via*>(static_cast<_ComMapClass*>(object))); \
     },                                                                                 \
     nullptr},

#define COM_INTERFACE_ENTRY_CHAIN(Base)                                                                              \
    {nullptr, [](void* object) noexcept -> void* { return static_cast<Base*>(static_cast<_ComMapClass*>(object)); }, \
     &Base::_FindInterface},

#define END_COM_MAP()                                                                               \
    { nullptr, nullptr, nullptr }                                                                   \
    }                                                                                               \
    ;                                                                                               \
    return entries;                                                                                 \
    }                                                                                               \
    static HRESULT _FindInterface(void* object, REFIID iid, void** result) noexcept {               \
        return KorFindInterface(object, _GetEntries(), iid, result);                                \
    }                                                                                               \
    HRESULT _InternalQueryInterface(REFIID iid, void** result) noexcept {                           \
        return KorInternalQueryInterface(this, _GetEntries(), iid, result);                         \
    }                                                                                               \
    IUnknown* GetUnknown() noexcept { return static_cast<IUnknown*>(_GetEntries()[0].cast(this)); } \
    /* The outer object's IUnknown when aggregated, else this object's. */                          \
    virtual IUnknown* GetControllingUnknown() noexcept {                                            \
        return this->OuterUnknown() ? this->OuterUnknown() : GetUnknown();                          \
    }

// ---- Object roots -------------------------------------------------------------------

class CComObjectRootBase {
public:
    HRESULT FinalConstruct() noexcept { return S_OK; }
    void FinalRelease() noexcept {}
    static void WINAPI ObjectMain(bool /*starting*/) {}
    void SetVoid(void*) noexcept {}

    // A guard reference around FinalConstruct, so an AddRef/Release pair in
    // it cannot destroy the object.
    void InternalFinalConstructAddRef() noexcept { ++refCount_; }
    void InternalFinalConstructRelease() noexcept { --refCount_; }

    IUnknown* OuterUnknown() const noexcept { return outer_; }
    ULONG OuterAddRef() noexcept { return outer_->AddRef(); }
    ULONG OuterRelease() noexcept { return outer_->Release(); }
    HRESULT OuterQueryInterface(REFIID iid, void** result) noexcept { return outer_->QueryInterface(iid, result); }

    // What a wrapper writes into the count before destroying the object, so
    // that an AddRef/Release pair during destruction cannot delete it twice.
    static constexpr LONG kDestroyedCount = -(LONG_MAX / 2);

protected:
    std::atomic<LONG> refCount_{0};
    IUnknown* outer_ = nullptr;  // set for the contained part of an aggregate
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
public:
    using _ThreadModel = ThreadModel;

    ULONG InternalAddRef() noexcept { return static_cast<ULONG>(ThreadModel::Increment(refCount_)); }
    ULONG InternalRelease() noexcept { return static_cast<ULONG>(ThreadModel::Decrement(refCount_)); }
    // The object's own lock, for the class's state.
    void Lock() noexcept { lock_.Lock(); }
    void Unlock() noexcept { lock_.Unlock(); }

private:
    typename ThreadModel::AutoCriticalSection lock_;
};

// ---- Wrappers -----------------------------------------------------------------------

// The first base of every wrapper: a module lock taken before the class is
// built and given back after its destructor.
class CComModuleLockHolder {
protected:
    CComModuleLockHolder() noexcept { _pAtlModule->Lock(); }
    ~CComModuleLockHolder() { _pAtlModule->Unlock(); }
    CComModuleLockHolder(const CComModuleLockHolder&) = delete;
    CComModuleLockHolder& operator=(const CComModuleLockHolder&) = delete;
};

template <class Base>
class CComObject final : private CComModuleLockHolder, public Base {
public:
    explicit CComObject(void* = nullptr) {}
    ~CComObject() {
        this->refCount_ = CComObjectRootBase::kDestroyedCount;
        this->FinalRelease();
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = this->InternalRelease();
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override {
        return this->_InternalQueryInterface(iid, result);
    }
};

template <class Base>
class CComContainedObject : public Base {
public:
    explicit CComContainedObject(void* outer) { this->outer_ = static_cast<IUnknown*>(outer); }

    ULONG STDMETHODCALLTYPE AddRef() override { return this->OuterAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return this->OuterRelease(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override {
        return this->OuterQueryInterface(iid, result);
    }
    IUnknown* GetControllingUnknown() noexcept override { return this->outer_; }
};

// The inner, non-delegating object of an aggregate. Its IUnknown (handed to
// the outer object only) counts the aggregate; every other interface comes
// from the contained class and delegates to the outer object.
template <class Contained>
class CComAggObject final : private CComModuleLockHolder,
                            public IUnknown,
                            public CComObjectRootEx<typename Contained::_ThreadModel::ThreadModelNoCS> {
public:
    explicit CComAggObject(void* outer) : contained_(outer) {}
    ~CComAggObject() {
        this->refCount_ = CComObjectRootBase::kDestroyedCount;
        FinalRelease();
    }

    HRESULT FinalConstruct() { return contained_.FinalConstruct(); }
    void FinalRelease() { contained_.FinalRelease(); }

    ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = this->InternalRelease();
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        if (iid == __uuidof(IUnknown)) {
            *result = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return contained_._InternalQueryInterface(iid, result);
    }

private:
    CComContainedObject<Contained> contained_;
};

// ---- Creators -----------------------------------------------------------------------

// The HRESULT of the exception being handled; call only inside a catch block.
inline HRESULT AtlHresultFromCurrentException() noexcept {
    try {
        throw;
    } catch (HRESULT hr) {
        return FAILED(hr) ? hr : E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

template <class T>
class CComCreator {
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, void** ppv) noexcept {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        T* created = nullptr;
        try {
            created = new (std::nothrow) T(pv);
            if (!created) return E_OUTOFMEMORY;
            created->SetVoid(pv);
            created->InternalFinalConstructAddRef();
            HRESULT hr = created->FinalConstruct();
            created->InternalFinalConstructRelease();
            if (SUCCEEDED(hr)) hr = created->QueryInterface(riid, ppv);
            if (FAILED(hr)) delete created;
            return hr;
        } catch (...) {
            delete created;
            return AtlHresultFromCurrentException();
        }
    }
};

// T1 for a stand-alone object, T2 for an aggregated one.
template <class T1, class T2>
class CComCreator2 {
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, void** ppv) noexcept {
        return pv ? T2::CreateInstance(pv, riid, ppv) : T1::CreateInstance(nullptr, riid, ppv);
    }
};

template <HRESULT hr>
class CComFailCreator {
public:
    static HRESULT WINAPI CreateInstance(void*, REFIID, void** ppv) noexcept {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        return hr;
    }
};

#define DECLARE_AGGREGATABLE(x) \
    using _CreatorClass = CComCreator2<CComCreator<CComObject<x>>, CComCreator<CComAggObject<x>>>;
#define DECLARE_NOT_AGGREGATABLE(x) \
    using _CreatorClass = CComCreator2<CComCreator<CComObject<x>>, CComFailCreator<CLASS_E_NOAGGREGATION>>;

// ---- Class factory and co-class -------------------------------------------------------

// The class object that DllGetClassObject hands out. Its creator is given
// through SetVoid by the class-object creator.
class CComClassFactory : public IClassFactory, public CComObjectRootEx<CComMultiThreadModel> {
public:
    BEGIN_COM_MAP(CComClassFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    // CLASS_E_NOAGGREGATION when an outer object asks for anything but
    // IUnknown (an aggregate hands its outer only its IUnknown).
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer && riid != __uuidof(IUnknown)) return CLASS_E_NOAGGREGATION;
        if (!create_) return E_UNEXPECTED;
        return create_(outer, riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            _pAtlModule->Lock();
        else
            _pAtlModule->Unlock();
        return S_OK;
    }

    void SetVoid(void* pv) noexcept { create_ = reinterpret_cast<_ATL_CREATORFUNC*>(pv); }

private:
    _ATL_CREATORFUNC* create_ = nullptr;
};

template <class T, const CLSID* pclsid>
class CComCoClass {
public:
    DECLARE_AGGREGATABLE(T)
    using _ClassFactoryCreatorClass = CComCreator<CComObject<CComClassFactory>>;

    static const CLSID& WINAPI GetObjectCLSID() noexcept { return *pclsid; }

    template <class Q>
    static HRESULT CreateInstance(IUnknown* outer, Q** result) noexcept {
        return T::_CreatorClass::CreateInstance(outer, __uuidof(Q), reinterpret_cast<void**>(result));
    }
    template <class Q>
    static HRESULT CreateInstance(Q** result) noexcept {
        return T::_CreatorClass::CreateInstance(nullptr, __uuidof(Q), reinterpret_cast<void**>(result));
    }
};
