/*
 * Holds key and value pairs in a vector and serves them by index or by key. Each entry owns its
 * PROPVARIANT, but Entry has no destructor, so values are freed by hand, in SetLocked when
 * replaced and in Clear, which the destructor also calls. The Add methods append even when the key
 * exists; the Set methods go through SetLocked to replace.
 */
#include "standins/endpoints/FakePropertyStore.h"

#include "standins/endpoints/FakeText.h"

namespace {

bool SameKey(const PROPERTYKEY& a, const PROPERTYKEY& b) { return a.pid == b.pid && a.fmtid == b.fmtid; }

// A VT_LPWSTR variant owning a CoTaskMem copy of text (VT_EMPTY when out of
// memory); the caller clears it.
PROPVARIANT TextVariant(const std::wstring& text) {
    PROPVARIANT value;
    PropVariantInit(&value);
    wchar_t* copy = CoTaskMemTextCopy(text);
    if (!copy) return value;
    value.vt = VT_LPWSTR;
    value.pwszVal = copy;
    return value;
}

// The number sits in the variant itself, so unlike a text variant this one needs no clearing.
PROPVARIANT UIntVariant(ULONG number) {
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_UI4;
    value.ulVal = number;
    return value;
}

}  // namespace

CComPtr<FakePropertyStore> FakePropertyStore::Create() { return MakeFake<FakePropertyStore>(); }

FakePropertyStore::~FakePropertyStore() { Clear(); }

void FakePropertyStore::Add(const PROPERTYKEY& key, const PROPVARIANT& value) {
    Entry entry{key, {}};
    PropVariantInit(&entry.value);
    PropVariantCopy(&entry.value, &value);
    std::lock_guard<std::mutex> guard(lock_);
    // The vector takes over the copied value along with the entry's bits; clearing the local entry
    // here would free memory the list still uses.
    entries_.push_back(entry);
}

void FakePropertyStore::AddText(const PROPERTYKEY& key, const std::wstring& text) {
    PROPVARIANT value = TextVariant(text);
    Add(key, value);
    PropVariantClear(&value);
}

void FakePropertyStore::AddUInt(const PROPERTYKEY& key, ULONG number) { Add(key, UIntVariant(number)); }

// Call with lock_ held. Replacing in place keeps the entry's index: with keys A, B, A, setting A
// changes entry 0 only, and a failure set by FailValueAt stays with its position.
void FakePropertyStore::SetLocked(const PROPERTYKEY& key, const PROPVARIANT& value) {
    for (Entry& entry : entries_) {
        if (SameKey(entry.key, key)) {
            PropVariantClear(&entry.value);
            PropVariantCopy(&entry.value, &value);
            return;
        }
    }
    Entry entry{key, {}};
    PropVariantInit(&entry.value);
    PropVariantCopy(&entry.value, &value);
    entries_.push_back(entry);
}

void FakePropertyStore::SetText(const PROPERTYKEY& key, const std::wstring& text) {
    PROPVARIANT value = TextVariant(text);
    {
        std::lock_guard<std::mutex> guard(lock_);
        SetLocked(key, value);
    }
    PropVariantClear(&value);
}

void FakePropertyStore::SetUInt(const PROPERTYKEY& key, ULONG number) {
    std::lock_guard<std::mutex> guard(lock_);
    SetLocked(key, UIntVariant(number));
}

// Appends without replacing. On an empty store the endpoint GUID lands at index 3, so
// FailValueAt(3) makes reading it fail; on a filled store the indices shift, and GetValue prefers
// an earlier entry with the same key.
void FakePropertyStore::AddTypical(const std::wstring& friendlyName, const GUID& endpointGuid, bool sysFxDisabled) {
    AddText(kFakeFriendlyNameKey, friendlyName);
    AddText(kFakeHardwareIdKey, kFakeHardwareId);
    AddUInt(kFakeFormFactorKey, 1);
    AddText(kFakeEndpointGuidKey, BracedGuidText(endpointGuid));
    AddUInt(kFakeDisableSysFxKey, sysFxDisabled ? 1 : 0);
}

void FakePropertyStore::FailValueAt(int index) {
    std::lock_guard<std::mutex> guard(lock_);
    failingIndex_ = index;
}

void FakePropertyStore::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    for (Entry& entry : entries_) PropVariantClear(&entry.value);
    entries_.clear();
    // The failing index is reset with the entries, but the read count carries on.
    failingIndex_ = -1;
}

size_t FakePropertyStore::Size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

int FakePropertyStore::Reads() const {
    std::lock_guard<std::mutex> guard(lock_);
    return reads_;
}

HRESULT STDMETHODCALLTYPE FakePropertyStore::GetCount(DWORD* count) {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    *count = static_cast<DWORD>(entries_.size());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakePropertyStore::GetAt(DWORD index, PROPERTYKEY* key) {
    if (!key) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    if (index >= entries_.size()) return E_INVALIDARG;
    *key = entries_[index].key;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakePropertyStore::GetValue(REFPROPERTYKEY key, PROPVARIANT* value) {
    if (!value) return E_POINTER;
    // Overwrites the output without freeing it, so the caller must pass a variant that owns
    // nothing.
    PropVariantInit(value);
    std::lock_guard<std::mutex> guard(lock_);
    ++reads_;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (!SameKey(entries_[i].key, key)) continue;
        // The first entry with the key decides, so a failure set on a later duplicate has no
        // effect.
        if (static_cast<int>(i) == failingIndex_) return E_FAIL;
        // The caller gets its own copy to clear, which outlasts changes to the store.
        return PropVariantCopy(value, &entries_[i].value);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakePropertyStore::SetValue(REFPROPERTYKEY, REFPROPVARIANT) { return STG_E_ACCESSDENIED; }

HRESULT STDMETHODCALLTYPE FakePropertyStore::Commit() { return STG_E_ACCESSDENIED; }
