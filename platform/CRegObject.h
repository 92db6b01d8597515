#pragma once
// The registrar: runs registry scripts (REGISTRY resources, ATL's .rgs
// grammar) carried inside the module, so registration depends on no system
// registrar DLL. Set-up code only; not thread-safe (one registration at a
// time per object).
//
// Grammar: root keys HKCR, HKCU, HKLM, HKU (or HKEY_CLASSES_ROOT,
// HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS), each with a braced
// list of keys. A key is [NoRemove | ForceRemove | Delete] name [= type data]
// [{ keys and values }]; a named value is val name = type data. Names and data
// are quoted ('it''s') or bare (up to the next blank); braces and = stand
// apart by blanks; a key named val is quoted; a key name is never empty. Types: s (text), d (DWORD, decimal or 0x hex), b (hex
// bytes). Keywords are matched without regard to case.
//
// %NAME% is replaced by AddReplacement's text, %% by %. A replacement is
// literal text: its quotes are doubled before insertion, so a path such as
// C:\it's\ cannot end a quoted name and change what the script writes.
//
// The whole script is parsed before the registry is touched: a syntax error
// or an unknown replacement writes nothing (DISP_E_EXCEPTION).
// Register: ForceRemove replaces the key whole, Delete removes it, other keys
// are created or opened and their values set. Unregister: NoRemove keys stay
// (their listed values go) and are walked; every other key goes with its
// subtree; missing keys are fine. Registry failures return
// HRESULT_FROM_WIN32; the registry roots follow RegOverridePredefKey.

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

// What a module's AddCommonRGSReplacements is handed.
class IRegistrarBase {
public:
    // E_INVALIDARG for a null or empty key or a null item; a second call with
    // the same key (any case) replaces the text.
    virtual HRESULT STDMETHODCALLTYPE AddReplacement(LPCOLESTR key, LPCOLESTR item) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearReplacements() = 0;

protected:
    ~IRegistrarBase() = default;
};

class CRegObject final : public IRegistrarBase {
public:
    CRegObject() = default;
    CRegObject(const CRegObject&) = delete;
    CRegObject& operator=(const CRegObject&) = delete;

    HRESULT STDMETHODCALLTYPE AddReplacement(LPCOLESTR key, LPCOLESTR item) override;
    HRESULT STDMETHODCALLTYPE ClearReplacements() override;

    HRESULT StringRegister(LPCOLESTR script);
    HRESULT StringUnregister(LPCOLESTR script);
    // The script is resource resourceId of type type (L"REGISTRY") in the
    // module file moduleName, in the ANSI code page or UTF-16 with its mark.
    HRESULT ResourceRegister(LPCOLESTR moduleName, UINT resourceId, LPCOLESTR type);
    HRESULT ResourceUnregister(LPCOLESTR moduleName, UINT resourceId, LPCOLESTR type);

private:
    HRESULT Run(LPCOLESTR script, bool doRegister);
    HRESULT RunResource(LPCOLESTR moduleName, UINT resourceId, LPCOLESTR type, bool doRegister);

    std::vector<std::pair<std::wstring, std::wstring>> replacements_;
};
