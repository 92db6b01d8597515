#pragma once
// What tests need to know about the resampler stand-in without loading it.

#include <windows.h>

// Largest channel count and rate range the stand-in accepts.
constexpr DWORD kResamplerStandinMaxChannels = 32;
constexpr DWORD kResamplerStandinMinRate = 1000;
constexpr DWORD kResamplerStandinMaxRate = 768000;

// Whether ntdll is Wine's (it exports wine_get_version). The stand-in
// registers itself under the system resampler's class id only there: on
// Windows that would replace or remove the real resampler.
inline bool IsWineNtdll(HMODULE ntdll) {
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
