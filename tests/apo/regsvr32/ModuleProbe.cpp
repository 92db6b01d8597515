// Creates each class id given on the command line through COM's class
// lookup (the registered InprocServer32), from an STA and an MTA thread,
// and prints each result. Exits 0 only when every creation succeeded. Run
// by RoundTrip.sh in a throwaway prefix where regsvr32 registered the module.
#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <thread>

namespace {

bool CreateEach(int count, wchar_t** ids, DWORD apartment, const char* label) {
    bool ok = true;
    if (FAILED(CoInitializeEx(nullptr, apartment))) return false;
    for (int i = 0; i < count; ++i) {
        CLSID clsid;
        HRESULT hr = CLSIDFromString(ids[i], &clsid);
        IUnknown* object = nullptr;
        if (SUCCEEDED(hr))
            hr =
                CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object));
        if (object) object->Release();
        std::printf("%s %ls 0x%08lx\n", label, ids[i], static_cast<unsigned long>(hr));
        ok = ok && SUCCEEDED(hr);
    }
    CoUninitialize();
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    bool sta = false;
    std::thread staThread([&] { sta = CreateEach(argc - 1, argv + 1, COINIT_APARTMENTTHREADED, "sta"); });
    staThread.join();
    const bool mta = CreateEach(argc - 1, argv + 1, COINIT_MULTITHREADED, "mta");
    std::fflush(stdout);
    return sta && mta ? 0 : 1;
}
