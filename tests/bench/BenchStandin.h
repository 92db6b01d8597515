#pragma once
// The resampler stand-in for a benchmark section: loaded from the build by
// this program itself (no registration in the prefix needed) and registered
// for the calling thread's process while the object lives, with the thread
// in the MTA. Allocations inside the stand-in are its own heap's, not the
// counted C++ heap's.

#include <windows.h>

class ScopedResamplerStandin {
public:
    ScopedResamplerStandin();
    ~ScopedResamplerStandin();
    ScopedResamplerStandin(const ScopedResamplerStandin&) = delete;
    ScopedResamplerStandin& operator=(const ScopedResamplerStandin&) = delete;

    // False (and a line printed) when the stand-in could not be registered.
    bool Ok() const { return cookie_ != 0; }

private:
    HRESULT com_;
    DWORD cookie_ = 0;
};
