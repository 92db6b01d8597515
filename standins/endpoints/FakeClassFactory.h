#pragma once
// A class object that hands out one existing object: CreateInstance answers
// with the object's QueryInterface, or with a set failure. Counts the
// creations. Registered with CoRegisterClassObject, it stands in for a
// system class for the threads of the process that are in the MTA.

#include "standins/endpoints/FakeComObject.h"

#include <atomic>

class FakeClassFactory : public FakeComObject<IClassFactory> {
public:
    static CComPtr<FakeClassFactory> Create(IUnknown* object);

    void SetCreateResult(HRESULT result) { createResult_ = result; }
    // CreateInstance calls so far, failed ones included.
    int Creations() const { return creations_.load(); }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** result) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    explicit FakeClassFactory(IUnknown* object) : object_(object) {}
    template <class T, class... Args>
    friend CComPtr<T> MakeFake(Args&&... args);

    const CComPtr<IUnknown> object_;
    std::atomic<HRESULT> createResult_{S_OK};
    std::atomic<int> creations_{0};
};
