#pragma once
// Redirects this process's HKEY_LOCAL_MACHINE (and, by default,
// HKEY_CLASSES_ROOT to the sandbox's HKLM\Software\Classes) to a fresh key
// under HKCU\Software\KorApoTest\<pid>\Sandbox<n> for the object's lifetime,
// through RegOverridePredefKey. While it is on, every HKLM or HKCR access of
// this process through the registry functions sees only the sandbox, the
// type-library calls (RegisterTypeLib, LoadRegTypeLib, UnRegisterTypeLib)
// included. Wine's COM class lookup (CoCreateInstance, CoGetClassObject)
// does not see it: a class registered only in the sandbox gives
// REGDB_E_CLASSNOTREG. The override is process-wide: one sandbox at a time,
// and no other thread of the test may rely on the real roots meanwhile. The
// destructor ends the override and deletes the sandbox tree.

#include "platform/ScopedHandle.h"

#include <windows.h>

#include <string>

class ScopedRegistrySandbox {
public:
    explicit ScopedRegistrySandbox(bool classesToo = true);
    ~ScopedRegistrySandbox();
    ScopedRegistrySandbox(const ScopedRegistrySandbox&) = delete;
    ScopedRegistrySandbox& operator=(const ScopedRegistrySandbox&) = delete;

    bool Ok() const { return ok_; }
    // Path under HKCU of the key that stands for HKLM.
    const std::wstring& HklmPath() const { return hklmPath_; }
    // The sandbox's HKLM root, usable while the override is on or off.
    HKEY Hklm() const { return hklm_.get(); }

private:
    std::wstring rootPath_;
    std::wstring hklmPath_;
    ScopedRegKey hklm_;
    ScopedRegKey classes_;
    bool classesToo_;
    bool ok_ = false;
};
