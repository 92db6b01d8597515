#pragma once
// The paths an endpoint's information is built from: the multimedia-device
// registry keys of an endpoint, the program-data folder and the default
// configuration file. Any thread may call them.

#include "settings/GuidText.h"

#include <string>

// The known folder FOLDERID_ProgramData with a trailing backslash, followed by
// "Korvant\APO" (no backslash at the end). Empty when the folder is unknown.
std::wstring GetProgramDataFolder();

// "Korvant\APO\kor_apo_config.xml" in the program-files folder: in a WOW64
// process the 64-bit "ProgramFilesDir" of the registry, else the known folder
// FOLDERID_ProgramFiles. Empty when that folder cannot be had.
std::wstring GetDefaultConfigurationFilePath();

// "SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\" + "Render\" or
// "Capture\" + the GUID's text + "\Properties" (under HKEY_LOCAL_MACHINE).
std::wstring EndpointPropertiesKeyPath(const GuidText& guid, bool isRender);
// The same path ending in "\FxProperties".
std::wstring EndpointFxPropertiesKeyPath(const GuidText& guid, bool isRender);

// dir + "\qvconfig.xml".
std::wstring AppendDefaultConfigFileName(const std::wstring& dir);
