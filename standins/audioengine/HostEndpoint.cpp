/*
 * Assembles an endpoint from registry keys, a fake device and an FX store that all carry the GUID
 * of the keys. Construction stops at the first part that fails and leaves ok_ false, so Ok must be
 * checked before Device or FxStore is dereferenced.
 */
#include "standins/audioengine/HostEndpoint.h"

#include <windows.h>

#include <atomic>

namespace {

// The endpoint Properties values that name its configuration file and its
// settings key.
constexpr wchar_t kEndpointConfigFileValue[] = L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},2";
constexpr wchar_t kSettingsKeyValue[] = L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},0";
constexpr wchar_t kDeviceDescriptionValue[] = L"{a45c254e-df1c-4efd-8020-67d146a850e0},2";

std::atomic<unsigned> g_endpoints{0};

}  // namespace

HostEndpoint::HostEndpoint(ScopedFakeEndpoints& fakes, bool isRender, const std::wstring& configPath)
    : keys_(isRender, true) {
    // fxStore_ is created by its member initialiser, so it can be tested here already.
    if (!keys_.Ok() || !fxStore_) return;
    device_ = fakes.AddDevice(isRender ? eRender : eCapture, keys_.Guid());
    if (!device_) return;
    fxStore_->SetText(PKEY_AudioEndpoint_GUID, keys_.GuidText());
    devices_ = FakeMMDeviceCollection::Create({device_->AsDevice()}, S_OK, 1);
    // The process id and a process-wide counter keep descriptions apart: the third endpoint in
    // process 1234 becomes "KorApoEndpoint_1234_3".
    const std::wstring description =
        L"KorApoEndpoint_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++g_endpoints);
    ok_ = devices_ && EndpointRegistryFixture::SetText(keys_.Properties(), kDeviceDescriptionValue, description) &&
          (configPath.empty() || SetConfigFile(configPath));
}

bool HostEndpoint::SetConfigFile(const std::wstring& path) {
    return EndpointRegistryFixture::SetText(keys_.Properties(), kEndpointConfigFileValue, path);
}

bool HostEndpoint::SetSettingsKey(const std::wstring& path) {
    return EndpointRegistryFixture::SetText(keys_.Properties(), kSettingsKeyValue, path);
}
