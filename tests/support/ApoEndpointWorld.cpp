#include "tests/support/ApoEndpointWorld.h"

#include "tests/support/SettingsTestValues.h"

#include <atomic>

namespace {

// The endpoint's property values naming its settings key and its
// configuration file.
constexpr wchar_t kSettingsKeyValue[] = L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},0";
constexpr wchar_t kConfigFileValue[] = L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},2";

std::atomic<unsigned> g_worlds{0};

}  // namespace

ApoEndpointWorld::ApoEndpointWorld(ScopedFakeEndpoints& fakes, bool isRender, const std::string& configXml,
                                   const std::string& mode, const std::string& speakerType)
    : registry_(isRender), settingsKey_(L"ApoEndpointWorld_" + std::to_wstring(++g_worlds)) {
    if (!fakes.Registered() || !registry_.Ok() || !folder_.Ok() || !settingsKey_.Ok()) return;
    device_ = fakes.AddDevice(isRender ? eRender : eCapture, registry_.Guid());
    devices_ = FakeMMDeviceCollection::Create({device_->AsDevice()}, S_OK, 1);
    fxStore_->SetText(PKEY_AudioEndpoint_GUID, registry_.GuidText());
    ok_ = EndpointRegistryFixture::SetText(registry_.Properties(), kSettingsKeyValue, settingsKey_.Path()) &&
          SetConfiguration(configXml) && (mode.empty() || StoreMode(mode, speakerType));
}

bool ApoEndpointWorld::SetConfiguration(const std::string& xml) {
    const std::wstring path = folder_.WriteFile(L"kor_apo_config_" + std::to_wstring(++files_) + L".xml", xml);
    return !path.empty() && EndpointRegistryFixture::SetText(registry_.Properties(), kConfigFileValue, path);
}

bool ApoEndpointWorld::StoreMode(const std::string& mode, const std::string& speakerType) {
    return settingsKey_.WriteRecords(L"KorApoCurrOpMode", {TextProperty(L"VELQ3-Operating Mode", mode),
                                                           TextProperty(L"VELQ3-Speaker Type", speakerType)});
}
