/*
 * Turns registry script text into registry changes in two phases: Run first expands, tokenizes and
 * parses the whole text into a tree in memory, then walks that tree with RegisterKey or
 * UnregisterKey. ResourceRegister and ResourceUnregister only add a front step, in which
 * RunResource reads a module's resource, converts it to UTF-16 and hands it to Run. The one state
 * kept between calls is the replacement list, so AddReplacement has to come before the run that
 * uses the name. The script helpers report failure as a plain false, the registry helpers as an
 * HRESULT.
 */
#include "platform/CRegObject.h"

#include "platform/ScopedHandle.h"

#include <cwchar>
#include <cwctype>
#include <new>

namespace {

// One code for a failed expansion, tokenizing or parse; the caller cannot tell which of the three
// stopped the run.
constexpr HRESULT kSyntaxError = DISP_E_EXCEPTION;

bool SameText(const std::wstring& a, const wchar_t* b) { return lstrcmpiW(a.c_str(), b) == 0; }

// One value in the form RegSetValueExW takes it: ParseData fills type and data, and RegisterKey
// passes the bytes on without a further conversion.
struct ScriptValue {
    std::wstring name;  // empty: the key's default value
    DWORD type = REG_SZ;
    std::vector<BYTE> data;
};

struct ScriptKey {
    enum class Flag { None, NoRemove, ForceRemove, Delete };
    // At most one flag per key. RegisterKey acts on Delete and ForceRemove, while UnregisterKey
    // only asks whether the flag is NoRemove.
    Flag flag = Flag::None;
    std::wstring name;
    std::vector<ScriptValue> values;  // the default value, if any, first
    // The type is still incomplete here; std::vector allows such a member since C++17.
    std::vector<ScriptKey> keys;
};

struct ScriptRoot {
    // One of the predefined root handles from RootKey, which is why it is a plain HKEY that nobody
    // closes.
    HKEY root = nullptr;
    std::vector<ScriptKey> keys;
};

// Replaces %NAME% and %%; each replacement's quotes are doubled so that it
// reads back as the literal text inside or outside quotes.
bool Expand(const wchar_t* script, const std::vector<std::pair<std::wstring, std::wstring>>& replacements,
            std::wstring& out) {
    // A single pass: inserted text is not scanned again, so a % inside a replacement stays an
    // ordinary character.
    for (const wchar_t* at = script; *at; ++at) {
        if (*at != L'%') {
            out += *at;
            continue;
        }
        const wchar_t* end = at + 1;
        while (*end && *end != L'%') ++end;
        // A % without a partner fails the whole script, so a literal percent sign has to be
        // written twice.
        if (!*end) return false;
        const std::wstring name(at + 1, end);
        // Leaves at on the closing %, which the loop's own increment then steps over. For %% the
        // name between the signs is empty and one % comes out.
        at = end;
        if (name.empty()) {
            out += L'%';
            continue;
        }
        const std::wstring* text = nullptr;
        for (const auto& replacement : replacements)
            if (SameText(replacement.first, name.c_str())) text = &replacement.second;
        // An unknown name is an error and not an empty text, because a key path with a piece
        // missing would name a different key.
        if (!text) return false;
        for (wchar_t c : *text) {
            out += c;
            if (c == L'\'') out += L'\'';
        }
    }
    return true;
}

// The quoted mark has to travel with the text: once the quotes are stripped, only it tells the
// name '{' from an opening brace.
struct Token {
    std::wstring text;
    bool quoted = false;
};

// Splits the text at blanks and strips quotes. For example, val Name = s 'it''s' gives five
// tokens: val, Name, =, s and it's, the last one marked quoted. A brace is a token of its own only
// when blanks surround it; X{ is one bare token. Returns false only for a quote that is still open
// at the end of the text.
bool Tokenize(const std::wstring& text, std::vector<Token>& tokens) {
    size_t i = 0;
    const size_t n = text.size();
    while (true) {
        while (i < n && std::iswspace(text[i])) ++i;
        if (i == n) return true;
        Token token;
        if (text[i] == L'\'') {
            token.quoted = true;
            ++i;
            while (true) {
                if (i == n) return false;  // unterminated
                if (text[i] == L'\'') {
                    // Two quotes in a row inside a quoted token stand for one and do not end it;
                    // the bounds test keeps a quote at the very end of the text a closing one.
                    if (i + 1 < n && text[i + 1] == L'\'') {
                        token.text += L'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                token.text += text[i++];
            }
        } else {
            while (i < n && !std::iswspace(text[i])) {
                // In a bare token a doubled quote also becomes one: the first is skipped and the
                // line below appends the second, so it''s reads as it's.
                if (text[i] == L'\'' && i + 1 < n && text[i + 1] == L'\'') ++i;
                token.text += text[i++];
            }
        }
        tokens.push_back(std::move(token));
    }
}

// A recursive-descent parser that looks one token ahead. The position only moves forward, so after
// a false the output is half filled and the caller must drop it, as Run does.
class Parser {
public:
    explicit Parser(const std::vector<Token>& tokens) : tokens_(tokens) {}

    bool Parse(std::vector<ScriptRoot>& roots) {
        while (pos_ < tokens_.size()) {
            ScriptRoot root;
            const Token& name = tokens_[pos_++];
            if (name.quoted || !(root.root = RootKey(name.text))) return false;
            if (!Expect(L"{")) return false;
            // IsBare is false at the end of the tokens too, so the AtEnd test inside the loop is
            // what stops a script with a missing closing brace.
            while (!IsBare(L"}")) {
                if (AtEnd()) return false;
                ScriptKey key;
                if (!ParseKey(key)) return false;
                root.keys.push_back(std::move(key));
            }
            ++pos_;
            roots.push_back(std::move(root));
        }
        return true;
    }

private:
    static HKEY RootKey(const std::wstring& name) {
        const struct {
            const wchar_t* shortName;
            const wchar_t* longName;
            HKEY key;
        } roots[] = {
            {L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
            {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
            {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
            {L"HKU", L"HKEY_USERS", HKEY_USERS},
        };
        for (const auto& root : roots)
            if (SameText(name, root.shortName) || SameText(name, root.longName)) return root.key;
        return nullptr;
    }

    bool AtEnd() const { return pos_ >= tokens_.size(); }
    // Quoted tokens never match, so a quoted name can spell any keyword or brace.
    bool IsBare(const wchar_t* word) const {
        return !AtEnd() && !tokens_[pos_].quoted && SameText(tokens_[pos_].text, word);
    }
    // Consumes the token only on a match, which lets callers try one keyword after another from
    // the same position.
    bool Expect(const wchar_t* word) {
        if (!IsBare(word)) return false;
        ++pos_;
        return true;
    }
    // A name: quoted, or bare and not one of the punctuation tokens.
    bool Name(std::wstring& name) {
        if (AtEnd()) return false;
        const Token& token = tokens_[pos_];
        if (!token.quoted && (token.text == L"{" || token.text == L"}" || token.text == L"=")) return false;
        name = token.text;
        ++pos_;
        return true;
    }

    // Reads one key and, by recursion, its subtree. The flag words are tried first, so a key that
    // is itself called Delete, NoRemove or ForceRemove needs quotes.
    bool ParseKey(ScriptKey& key) {
        if (Expect(L"NoRemove"))
            key.flag = ScriptKey::Flag::NoRemove;
        else if (Expect(L"ForceRemove"))
            key.flag = ScriptKey::Flag::ForceRemove;
        else if (Expect(L"Delete"))
            key.flag = ScriptKey::Flag::Delete;
        // A key named val must be quoted: bare, it is the value keyword. An
        // empty name would stand for the parent itself, which removing the
        // key would empty.
        if (IsBare(L"val") || !Name(key.name) || key.name.empty()) return false;
        // Data directly after the key name is the default value; its name stays empty, and both
        // tree walks recognise it by that.
        if (Expect(L"=")) {
            ScriptValue value;
            if (!ParseData(value)) return false;
            key.values.push_back(std::move(value));
        }
        // The braces are optional: a key without them is complete here, and the next token belongs
        // to the enclosing list.
        if (!Expect(L"{")) return true;
        while (!IsBare(L"}")) {
            if (AtEnd()) return false;
            if (Expect(L"val")) {
                ScriptValue value;
                if (!Name(value.name) || value.name.empty() || !Expect(L"=") || !ParseData(value)) return false;
                key.values.push_back(std::move(value));
                continue;
            }
            ScriptKey child;
            if (!ParseKey(child)) return false;
            key.keys.push_back(std::move(child));
        }
        ++pos_;
        return true;
    }

    // Expects a bare type letter and then one data token. Empty text has to be written as '',
    // since a blank alone produces no token.
    bool ParseData(ScriptValue& value) {
        std::wstring type;
        if (AtEnd() || tokens_[pos_].quoted) return false;
        type = tokens_[pos_++].text;
        std::wstring data;
        if (!Name(data)) return false;
        if (SameText(type, L"s")) {
            value.type = REG_SZ;
            const BYTE* bytes = reinterpret_cast<const BYTE*>(data.c_str());
            // The size counts the terminator, as REG_SZ data should: the text ab becomes (2 + 1) *
            // 2 = 6 bytes.
            value.data.assign(bytes, bytes + (data.size() + 1) * sizeof(wchar_t));
            return true;
        }
        if (SameText(type, L"d")) {
            DWORD number = 0;
            if (!ParseNumber(data, number)) return false;
            value.type = REG_DWORD;
            const BYTE* bytes = reinterpret_cast<const BYTE*>(&number);
            value.data.assign(bytes, bytes + sizeof(number));
            return true;
        }
        if (SameText(type, L"b")) {
            value.type = REG_BINARY;
            return ParseBytes(data, value.data);
        }
        return false;
    }

    static int HexDigit(wchar_t c) {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        return -1;
    }

    static bool ParseNumber(const std::wstring& text, DWORD& number) {
        // Needs at least one digit after the prefix. A plain 0x is therefore read as decimal and
        // fails at the x.
        const bool hex = text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
        const unsigned base = hex ? 16 : 10;
        size_t i = hex ? 2 : 0;
        if (i == text.size()) return false;
        UINT64 value = 0;
        for (; i < text.size(); ++i) {
            const int digit = HexDigit(text[i]);
            if (digit < 0 || static_cast<unsigned>(digit) >= base) return false;
            value = value * base + static_cast<unsigned>(digit);
            // Tested after each digit, so the 64-bit value cannot overflow however long the text
            // is: 4294967295 passes, 4294967296 is refused.
            if (value > 0xFFFFFFFFu) return false;
        }
        number = static_cast<DWORD>(value);
        return true;
    }

    static bool ParseBytes(const std::wstring& text, std::vector<BYTE>& bytes) {
        // Two digits make a byte, so 0aFF gives 0x0A and 0xFF, and an odd count is refused. This
        // also keeps text[i + 1] below within the text.
        if (text.size() % 2) return false;
        for (size_t i = 0; i < text.size(); i += 2) {
            const int high = HexDigit(text[i]);
            const int low = HexDigit(text[i + 1]);
            if (high < 0 || low < 0) return false;
            bytes.push_back(static_cast<BYTE>(high * 16 + low));
        }
        return true;
    }

    // A reference, not a copy: the token vector must outlive the parser.
    const std::vector<Token>& tokens_;
    size_t pos_ = 0;
};

HRESULT FromStatus(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

// Removes the key with everything below it. A key that is already absent counts as success, so
// ForceRemove works on a first registration and unregistering can be repeated.
LSTATUS DeleteTree(HKEY parent, const std::wstring& name) {
    const LSTATUS status = RegDeleteTreeW(parent, name.c_str());
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

HRESULT RegisterKey(HKEY parent, const ScriptKey& key) {
    // Values and child keys listed under a Delete key are parsed but not applied.
    if (key.flag == ScriptKey::Flag::Delete) return FromStatus(DeleteTree(parent, key.name));
    if (key.flag == ScriptKey::Flag::ForceRemove) {
        const LSTATUS status = DeleteTree(parent, key.name);
        if (status != ERROR_SUCCESS) return FromStatus(status);
    }
    ScopedRegKey opened;
    LSTATUS status = RegCreateKeyExW(parent, key.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_READ | KEY_WRITE, nullptr, opened.Receive(), nullptr);
    if (status != ERROR_SUCCESS) return FromStatus(status);
    for (const ScriptValue& value : key.values) {
        // A null name addresses the key's default value.
        status = RegSetValueExW(opened.get(), value.name.empty() ? nullptr : value.name.c_str(), 0, value.type,
                                value.data.data(), static_cast<DWORD>(value.data.size()));
        if (status != ERROR_SUCCESS) return FromStatus(status);
    }
    for (const ScriptKey& child : key.keys) {
        // The child is created relative to the handle just opened, which therefore stays open
        // while the subtree is walked.
        const HRESULT hr = RegisterKey(opened.get(), child);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT UnregisterKey(HKEY parent, const ScriptKey& key) {
    // Whatever is not NoRemove goes whole, including values and subkeys that the script does not
    // list.
    if (key.flag != ScriptKey::Flag::NoRemove) return FromStatus(DeleteTree(parent, key.name));
    ScopedRegKey opened;
    LSTATUS status = RegOpenKeyExW(parent, key.name.c_str(), 0, KEY_READ | KEY_WRITE, opened.Receive());
    // Without the kept key there is nothing below it to remove.
    if (status == ERROR_FILE_NOT_FOUND) return S_OK;
    if (status != ERROR_SUCCESS) return FromStatus(status);
    for (const ScriptValue& value : key.values) {
        if (value.name.empty()) continue;  // a kept key keeps its default value
        status = RegDeleteValueW(opened.get(), value.name.c_str());
        // A value that is already gone is no error, so an unregistration that stopped halfway can
        // be run again.
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return FromStatus(status);
    }
    for (const ScriptKey& child : key.keys) {
        const HRESULT hr = UnregisterKey(opened.get(), child);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace

// Names stay unique regardless of case, because a known one is overwritten in place. The text is
// stored as given; Expand doubles its quotes when it inserts it.
HRESULT STDMETHODCALLTYPE CRegObject::AddReplacement(LPCOLESTR key, LPCOLESTR item) {
    if (!key || !*key || !item) return E_INVALIDARG;
    try {
        for (auto& replacement : replacements_) {
            if (SameText(replacement.first, key)) {
                replacement.second = item;
                return S_OK;
            }
        }
        replacements_.emplace_back(key, item);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Running a script leaves the list alone, so the same replacements serve several scripts until
// this is called.
HRESULT STDMETHODCALLTYPE CRegObject::ClearReplacements() {
    replacements_.clear();
    return S_OK;
}

HRESULT CRegObject::StringRegister(LPCOLESTR script) { return Run(script, true); }
HRESULT CRegObject::StringUnregister(LPCOLESTR script) { return Run(script, false); }

HRESULT CRegObject::ResourceRegister(LPCOLESTR moduleName, UINT resourceId, LPCOLESTR type) {
    return RunResource(moduleName, resourceId, type, true);
}

HRESULT CRegObject::ResourceUnregister(LPCOLESTR moduleName, UINT resourceId, LPCOLESTR type) {
    return RunResource(moduleName, resourceId, type, false);
}

HRESULT CRegObject::Run(LPCOLESTR script, bool doRegister) {
    if (!script) return E_POINTER;
    try {
        std::wstring expanded;
        std::vector<Token> tokens;
        std::vector<ScriptRoot> roots;
        // The order matters: replacements go in before the text is split, and each step runs only
        // if the one before it succeeded. The registry has not been touched up to here.
        if (!Expand(script, replacements_, expanded) || !Tokenize(expanded, tokens) || !Parser(tokens).Parse(roots))
            return kSyntaxError;
        for (const ScriptRoot& root : roots) {
            for (const ScriptKey& key : root.keys) {
                const HRESULT hr = doRegister ? RegisterKey(root.root, key) : UnregisterKey(root.root, key);
                // Stops at the first failure; changes made for earlier keys remain in the
                // registry.
                if (FAILED(hr)) return hr;
            }
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CRegObject::RunResource(LPCOLESTR moduleName, UINT resourceId, LPCOLESTR type, bool doRegister) {
    if (!moduleName || !type) return E_INVALIDARG;
    // Mapped as data only, so the module's entry point does not run. The mapping has to last until
    // the script has been copied out of it.
    ScopedModule module(LoadLibraryExW(moduleName, nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!module) return HRESULT_FROM_WIN32(GetLastError());
    HRSRC found = FindResourceW(module.get(), MAKEINTRESOURCEW(resourceId), type);
    if (!found) return HRESULT_FROM_WIN32(GetLastError());
    // The resource need not end in a terminator, so the conversions below rely on this byte count.
    const DWORD size = SizeofResource(module.get(), found);
    HGLOBAL loaded = LoadResource(module.get(), found);
    const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (!bytes) return HRESULT_FROM_WIN32(GetLastError());
    try {
        std::wstring script;
        // FF FE is the UTF-16 little-endian byte order mark. It is skipped, and a stray odd byte
        // at the end drops out in the division: 9 bytes give (9 - 2) / 2 = 3 characters.
        if (size >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
            script.assign(reinterpret_cast<const wchar_t*>(bytes + 2), (size - 2) / sizeof(wchar_t));
        } else if (size > 0) {
            // The first call only measures, the second converts into the resized string. An empty
            // resource skips both branches and runs as an empty script, which succeeds without
            // changing anything.
            const int length = MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(size), nullptr, 0);
            if (length <= 0) return HRESULT_FROM_WIN32(GetLastError());
            script.resize(static_cast<size_t>(length));
            MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(size), &script[0], length);
        }
        // A resource may carry a terminator; nothing after it belongs to the
        // script.
        script.resize(std::wcslen(script.c_str()));
        return Run(script.c_str(), doRegister);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
