#pragma once
// Writes and removes an APO class's registration for the audio engine: the
// key HKEY_CLASSES_ROOT\AudioEngine\AudioProcessingObjects\{class id} with
// "FriendlyName" and "Copyright" (REG_SZ), "MajorVersion", "MinorVersion",
// "Flags", "MinInputConnections", "MaxInputConnections",
// "MinOutputConnections", "MaxOutputConnections", "MaxInstances",
// "NumAPOInterfaces" (REG_DWORD) and "APOInterface0".. (REG_SZ, the id text).
//
// RegisterAPO deletes the class's key first, so a second run leaves exactly
// the record's values. When a step fails the key is removed again, so a
// registration is written whole or not at all. Results: E_POINTER for a null
// record, HRESULT_FROM_WIN32 of a registry failure. Set-up code only.

#include "platform/AudioEngineApo.h"

HRESULT RegisterAPO(const APO_REG_PROPERTIES* properties);
// Removes the class's key with everything under it; a missing key is S_OK.
HRESULT UnregisterAPO(REFCLSID classId);
