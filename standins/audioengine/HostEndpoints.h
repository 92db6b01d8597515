#pragma once
// The endpoint world of the stand-in audio engine host: the fake device
// service registered in the process for the object's life, listing a render
// and a capture endpoint of this process's own that both name one
// configuration file. The destructor removes every key they or the module
// wrote under the endpoints' names. Made and destroyed on an MTA thread.

#include "standins/audioengine/HostEndpoint.h"
#include "standins/endpoints/ScopedFakeEndpoints.h"

#include <string>

class HostEndpoints {
public:
    // Both endpoints name configPath as their configuration file.
    explicit HostEndpoints(const std::wstring& configPath);
    HostEndpoints(const HostEndpoints&) = delete;
    HostEndpoints& operator=(const HostEndpoints&) = delete;

    bool Ok() const { return fakes_.Registered() && render_.Ok() && capture_.Ok(); }
    HostEndpoint& Render() { return render_; }
    HostEndpoint& Capture() { return capture_; }

private:
    // Declared first: the endpoints' devices are listed by its enumerator.
    ScopedFakeEndpoints fakes_;
    HostEndpoint render_;
    HostEndpoint capture_;
};
