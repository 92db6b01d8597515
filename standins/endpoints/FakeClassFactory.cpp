/*
 * Answers creation requests from one prebuilt object, so every successful creation shares that
 * object's state.
 */
#include "standins/endpoints/FakeClassFactory.h"

CComPtr<FakeClassFactory> FakeClassFactory::Create(IUnknown* object) { return MakeFake<FakeClassFactory>(object); }

HRESULT STDMETHODCALLTYPE FakeClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    ++creations_;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Loaded once, so the value tested is the value returned.
    const HRESULT failure = createResult_.load();
    if (FAILED(failure)) return failure;
    return object_->QueryInterface(iid, result);
}
