#pragma once
// The multimedia-device registry keys of one endpoint, for a test or the
// stand-in audio engine host: the
// "Properties" and "FxProperties" keys of
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\{Render|Capture}\{GUID}
// for a GUID made for this object (parents are created when missing), and
// further keys of its own (alternate and settings keys) under
// HKLM\Software\KorApoTest\<pid>\Endpoint<n>. The destructor removes them all,
// with the settings key "Software\Korvant\APO\{GUID}" that loading creates.
// Values of every type can be written, an empty REG_SZ and a REG_QWORD
// included. Works the same inside a ScopedRegistrySandbox.

#include "platform/ScopedHandle.h"

#include <windows.h>

#include <string>
#include <vector>

class EndpointRegistryFixture {
public:
    // withKeys false: neither Properties nor FxProperties exists at first.
    explicit EndpointRegistryFixture(bool isRender = true, bool withKeys = true);
    ~EndpointRegistryFixture();
    EndpointRegistryFixture(const EndpointRegistryFixture&) = delete;
    EndpointRegistryFixture& operator=(const EndpointRegistryFixture&) = delete;

    bool Ok() const { return ok_; }
    const GUID& Guid() const { return guid_; }
    // "{XXXXXXXX-...}" in upper case, as the key names it.
    const std::wstring& GuidText() const { return guidText_; }
    // Path under HKLM of the endpoint's key (holding Properties, FxProperties).
    const std::wstring& EndpointKeyPath() const { return endpointPath_; }
    // The default settings key path of the endpoint, under HKLM.
    std::wstring DefaultSettingsKeyPath() const;

    // The keys, created when missing.
    HKEY Properties();
    HKEY FxProperties();
    void RemoveProperties();
    void RemoveFxProperties();
    // HKLM path of a key of this fixture's own, and the key (created).
    std::wstring OwnKeyPath(const std::wstring& name) const;
    HKEY OwnKey(const std::wstring& name);

    static bool SetText(HKEY key, const std::wstring& name, const std::wstring& text);
    static bool SetDword(HKEY key, const std::wstring& name, DWORD value);
    static bool SetQword(HKEY key, const std::wstring& name, ULONGLONG value);
    // Any type and any bytes, terminators and odd counts included.
    static bool SetRaw(HKEY key, const std::wstring& name, DWORD type, const void* data, DWORD bytes);
    // The value's type and bytes; false when absent.
    static bool Read(HKEY root, const std::wstring& path, const std::wstring& name, DWORD& type,
                     std::vector<BYTE>& data);

private:
    HKEY Child(ScopedRegKey& key, const wchar_t* name);

    GUID guid_ = {};
    std::wstring guidText_;
    std::wstring endpointPath_;
    std::wstring ownRoot_;
    ScopedRegKey properties_;
    ScopedRegKey fxProperties_;
    std::vector<ScopedRegKey> own_;
    bool ok_ = false;
};
