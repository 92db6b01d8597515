#include "settings/KORPropertySetRegistry.h"

#include <cstdint>
#include <vector>

#include "platform/ScopedCriticalSection.h"
#include "settings/DebugTrace.h"
#include "settings/PropertyValue.h"
#include "settings/ValueText.h"

namespace {

// Longest value name RegEnumValueW is asked to return, in characters.
constexpr DWORD kValueNameChars = 65535;

// A non-inheritable duplicate of key with the same access; null on failure.
HKEY DuplicateKey(HKEY key) {
    if (!RegKeyTraits::IsValid(key)) return nullptr;
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), key, GetCurrentProcess(), &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return static_cast<HKEY>(duplicate);
}

// The value's type and data, read within the size the registry reports. False
// when the value is missing, changed its type between the two queries, or grew
// past the first size.
bool QueryValue(HKEY key, const wchar_t* name, DWORD& type, std::vector<unsigned char>& data) {
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    data.assign(size ? size : 1, 0);
    DWORD readType = REG_NONE;
    DWORD readSize = size;
    if (RegQueryValueExW(key, name, nullptr, &readType, data.data(), &readSize) != ERROR_SUCCESS) return false;
    if (readType != type || readSize > size) return false;
    data.resize(readSize);
    return true;
}

// The UTF-16LE text of the first `chars` code units of data, up to the first
// NUL.
std::wstring TextUpToNul(const std::vector<unsigned char>& data, size_t chars) {
    std::wstring text;
    for (size_t i = 0; i < chars; ++i) {
        const wchar_t c = static_cast<wchar_t>(data[2 * i] | (data[2 * i + 1] << 8));
        if (c == L'\0') break;
        text.push_back(c);
    }
    return text;
}

bool WellFormedMultiString(const std::vector<unsigned char>& data) {
    if (data.size() < 2 || data.size() % 2 != 0) return false;
    const size_t chars = data.size() / 2;
    auto charAt = [&data](size_t i) { return data[2 * i] | (data[2 * i + 1] << 8); };
    if (charAt(chars - 1) != 0) return false;
    return chars < 2 || charAt(chars - 2) == 0;
}

// One registry value as a property value: REG_DWORD (1 to 4 bytes) as long, REG_BINARY as
// std::vector<char>, REG_SZ and REG_EXPAND_SZ (unexpanded) as std::wstring,
// REG_MULTI_SZ as its first string. Other types are not read.
bool ReadRegistryValue(HKEY key, const wchar_t* name, boost::any& out) {
    DWORD type = REG_NONE;
    std::vector<unsigned char> data;
    if (!QueryValue(key, name, type, data)) return false;
    switch (type) {
    case REG_DWORD: {
        // A shorter value (a driver package may write 1 to 3 bytes) reads
        // zero-extended, as a 4-byte read of it gives; a longer one is not read.
        if (data.empty() || data.size() > sizeof(DWORD)) return false;
        uint32_t dword = 0;
        for (size_t i = 0; i < data.size(); ++i) dword |= static_cast<uint32_t>(data[i]) << (8 * i);
        out = static_cast<long>(dword);
        return true;
    }
    case REG_BINARY:
        out = std::vector<char>(data.begin(), data.end());
        return true;
    case REG_SZ:
    case REG_EXPAND_SZ:
        out = TextUpToNul(data, data.size() / 2);
        return true;
    case REG_MULTI_SZ:
        if (!WellFormedMultiString(data)) return false;
        out = TextUpToNul(data, data.size() / 2);
        return true;
    default:
        return false;
    }
}

// One property as its own registry value: integers and bool as REG_DWORD, byte
// vectors as REG_BINARY, everything else as REG_SZ of its text. An empty text
// or an empty vector is written as REG_DWORD 0.
bool WriteRegistryValue(HKEY key, const Property& property) {
    const boost::any& value = property.value;
    long number = 0;
    std::vector<unsigned char> bytes;
    std::wstring text;
    const bool dwordOrBytes =
        VisitAs<int, long, short, bool, std::vector<char>, std::vector<unsigned char>>(value, [&](const auto& held) {
            using T = PropertyValueType<decltype(held)>;
            if constexpr (std::is_arithmetic_v<T>) {
                number = static_cast<long>(held);
            } else {
                bytes.assign(held.begin(), held.end());
            }
        });
    if (!dwordOrBytes) {
        if (!AnyToWString(value, text)) return false;
        text = text.c_str();  // up to the first NUL
    }

    const wchar_t* name = property.name.c_str();
    LSTATUS status;
    if (!text.empty()) {
        status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    } else if (!bytes.empty()) {
        status = RegSetValueExW(key, name, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
    } else {
        const DWORD dword = static_cast<DWORD>(number);
        status = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), sizeof(dword));
    }
    return status == ERROR_SUCCESS;
}

}  // namespace

KORPropertySetRegistry::KORPropertySetRegistry() { InitializeCriticalSection(&nameLock_); }

KORPropertySetRegistry::~KORPropertySetRegistry() {
    StopWatch();
    if (autoSave_ && propertySet_) propertySet_->RemoveNotify(this);
    propertySet_ = nullptr;
    key_.reset();
    DeleteCriticalSection(&nameLock_);
}

void KORPropertySetRegistry::AttachPropertySet(KORPropertySet* set) {
    if (propertySet_ && autoSave_) propertySet_->RemoveNotify(this);
    propertySet_ = set;
    if (propertySet_ && autoSave_) propertySet_->AddNotify(this);
}

bool KORPropertySetRegistry::SetKey(HKEY newKey) {
    key_.reset();
    if (!newKey) return false;
    key_.reset(DuplicateKey(newKey));
    return static_cast<bool>(key_);
}

HKEY KORPropertySetRegistry::GetKey() { return key_.get(); }

bool KORPropertySetRegistry::LoadBinary(const wchar_t* name, bool merge, bool overwriteExisting, bool addNew) {
    return LoadBinaryFrom(key_.get(), name, merge, overwriteExisting, addNew);
}

bool KORPropertySetRegistry::LoadBinaryFrom(HKEY key, const wchar_t* name, bool merge, bool overwriteExisting,
                                            bool addNew) {
    if (!propertySet_ || !key) return false;
    DWORD type = REG_NONE;
    std::vector<unsigned char> buffer;
    if (!QueryValue(key, name, type, buffer) || type != REG_BINARY || buffer.empty()) return false;

    bool ok = true;
    if (merge) {
        propertySet_->MergePropertiesBinary(buffer, overwriteExisting, addNew);
    } else {
        propertySet_->ClearAllProperties();
        ok = propertySet_->SetAllPropertiesBinary(buffer);
    }
    if (ok) RememberValueName(name ? name : L"");
    return ok;
}

bool KORPropertySetRegistry::SaveBinary(const wchar_t* name) {
    if (!propertySet_) return false;
    const std::wstring valueName = name ? std::wstring(name) : RememberedValueName();

    std::vector<unsigned char> buffer;
    if (!propertySet_->GetAllPropertiesBinary(buffer)) return false;
    if (buffer.empty()) {
        DebugTrace(KOR_TRACE_SITE("KORPropertySetRegistry::SaveBinary"), "GetAllPropertiesBinary returned 0 length.\n");
        return false;
    }
    if (!key_) return false;
    if (RegSetValueExW(key_.get(), valueName.c_str(), 0, REG_BINARY, buffer.data(),
                       static_cast<DWORD>(buffer.size())) != ERROR_SUCCESS) {
        return false;
    }
    RememberValueName(valueName);
    return true;
}

bool KORPropertySetRegistry::LoadValues() {
    if (!propertySet_ || !key_) return false;
    propertySet_->ClearAllProperties();

    std::vector<wchar_t> name(kValueNameChars + 1, L'\0');
    bool ok = true;
    for (DWORD index = 0;; ++index) {
        DWORD nameChars = kValueNameChars;
        if (RegEnumValueW(key_.get(), index, name.data(), &nameChars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        boost::any value;
        if (ReadRegistryValue(key_.get(), name.data(), value)) {
            propertySet_->SetProperty(name.data(), value);
        } else {
            ok = false;
        }
    }
    return ok;
}

bool KORPropertySetRegistry::SaveValues() {
    if (!propertySet_ || !key_) return false;
    std::vector<Property> properties;
    propertySet_->GetAllProperties(properties);
    bool ok = true;
    for (const Property& property : properties) {
        if (!WriteRegistryValue(key_.get(), property)) ok = false;
    }
    return ok;
}

void KORPropertySetRegistry::EnableAutoSave(bool enable, const wchar_t* name) {
    if (enable == autoSave_) return;
    if (autoSave_ && propertySet_) propertySet_->RemoveNotify(this);
    autoSave_ = enable;
    {
        ScopedCriticalSection guard(nameLock_);
        autoSaveName_ = (autoSave_ && name) ? name : L"";
    }
    if (autoSave_ && propertySet_) propertySet_->AddNotify(this);
}

void KORPropertySetRegistry::OnPropertyChanged(KORPropertySet*, const Property&) {
    if (!autoSave_) return;
    const std::wstring name = AutoSaveName();
    (void)SaveBinary(name.empty() ? nullptr : name.c_str());
}

bool KORPropertySetRegistry::OnPropertyChanging(KORPropertySet*, const Property&) { return false; }

bool KORPropertySetRegistry::Watch(bool start, const wchar_t* name) {
    StopWatch();
    if (!start) return true;
    watchedName_ = name ? name : L"";
    return StartWatch();
}

bool KORPropertySetRegistry::Watch(IKORPropertySetRegistrySimpleNotify* listener) {
    StopWatch();
    listener_ = listener;
    if (!listener_) return true;
    return StartWatch();
}

void KORPropertySetRegistry::StopWatch() {
    watchThread_.Stop(KORThreadBasic::kDefaultStopTimeoutMs);
    watchKey_.reset();
    watchRegistered_.reset();
    watchedName_.clear();
    listener_ = nullptr;
}

bool KORPropertySetRegistry::StartWatch() {
    // Duplicated here, on the caller's thread, while key_ is certainly open.
    // Without a key the thread still runs: it tries one load and ends.
    watchKey_.reset(DuplicateKey(key_.get()));
    watchRegistered_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!watchThread_.Start(this)) return false;
    // Return once the thread has registered for change notification and made
    // its first load, so that a change made right after Watch is never missed
    // and the first load cannot undo a change the caller makes next. The
    // thread signals on every path; the time-out only guards against a thread
    // that never got to run.
    if (watchRegistered_) WaitForSingleObject(watchRegistered_.get(), KORThreadBasic::kDefaultStopTimeoutMs);
    return true;
}

bool KORPropertySetRegistry::Run(KORThreadBasic*, HANDLE stopEvent) {
    // Tells Watch, on every way out, that the first registration is done.
    struct RegisteredSignal {
        HANDLE event;
        ~RegisteredSignal() { Set(); }
        void Set() {
            if (event) SetEvent(event);
        }
    } registeredSignal{watchRegistered_.get()};

    ScopedHandle changeEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!changeEvent) return false;
    const HKEY key = watchKey_.get();
    const HANDLE waits[2] = {stopEvent, changeEvent.get()};

    // The notification is registered before every reload, the first included,
    // so that a change made while a reload or the listener runs wakes the next
    // round instead of being lost.
    for (bool first = true;; first = false) {
        const bool registered = key && RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET,
                                                               changeEvent.get(), TRUE) == ERROR_SUCCESS;
        if (!listener_) {
            (void)LoadBinaryFrom(key, watchedName_.c_str(), true, true, false);
        } else if (!first) {
            listener_->OnRegistryChanged(this);
        }
        // Only after the first load: a load still running once Watch returned
        // would merge the value stored before over the owner's next change.
        if (first) registeredSignal.Set();
        if (!registered) return true;

        const DWORD wait = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (wait == WAIT_OBJECT_0) return true;
        if (wait != WAIT_OBJECT_0 + 1) return false;  // a failed wait would only fail again
    }
}

void KORPropertySetRegistry::RememberValueName(const std::wstring& name) {
    ScopedCriticalSection guard(nameLock_);
    valueName_ = name;
}

std::wstring KORPropertySetRegistry::RememberedValueName() {
    ScopedCriticalSection guard(nameLock_);
    return valueName_;
}

std::wstring KORPropertySetRegistry::AutoSaveName() {
    ScopedCriticalSection guard(nameLock_);
    return autoSaveName_;
}
