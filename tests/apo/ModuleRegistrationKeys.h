/*
 * Expected registry contents are built as plain data from the GUID strings below and compared with
 * the live registry through RegistryText and RegistryKeyExists. ComTexts lists key, value name and
 * text for one module path, and ExpectComRegistered reads them back; ComKeys lists the keys that
 * ExpectNoComKeys wants gone. Both checks end in ExpectNoStrayKeys, so a key that must not be
 * written fails in either state. The APO keys are checked apart from these, by ExpectApoKeys. The
 * checks are non-fatal EXPECTs, so one run reports all mismatches.
 */
#pragma once
// What the module's registration writes under HKEY_CLASSES_ROOT, for the
// tests that register it in-process and through its exports: checks of every
// COM key, of their absence, and of the five APO keys.

#include "tests/support/RegistryProbe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace module_keys {

// The braces and upper-case digits matter: several of these strings are expected as value texts as
// well as key names, and the texts are compared exactly.
inline const wchar_t kAppId[] = L"{553C48B2-BA6B-412B-9F8D-2B62B1B912AA}";
inline const wchar_t kLibId[] = L"{7FBEFE6C-4533-4E2C-9740-2A7BB520AC16}";
inline const wchar_t kLfx[] = L"{CB0EAF7D-3991-4921-AA30-CD32798EDC3A}";
inline const wchar_t kCapture[] = L"{3C8BA013-2AA8-4687-8913-4EA83E269AE8}";
inline const wchar_t kSfx[] = L"{1B917FE2-47D1-425D-A26E-AFCDBDA7A2E8}";
inline const wchar_t kMfx[] = L"{5B98E1AC-A670-4311-B4F8-DC25E30CFBFF}";
inline const wchar_t kEfx[] = L"{93520346-FA48-4F56-8CB0-D92CC1775E37}";
// This and the property page's id serve only the absence check in this header.
inline const wchar_t kProcessManager[] = L"{F82AEDEE-C047-4F03-903B-8BC915407BFF}";
inline const wchar_t kPropertyPage[] = L"{7F578410-1C20-4677-B18F-4474000865D4}";

// The APO keys in registration order, with their friendly names.
struct ApoKey {
    const wchar_t* clsid;
    const wchar_t* friendlyName;
};
// The order is part of the check: ExpectApoKeys takes the first entries as present and the others
// as absent, so a new class belongs where registration writes it.
inline const ApoKey kApoKeys[] = {{kLfx, L"KOR LFX APO"},
                                  {kCapture, L"KOR LFX Capture APO"},
                                  {kSfx, L"ZAV SFX APO"},
                                  {kMfx, L"ZAV MFX APO"},
                                  {kEfx, L"ZAV EFX APO"}};

inline std::wstring ApoKeyPath(const wchar_t* clsid) {
    return std::wstring(L"AudioEngine\\AudioProcessingObjects\\") + clsid;
}
inline std::wstring ClassKey(const wchar_t* clsid) { return std::wstring(L"CLSID\\") + clsid; }

// One expected value, with its key relative to HKEY_CLASSES_ROOT. The name is a plain pointer that
// the struct does not own, so give it a literal or other static text.
struct Text {
    std::wstring key;
    const wchar_t* name;  // null: the default value
    std::wstring value;
};

// Every text the COM registration writes for a module at modulePath.
inline std::vector<Text> ComTexts(const std::wstring& modulePath) {
    // Three texts belong to the module as a whole. With 12 for each of the two ProgID classes and
    // 5 for each of the three plain ones, the list holds 3 + 24 + 15 = 42.
    std::vector<Text> texts = {
        {std::wstring(L"AppID\\") + kAppId, nullptr, L"KOR_APO_Omnira"},
        {L"AppID\\KOR_APO_Omnira.DLL", L"AppID", kAppId},
        {std::wstring(L"TypeLib\\") + kLibId + L"\\1.0\\0\\win32", nullptr, modulePath},
    };
    // These classes have a versioned and a version-independent ProgID that point at each other and
    // at the class. For kLfx they are KOR_APO_Omnira.KOR_LFX_APO_Omnira.1 and the same name
    // without the .1, which CurVer leads back to the versioned one.
    const struct {
        const wchar_t* name;
        const wchar_t* clsid;
    } progIdClasses[] = {{L"KOR_LFX_APO_Omnira", kLfx}, {L"KOR_LFX_Capture_APO_Omnira", kCapture}};
    for (const auto& c : progIdClasses) {
        const std::wstring progId = std::wstring(L"KOR_APO_Omnira.") + c.name;
        const std::wstring description = std::wstring(c.name) + L" Class";
        const std::wstring key = ClassKey(c.clsid);
        texts.insert(texts.end(), {
                                      {progId + L".1", nullptr, description},
                                      {progId + L".1\\CLSID", nullptr, c.clsid},
                                      {progId, nullptr, description},
                                      {progId + L"\\CLSID", nullptr, c.clsid},
                                      {progId + L"\\CurVer", nullptr, progId + L".1"},
                                      {key, nullptr, description},
                                      {key, L"AppID", kAppId},
                                      {key + L"\\ProgID", nullptr, progId + L".1"},
                                      {key + L"\\VersionIndependentProgID", nullptr, progId},
                                      {key + L"\\InprocServer32", nullptr, modulePath},
                                      {key + L"\\InprocServer32", L"ThreadingModel", L"Both"},
                                      {key + L"\\TypeLib", nullptr, kLibId},
                                  });
    }
    // These classes have no ProgID and no AppID, but a Version key the other two lack.
    // ExpectNoStrayKeys relies on the same split.
    const struct {
        const wchar_t* name;
        const wchar_t* clsid;
    } plainClasses[] = {{L"ZAV_SFX_APO", kSfx}, {L"ZAV_MFX_APO", kMfx}, {L"ZAV_EFX_APO", kEfx}};
    for (const auto& c : plainClasses) {
        const std::wstring key = ClassKey(c.clsid);
        texts.insert(texts.end(), {
                                      {key, nullptr, std::wstring(c.name) + L" Class"},
                                      {key + L"\\InprocServer32", nullptr, modulePath},
                                      {key + L"\\InprocServer32", L"ThreadingModel", L"Both"},
                                      {key + L"\\TypeLib", nullptr, kLibId},
                                      {key + L"\\Version", nullptr, L"1.0"},
                                  });
    }
    return texts;
}

// Keys that the COM registration writes and unregistration removes.
inline std::vector<std::wstring> ComKeys() {
    // Top keys are enough for the absence check, since a subkey such as InprocServer32 cannot
    // exist without its parent. A class added to ComTexts needs its keys here too.
    return {std::wstring(L"AppID\\") + kAppId,
            L"AppID\\KOR_APO_Omnira.DLL",
            std::wstring(L"TypeLib\\") + kLibId,
            L"KOR_APO_Omnira.KOR_LFX_APO_Omnira.1",
            L"KOR_APO_Omnira.KOR_LFX_APO_Omnira",
            L"KOR_APO_Omnira.KOR_LFX_Capture_APO_Omnira.1",
            L"KOR_APO_Omnira.KOR_LFX_Capture_APO_Omnira",
            ClassKey(kLfx),
            ClassKey(kCapture),
            ClassKey(kSfx),
            ClassKey(kMfx),
            ClassKey(kEfx)};
}

// Keys no registration of the module writes: the process manager's class
// (it reruns the LFX script), the SFX/MFX/EFX classes' ProgID and AppID
// entries, the unused property page's script, and any Interface key of our
// interfaces or of the system interfaces the type library names.
inline void ExpectNoStrayKeys() {
    const std::wstring never[] = {
        ClassKey(kProcessManager),
        ClassKey(kPropertyPage),
        L"KOR_APO_Omnira.KOR_LFX_PropPage_APO_Omnira",
        ClassKey(kSfx) + L"\\ProgID",
        ClassKey(kEfx) + L"\\ProgID",
        L"Interface\\{F76E042F-08A3-4D93-90E8-D7470FAC37A3}",
        L"Interface\\{5882C333-89BE-4099-8A8B-2C3550615A18}",
        L"Interface\\{D666063F-1587-4E43-81F1-B948E807363F}",
        L"Interface\\{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}",
    };
    for (const std::wstring& key : never) EXPECT_FALSE(RegistryKeyExists(key)) << testing::PrintToString(key);
    // The class key itself may rightly exist here, so the value is read instead of the key being
    // probed. The same answer is expected when the whole key is gone, because ExpectNoComKeys also
    // comes through here.
    for (const wchar_t* clsid : {kSfx, kMfx, kEfx}) EXPECT_EQ(RegistryText(ClassKey(clsid), L"AppID"), L"<missing>");
}

// The module path is compared as text, so pass it spelled just as the registration writes it.
inline void ExpectComRegistered(const std::wstring& modulePath) {
    for (const Text& t : ComTexts(modulePath)) {
        SCOPED_TRACE(testing::PrintToString(t.key) + (t.name ? " " + testing::PrintToString(t.name) : ""));
        EXPECT_EQ(RegistryText(t.key, t.name), t.value);
    }
    ExpectNoStrayKeys();
}

// The APO keys are not covered; ExpectApoKeys(0) checks their absence.
inline void ExpectNoComKeys() {
    for (const std::wstring& key : ComKeys()) EXPECT_FALSE(RegistryKeyExists(key)) << testing::PrintToString(key);
    ExpectNoStrayKeys();
}

// The first registered APO keys exist with their friendly names, the rest do not.
inline void ExpectApoKeys(size_t registered) {
    // With registered at 2, the LFX and capture keys must exist and the other three must not. Zero
    // means none, and 5 or more means all of them.
    for (size_t i = 0; i < std::size(kApoKeys); ++i) {
        SCOPED_TRACE(testing::PrintToString(kApoKeys[i].friendlyName));
        if (i < registered) {
            EXPECT_EQ(RegistryText(ApoKeyPath(kApoKeys[i].clsid), L"FriendlyName"), kApoKeys[i].friendlyName);
        } else {
            EXPECT_FALSE(RegistryKeyExists(ApoKeyPath(kApoKeys[i].clsid)));
        }
    }
}

}  // namespace module_keys
