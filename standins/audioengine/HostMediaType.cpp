/*
 * Wraps a format block and its description as a COM object that answers straight from what it was
 * given. Create makes the object with one reference, and the last Release deletes it. The contents
 * are set in the constructor and not changed afterwards, so the count is the one member that moves
 * between calls.
 */
#include "standins/audioengine/HostMediaType.h"

#include <new>

CComPtr<IAudioMediaType> HostMediaType::Create(std::vector<BYTE> block, const UNCOMPRESSEDAUDIOFORMAT& description,
                                               bool compressed) {
    CComPtr<IAudioMediaType> made;
    // The count starts at 1, so Attach takes that reference over without adding another. If the
    // allocation fails, the result is a null pointer.
    made.Attach(new (std::nothrow) HostMediaType(std::move(block), description, compressed));
    return made;
}

HostMediaType::HostMediaType(std::vector<BYTE> block, const UNCOMPRESSEDAUDIOFORMAT& description, bool compressed)
    : block_(std::move(block)), description_(description), compressed_(compressed) {}

HRESULT STDMETHODCALLTYPE HostMediaType::QueryInterface(REFIID iid, void** result) {
    if (!result) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IAudioMediaType)) {
        *result = static_cast<IAudioMediaType*>(this);
        AddRef();
        return S_OK;
    }
    *result = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE HostMediaType::AddRef() { return ++references_; }

ULONG STDMETHODCALLTYPE HostMediaType::Release() {
    // The decremented value is kept, because reading references_ again could see another thread's
    // change or a deleted object.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

HRESULT STDMETHODCALLTYPE HostMediaType::IsCompressedFormat(BOOL* compressed) {
    if (!compressed) return E_POINTER;
    *compressed = compressed_ ? TRUE : FALSE;
    return S_OK;
}

// Equality here is identity: another object with the same bytes gets flags of 0.
HRESULT STDMETHODCALLTYPE HostMediaType::IsEqual(IAudioMediaType* other, DWORD* flags) {
    if (!other || !flags) return E_POINTER;
    *flags = other == this ? AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA |
                                 AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA
                           : 0;
    return S_OK;
}

// The pointer leads into block_, so it is valid as long as the caller holds a reference.
const WAVEFORMATEX* STDMETHODCALLTYPE HostMediaType::GetAudioFormat() {
    return reinterpret_cast<const WAVEFORMATEX*>(block_.data());
}

HRESULT STDMETHODCALLTYPE HostMediaType::GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* format) {
    if (!format) return E_POINTER;
    if (compressed_) return APOERR_FORMAT_NOT_SUPPORTED;
    *format = description_;
    return S_OK;
}
