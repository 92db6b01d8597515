#pragma once
// Whether the machine-wide capture mutex exists now: what render managers
// take as the sign that a capture stream runs. Header-only.

#include "engine/KORFindMutex.h"
#include "platform/ScopedHandle.h"

#include <windows.h>

inline bool CaptureMutexExists() {
    const ScopedHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, kKorCaptureMutexName));
    return mutex.is_valid();
}
