#pragma once
// What tests need to know about the resampler stand-in without loading it.

#include <windows.h>

// Largest channel count and rate range the stand-in accepts.
constexpr DWORD kResamplerStandinMaxChannels = 32;
constexpr DWORD kResamplerStandinMinRate = 1000;
constexpr DWORD kResamplerStandinMaxRate = 768000;
