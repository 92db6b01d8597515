/*
 * Builds a throwaway endpoint key tree under HKLM and takes it down again. The constructor fixes
 * the GUID and both root paths; the key getters then create keys on demand and keep the handles,
 * so they can be called in any order. Callers get a bare HKEY that still belongs to the fixture
 * and must not be closed. The static Set and Read functions use no state of the object.
 */
#include "standins/endpoints/EndpointRegistryFixture.h"

#include "standins/endpoints/FakeText.h"

#include <objbase.h>

#include <atomic>

namespace {

// Atomic, so fixtures made on different threads still get different numbers.
std::atomic<unsigned> g_fixtureCount{0};

constexpr wchar_t kEndpointsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\";

// Opens the key if it exists already. On failure the holder is emptied and the result is null.
HKEY CreateKey(const std::wstring& path, ScopedRegKey& key) {
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Receive(),
                        nullptr) != ERROR_SUCCESS) {
        key.reset();
    }
    return key.get();
}

}  // namespace

EndpointRegistryFixture::EndpointRegistryFixture(bool isRender, bool withKeys) {
    if (FAILED(CoCreateGuid(&guid_))) return;
    guidText_ = BracedGuidText(guid_);
    endpointPath_ = std::wstring(kEndpointsKey) + (isRender ? L"Render\\" : L"Capture\\") + guidText_;
    // The first fixture of process 1234 gets Software\KorApoTest\1234\Endpoint1, the next one
    // Endpoint2.
    ownRoot_ = L"Software\\KorApoTest\\" + std::to_wstring(GetCurrentProcessId()) + L"\\Endpoint" +
               std::to_wstring(++g_fixtureCount);
    // Without keys, success means only that the GUID and the paths were made.
    ok_ = !withKeys || (Properties() && FxProperties());
}

EndpointRegistryFixture::~EndpointRegistryFixture() {
    // Handles are closed first: a key deleted while open stays around, marked for deletion, until
    // its last handle closes.
    properties_.reset();
    fxProperties_.reset();
    own_.clear();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, endpointPath_.c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, endpointPath_.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, ownRoot_.c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, ownRoot_.c_str());
    // The process's parent key goes with its last fixture (it fails while others hold keys).
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, ownRoot_.substr(0, ownRoot_.rfind(L'\\')).c_str());
    const std::wstring settings = DefaultSettingsKeyPath();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, settings.c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, settings.c_str());
}

std::wstring EndpointRegistryFixture::DefaultSettingsKeyPath() const { return L"Software\\Korvant\\APO\\" + guidText_; }

HKEY EndpointRegistryFixture::Child(ScopedRegKey& key, const wchar_t* name) {
    // A failed creation leaves the holder empty, so the next call tries again.
    if (!key) CreateKey(endpointPath_ + L"\\" + name, key);
    return key.get();
}

HKEY EndpointRegistryFixture::Properties() { return Child(properties_, L"Properties"); }

HKEY EndpointRegistryFixture::FxProperties() { return Child(fxProperties_, L"FxProperties"); }

void EndpointRegistryFixture::RemoveProperties() {
    // Emptying the holder also makes the next Properties() call create the key anew instead of
    // returning a dead handle.
    properties_.reset();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (endpointPath_ + L"\\Properties").c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, (endpointPath_ + L"\\Properties").c_str());
}

void EndpointRegistryFixture::RemoveFxProperties() {
    fxProperties_.reset();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (endpointPath_ + L"\\FxProperties").c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, (endpointPath_ + L"\\FxProperties").c_str());
}

std::wstring EndpointRegistryFixture::OwnKeyPath(const std::wstring& name) const { return ownRoot_ + L"\\" + name; }

HKEY EndpointRegistryFixture::OwnKey(const std::wstring& name) {
    // Each call adds a handle, even for a name used before, and keeps it open until the
    // destructor.
    own_.emplace_back();
    return CreateKey(OwnKeyPath(name), own_.back());
}

bool EndpointRegistryFixture::SetRaw(HKEY key, const std::wstring& name, DWORD type, const void* data, DWORD bytes) {
    return RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), bytes) == ERROR_SUCCESS;
}

bool EndpointRegistryFixture::SetText(HKEY key, const std::wstring& name, const std::wstring& text) {
    // The byte count includes the terminator: "abc" takes 8 bytes, an empty text 2.
    return SetRaw(key, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

bool EndpointRegistryFixture::SetDword(HKEY key, const std::wstring& name, DWORD value) {
    return SetRaw(key, name, REG_DWORD, &value, sizeof(value));
}

bool EndpointRegistryFixture::SetQword(HKEY key, const std::wstring& name, ULONGLONG value) {
    return SetRaw(key, name, REG_QWORD, &value, sizeof(value));
}

bool EndpointRegistryFixture::Read(HKEY root, const std::wstring& path, const std::wstring& name, DWORD& type,
                                   std::vector<BYTE>& data) {
    ScopedRegKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, key.Receive()) != ERROR_SUCCESS) return false;
    DWORD bytes = 0;
    // With no buffer this yields only the type and the size; a missing value fails here.
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return false;
    data.assign(bytes, 0);
    // A value that grew since the size query no longer fits, and the result is false.
    return RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, data.data(), &bytes) == ERROR_SUCCESS;
}
