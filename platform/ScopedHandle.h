#pragma once
// Move-only owners of Win32 handles: a template over a traits type that says
// which values are empty and how to close one. reset() keeps GetLastError()
// intact, so a failing call can be followed by cleanup before the error is
// read.

#include <windows.h>

template <typename Traits>
class ScopedGeneric {
public:
    using Type = typename Traits::Type;

    ScopedGeneric() = default;
    explicit ScopedGeneric(Type value) : value_(value) {}
    ~ScopedGeneric() { reset(); }
    ScopedGeneric(const ScopedGeneric&) = delete;
    ScopedGeneric& operator=(const ScopedGeneric&) = delete;
    ScopedGeneric(ScopedGeneric&& other) noexcept : value_(other.release()) {}
    ScopedGeneric& operator=(ScopedGeneric&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    Type get() const { return value_; }
    bool is_valid() const { return Traits::IsValid(value_); }
    explicit operator bool() const { return is_valid(); }

    // Gives up ownership without closing.
    Type release() {
        Type value = value_;
        value_ = Traits::Null();
        return value;
    }

    void reset(Type value = Traits::Null()) {
        if (value == value_) return;
        const DWORD error = GetLastError();
        if (Traits::IsValid(value_)) Traits::Close(value_);
        value_ = value;
        SetLastError(error);
    }

    // For out-parameters: closes the held value first.
    Type* Receive() {
        reset();
        return &value_;
    }

private:
    Type value_ = Traits::Null();
};

struct HandleTraits {
    using Type = HANDLE;
    static Type Null() { return nullptr; }
    static bool IsValid(Type value) { return value != nullptr && value != INVALID_HANDLE_VALUE; }
    static void Close(Type value) { CloseHandle(value); }
};

// The predefined root keys (HKEY_CLASSES_ROOT and its siblings) are never
// closed.
struct RegKeyTraits {
    using Type = HKEY;
    static Type Null() { return nullptr; }
    static bool IsValid(Type value) {
        const ULONG_PTR bits = reinterpret_cast<ULONG_PTR>(value);
        return value != nullptr && !(bits >= 0x80000000u && bits <= 0x800000FFu);
    }
    static void Close(Type value) { RegCloseKey(value); }
};

struct ModuleTraits {
    using Type = HMODULE;
    static Type Null() { return nullptr; }
    static bool IsValid(Type module) { return module != nullptr; }
    static void Close(Type module) { FreeLibrary(module); }
};

// A mapped view of a file mapping (MapViewOfFile); the mapping handle itself
// is owned apart, by a ScopedHandle.
struct ViewTraits {
    using Type = void*;
    static Type Null() { return nullptr; }
    static bool IsValid(Type view) { return view != nullptr; }
    static void Close(Type view) { UnmapViewOfFile(view); }
};

using ScopedHandle = ScopedGeneric<HandleTraits>;
using ScopedRegKey = ScopedGeneric<RegKeyTraits>;
using ScopedModule = ScopedGeneric<ModuleTraits>;
using ScopedView = ScopedGeneric<ViewTraits>;

// An export of a loaded module as the function type the caller names; null
// when the module is null or lacks the export. The one place where an export
// address becomes a typed function pointer.
template <typename Fn>
Fn GetModuleExport(HMODULE module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
