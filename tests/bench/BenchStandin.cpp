#include "tests/bench/BenchStandin.h"

#include "platform/ScopedHandle.h"

#include <cstdio>
#include <string>

#include "platform/DmoRuntime.h"

namespace {

using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);

bool RegisterStandin(DWORD* cookie) {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dll(path, length);
    // The directory is cut before its last backslash: C:\b\x\y\Bench.exe leads to
    // C:\b\standins\resampler\ResamplerStandin.dll.
    dll = dll.substr(0, dll.find_last_of(L'\\')) + L"\\..\\..\\standins\\resampler\\ResamplerStandin.dll";
    HMODULE module = LoadLibraryW(dll.c_str());
    if (!module) return false;
    auto get = GetModuleExport<GetClassObject>(module, "DllGetClassObject");
    if (!get) return false;
    IUnknown* factory = nullptr;
    if (FAILED(get(kResamplerClsid, __uuidof(IClassFactory), reinterpret_cast<void**>(&factory)))) return false;
    HRESULT hr = CoRegisterClassObject(kResamplerClsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie);
    // COM holds its own reference to a registered factory, so the local one can go whether or not
    // registration succeeded.
    factory->Release();
    return SUCCEEDED(hr);
}

}  // namespace

ScopedResamplerStandin::ScopedResamplerStandin() : com_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {
    if (SUCCEEDED(com_) && !RegisterStandin(&cookie_)) cookie_ = 0;
    if (!Ok()) std::printf("resampler stand-in not found beside the build\n");
}

ScopedResamplerStandin::~ScopedResamplerStandin() {
    if (cookie_) CoRevokeClassObject(cookie_);
    if (SUCCEEDED(com_)) CoUninitialize();
}
