#pragma once
// A snapshot of devices, as IMMDeviceEnumerator::EnumAudioEndpoints hands it
// out. GetCount can fail, and Item fails from a set index on.

#include "standins/endpoints/FakeComObject.h"

#include <windows.h>
#include <mmdeviceapi.h>

#include <vector>

class FakeMMDeviceCollection : public FakeComObject<IMMDeviceCollection> {
public:
    // itemFailsFrom: the first index whose Item fails (E_INVALIDARG); the
    // count or more for none.
    static CComPtr<FakeMMDeviceCollection> Create(std::vector<CComPtr<IMMDevice>> devices, HRESULT countResult,
                                                  UINT itemFailsFrom);

    HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override;

private:
    FakeMMDeviceCollection(std::vector<CComPtr<IMMDevice>> devices, HRESULT countResult, UINT itemFailsFrom);
    template <class T, class... Args>
    friend CComPtr<T> MakeFake(Args&&... args);

    const std::vector<CComPtr<IMMDevice>> devices_;
    const HRESULT countResult_;
    const UINT itemFailsFrom_;
};
