#pragma once
// What the endpoint watch tells its listeners, and the interface they
// implement. Listener calls come on the watch's delivery thread.

#include <cstdint>

enum EndpointEventCode : uint32_t {
    kEndpointDefaultChanged = 0,  // a default device changed (any flow, any role)
    kEndpointDeviceLost = 1,      // a device became disabled, not present or unplugged
    kEndpointDeviceActive = 2,    // a device became active
    kEndpointSysFxChanged = 3,    // the Disable_SysFx property of a device changed
    kEndpointNothingPending = 4,  // initial value; never delivered
};

class IKORAPOEndpointNotify {
public:
    virtual ~IKORAPOEndpointNotify() = default;
    virtual void OnEndpointNotify(EndpointEventCode code) = 0;
};
