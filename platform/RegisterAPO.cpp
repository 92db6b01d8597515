/*
 * Writes an APO record into the registry as a key named after its class id, and removes such a key
 * again. Registration opens or creates the shared root, deletes the class's old key, creates it
 * afresh and lets WriteValues fill it through the small typed setters. Each step's Win32 status is
 * checked before the next one runs, and the first failure is returned as an HRESULT. Both entry
 * points format the class id with GuidText, so they address the same key name.
 */
#include "platform/RegisterAPO.h"

#include "platform/ScopedHandle.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

namespace {

const wchar_t kApoRoot[] = L"AudioEngine\\AudioProcessingObjects";

// The braced text form takes 38 characters plus the terminator, 39 in all, so the 40-element
// buffer holds any GUID.
std::wstring GuidText(REFGUID guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

// A record's text is a fixed array: it is measured within the array, so a
// record without a terminator cannot be read past its end.
LSTATUS SetText(HKEY key, const wchar_t* name, const WCHAR (&text)[256]) {
    // One element longer than the record's array, so a text that fills all 256 characters still
    // gets a terminator. That case stores 257 characters, 514 bytes; an empty text stores the
    // terminator alone, 2 bytes.
    wchar_t copy[257];
    const size_t length = wcsnlen(text, 256);
    std::wmemcpy(copy, text, length);
    copy[length] = L'\0';
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(copy),
                          static_cast<DWORD>((length + 1) * sizeof(wchar_t)));
}

// The size passed on is in bytes and includes the terminator, as REG_SZ data requires; size()
// alone leaves it out.
LSTATUS SetText(HKEY key, const wchar_t* name, const std::wstring& text) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

LSTATUS SetNumber(HKEY key, const wchar_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// Stops at the first failing write and returns its status, leaving earlier values in place;
// RegisterAPO removes the key then. The caller's record must really hold u32NumAPOInterfaces ids,
// since that count alone bounds the last loop.
LSTATUS WriteValues(HKEY key, const APO_REG_PROPERTIES& record) {
    LSTATUS status = SetText(key, L"FriendlyName", record.szFriendlyName);
    if (status == ERROR_SUCCESS) status = SetText(key, L"Copyright", record.szCopyrightInfo);
    const struct {
        const wchar_t* name;
        DWORD value;
    } numbers[] = {
        {L"MajorVersion", record.u32MajorVersion},
        {L"MinorVersion", record.u32MinorVersion},
        {L"Flags", static_cast<DWORD>(record.Flags)},
        {L"MinInputConnections", record.u32MinInputConnections},
        {L"MaxInputConnections", record.u32MaxInputConnections},
        {L"MinOutputConnections", record.u32MinOutputConnections},
        {L"MaxOutputConnections", record.u32MaxOutputConnections},
        {L"MaxInstances", record.u32MaxInstances},
        {L"NumAPOInterfaces", record.u32NumAPOInterfaces},
    };
    for (const auto& number : numbers) {
        if (status != ERROR_SUCCESS) return status;
        status = SetNumber(key, number.name, number.value);
    }
    // The ids beyond the first follow the structure (CRegAPOProperties).
    for (UINT32 i = 0; i < record.u32NumAPOInterfaces && status == ERROR_SUCCESS; ++i) {
        // Numbered from zero: a count of 2 writes APOInterface0 and APOInterface1.
        const std::wstring name = L"APOInterface" + std::to_wstring(i);
        status = SetText(key, name.c_str(), GuidText(record.iidAPOInterfaceList[i]));
    }
    return status;
}

// A key that is already absent counts as deleted, which lets a first registration and a repeated
// removal succeed.
LSTATUS DeleteTree(HKEY parent, const wchar_t* name) {
    const LSTATUS status = RegDeleteTreeW(parent, name);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

}  // namespace

HRESULT RegisterAPO(const APO_REG_PROPERTIES* properties) {
    if (!properties) return E_POINTER;
    try {
        ScopedRegKey root;
        LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, kApoRoot, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_READ | KEY_WRITE, nullptr, root.Receive(), nullptr);
        if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
        const std::wstring name = GuidText(properties->clsid);
        status = DeleteTree(root.get(), name.c_str());
        if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
        ScopedRegKey key;
        status = RegCreateKeyExW(root.get(), name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                                 key.Receive(), nullptr);
        if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
        status = WriteValues(key.get(), *properties);
        if (status != ERROR_SUCCESS) {
            // Windows keeps a deleted key pending while a handle to it is open, so the handle is
            // closed before the delete. The delete's own result is dropped: the caller gets the
            // status of the write that failed.
            key.reset();
            DeleteTree(root.get(), name.c_str());
            return HRESULT_FROM_WIN32(status);
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT UnregisterAPO(REFCLSID classId) {
    try {
        ScopedRegKey root;
        LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, kApoRoot, 0, KEY_READ | KEY_WRITE, root.Receive());
        if (status == ERROR_FILE_NOT_FOUND) return S_OK;
        if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
        status = DeleteTree(root.get(), GuidText(classId).c_str());
        // ERROR_SUCCESS maps to S_OK here, so success needs no separate return.
        return HRESULT_FROM_WIN32(status);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
