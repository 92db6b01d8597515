#pragma once
// An IAudioMediaType over its own copy of a WAVEFORMATEX block, and the two
// helpers that make one. The block is checked before anything past its
// header is read: a foreign block (from the engine or a peer APO) can never
// make the object read past the size it was given.
//
// Created and used on set-up threads (format checks, LockForProcess); it
// allocates at creation only. GetAudioFormat's pointer lives as long as the
// object. Reference counting is thread-safe.

#include "platform/AudioEngineApo.h"

#include <atomic>
#include <memory>

// E_POINTER for a null argument; E_INVALIDARG for a block below 18 bytes, a
// cbSize that runs past size, an extensible header with cbSize below 22, or
// no channels, no rate, or (PCM and float) no container bits;
// E_OUTOFMEMORY.
HRESULT CreateAudioMediaType(const WAVEFORMATEX* format, UINT32 size, IAudioMediaType** mediaType);

// Builds a WAVEFORMATEXTENSIBLE of the described format (cbSize 22, bits 8 x
// container, block align channels x container, average bytes block align x
// rate, the rate truncated to whole frames per second). E_POINTER for a null
// argument; E_INVALIDARG for a rate that is NaN, below one frame per second
// or beyond 32 bits, no channels or container, or fields that do not fit the
// WAVEFORMATEXTENSIBLE's.
HRESULT CreateAudioMediaTypeFromUncompressedAudioFormat(const UNCOMPRESSEDAUDIOFORMAT* format,
                                                        IAudioMediaType** mediaType);

class CAudioMediaType final : public IAudioMediaType {
public:
    // Takes a block that the helpers above have checked.
    CAudioMediaType(std::unique_ptr<BYTE[]> block, UINT32 size) noexcept;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // False only for PCM and IEEE float, plain or extensible.
    HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) override;
    // FORMAT_TYPES when tags (and extensible subtypes) agree, FORMAT_DATA when
    // the 14 header bytes from nChannels to wBitsPerSample agree,
    // FORMAT_USER_DATA when cbSize and the bytes it counts agree. S_OK only
    // with all three, else S_FALSE.
    HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* other, DWORD* flags) override;
    const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override;
    // APOERR_FORMAT_NOT_SUPPORTED for a compressed format. Plain formats get
    // their tag's subtype, valid bits equal to the container's and mask 0.
    HRESULT STDMETHODCALLTYPE GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* format) override;

private:
    ~CAudioMediaType() = default;
    const WAVEFORMATEXTENSIBLE* Extensible() const;  // null unless extensible

    std::atomic<ULONG> references_{1};
    std::unique_ptr<BYTE[]> block_;
    UINT32 size_;
};
