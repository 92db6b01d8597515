#pragma once
// Helpers for tests that run through the registered resampler stand-in.
// Header-only: it needs the DMO runtime, which test programs link through
// the engine library.

#include "platform/DmoRuntime.h"
#include "platform/KorAtlBase.h"

#include <cstring>

namespace standin {

inline bool SetFloatType(IMediaObject* object, bool input, DWORD rate, DWORD channels) {
    DMO_MEDIA_TYPE* type = nullptr;
    if (FAILED(MoCreateMediaType(&type, sizeof(WAVEFORMATEX)))) return false;
    type->majortype = MEDIATYPE_Audio;
    type->subtype = MEDIASUBTYPE_IEEE_FLOAT;
    type->bFixedSizeSamples = TRUE;
    type->lSampleSize = channels * 4;
    type->formattype = FORMAT_WaveFormatEx;
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = rate;
    format.nBlockAlign = static_cast<WORD>(channels * 4);
    format.nAvgBytesPerSec = rate * channels * 4;
    format.wBitsPerSample = 32;
    memcpy(type->pbFormat, &format, sizeof(format));
    HRESULT hr = input ? object->SetInputType(0, type, 0) : object->SetOutputType(0, type, 0);
    MoDeleteMediaType(type);
    return SUCCEEDED(hr);
}

// The stand-in's constant delay for a conversion, in output frames; negative
// when the stand-in is not what the class id creates (not registered).
inline double DelayFrames(DWORD inputRate, DWORD outputRate, DWORD channels) {
    CComPtr<IMediaObject> object;
    if (FAILED(object.CoCreateInstance(kResamplerClsid, nullptr, CLSCTX_INPROC_SERVER))) return -1;
    if (!SetFloatType(object, true, inputRate, channels) || !SetFloatType(object, false, outputRate, channels)) {
        return -1;
    }
    REFERENCE_TIME latency = 0;
    if (FAILED(object->GetInputMaxLatency(0, &latency))) return -1;
    return static_cast<double>(latency) * outputRate / 10000000.0;
}

}  // namespace standin
