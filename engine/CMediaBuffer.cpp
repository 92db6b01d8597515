/*
 * Implements a reference-counted byte buffer whose storage outlives changes of its maximum length.
 * Create makes the object with one reference and sizes it through Reset, which later calls can use
 * again to empty it. SetLength moves the length in use within that maximum, and the last Release
 * deletes the object with its storage.
 */
#include "engine/CMediaBuffer.h"

#include <memory>
#include <new>
#include <utility>

HRESULT CMediaBuffer::Create(uint32_t maximumLength, IMediaBuffer** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    auto* buffer = new (std::nothrow) CMediaBuffer();
    if (!buffer) return E_OUTOFMEMORY;
    if (!buffer->Reset(maximumLength)) {
        // The count is still 1, so this deletes the object.
        buffer->Release();
        return E_OUTOFMEMORY;
    }
    *result = buffer;
    return S_OK;
}

CMediaBuffer::~CMediaBuffer() = default;

HRESULT CMediaBuffer::QueryInterface(REFIID iid, void** result) {
    if (!result) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMediaBuffer) {
        *result = static_cast<IMediaBuffer*>(this);
        AddRef();
        return S_OK;
    }
    *result = nullptr;
    return E_NOINTERFACE;
}

ULONG CMediaBuffer::AddRef() { return static_cast<ULONG>(++references_); }

ULONG CMediaBuffer::Release() {
    // Uses the value the decrement returned: once the count has dropped, another thread may delete
    // the object.
    LONG count = --references_;
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

HRESULT CMediaBuffer::SetLength(DWORD length) {
    if (length > maximumLength_) return E_INVALIDARG;
    length_ = length;
    return S_OK;
}

HRESULT CMediaBuffer::GetMaxLength(DWORD* maximumLength) {
    if (!maximumLength) return E_POINTER;
    *maximumLength = maximumLength_;
    return S_OK;
}

HRESULT CMediaBuffer::GetBufferAndLength(BYTE** data, DWORD* length) {
    if (!data && !length) return E_POINTER;
    if (data) *data = data_.get();
    if (length) *length = length_;
    return S_OK;
}

bool CMediaBuffer::Reset(uint32_t maximumLength) {
    // Storage never shrinks: after 4096 bytes, Reset(1024) keeps them and a later Reset(4096)
    // allocates nothing.
    if (maximumLength > capacity_) {
        // g++ throws for an array above 2 GB even with nothrow: catch it.
        std::unique_ptr<BYTE[]> storage;
        try {
            storage.reset(new BYTE[maximumLength]);
        } catch (const std::bad_alloc&) {
            return false;
        }
        data_ = std::move(storage);
        capacity_ = maximumLength;
    }
    maximumLength_ = maximumLength;
    length_ = 0;
    return true;
}
