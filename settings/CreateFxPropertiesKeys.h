#pragma once
// The start-up switch "InitFxProperties" (REG_DWORD, non-zero: on) in
// HKLM\Software\Korvant\APO. When it is on, every endpoint key below rootKey
// (a path under HKLM) gets an "FxProperties" subkey; a null rootKey does so
// for the Render and the Capture endpoint keys. True when the switch is off
// or every key was made; false when the root key cannot be opened or a key
// could not be made (the walk goes on). The processing manager calls it once
// with null and ignores the result.

bool CreateFxPropertiesKeys(const wchar_t* rootKey);
