#pragma once
// The audio engine's APO interfaces and structures, which mingw-w64 lacks,
// declared from their documented layouts for this 32-bit module. The engine
// calls these interfaces through their vtables, so each interface lists its
// methods in the engine's slot order, stdcall, with no virtual destructor and
// no overloaded names. HNSTIME (100 ns units), APO_BUFFER_FLAGS and
// APO_CONNECTION_PROPERTY come from mingw's audioapotypes.h, which has no
// include guard of its own: include it only through this header.
//
// Sizes and offsets are pinned by static_asserts below and by a test.

#include <windows.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <propsys.h>
#include <unknwn.h>

#include <audioapotypes.h>

#include <cstddef>

// ---- Formats and connections ------------------------------------------------

// One uncompressed format as the engine describes it: the subtype, samples
// per frame (channels), bytes per sample container, valid bits, frames per
// second and the speaker mask.
struct UNCOMPRESSEDAUDIOFORMAT {
    GUID guidFormatType;
    DWORD dwSamplesPerFrame;
    DWORD dwBytesPerSampleContainer;
    DWORD dwValidBitsPerSample;
    FLOAT fFramesPerSecond;
    DWORD dwChannelMask;
};

// IAudioMediaType::IsEqual result bits.
constexpr DWORD AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES = 0x00000002;
constexpr DWORD AUDIOMEDIATYPE_EQUAL_FORMAT_DATA = 0x00000004;
constexpr DWORD AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA = 0x00000008;

// An audio format held by a COM object; GetAudioFormat's pointer lives as long
// as the object.
struct IAudioMediaType : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* other, DWORD* flags) = 0;
    virtual const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* format) = 0;
};
__CRT_UUID_DECL(IAudioMediaType, 0x4E997F73, 0xB71F, 0x4798, 0x87, 0x3B, 0xED, 0x7D, 0xFC, 0xF1, 0x5B, 0x4D)

enum APO_CONNECTION_BUFFER_TYPE {
    APO_CONNECTION_BUFFER_TYPE_ALLOCATED = 0,
    APO_CONNECTION_BUFFER_TYPE_EXTERNAL = 1,
    APO_CONNECTION_BUFFER_TYPE_DEPENDANT = 2,
};

// What LockForProcess is told about one connection: its buffer, the most
// frames one period may carry, and its format.
struct APO_CONNECTION_DESCRIPTOR {
    APO_CONNECTION_BUFFER_TYPE Type;
    UINT_PTR pBuffer;
    UINT32 u32MaxFrameCount;
    IAudioMediaType* pFormat;
    UINT32 u32Signature;
};

// ---- Registration -------------------------------------------------------------

enum APO_FLAG {
    APO_FLAG_NONE = 0x00000000,
    APO_FLAG_INPLACE = 0x00000001,
    APO_FLAG_SAMPLESPERFRAME_MUST_MATCH = 0x00000002,
    APO_FLAG_FRAMESPERSECOND_MUST_MATCH = 0x00000004,
    APO_FLAG_BITSPERSAMPLE_MUST_MATCH = 0x00000008,
    APO_FLAG_MIXER = 0x00000010,
    APO_FLAG_DEFAULT =
        APO_FLAG_SAMPLESPERFRAME_MUST_MATCH | APO_FLAG_FRAMESPERSECOND_MUST_MATCH | APO_FLAG_BITSPERSAMPLE_MUST_MATCH,
};

// The description of an APO class that the engine reads from the registry and
// from GetRegistrationProperties. iidAPOInterfaceList holds
// u32NumAPOInterfaces entries; a record with more than one carries the rest
// right after the structure (CRegAPOProperties).
struct APO_REG_PROPERTIES {
    CLSID clsid;
    APO_FLAG Flags;
    WCHAR szFriendlyName[256];
    WCHAR szCopyrightInfo[256];
    UINT32 u32MajorVersion;
    UINT32 u32MinorVersion;
    UINT32 u32MinInputConnections;
    UINT32 u32MaxInputConnections;
    UINT32 u32MinOutputConnections;
    UINT32 u32MaxOutputConnections;
    UINT32 u32MaxInstances;
    UINT32 u32NumAPOInterfaces;
    IID iidAPOInterfaceList[1];
};

// ---- Initialisation blocks handed to IAudioProcessingObject::Initialize ------

struct APOInitBaseStruct {
    UINT32 cbSize;
    CLSID clsid;
};

struct APOInitSystemEffects {
    APOInitBaseStruct APOInit;
    IPropertyStore* pAPOEndpointProperties;
    IPropertyStore* pAPOSystemEffectsProperties;
    void* pReserved;
    IMMDeviceCollection* pDeviceCollection;
};

struct APOInitSystemEffects2 {
    APOInitBaseStruct APOInit;
    IPropertyStore* pAPOEndpointProperties;
    IPropertyStore* pAPOSystemEffectsProperties;
    void* pReserved;
    IMMDeviceCollection* pDeviceCollection;
    UINT nSoftwareIoDeviceInCollection;
    UINT nSoftwareIoConnectorIndex;
    GUID AudioProcessingMode;
    BOOL InitializeForDiscoveryOnly;
};

// ---- Interfaces -------------------------------------------------------------

struct IAudioProcessingObject : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLatency(HNSTIME* latency) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRegistrationProperties(APO_REG_PROPERTIES** properties) = 0;
    virtual HRESULT STDMETHODCALLTYPE Initialize(UINT32 cbDataSize, BYTE* pbyData) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsInputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                                             IAudioMediaType** supported) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                                              IAudioMediaType** supported) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputChannelCount(UINT32* channels) = 0;
};
__CRT_UUID_DECL(IAudioProcessingObject, 0xFD7F2B29, 0x24D0, 0x4B5C, 0xB1, 0x77, 0x59, 0x2C, 0x39, 0xF9, 0xCA, 0x10)

// The real-time interface: the engine calls it on its audio thread.
struct IAudioProcessingObjectRT : public IUnknown {
    virtual void STDMETHODCALLTYPE APOProcess(UINT32 numInputConnections, APO_CONNECTION_PROPERTY** inputs,
                                              UINT32 numOutputConnections, APO_CONNECTION_PROPERTY** outputs) = 0;
    virtual UINT32 STDMETHODCALLTYPE CalcInputFrames(UINT32 outputFrameCount) = 0;
    virtual UINT32 STDMETHODCALLTYPE CalcOutputFrames(UINT32 inputFrameCount) = 0;
};
__CRT_UUID_DECL(IAudioProcessingObjectRT, 0x9E1D6A6D, 0xDDBC, 0x4E95, 0xA4, 0xC7, 0xAD, 0x64, 0xBA, 0x37, 0x84, 0x6C)

struct IAudioProcessingObjectConfiguration : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE LockForProcess(UINT32 numInputConnections, APO_CONNECTION_DESCRIPTOR** inputs,
                                                     UINT32 numOutputConnections,
                                                     APO_CONNECTION_DESCRIPTOR** outputs) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockForProcess() = 0;
};
__CRT_UUID_DECL(IAudioProcessingObjectConfiguration, 0x0E5ED805, 0xABA6, 0x49C3, 0x8F, 0x9A, 0x2B, 0x8C, 0x88, 0x9C,
                0x4F, 0xA8)

// Marks an APO as a system effect; adds no method.
struct IAudioSystemEffects : public IUnknown {};
__CRT_UUID_DECL(IAudioSystemEffects, 0x5FA00F27, 0xADD6, 0x499A, 0x8A, 0x9D, 0x6B, 0x98, 0x52, 0x1F, 0xA7, 0x5B)

struct IAudioSystemEffects2 : public IAudioSystemEffects {
    // *effects is a CoTaskMem array for the caller; event is signalled when
    // the list may have changed.
    virtual HRESULT STDMETHODCALLTYPE GetEffectsList(LPGUID* effects, UINT* count, HANDLE event) = 0;
};
__CRT_UUID_DECL(IAudioSystemEffects2, 0xBAFE99D2, 0x7436, 0x44CE, 0x9E, 0x0E, 0x4D, 0x89, 0xAF, 0xBF, 0xFF, 0x56)

// ---- Results ------------------------------------------------------------------

constexpr HRESULT APOERR_ALREADY_INITIALIZED = static_cast<HRESULT>(0x887D0001);
constexpr HRESULT APOERR_NOT_INITIALIZED = static_cast<HRESULT>(0x887D0002);
constexpr HRESULT APOERR_FORMAT_NOT_SUPPORTED = static_cast<HRESULT>(0x887D0003);
constexpr HRESULT APOERR_ALREADY_UNLOCKED = static_cast<HRESULT>(0x887D0006);
constexpr HRESULT APOERR_NUM_CONNECTIONS_INVALID = static_cast<HRESULT>(0x887D0007);
constexpr HRESULT APOERR_INVALID_OUTPUT_MAXFRAMECOUNT = static_cast<HRESULT>(0x887D0008);
constexpr HRESULT APOERR_INVALID_CONNECTION_FORMAT = static_cast<HRESULT>(0x887D0009);
constexpr HRESULT APOERR_APO_LOCKED = static_cast<HRESULT>(0x887D000A);

// ---- Effect types and processing modes ----------------------------------------

constexpr GUID AUDIO_EFFECT_TYPE_EQUALIZER = {
    0x6F64ADC3, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
constexpr GUID AUDIO_EFFECT_TYPE_LOUDNESS_EQUALIZER = {
    0x6F64ADC4, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
constexpr GUID AUDIO_EFFECT_TYPE_BASS_BOOST = {
    0x6F64ADC5, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
constexpr GUID AUDIO_EFFECT_TYPE_VIRTUAL_SURROUND = {
    0x6F64ADC6, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
constexpr GUID AUDIO_EFFECT_TYPE_SPEAKER_PROTECTION = {
    0x6F64ADCC, 0x8211, 0x11E2, {0x8C, 0x70, 0x2C, 0x27, 0xD7, 0xF0, 0x01, 0xFA}};
constexpr GUID AUDIO_SIGNALPROCESSINGMODE_DEFAULT = {
    0xC18E2F7E, 0x933D, 0x4965, {0xB7, 0xD1, 0x1E, 0xEF, 0x22, 0x8D, 0x2A, 0xF3}};
constexpr GUID AUDIO_SIGNALPROCESSINGMODE_RAW = {
    0x9E90EA20, 0xB493, 0x4FD1, {0xA1, 0xA8, 0x7E, 0x13, 0x61, 0xA9, 0x56, 0xCF}};

// ---- Layout checks for this 32-bit module --------------------------------------

static_assert(sizeof(UNCOMPRESSEDAUDIOFORMAT) == 36, "UNCOMPRESSEDAUDIOFORMAT layout");
static_assert(offsetof(UNCOMPRESSEDAUDIOFORMAT, fFramesPerSecond) == 28, "UNCOMPRESSEDAUDIOFORMAT layout");
static_assert(offsetof(UNCOMPRESSEDAUDIOFORMAT, dwChannelMask) == 32, "UNCOMPRESSEDAUDIOFORMAT layout");
static_assert(sizeof(APO_CONNECTION_DESCRIPTOR) == 20, "APO_CONNECTION_DESCRIPTOR layout");
static_assert(offsetof(APO_CONNECTION_DESCRIPTOR, pFormat) == 12, "APO_CONNECTION_DESCRIPTOR layout");
static_assert(sizeof(APOInitBaseStruct) == 20, "APOInitBaseStruct layout");
static_assert(sizeof(APOInitSystemEffects) == 36, "APOInitSystemEffects layout");
static_assert(sizeof(APOInitSystemEffects2) == 64, "APOInitSystemEffects2 layout");
static_assert(offsetof(APOInitSystemEffects2, AudioProcessingMode) == 44, "APOInitSystemEffects2 layout");
static_assert(sizeof(APO_REG_PROPERTIES) == 1092, "APO_REG_PROPERTIES layout");
static_assert(offsetof(APO_REG_PROPERTIES, u32MajorVersion) == 1044, "APO_REG_PROPERTIES layout");
static_assert(offsetof(APO_REG_PROPERTIES, iidAPOInterfaceList) == 1076, "APO_REG_PROPERTIES layout");
