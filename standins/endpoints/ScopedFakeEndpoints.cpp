/*
 * Builds the fakes, registers a class factory for each and revokes the registrations on
 * destruction. The cookies record which registrations succeeded.
 */
#include "standins/endpoints/ScopedFakeEndpoints.h"

#include <mmdeviceapi.h>

namespace {

DWORD RegisterFakeClass(REFCLSID clsid, IClassFactory* factory) {
    DWORD cookie = 0;
    // A cookie of 0 stands for failure, which Registered and the destructor both test.
    if (FAILED(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie))) return 0;
    return cookie;
}

}  // namespace

// enumerator_ must stay declared before enumeratorFactory_, whose initializer reads it.
ScopedFakeEndpoints::ScopedFakeEndpoints(bool withPolicyConfig)
    : enumerator_(FakeMMDeviceEnumerator::Create()),
      enumeratorFactory_(FakeClassFactory::Create(static_cast<IMMDeviceEnumerator*>(enumerator_.p))) {
    enumeratorCookie_ = RegisterFakeClass(CLSID_MMDeviceEnumerator, enumeratorFactory_);
    if (withPolicyConfig) {
        policyConfig_ = FakePolicyConfig::Create();
        policyFactory_ = FakeClassFactory::Create(static_cast<IPolicyConfig*>(policyConfig_.p));
        policyCookie_ = RegisterFakeClass(kPolicyConfigClsid, policyFactory_);
    }
}

ScopedFakeEndpoints::~ScopedFakeEndpoints() {
    // Revoking happens before the members release their factories and fakes.
    if (policyCookie_) CoRevokeClassObject(policyCookie_);
    if (enumeratorCookie_) CoRevokeClassObject(enumeratorCookie_);
}

bool ScopedFakeEndpoints::Registered() const {
    // A null policyConfig_ means the policy class was not requested, so its zero cookie is no
    // failure.
    return enumeratorCookie_ != 0 && (!policyConfig_ || policyCookie_ != 0);
}

CComPtr<FakeMMDevice> ScopedFakeEndpoints::AddDevice(EDataFlow flow, const GUID& guid, DWORD state) {
    CComPtr<FakeMMDevice> device = FakeMMDevice::Create(flow, guid, state);
    enumerator_->AddDevice(device);
    return device;
}
