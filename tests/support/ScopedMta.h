#pragma once
// Enters the MTA for the calling thread for the lifetime of the object. Fakes
// registered with CoRegisterClassObject are seen by MTA threads only, so every
// thread that creates, starts, stops or destroys code under test holds one.

#include <windows.h>
#include <objbase.h>

class ScopedMta {
public:
    ScopedMta() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ScopedMta() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ScopedMta(const ScopedMta&) = delete;
    ScopedMta& operator=(const ScopedMta&) = delete;
    bool Ok() const { return SUCCEEDED(result_); }

private:
    HRESULT result_;
};
