#pragma once
// The base of our small ATL (mingw-w64 ships none): the COM smart pointers
// that the whole module uses, in ATL's shape, so code reads as ATL code does.
// The object model (roots, interface maps, wrappers, creators, class
// factory) is in KorAtlCom.h, the DLL module in KorAtlModule.h and the
// registrar in CRegObject.h.
//
// CComPtr<T> holds one reference to a T (an interface or a COM class). It
// adds a reference when it copies a pointer and releases it when it lets go;
// Attach and Detach hand over a reference without counting it. Not
// thread-safe: one owner at a time, like a plain pointer. Nothing in it
// allocates or throws, so it may live on the real-time path.

#include <objbase.h>
#include <unknwn.h>

#include <cassert>
#include <cstddef>
#include <memory>

template <class T>
class CComPtr {
public:
    CComPtr() noexcept = default;
    CComPtr(std::nullptr_t) noexcept {}
    // Adds a reference to lp.
    CComPtr(T* lp) noexcept : p(lp) {
        if (p) p->AddRef();
    }
    CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
    CComPtr(CComPtr&& other) noexcept : p(other.p) { other.p = nullptr; }
    ~CComPtr() {
        if (p) p->Release();
    }

    // The new reference is taken before the old one goes, so assigning a
    // pointer to itself, or one that only the old object kept alive, is safe.
    CComPtr& operator=(T* lp) noexcept {
        if (lp) lp->AddRef();
        T* old = p;
        p = lp;
        if (old) old->Release();
        return *this;
    }
    CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
    CComPtr& operator=(CComPtr&& other) noexcept {
        if (this != std::addressof(other)) {  // operator& is taken
            T* old = p;
            p = other.p;
            other.p = nullptr;
            if (old) old->Release();
        }
        return *this;
    }
    CComPtr& operator=(std::nullptr_t) noexcept {
        Release();
        return *this;
    }

    operator T*() const noexcept { return p; }
    T& operator*() const noexcept {
        assert(p);
        return *p;
    }
    T* operator->() const noexcept {
        assert(p);
        return p;
    }
    // The address of the pointer, for out-parameters. The pointer must be
    // empty; a debug build asserts that, a release build lets go of what it
    // held first, so a misuse cannot leak.
    T** operator&() noexcept {
        assert(!p);
        Release();
        return &p;
    }

    bool operator!() const noexcept { return p == nullptr; }
    bool operator==(T* other) const noexcept { return p == other; }
    bool operator!=(T* other) const noexcept { return p != other; }
    bool operator==(std::nullptr_t) const noexcept { return p == nullptr; }
    bool operator!=(std::nullptr_t) const noexcept { return p != nullptr; }
    bool operator<(T* other) const noexcept { return p < other; }

    // Adopts lp's reference without adding one, and releases the old one.
    void Attach(T* lp) noexcept {
        T* old = p;
        p = lp;
        if (old) old->Release();
    }
    // Gives up the reference to the caller without releasing it.
    T* Detach() noexcept {
        T* held = p;
        p = nullptr;
        return held;
    }
    // Lets go of the reference; empty afterwards. The pointer is cleared
    // before the release, so a destructor that reaches back finds it empty.
    void Release() noexcept {
        T* held = p;
        if (held) {
            p = nullptr;
            held->Release();
        }
    }
    // A new reference for the caller (null when empty).
    HRESULT CopyTo(T** result) const noexcept {
        if (!result) return E_POINTER;
        *result = p;
        if (p) p->AddRef();
        return S_OK;
    }
    // The object's Q interface, with a reference for the caller; null and
    // E_POINTER when empty.
    template <class Q>
    HRESULT QueryInterface(Q** result) const noexcept {
        if (!result) return E_POINTER;
        *result = nullptr;
        if (!p) return E_POINTER;
        return p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(result));
    }
    // Creates an object of the class and holds its T interface. The pointer
    // should be empty (what it held is released first); it stays empty when
    // the creation fails.
    HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) noexcept {
        assert(!p);
        Release();
        T* created = nullptr;
        HRESULT hr = ::CoCreateInstance(clsid, outer, context, __uuidof(T), reinterpret_cast<void**>(&created));
        if (SUCCEEDED(hr)) p = created;
        return hr;
    }

    T* p = nullptr;
};

// CComQIPtr<T> is a CComPtr<T> that also takes any interface pointer and
// asks it for T (QueryInterface with T's id): empty when the object does not
// have T. From a T* it copies and counts like CComPtr.
template <class T>
class CComQIPtr : public CComPtr<T> {
public:
    CComQIPtr() noexcept = default;
    CComQIPtr(std::nullptr_t) noexcept {}
    CComQIPtr(T* lp) noexcept : CComPtr<T>(lp) {}
    CComQIPtr(const CComQIPtr& other) noexcept : CComPtr<T>(other.p) {}
    CComQIPtr(IUnknown* lp) noexcept { Query(lp); }
    CComQIPtr& operator=(T* lp) noexcept {
        CComPtr<T>::operator=(lp);
        return *this;
    }
    CComQIPtr& operator=(const CComQIPtr& other) noexcept {
        CComPtr<T>::operator=(other.p);
        return *this;
    }
    CComQIPtr& operator=(IUnknown* lp) noexcept {
        CComQIPtr queried(lp);  // queried before the old one goes
        this->Attach(queried.Detach());
        return *this;
    }

private:
    void Query(IUnknown* lp) noexcept {
        if (lp) lp->QueryInterface(__uuidof(T), reinterpret_cast<void**>(&this->p));
    }
};

// CComQIPtr<IUnknown> copies: every interface is an IUnknown already.
template <>
class CComQIPtr<IUnknown> : public CComPtr<IUnknown> {
public:
    CComQIPtr() noexcept = default;
    CComQIPtr(std::nullptr_t) noexcept {}
    CComQIPtr(IUnknown* lp) noexcept : CComPtr<IUnknown>(lp) {}
    CComQIPtr(const CComQIPtr& other) noexcept : CComPtr<IUnknown>(other.p) {}
    CComQIPtr& operator=(IUnknown* lp) noexcept {
        CComPtr<IUnknown>::operator=(lp);
        return *this;
    }
    CComQIPtr& operator=(const CComQIPtr& other) noexcept {
        CComPtr<IUnknown>::operator=(other.p);
        return *this;
    }
};
