#pragma once
// Puts a fake multimedia-device service in place for the lifetime of the
// object: a FakeMMDeviceEnumerator registered under CLSID_MMDeviceEnumerator
// and, unless told otherwise, a FakePolicyConfig under the policy class, both
// with CoRegisterClassObject. Every CoCreateInstance of these classes on an
// MTA thread of the process then gets the same fake object, so what one
// creator registers another sees, as with the real service. An STA thread
// still gets the system's own class. The creating thread must be in the MTA.
// Objects handed out keep working after the registration ends.

#include "standins/endpoints/FakeClassFactory.h"
#include "standins/endpoints/FakeMMDevice.h"
#include "standins/endpoints/FakeMMDeviceEnumerator.h"
#include "standins/endpoints/FakePolicyConfig.h"

#include <windows.h>

class ScopedFakeEndpoints {
public:
    explicit ScopedFakeEndpoints(bool withPolicyConfig = true);
    ~ScopedFakeEndpoints();
    ScopedFakeEndpoints(const ScopedFakeEndpoints&) = delete;
    ScopedFakeEndpoints& operator=(const ScopedFakeEndpoints&) = delete;

    // True when every class asked for was registered.
    bool Registered() const;
    FakeMMDeviceEnumerator& Enumerator() { return *enumerator_; }
    FakeClassFactory& EnumeratorFactory() { return *enumeratorFactory_; }
    // Null without the policy class.
    FakePolicyConfig* PolicyConfig() { return policyConfig_; }

    // A new device listed by the enumerator.
    CComPtr<FakeMMDevice> AddDevice(EDataFlow flow, const GUID& guid, DWORD state = DEVICE_STATE_ACTIVE);

private:
    CComPtr<FakeMMDeviceEnumerator> enumerator_;
    CComPtr<FakeClassFactory> enumeratorFactory_;
    CComPtr<FakePolicyConfig> policyConfig_;
    CComPtr<FakeClassFactory> policyFactory_;
    DWORD enumeratorCookie_ = 0;
    DWORD policyCookie_ = 0;
};
