/*
 * Builds a private key tree under HKCU, then points the predefined roots at it. The keys must
 * exist before the overrides, which take their open handles; ok_ is set only once every requested
 * override is in place.
 */
#include "tests/support/ScopedRegistrySandbox.h"

#include <atomic>

namespace {
std::atomic<unsigned> g_sandboxCount{0};
}

ScopedRegistrySandbox::ScopedRegistrySandbox(bool classesToo) : classesToo_(classesToo) {
    rootPath_ = L"Software\\KorApoTest\\" + std::to_wstring(GetCurrentProcessId()) + L"\\Sandbox" +
                std::to_wstring(++g_sandboxCount);
    hklmPath_ = rootPath_ + L"\\HKLM";
    // A killed process with the same id may have left a tree here.
    RegDeleteTreeW(HKEY_CURRENT_USER, rootPath_.c_str());
    if (RegCreateKeyExW(HKEY_CURRENT_USER, hklmPath_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, hklm_.Receive(),
                        nullptr) != ERROR_SUCCESS)
        return;
    if (classesToo_ && RegCreateKeyExW(hklm_.get(), L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                       classes_.Receive(), nullptr) != ERROR_SUCCESS)
        return;
    if (RegOverridePredefKey(HKEY_LOCAL_MACHINE, hklm_.get()) != ERROR_SUCCESS) return;
    if (classesToo_ && RegOverridePredefKey(HKEY_CLASSES_ROOT, classes_.get()) != ERROR_SUCCESS) {
        // With ok_ still false the destructor ends no override, so this one must be undone here.
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        return;
    }
    ok_ = true;
}

ScopedRegistrySandbox::~ScopedRegistrySandbox() {
    if (ok_) {
        if (classesToo_) RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    }
    // The handles close before the tree they point into is deleted.
    classes_.reset();
    hklm_.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, rootPath_.c_str());
}
