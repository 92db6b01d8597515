#pragma once
// The number of render APOs that may process at the same time in one engine
// process: HKLM "Software\ZAV\ZAV Calvera" "BypassCount", a REG_DWORD below
// 10, else 8. Read once when the module loads, before any object exists;
// read-only afterwards, from any thread.

#include <cstdint>

constexpr uint32_t kDefaultBypassCount = 8;

// Reads the registry value now.
uint32_t ReadBypassCount();

// The count read at module load.
uint32_t BypassCount() noexcept;
