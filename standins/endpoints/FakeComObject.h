#pragma once
// IUnknown for the fakes: a heap object implementing one or more COM
// interfaces, with a thread-safe reference count that starts at 1 and
// deletes the object when it reaches 0. QueryInterface answers IUnknown (as
// the first interface) and each listed interface by its __uuidof.
//
// MakeFake creates one and hands its first reference to a CComPtr.

#include "platform/KorAtlBase.h"

#include <atomic>
#include <utility>

template <class First, class... Rest>
class FakeComObject : public First, public Rest... {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        if (iid == __uuidof(IUnknown)) {
            *result = static_cast<First*>(this);
        } else {
            Find<First, Rest...>(iid, result);
        }
        if (!*result) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG count = --references_;
        if (count == 0) delete this;
        return static_cast<ULONG>(count);
    }

protected:
    FakeComObject() = default;
    virtual ~FakeComObject() = default;

private:
    template <class I, class... More>
    void Find(REFIID iid, void** result) {
        if (iid == __uuidof(I)) {
            *result = static_cast<I*>(this);
            return;
        }
        if constexpr (sizeof...(More) > 0) Find<More...>(iid, result);
    }

    std::atomic<LONG> references_{1};
};

// A new T (constructed from args) in a CComPtr that holds its only reference.
template <class T, class... Args>
CComPtr<T> MakeFake(Args&&... args) {
    CComPtr<T> object;
    object.Attach(new T(std::forward<Args>(args)...));
    return object;
}
