#pragma once
// An IAudioMediaType over a format block and its uncompressed description,
// both as the caller gives them, unchecked: what an engine or a peer APO
// might hand over. GetAudioFormat returns the block; GetUncompressedAudioFormat
// the description; IsCompressedFormat the given answer. Set-up threads;
// reference counting is thread-safe.

#include "platform/AudioEngineApo.h"
#include "platform/KorAtlBase.h"

#include <atomic>
#include <vector>

class HostMediaType final : public IAudioMediaType {
public:
    static CComPtr<IAudioMediaType> Create(std::vector<BYTE> block, const UNCOMPRESSEDAUDIOFORMAT& description,
                                           bool compressed);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) override;
    HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* other, DWORD* flags) override;
    const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override;
    HRESULT STDMETHODCALLTYPE GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* format) override;

private:
    HostMediaType(std::vector<BYTE> block, const UNCOMPRESSEDAUDIOFORMAT& description, bool compressed);
    ~HostMediaType() = default;

    std::atomic<ULONG> references_{1};
    std::vector<BYTE> block_;
    UNCOMPRESSEDAUDIOFORMAT description_;
    bool compressed_;
};
