// Definitions of the multimedia-device ids. mingw-w64 declares them in
// mmdeviceapi.h, but no import library defines them: CLSID_MMDeviceEnumerator,
// the IIDs of IMMDeviceEnumerator, IMMDeviceCollection, IMMDevice, IMMEndpoint
// and IMMNotificationClient, PKEY_AudioEndpoint_GUID and
// PKEY_AudioEndpoint_Disable_SysFx (with the header's other ids).
//
// The headers mmdeviceapi.h includes come first, as declarations only: their
// ids (IID_IPropertyStore among them) are in libuuid. initguid.h then comes
// before mmdeviceapi.h itself, so that its DEFINE_GUID and DEFINE_PROPERTYKEY
// lines define the ids instead of declaring them; propkeydef.h (made to be
// included again) turns DEFINE_PROPERTYKEY into a definition too.
#include <windows.h>
#include <unknwn.h>
#include <propsys.h>

#include <initguid.h>
#include <propkeydef.h>

#include <mmdeviceapi.h>
