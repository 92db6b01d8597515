#pragma once
// Everything the system knows of one audio endpoint: the device, its GUID,
// where its settings live in the registry, its configuration and presets
// files, its names, the effect class ids Windows registered for it and
// whether system effects are off. Load fills it from the endpoint's
// "Properties" and "FxProperties" keys of the multimedia-device registry,
// from a further key those may name, and from defaults; it also makes sure
// the settings key holds "KorApoTechDllPath".
//
// Users read the fields directly. Copies share the device (each holds its own
// reference) but never take alternateKeyPath or subsysId, which belong to the
// device the object itself was loaded for: an assigned object keeps its own,
// a copy-constructed one has them empty. Both survive Reset, and Load drops
// them when it finds a device with another id.
//
// No lock: loaded and copied on one thread at a time, which must have COM
// initialised (Load calls the device and its property store). Not for the
// audio thread: Load reads the registry and the file system.

#include "platform/KorAtlBase.h"
#include "settings/GuidText.h"

#include <windows.h>
#include <mmdeviceapi.h>

#include <string>

class KORAPOEndpointInfo {
public:
    // The order of effectClsids.
    enum EffectIndex { kPreMixEffect = 0, kStreamEffect = 1, kModeEffect = 2, kEndpointEffect = 3, kEffectCount = 4 };

    KORAPOEndpointInfo();
    KORAPOEndpointInfo(const KORAPOEndpointInfo& other);
    KORAPOEndpointInfo& operator=(const KORAPOEndpointInfo& other);
    virtual ~KORAPOEndpointInfo();

    // Releases the device and clears everything but alternateKeyPath and
    // subsysId; isRender becomes true, sysFxDisabled false.
    virtual void Reset();
    // Reset, keep the device and the flow, then Load.
    virtual bool Attach(const CComPtr<IMMDevice>& device, bool isRender);

    // Fills the information from the device, the registry and the defaults.
    // True when at least one of the three keys was opened and read. A value
    // that cannot be read stops the load at once (traced). Never throws.
    bool Load();
    // The presets file of the hardware subsystem in the program-data folder;
    // empty when there is no subsystem id.
    std::wstring GetPresetsFilePath();
    // The hardware subsystem id (8 upper-case hex digits) from the first text
    // of the device's property store holding "SUBSYS_" and 8 hex digits;
    // cached in subsysId. Empty when there is none.
    std::wstring GetSubsysId();

    CComPtr<IMMDevice> device;
    GuidText endpointGuid;          // from the part of deviceId after its last "."
    std::wstring deviceId;          // IMMDevice::GetId
    bool isRender = true;           // picks the "Render\" or "Capture\" keys
    std::wstring alternateKeyPath;  // a further key under HKLM holding endpoint values
    std::wstring displayName;       // interfaceName + " " + deviceDescription
    std::wstring settingsKeyPath;   // under HKLM; every settings class lives there
    std::wstring dataFolder;
    std::wstring configFilePath;  // the XML configuration file
    std::wstring text3;
    std::wstring text4;
    std::wstring subsysId;  // cache of GetSubsysId
    std::wstring interfaceName;
    std::wstring deviceDescription;
    GuidText effectClsids[kEffectCount];
    bool sysFxDisabled = false;

private:
    bool LoadFromDevice();
    // Takes what assignment and copying take (not alternateKeyPath, subsysId).
    void CopyFrom(const KORAPOEndpointInfo& other);

    // The device id alternateKeyPath and subsysId were found for.
    std::wstring keptForDeviceId_;
};
