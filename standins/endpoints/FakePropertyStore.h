#pragma once
// A read-only property store: values in the order they were added, as a
// device's store lists them. One entry can be set to fail GetValue; SetValue
// and Commit answer STG_E_ACCESSDENIED, as a store opened for reading does.
// GetValue of a key the store does not hold gives VT_EMPTY and S_OK; reads
// are counted. Any thread may call; the entries are guarded by a lock.

#include "standins/endpoints/FakeComObject.h"

#include <windows.h>
#include <propsys.h>
#include <mmdeviceapi.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Keys of the typical content (the store's own names for them).
// PKEY_Device_FriendlyName, VT_LPWSTR.
constexpr PROPERTYKEY kFakeFriendlyNameKey = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};
// The device's hardware id text, VT_LPWSTR.
constexpr PROPERTYKEY kFakeHardwareIdKey = {
    {0xb3f8fa53, 0x0004, 0x438e, {0x90, 0x03, 0x51, 0xa4, 0x6e, 0x13, 0x9b, 0xfc}}, 2};
// PKEY_AudioEndpoint_FormFactor, VT_UI4 (1: speakers).
inline const PROPERTYKEY& kFakeFormFactorKey = PKEY_AudioEndpoint_FormFactor;
// PKEY_AudioEndpoint_GUID, VT_LPWSTR: the endpoint GUID in braces.
inline const PROPERTYKEY& kFakeEndpointGuidKey = PKEY_AudioEndpoint_GUID;
// PKEY_AudioEndpoint_Disable_SysFx, VT_UI4 (1: system effects off).
inline const PROPERTYKEY& kFakeDisableSysFxKey = PKEY_AudioEndpoint_Disable_SysFx;

// The hardware id of the typical content.
constexpr wchar_t kFakeHardwareId[] = L"HDAUDIO\\FUNC_01&VEN_1234&DEV_5678&SUBSYS_1028064A&REV_1000";

class FakePropertyStore : public FakeComObject<IPropertyStore> {
public:
    static CComPtr<FakePropertyStore> Create();

    // Appends an entry (a copy of value).
    void Add(const PROPERTYKEY& key, const PROPVARIANT& value);
    void AddText(const PROPERTYKEY& key, const std::wstring& text);
    void AddUInt(const PROPERTYKEY& key, ULONG value);
    // Replaces the value of the first entry with this key, or appends one.
    void SetText(const PROPERTYKEY& key, const std::wstring& text);
    void SetUInt(const PROPERTYKEY& key, ULONG value);
    // A friendly name, kFakeHardwareId, a form factor, the endpoint GUID and
    // Disable_SysFx, in this order.
    void AddTypical(const std::wstring& friendlyName, const GUID& endpointGuid, bool sysFxDisabled);
    // GetValue of the entry at index fails with E_FAIL (-1: none).
    void FailValueAt(int index);
    void Clear();
    size_t Size() const;
    // GetValue calls so far, whatever key they asked for and however they
    // ended (a null output not counted).
    int Reads() const;

    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override;
    HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override;
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override;
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override;
    HRESULT STDMETHODCALLTYPE Commit() override;

private:
    FakePropertyStore() = default;
    ~FakePropertyStore() override;
    template <class T, class... Args>
    friend CComPtr<T> MakeFake(Args&&... args);

    struct Entry {
        PROPERTYKEY key;
        PROPVARIANT value;
    };
    void SetLocked(const PROPERTYKEY& key, const PROPVARIANT& value);

    mutable std::mutex lock_;
    std::vector<Entry> entries_;
    int failingIndex_ = -1;
    int reads_ = 0;
};
