#pragma once
// The threads of this process, for tests that check a component's threads
// come and go: how many there are, and how many began inside a module's
// image (by their Win32 start address).

#include <windows.h>

#include <cstddef>
#include <utility>

size_t ProcessThreadCount();
// The address range [first, second) of a loaded module's image.
std::pair<ULONG_PTR, ULONG_PTR> ImageRange(HMODULE module);
size_t ThreadsStartedIn(std::pair<ULONG_PTR, ULONG_PTR> range);
