/*
 * Answers the IMMDevice and IMMEndpoint calls from fields that the setters fill beforehand. Flow,
 * GUID and store pointer are fixed at construction; the id, state, results and handler can change
 * and are guarded by one lock. The id is derived once from flow and GUID, so SetId afterwards
 * changes only the text that Id and GetId give, not Flow or GuidString.
 */
#include "standins/endpoints/FakeMMDevice.h"

#include "standins/endpoints/FakeText.h"

#include <cwctype>

CComPtr<FakeMMDevice> FakeMMDevice::Create(EDataFlow flow, const GUID& guid, DWORD state) {
    return MakeFake<FakeMMDevice>(flow, guid, state);
}

FakeMMDevice::FakeMMDevice(EDataFlow flow, const GUID& guid, DWORD state)
    : flow_(flow), guid_(guid), store_(FakePropertyStore::Create()), id_(MakeId(flow, guid)), state_(state) {}

// Only the GUID text needs lowering, as the prefix holds no letters: a capture GUID whose text
// starts "{AB12" gives "{0.0.1.00000000}.{ab12". A flow other than eCapture gets the render
// prefix.
std::wstring FakeMMDevice::MakeId(EDataFlow flow, const GUID& guid) {
    std::wstring lower = BracedGuidText(guid);
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    return std::wstring(flow == eCapture ? L"{0.0.1.00000000}." : L"{0.0.0.00000000}.") + lower;
}

std::wstring FakeMMDevice::Id() const {
    std::lock_guard<std::mutex> guard(lock_);
    return id_;
}

std::wstring FakeMMDevice::GuidString() const { return BracedGuidText(guid_); }

void FakeMMDevice::SetId(const std::wstring& id) { SetLocked(id_, id); }

// Only failure codes take effect: with S_FALSE set here, GetId still hands out the id and returns
// S_OK.
void FakeMMDevice::SetIdResult(HRESULT result) { SetLocked(idResult_, result); }

void FakeMMDevice::SetState(DWORD state) { SetLocked(state_, state); }

void FakeMMDevice::SetStateResult(HRESULT result) { SetLocked(stateResult_, result); }

void FakeMMDevice::SetOpenStoreResult(HRESULT result) { SetLocked(openStoreResult_, result); }

void FakeMMDevice::SetActivateHandler(FakeActivateHandler handler) { SetLocked(activate_, std::move(handler)); }

DWORD FakeMMDevice::LastStoreAccess() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastStoreAccess_;
}

DWORD FakeMMDevice::State() const {
    std::lock_guard<std::mutex> guard(lock_);
    return state_;
}

HRESULT STDMETHODCALLTYPE FakeMMDevice::Activate(REFIID iid, DWORD clsContext, PROPVARIANT* parameters, void** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    // The handler is copied under the lock but run outside it, so it may call back into this
    // device without deadlocking on the non-recursive mutex.
    FakeActivateHandler handler;
    {
        std::lock_guard<std::mutex> guard(lock_);
        handler = activate_;
    }
    if (!handler) return E_NOINTERFACE;
    return handler(iid, clsContext, parameters, result);
}

HRESULT STDMETHODCALLTYPE FakeMMDevice::OpenPropertyStore(DWORD access, IPropertyStore** store) {
    if (!store) return E_POINTER;
    *store = nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    // Recorded before the failure check, so a refused open still shows in LastStoreAccess.
    lastStoreAccess_ = access;
    if (FAILED(openStoreResult_)) return openStoreResult_;
    *store = store_.p;
    (*store)->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeMMDevice::GetId(LPWSTR* id) {
    if (!id) return E_POINTER;
    *id = nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    if (FAILED(idResult_)) return idResult_;
    *id = CoTaskMemTextCopy(id_);
    // The text is a task-allocator copy that the caller frees; a null copy means the allocation
    // failed.
    return *id ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE FakeMMDevice::GetState(DWORD* state) {
    if (!state) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    // On failure the output keeps its old value.
    if (FAILED(stateResult_)) return stateResult_;
    *state = state_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeMMDevice::GetDataFlow(EDataFlow* flow) {
    if (!flow) return E_POINTER;
    *flow = flow_;
    return S_OK;
}
