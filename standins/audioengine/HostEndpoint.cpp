#include "standins/audioengine/HostEndpoint.h"

const wchar_t kEndpointConfigFileValue[] = L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},2";

HostEndpoint::HostEndpoint(ScopedFakeEndpoints& fakes, bool isRender, const std::wstring& configPath)
    : keys_(isRender, true) {
    if (!keys_.Ok()) return;
    device_ = fakes.AddDevice(isRender ? eRender : eCapture, keys_.Guid());
    device_->Store().SetText(PKEY_AudioEndpoint_GUID, keys_.GuidText());
    devices_ = FakeMMDeviceCollection::Create({device_->AsDevice()}, S_OK, 1);
    ok_ = devices_ && EndpointRegistryFixture::SetText(keys_.Properties(), kEndpointConfigFileValue, configPath);
}
