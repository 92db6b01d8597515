/*
 * Serves a fixed list of devices by index. Its fields are const after construction, so calls need
 * no lock, and later changes to the enumerator's lists do not reach it.
 */
#include "standins/endpoints/FakeMMDeviceCollection.h"

CComPtr<FakeMMDeviceCollection> FakeMMDeviceCollection::Create(std::vector<CComPtr<IMMDevice>> devices,
                                                               HRESULT countResult, UINT itemFailsFrom) {
    return MakeFake<FakeMMDeviceCollection>(std::move(devices), countResult, itemFailsFrom);
}

FakeMMDeviceCollection::FakeMMDeviceCollection(std::vector<CComPtr<IMMDevice>> devices, HRESULT countResult,
                                               UINT itemFailsFrom)
    : devices_(std::move(devices)), countResult_(countResult), itemFailsFrom_(itemFailsFrom) {}

HRESULT STDMETHODCALLTYPE FakeMMDeviceCollection::GetCount(UINT* count) {
    if (!count) return E_POINTER;
    if (FAILED(countResult_)) return countResult_;
    *count = static_cast<UINT>(devices_.size());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeMMDeviceCollection::Item(UINT index, IMMDevice** device) {
    if (!device) return E_POINTER;
    *device = nullptr;
    // With 3 devices and itemFailsFrom_ 1, Item(0) succeeds while Item(1) and Item(2) fail, though
    // GetCount still says 3.
    if (index >= devices_.size() || index >= itemFailsFrom_) return E_INVALIDARG;
    return devices_[index].CopyTo(device);
}
