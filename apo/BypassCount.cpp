#include "apo/BypassCount.h"

#include "platform/ScopedHandle.h"

#include <windows.h>

namespace {

// Dynamic initialisation at load: the constructors of this module run before
// DllMain's callers can create any object.
const uint32_t g_bypassCount = ReadBypassCount();

}  // namespace

uint32_t ReadBypassCount() {
    ScopedRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\ZAV\\ZAV Calvera", 0, KEY_QUERY_VALUE, key.Receive()) !=
        ERROR_SUCCESS)
        return kDefaultBypassCount;
    DWORD value = 0;
    DWORD type = REG_NONE;
    DWORD size = sizeof(value);
    const LONG status =
        RegQueryValueExW(key.get(), L"BypassCount", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value) || value >= 10)
        return kDefaultBypassCount;
    return value;
}

uint32_t BypassCount() noexcept { return g_bypassCount; }
