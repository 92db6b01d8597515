// Definitions of the multimedia-device ids. mingw-w64 declares them in
// mmdeviceapi.h, but no import library defines them: CLSID_MMDeviceEnumerator,
// the IIDs of IMMDeviceEnumerator, IMMDeviceCollection, IMMDevice, IMMEndpoint
// and IMMNotificationClient, PKEY_AudioEndpoint_GUID and
// PKEY_AudioEndpoint_Disable_SysFx. initguid.h must come first so that the
// header's DEFINE_GUID and DEFINE_PROPERTYKEY lines define instead of declare.
// The definitions are selectany, so ids that libuuid also holds (those of the
// headers mmdeviceapi.h pulls in) do not clash.
#include <initguid.h>

#include <mmdeviceapi.h>
