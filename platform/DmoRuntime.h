#pragma once
// The DirectX Media Object declarations the engine and the resampler stand-in
// use. mingw-w64's dmort.h declares the Mo* functions without C linkage, so it
// is wrapped here; everything includes this header instead of dmort.h.

#include <windows.h>
#include <mediaobj.h>
#include <mediaerr.h>
#include <uuids.h>
#include <mmreg.h>

extern "C" {
#include <dmort.h>
}

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, {00000003-0000-0010-8000-00AA00389B71}:
// declared by ksmedia.h but in no import library.
constexpr GUID kSubFormatIeeeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// CLSID_CResamplerMediaObject, {F447B69E-1884-4A7E-8055-346F74D6EDB3}: the
// system's resampler DMO (and the class id the stand-in registers under).
constexpr CLSID kResamplerClsid = {0xf447b69e, 0x1884, 0x4a7e, {0x80, 0x55, 0x34, 0x6f, 0x74, 0xd6, 0xed, 0xb3}};
