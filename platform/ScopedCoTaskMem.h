#pragma once
// Owner of memory that COM hands out with CoTaskMemAlloc (device ids, known
// folder paths): freed with CoTaskMemFree. Null is accepted.

#include <objbase.h>

#include <memory>

struct CoTaskMemDeleter {
    void operator()(void* memory) const { CoTaskMemFree(memory); }
};

template <typename T>
using ScopedCoTaskMem = std::unique_ptr<T, CoTaskMemDeleter>;
