#pragma once
// Ids of the two Intel audio DSP driver interfaces: device-interface class,
// I/O control codes and request codes of the Broadwell driver; property set,
// property ids, interface and module GUIDs and parameter ids of the Skylake
// post-processing module. The records the requests carry are in
// IntelDspRecords.h.

#include <windows.h>

#include <cstdint>

// --- Broadwell driver ------------------------------------------------------

// Device-interface class of the driver (GUID): {75A73EF4-699E-4E19-ACAC-8631A3095AD7}.
constexpr GUID kBroadwellInterfaceClass = {
    0x75a73ef4, 0x699e, 0x4e19, {0xac, 0xac, 0x86, 0x31, 0xa3, 0x09, 0x5a, 0xd7}};

// DeviceIoControl codes (DWORD): CTL_CODE(FILE_DEVICE_UNKNOWN, 0x976 / 0x977,
// METHOD_OUT_DIRECT, FILE_READ_ACCESS | FILE_WRITE_ACCESS).
constexpr DWORD kBroadwellIoctlRequest = 0x0022E5DA;    // module information, get parameter
constexpr DWORD kBroadwellIoctlSetStatus = 0x0022E5DE;  // set status

// The DSP module every request addresses (u32, the header's first word).
constexpr uint32_t kBroadwellModuleId = 9;

// Request codes (u32, the header's third word).
constexpr uint32_t kBroadwellRequestModuleInfo = 11;
constexpr uint32_t kBroadwellRequestSetStatus = 13;
constexpr uint32_t kBroadwellRequestGetParameter = 15;

// Parameter ids of the effect tests (u32).
constexpr uint32_t kBroadwellParamSpeakerProtection = 5;       // 4 bytes, word 0
constexpr uint32_t kBroadwellParamEqualizer = 6;               // 4 bytes, word 0
constexpr uint32_t kBroadwellParamLoudness = 0x14;             // 12 bytes, word 0
constexpr uint32_t kBroadwellParamSurround = 0x15;             // 92 bytes: surround word 0, bass boost words 0 and 48
constexpr uint32_t kBroadwellParamSpeakerProtectionEx = 0x16;  // 4 bytes, word 0

// The value set-status sends (u16).
constexpr uint16_t kBroadwellStatusValue = 0x0101;

// --- Skylake post-processing module -------------------------------------------

// Property set of the post-processing requests (GUID): {bae9ce37-aa99-4bc7-9bdf-4cbf3d23e1b9}.
constexpr GUID kPostProcessingPropertySet = {
    0xbae9ce37, 0xaa99, 0x4bc7, {0x9b, 0xdf, 0x4c, 0xbf, 0x3d, 0x23, 0xe1, 0xb9}};
// Interface GUID carried at offset 32 of every request (GUID): {c18e2f7e-933d-4965-b7d1-1eef228d2af3}.
constexpr GUID kPostProcessingApiGuid = {0xc18e2f7e, 0x933d, 0x4965, {0xb7, 0xd1, 0x1e, 0xef, 0x22, 0x8d, 0x2a, 0xf3}};
// The module this system looks for (GUID): {e1284052-8664-4fe4-a353-3878f72704c3}.
constexpr GUID kPostProcessingModuleGuid = {
    0xe1284052, 0x8664, 0x4fe4, {0xa3, 0x53, 0x38, 0x78, 0xf7, 0x27, 0x04, 0xc3}};

// Beginning of the DSP render endpoint's id (wide text, 37 characters, as the
// driver names it).
constexpr wchar_t kSkylakeEndpointIdPrefix[] = L"{e1cf177b-af91-4f37-adcf6c1e6cb24d60}";
constexpr size_t kSkylakeEndpointIdPrefixChars = 37;
static_assert(sizeof(kSkylakeEndpointIdPrefix) / sizeof(wchar_t) == kSkylakeEndpointIdPrefixChars + 1,
              "the prefix is 37 characters");

// Property ids of the post-processing set (u32), with the header bytes each sends.
constexpr ULONG kPostProcessingPropApiVersion = 0;       // GET, 32 header bytes, 5-byte reply
constexpr ULONG kPostProcessingPropModuleList = 1;       // GET, 48 header bytes, module-list block
constexpr ULONG kPostProcessingPropParameter = 3;        // GET, 73 header bytes, parameter reply block
constexpr ULONG kPostProcessingPropRegisterEvent = 4;    // SET, 68 header bytes, 4-byte event handle
constexpr ULONG kPostProcessingPropUnregisterEvent = 5;  // SET, 73 header bytes, 4-byte event handle

// The interface version this client speaks (u8, byte 0 of the API information).
constexpr uint8_t kPostProcessingApiVersion = 1;

// Module types (u32) of the module list.
constexpr uint32_t kPostProcessingModuleSfx = 0;
constexpr uint32_t kPostProcessingModuleMfx = 1;
constexpr uint32_t kPostProcessingModuleEfx = 2;

// Parameter ids of the effect tests (u32).
constexpr uint32_t kSkylakeParamLoudness = 0x10014402;             // 12 bytes, word 0
constexpr uint32_t kSkylakeParamBassBoost = 0x10014404;            // 40 bytes, word 0
constexpr uint32_t kSkylakeParamSurround = 0x10014405;             // 28 bytes: surround word 0, protection word 16
constexpr uint32_t kSkylakeParamEqualizer = 0x10014407;            // 16 bytes, word 0
constexpr uint32_t kSkylakeParamSpeakerProtectionEx = 0x1001440B;  // 4 bytes, word 0
