/*
 * Runs registration scripts through CRegObject and compares the registry tree they leave with an
 * expected list of text lines. Dump flattens the keys and values, and Tree sorts the lines, so a
 * surplus entry fails a comparison just as a missing one does. The fixture sets up a registry
 * sandbox and two replacements before each test body. The tests then register, inspect, unregister
 * and inspect again. The current-user test is the exception: it works in the real hive and opens
 * its own key there.
 */
#include "platform/CRegObject.h"

#include "platform/ScopedHandle.h"
#include "tests/support/ScopedRegistrySandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// One line per key and per value below key: "key" or "key:name=type:data".
void Dump(HKEY key, const std::wstring& prefix, std::vector<std::wstring>& lines) {
    DWORD index = 0;
    while (true) {
        wchar_t name[256];
        // The call takes the capacity in and gives the length back, so both sizes are set afresh
        // for each value.
        DWORD nameLength = 256;
        BYTE data[1024];
        DWORD size = sizeof(data);
        DWORD type = 0;
        // Any result but success ends the loop, not just the end of the list. Test values must
        // therefore fit: names below 256 characters and data up to 1024 bytes.
        if (RegEnumValueW(key, index++, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        std::wstring text;
        if (type == REG_SZ) {
            // The size is in bytes and includes the terminator: "Both" takes 10 bytes, so 10 / 2 -
            // 1 = 4 characters. Data of size zero gives length 0 instead of wrapping below it.
            text = L"s:" + std::wstring(reinterpret_cast<const wchar_t*>(data), size / 2 ? size / 2 - 1 : 0);
        } else if (type == REG_DWORD) {
            text = L"d:" + std::to_wstring(*reinterpret_cast<const DWORD*>(data));
        } else {
            text = L"b:";
            for (DWORD i = 0; i < size; ++i) {
                // Two digits and the terminator. Output is in capitals, so a byte written as ff in
                // a script reads back as FF.
                wchar_t hex[3];
                std::swprintf(hex, 3, L"%02X", data[i]);
                text += hex;
            }
        }
        // A key's default value has an empty name and is shown as @. Values of the starting key
        // itself begin with the colon, since their prefix is empty.
        lines.push_back(prefix + L":" + (nameLength ? name : L"@") + L"=" + text);
    }
    index = 0;
    while (true) {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key, index++, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const std::wstring path = prefix.empty() ? name : prefix + L"\\" + name;
        lines.push_back(path);
        // The handle stays open during the recursion and closes at the end of each round. A key
        // that can't be opened is still listed, without its contents.
        ScopedRegKey child;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, child.Receive()) == ERROR_SUCCESS) Dump(child.get(), path, lines);
    }
}

// Sorted, since the enumeration order is the registry's own.
std::vector<std::wstring> Sorted(std::vector<std::wstring> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::wstring> Tree(HKEY root) {
    std::vector<std::wstring> lines;
    Dump(root, L"", lines);
    return Sorted(std::move(lines));
}

class CRegObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no script reaches the registry
        // without the sandbox.
        ASSERT_TRUE(sandbox_.Ok());
        ASSERT_EQ(registrar_.AddReplacement(L"MODULE", L"C:\\kor\\server.dll"), S_OK);
        ASSERT_EQ(registrar_.AddReplacement(L"APPID", L"{553C48B2-0000-412B-9F8D-2B62B1B912AA}"), S_OK);
    }
    std::vector<std::wstring> Classes() { return Tree(HKEY_CLASSES_ROOT); }
    // A key under HKCR that no script wrote.
    static void AddClassesKey(const wchar_t* path) {
        ScopedRegKey key;
        // A fatal assertion leaves only this helper, not the test that called it. Callers
        // therefore wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Receive(), nullptr),
            ERROR_SUCCESS);
    }

    ScopedRegistrySandbox sandbox_;
    CRegObject registrar_;
};

// Must change together with kClassTree, which lists its result. Within quotes, a doubled quote
// stands for one quote and %% for one percent sign, so 'it''s 100%% done' is stored as it's 100%
// done. The numbers cover a quoted decimal and an unquoted hexadecimal at the 32-bit limit.
const wchar_t kClassScript[] =
    L"HKCR\r\n"
    L"{\r\n"
    L"  Kor.Widget.1 = s 'Widget Class'\r\n"
    L"  {\r\n"
    L"    CLSID = s '{7A000010-1111-4222-8333-444455556666}'\r\n"
    L"  }\r\n"
    L"  NoRemove CLSID\r\n"
    L"  {\r\n"
    L"    ForceRemove {7A000010-1111-4222-8333-444455556666} = s 'Widget Class'\r\n"
    L"    {\r\n"
    L"      InprocServer32 = s '%MODULE%'\r\n"
    L"      {\r\n"
    L"        val ThreadingModel = s 'Both'\r\n"
    L"      }\r\n"
    L"      'Quoted Name' = s 'it''s 100%% done'\r\n"
    L"      val AppID = s '%APPID%'\r\n"
    L"      val Count = d '42'\r\n"
    L"      val Mask = d 0xFFFFFFFF\r\n"
    L"      val Blob = b '00A1ff'\r\n"
    L"    }\r\n"
    L"  }\r\n"
    L"}\r\n";

// Blob stands after Mask, so the list isn't in sorted order and has to pass through Sorted before
// a comparison. Mask appears as 4294967295 because Dump prints numbers as unsigned decimals.
const std::vector<std::wstring> kClassTree = {
    L"CLSID",
    L"CLSID\\{7A000010-1111-4222-8333-444455556666}",
    L"CLSID\\{7A000010-1111-4222-8333-444455556666}:@=s:Widget Class",
    L"CLSID\\{7A000010-1111-4222-8333-444455556666}:AppID=s:{553C48B2-0000-412B-9F8D-2B62B1B912AA}",
    L"CLSID\\{7A000010-1111-4222-8333-444455556666}:Count=d:42",
    L"CLSID\\{7A000010-1111-4222-8333-444455556666}:Mask=d:4294967295",
    L"CLSID\\{7A000010-1111-4222-8333-444455556666}:Blob=b:00A1FF",
    L"CLSID\\{7A000010-1111-4222-8333-444455556666}\\InprocServer32",
    L"CLSID\\{7A000010-1111-4222-8333-444455556666}\\InprocServer32:@=s:C:\\kor\\server.dll",
    L"CLSID\\{7A000010-1111-4222-8333-444455556666}\\InprocServer32:ThreadingModel=s:Both",
    L"CLSID\\{7A000010-1111-4222-8333-444455556666}\\Quoted Name",
    L"CLSID\\{7A000010-1111-4222-8333-444455556666}\\Quoted Name:@=s:it's 100% done",
    L"Kor.Widget.1",
    L"Kor.Widget.1:@=s:Widget Class",
    L"Kor.Widget.1\\CLSID",
    L"Kor.Widget.1\\CLSID:@=s:{7A000010-1111-4222-8333-444455556666}",
};

TEST_F(CRegObjectTest, RegisterWritesTheScriptsTree) {
    ASSERT_EQ(registrar_.StringRegister(kClassScript), S_OK);
    EXPECT_EQ(Classes(), Sorted(kClassTree));
    // A second run gives the same tree.
    ASSERT_EQ(registrar_.StringRegister(kClassScript), S_OK);
    EXPECT_EQ(Classes(), Sorted(kClassTree));
}

TEST_F(CRegObjectTest, ForceRemoveReplacesTheKeyWholeAndPlainKeysKeepWhatIsThere) {
    ASSERT_EQ(registrar_.StringRegister(kClassScript), S_OK);
    // Stray lies under the ForceRemove key and must vanish with it on the second run. Kept lies
    // under a plain key and must survive, so it is the only addition to the expected tree.
    ASSERT_NO_FATAL_FAILURE(AddClassesKey(L"CLSID\\{7A000010-1111-4222-8333-444455556666}\\Stray"));
    ASSERT_NO_FATAL_FAILURE(AddClassesKey(L"Kor.Widget.1\\Kept"));
    ASSERT_EQ(registrar_.StringRegister(kClassScript), S_OK);
    std::vector<std::wstring> expected = kClassTree;
    expected.push_back(L"Kor.Widget.1\\Kept");
    EXPECT_EQ(Classes(), Sorted(expected));
}

TEST_F(CRegObjectTest, UnregisterKeepsNoRemoveKeysAndRemovesTheRest) {
    // Plays the part of another program's class. It survives unregistration because the script
    // marks CLSID as NoRemove.
    ASSERT_NO_FATAL_FAILURE(AddClassesKey(L"CLSID\\{00000000-0000-0000-0000-000000000001}"));
    ASSERT_EQ(registrar_.StringRegister(kClassScript), S_OK);
    ASSERT_EQ(registrar_.StringUnregister(kClassScript), S_OK);
    EXPECT_EQ(Classes(), (std::vector<std::wstring>{L"CLSID", L"CLSID\\{00000000-0000-0000-0000-000000000001}"}));
    EXPECT_EQ(registrar_.StringUnregister(kClassScript), S_OK) << "missing keys are fine";
}

TEST_F(CRegObjectTest, NoRemoveKeysLoseTheirListedValuesAndDeleteRemovesAKey) {
    // Gives the later Delete a key with a subkey, so removal has to take a whole subtree.
    ASSERT_EQ(registrar_.StringRegister(L"HKEY_LOCAL_MACHINE { Software { 'Kor Old' { Inner } } }"), S_OK);
    const wchar_t script[] =
        L"HKLM { NoRemove Software { Delete 'Kor Old' NoRemove Kor = s 'kept' { val Setting = d 7 } } }";
    ASSERT_EQ(registrar_.StringRegister(script), S_OK);
    std::vector<std::wstring> tree = Tree(sandbox_.Hklm());
    // Software\Classes is not written by these scripts; it comes with the sandbox. Tree returns
    // sorted lines, so the literal list must be in sorted order too.
    EXPECT_EQ(tree, (std::vector<std::wstring>{L"Software", L"Software\\Classes", L"Software\\Kor",
                                               L"Software\\Kor:@=s:kept", L"Software\\Kor:Setting=d:7"}));
    ASSERT_EQ(registrar_.StringUnregister(script), S_OK);
    tree = Tree(sandbox_.Hklm());
    // Unregistering a NoRemove key takes the values listed with val, here Setting, but leaves the
    // key and its default value.
    EXPECT_EQ(tree, (std::vector<std::wstring>{L"Software", L"Software\\Classes", L"Software\\Kor",
                                               L"Software\\Kor:@=s:kept"}));
}

TEST_F(CRegObjectTest, CurrentUserAndUsersRoots) {
    // HKCU is not sandboxed: the test writes only under its own per-process key.
    const std::wstring base = L"Software\\KorApoTest\\" + std::to_wstring(GetCurrentProcessId());
    // The text contains backslashes, so one quoted key name in the script leads down several
    // levels at once.
    ASSERT_EQ(registrar_.AddReplacement(L"BASE", base.c_str()), S_OK);
    // The short and the long root name each write a different value into the same key. Finding
    // both there shows that the two names reach the same hive.
    const wchar_t script[] =
        L"HKCU { NoRemove '%BASE%' { Registrar = s 'short' } } "
        L"HKEY_CURRENT_USER { NoRemove '%BASE%' { Registrar { val Long = d 0x10 } } }";
    ASSERT_EQ(registrar_.StringRegister(script), S_OK);
    ScopedRegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (base + L"\\Registrar").c_str(), 0, KEY_READ, key.Receive()),
              ERROR_SUCCESS);
    EXPECT_EQ(Tree(key.get()), (std::vector<std::wstring>{L":@=s:short", L":Long=d:16"}));
    // Windows keeps a deleted key around until its last handle closes, so this one is closed
    // before unregistering.
    key.reset();
    ASSERT_EQ(registrar_.StringUnregister(script), S_OK);
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, (base + L"\\Registrar").c_str(), 0, KEY_READ, key.Receive()),
              ERROR_SUCCESS);
    // HKU and HKEY_USERS parse as roots; unregistering a key that is not
    // there touches nothing.
    EXPECT_EQ(registrar_.StringUnregister(L"HKU { KorApoTestMissing } HKEY_USERS { KorApoTestMissing }"), S_OK);
}

TEST_F(CRegObjectTest, AReplacementIsLiteralText) {
    ASSERT_EQ(registrar_.AddReplacement(L"MODULE", L"C:\\it's\\server.dll"), S_OK);
    // Pasted into the script before parsing, this text would close the string and open a second
    // HKCR block. It has to arrive unchanged as one value.
    ASSERT_EQ(registrar_.AddReplacement(L"TRICK", L"x' } HKCR { 'Evil"), S_OK);
    ASSERT_EQ(registrar_.StringRegister(L"HKCR { Kor = s '%MODULE%' { val Trick = s '%TRICK%' } }"), S_OK);
    EXPECT_EQ(Classes(),
              (std::vector<std::wstring>{L"Kor", L"Kor:@=s:C:\\it's\\server.dll", L"Kor:Trick=s:x' } HKCR { 'Evil"}));
}

TEST_F(CRegObjectTest, AFaultyScriptWritesNothing) {
    // Many of the scripts put a valid key named Good ahead of the fault. Writing while still
    // parsing would leave that key behind and fail the check for an empty tree. The number case
    // uses 4294967296, one more than the largest value accepted in kClassScript.
    const struct {
        const char* what;
        const wchar_t* script;
    } cases[] = {
        {"unknown replacement", L"HKCR { Good = s 'x' Bad = s '%NOPE%' }"},
        {"unclosed replacement", L"HKCR { Good = s 'x' Bad = s '%MODULE' }"},
        {"unknown root", L"HKCR { Good } HKXX { Bad }"},
        {"missing closing brace", L"HKCR { Good { Inner }"},
        {"missing opening brace", L"HKCR Good"},
        {"unterminated quote", L"HKCR { Good = s 'x }"},
        {"unknown value type", L"HKCR { Good { val Bad = q 'x' } }"},
        {"number with letters", L"HKCR { Good { val Bad = d '12a' } }"},
        {"number beyond 32 bits", L"HKCR { Good { val Bad = d 4294967296 } }"},
        {"odd hex bytes", L"HKCR { Good { val Bad = b '123' } }"},
        {"value without data", L"HKCR { Good { val Bad = s } }"},
        {"value at the root", L"HKCR { val Bad = s 'x' }"},
        {"bare val as a key name", L"HKCR { Good { val } }"},
        {"key without a name", L"HKCR { ForceRemove }"},
        {"key with an empty name", L"HKCR { Good '' = s 'x' }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(registrar_.StringRegister(c.script), DISP_E_EXCEPTION);
        // Unregistering parses the same text and must reject it as well.
        EXPECT_EQ(registrar_.StringUnregister(c.script), DISP_E_EXCEPTION);
        EXPECT_TRUE(Classes().empty());
    }
    EXPECT_EQ(registrar_.StringRegister(nullptr), E_POINTER);
    EXPECT_EQ(registrar_.StringRegister(L""), S_OK) << "an empty script does nothing";
}

// An empty key name would stand for the parent itself: removing it would
// empty the parent, e.g. every class under CLSID when a replacement is empty.
TEST_F(CRegObjectTest, AnEmptyKeyNameNeverStandsForItsParent) {
    ASSERT_NO_FATAL_FAILURE(AddClassesKey(L"CLSID\\{00000000-0000-0000-0000-000000000001}"));
    ASSERT_EQ(registrar_.AddReplacement(L"EMPTY", L""), S_OK);
    const wchar_t script[] = L"HKCR { NoRemove CLSID { ForceRemove '%EMPTY%' = s 'x' } }";
    EXPECT_EQ(registrar_.StringRegister(script), DISP_E_EXCEPTION);
    EXPECT_EQ(registrar_.StringUnregister(script), DISP_E_EXCEPTION);
    // Both calls must leave the unrelated class under CLSID in place.
    EXPECT_EQ(Classes(), (std::vector<std::wstring>{L"CLSID", L"CLSID\\{00000000-0000-0000-0000-000000000001}"}));
}

TEST_F(CRegObjectTest, ReplacementsCanBeReplacedAndCleared) {
    EXPECT_EQ(registrar_.AddReplacement(nullptr, L"x"), E_INVALIDARG);
    EXPECT_EQ(registrar_.AddReplacement(L"", L"x"), E_INVALIDARG);
    EXPECT_EQ(registrar_.AddReplacement(L"NAME", nullptr), E_INVALIDARG);
    ASSERT_EQ(registrar_.AddReplacement(L"Name", L"first"), S_OK);
    // Names are compared without regard to case, so this overwrites the entry made as Name, and
    // %name% in the script finds "second".
    ASSERT_EQ(registrar_.AddReplacement(L"NAME", L"second"), S_OK);
    ASSERT_EQ(registrar_.StringRegister(L"HKCR { Kor = s '%name%' }"), S_OK);
    EXPECT_EQ(Classes(), (std::vector<std::wstring>{L"Kor", L"Kor:@=s:second"}));
    ASSERT_EQ(registrar_.ClearReplacements(), S_OK);
    EXPECT_EQ(registrar_.StringRegister(L"HKCR { Kor = s '%NAME%' }"), DISP_E_EXCEPTION);
}

TEST_F(CRegObjectTest, RegistryFailuresComeBackAsWin32Results) {
    ScopedRegKey parent;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Volatile", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              parent.Receive(), nullptr),
              ERROR_SUCCESS);
    // Windows refuses a permanent key below a volatile one. The registrar creates permanent keys,
    // so Child fails with this known code.
    EXPECT_EQ(registrar_.StringRegister(L"HKCR { Volatile { Child } }"),
              HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE));
    const HRESULT missing = registrar_.ResourceRegister(L"C:\\no\\such\\module.dll", 101, L"REGISTRY");
    EXPECT_TRUE(FAILED(missing));
    // Only the facility is checked, which leaves open which Win32 error the absent module
    // produces.
    EXPECT_EQ(HRESULT_FACILITY(missing), FACILITY_WIN32);
}

}  // namespace
