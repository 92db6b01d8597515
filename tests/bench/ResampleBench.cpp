// Figures for the resample chain: nanoseconds and heap allocations per 10 ms
// period, converting to the internal rate and back through the resampler
// stand-in, which this program loads itself (no registration needed).
// Allocations are counted in this program's C++ heap only: the stand-in
// plays the system's DMO and keeps its own heap.

#include "engine/KORAudioDataFloat.h"
#include "engine/KORAudioProcessResampleChain.h"

#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

namespace {

std::atomic<unsigned long> g_allocations{0};

constexpr CLSID kResamplerClsid = {
    0xf447b69e, 0x1884, 0x4a7e, {0x80, 0x55, 0x34, 0x6f, 0x74, 0xd6, 0xed, 0xb3}};

using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);

bool RegisterStandin(DWORD* cookie) {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dll(path, length);
    dll = dll.substr(0, dll.find_last_of(L'\\')) + L"\\..\\..\\standins\\resampler\\ResamplerStandin.dll";
    HMODULE module = LoadLibraryW(dll.c_str());
    if (!module) return false;
    auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!get) return false;
    IUnknown* factory = nullptr;
    if (FAILED(get(kResamplerClsid, __uuidof(IClassFactory), reinterpret_cast<void**>(&factory)))) return false;
    HRESULT hr = CoRegisterClassObject(kResamplerClsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie);
    factory->Release();
    return SUCCEEDED(hr);
}

void Run(uint32_t engineRate, uint32_t internalRate, uint32_t channels) {
    const uint32_t period = engineRate / 100;
    KORAudioProcessResampleChain chain;
    chain.SetInternalRate(internalRate);
    if (!chain.Init(channels, engineRate)) {
        std::printf("%6u -> %6u -> %6u Hz, %u ch: set-up failed\n", engineRate, internalRate, engineRate, channels);
        return;
    }
    KORAudioDataFloat block;
    uint64_t position = 0;
    auto fill = [&] {
        block.Init(period, channels, engineRate);
        float* samples = block.GetBuffer(true, true);
        for (uint32_t i = 0; i < period; ++i) {
            const float v = static_cast<float>(0.5 * std::sin(2 * 3.14159265358979 * 1000 * (position + i) / engineRate));
            for (uint32_t c = 0; c < channels; ++c) samples[i * channels + c] = v;
        }
        block.ReleaseBuffer();
        position += period;
    };
    for (int i = 0; i < 200; ++i) {
        fill();
        chain.Process(block);
    }
    const int periods = 3000;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    double ticks = 0;
    const unsigned long allocationsBefore = g_allocations.load();
    for (int i = 0; i < periods; ++i) {
        fill();
        QueryPerformanceCounter(&start);
        chain.Process(block);
        QueryPerformanceCounter(&end);
        ticks += static_cast<double>(end.QuadPart - start.QuadPart);
    }
    const double allocations = static_cast<double>(g_allocations.load() - allocationsBefore) / periods;
    const double ns = ticks * 1e9 / static_cast<double>(frequency.QuadPart) / periods;
    std::printf("%6u -> %6u -> %6u Hz, %u ch: %9.0f ns per 10 ms period (%5.0fx real time), %.2f allocations per period\n",
                engineRate, internalRate, engineRate, channels, ns, 1e7 / ns, allocations);
}

}  // namespace

void* operator new(size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    ++g_allocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

int main() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
    DWORD cookie = 0;
    if (!RegisterStandin(&cookie)) {
        std::printf("resampler stand-in not found beside the build\n");
        return 1;
    }
    const struct {
        uint32_t engine, internal;
    } conversions[] = {{48000, 44100}, {96000, 48000}};
    for (const auto& c : conversions) {
        for (uint32_t channels : {2u, 8u}) Run(c.engine, c.internal, channels);
    }
    CoRevokeClassObject(cookie);
    CoUninitialize();
    return 0;
}
