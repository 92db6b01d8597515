/*
 * Builds the endpoint in steps that stop at the first failure, and lets a test replace the
 * configuration or the mode later through the same two methods the constructor uses.
 */
#include "tests/support/ApoEndpointWorld.h"

#include "tests/support/SettingsTestValues.h"

#include <atomic>

namespace {

// Numbers the settings keys, so that worlds alive together in one process do not share one.
std::atomic<unsigned> g_worlds{0};

}  // namespace

ApoEndpointWorld::ApoEndpointWorld(ScopedFakeEndpoints& fakes, bool isRender, const std::string& configXml,
                                   const std::string& mode, const std::string& speakerType)
    : endpoint_(fakes, isRender, L""), settingsKey_(L"ApoEndpointWorld_" + std::to_wstring(++g_worlds)) {
    // Members report failure through their own state, so they are checked before use; ok_ then
    // stays false.
    if (!fakes.Registered() || !endpoint_.Ok() || !folder_.Ok() || !settingsKey_.Ok()) return;
    ok_ = endpoint_.SetSettingsKey(settingsKey_.Path()) && SetConfiguration(configXml) &&
          (mode.empty() || StoreMode(mode, speakerType));
}

bool ApoEndpointWorld::SetConfiguration(const std::string& xml) {
    const std::wstring path = folder_.WriteFile(L"kor_apo_config_" + std::to_wstring(++files_) + L".xml", xml);
    return !path.empty() && endpoint_.SetConfigFile(path);
}

bool ApoEndpointWorld::StoreMode(const std::string& mode, const std::string& speakerType) {
    return settingsKey_.WriteMode(mode, speakerType);
}
