#pragma once
// What tests need to know about the resampler stand-in without loading it.

#include <windows.h>

// The stand-in registers itself under the class id of the system's resampler
// DMO, {F447B69E-1884-4A7E-8055-346F74D6EDB3}.
constexpr CLSID kResamplerStandinClsid = {
    0xf447b69e, 0x1884, 0x4a7e, {0x80, 0x55, 0x34, 0x6f, 0x74, 0xd6, 0xed, 0xb3}};

// Largest channel count and rate range the stand-in accepts.
constexpr DWORD kResamplerStandinMaxChannels = 32;
constexpr DWORD kResamplerStandinMinRate = 1000;
constexpr DWORD kResamplerStandinMaxRate = 768000;
