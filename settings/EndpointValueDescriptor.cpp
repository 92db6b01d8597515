/*
 * Constant data that drives the endpoint loader: each row pairs a registry value name with the
 * place its text goes and the fallback for it. Rows 0 to 7 point at members of the endpoint
 * information, while rows 8 to 12 carry a null member pointer. Position matters, because the
 * header's kEndpointFxRow and the meaning of the later rows are fixed indexes.
 */
#include "settings/EndpointValueDescriptor.h"

namespace {
// Gives 0x0101: the low byte selects the Properties key, the high byte permits the default.
constexpr uint16_t kPropertiesWithDefault = kEndpointValueInProperties | kEndpointValueHasDefault;
using Info = KORAPOEndpointInfo;
}  // namespace

// Rows 5 to 7 have flags 0x0001, so HasDefault is false for them and an unread field stays as it
// is. Keep kEndpointValueCount in step when adding rows: a missing row would be zero-filled, with
// a null valueName.
const EndpointValueDescriptor kEndpointValues[kEndpointValueCount] = {
    {kPropertiesWithDefault, L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},0", &Info::settingsKeyPath,
     EndpointValueDefault::kSettingsKey},
    {kPropertiesWithDefault, L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},1", &Info::dataFolder,
     EndpointValueDefault::kProgramDataFolder},
    {kPropertiesWithDefault, L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},2", &Info::configFilePath,
     EndpointValueDefault::kConfigurationFile},
    {kPropertiesWithDefault, L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},3", &Info::text3, EndpointValueDefault::kEmpty},
    {kPropertiesWithDefault, L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},4", &Info::text4, EndpointValueDefault::kEmpty},
    {kEndpointValueInProperties, L"{b3f8fa53-0004-438e-9003-51a46e139bfc},6", &Info::interfaceName,
     EndpointValueDefault::kEmpty},
    // PKEY_Device_DeviceDesc
    {kEndpointValueInProperties, L"{a45c254e-df1c-4efd-8020-67d146a850e0},2", &Info::deviceDescription,
     EndpointValueDefault::kEmpty},
    {kEndpointValueInProperties, L"{7A8B74C8-FA66-4460-8542-D6119C59E9D4},5", &Info::alternateKeyPath,
     EndpointValueDefault::kEmpty},
    // PKEY_AudioEndpoint_Disable_SysFx
    {0, L"{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},5", nullptr, EndpointValueDefault::kSystemEffectsOff},
    // PKEY_FX_PreMixEffectClsid, StreamEffectClsid, ModeEffectClsid, EndpointEffectClsid
    {0, L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1", nullptr, EndpointValueDefault::kEmpty},
    {0, L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},5", nullptr, EndpointValueDefault::kEmpty},
    {0, L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},6", nullptr, EndpointValueDefault::kEmpty},
    {0, L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7", nullptr, EndpointValueDefault::kEmpty},
};
