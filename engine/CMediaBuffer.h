#pragma once
// The IMediaBuffer that carries samples into and out of the resampler DMO:
// a byte array owned by the buffer, with a length in use and a maximum
// length that the DMO sees. Lengths are in bytes.
//
// For the real-time path the storage can be reused: Reset sets a new maximum
// length and empties the buffer without allocating while the storage is large
// enough, and References tells whether the DMO still holds the buffer.
// Allocates in Create and in a Reset beyond the storage; AddRef and Release
// are atomic, everything else belongs to one thread at a time.

#include "platform/DmoRuntime.h"
#include "platform/KorRealtime.h"

#include <atomic>
#include <memory>
#include <cstdint>

class CMediaBuffer final : public IMediaBuffer {
public:
    // A buffer of maximumLength bytes, length 0 and one reference.
    // E_POINTER for a null result, E_OUTOFMEMORY when it cannot be allocated.
    static HRESULT Create(uint32_t maximumLength, IMediaBuffer** result);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) KOR_RT_SAFE override;
    ULONG STDMETHODCALLTYPE AddRef() KOR_RT_SAFE override;
    ULONG STDMETHODCALLTYPE Release() KOR_RT_SAFE override;

    // IMediaBuffer
    HRESULT STDMETHODCALLTYPE SetLength(DWORD length) KOR_RT_SAFE override;
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* maximumLength) KOR_RT_SAFE override;
    HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** data, DWORD* length) KOR_RT_SAFE override;

    // Empties the buffer and makes maximumLength its maximum length, growing
    // the storage when it is smaller. False (buffer unchanged) when it cannot.
    [[nodiscard]] bool Reset(uint32_t maximumLength) KOR_RT_SAFE;
    // The current reference count.
    ULONG References() const KOR_RT_SAFE { return static_cast<ULONG>(references_.load()); }
    BYTE* Data() KOR_RT_SAFE { return data_.get(); }

private:
    CMediaBuffer() = default;
    ~CMediaBuffer();

    uint32_t length_ = 0;
    uint32_t maximumLength_ = 0;
    std::atomic<LONG> references_{1};
    std::unique_ptr<BYTE[]> data_;
    uint32_t capacity_ = 0;  // bytes of storage, at least the maximum length
};
