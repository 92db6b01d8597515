/*
 * Tests which accounts count as engine accounts and what security attributes are built for them.
 * Two helpers turn SIDs into text and back, so the cases can be written as SID strings. The tests
 * check single SIDs, then the user of a running process, then the owner and access list of the
 * finished descriptor as SDDL text. The account running the test counts as an engine account, so
 * expected values that involve it are computed at run time.
 */
#include "settings/EngineAccountsSecurityAttributes.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ScopedHandle.h"

namespace {

// Gives an empty text when the SID cannot be read or converted, which callers have to rule out
// first. The converted string belongs to the caller and is released with LocalFree once copied.
std::wstring OwnSidText() {
    std::vector<unsigned char> own = EngineAccountsSecurityAttributes::CurrentUserSid();
    wchar_t* text = nullptr;
    if (own.empty() || !ConvertSidToStringSidW(own.data(), &text)) return L"";
    std::wstring result(text);
    LocalFree(text);
    return result;
}

// Text that is not a valid SID also gives false, so a misspelt SID in a row that expects false
// would go unnoticed.
bool IsEngineAccountText(const std::wstring& sidText) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(sidText.c_str(), &sid)) return false;
    const bool engine = EngineAccountsSecurityAttributes::IsEngineAccount(sid);
    LocalFree(sid);
    return engine;
}

TEST(EngineAccountsSecurityAttributesTest, OnlySystemLocalServiceAndTheOwnAccountAreEngineAccounts) {
    const std::wstring own = OwnSidText();
    ASSERT_FALSE(own.empty());
    // The last row swaps the final number of the own SID: S-1-5-21-1-2-3-1001 would become
    // S-1-5-21-1-2-3-4242. That shows the whole SID is compared and not just the domain part.
    const struct {
        const char* name;
        std::wstring sid;
        bool engine;
    } cases[] = {
        {"SYSTEM", L"S-1-5-18", true},
        {"LocalService", L"S-1-5-19", true},
        {"this process's account", own, true},
        {"NetworkService", L"S-1-5-20", false},
        {"Everyone", L"S-1-1-0", false},
        {"Administrators", L"S-1-5-32-544", false},
        {"Users", L"S-1-5-32-545", false},
        {"Anonymous", L"S-1-5-7", false},
        {"another user of the same domain", own.substr(0, own.find_last_of(L'-')) + L"-4242", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsEngineAccountText(c.sid), c.engine);
    }
    EXPECT_FALSE(EngineAccountsSecurityAttributes::IsEngineAccount(nullptr));
}

TEST(EngineAccountsSecurityAttributesTest, ProcessCheckReadsTheProcessTokensUser) {
    EXPECT_TRUE(EngineAccountsSecurityAttributes::ProcessRunsAsEngineAccount(GetCurrentProcessId()));
    // No process has an id that is not a multiple of 4.
    EXPECT_FALSE(EngineAccountsSecurityAttributes::ProcessRunsAsEngineAccount(3));
}

TEST(EngineAccountsSecurityAttributesTest, ObjectsAreOwnedByThisAccountAndListOnlyTheEngineAccounts) {
    EngineAccountsSecurityAttributes attributes(GENERIC_READ);
    ASSERT_NE(attributes.Get(), nullptr);
    EXPECT_FALSE(attributes.Get()->bInheritHandle);
    wchar_t* text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        attributes.Get()->lpSecurityDescriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &text, nullptr));
    const std::wstring sddl(text);
    LocalFree(text);
    const std::wstring own = OwnSidText();
    // Position 0 means the text begins with the owner part, and that the owner is this account.
    EXPECT_EQ(sddl.find(L"O:" + own), 0u) << testing::PrintToString(sddl);
    // The P marks the list as protected, so entries inherited from a parent are not merged into
    // it.
    EXPECT_NE(sddl.find(L"D:P"), std::wstring::npos);
    EXPECT_NE(sddl.find(L";;;SY)"), std::wstring::npos);
    EXPECT_NE(sddl.find(L";;;LS)"), std::wstring::npos);
    EXPECT_NE(sddl.find(L";;;" + own + L")"), std::wstring::npos);
    EXPECT_EQ(sddl.find(L";;;WD)"), std::wstring::npos) << "nobody else";
    // Each access entry is written in its own parentheses. Three of them are the three found
    // above, so no further account is listed.
    EXPECT_EQ(std::count(sddl.begin(), sddl.end(), L'('), 3);

    // An object made with them is this account's.
    ScopedHandle event(CreateEventW(attributes.Get(), TRUE, FALSE, nullptr));
    EXPECT_TRUE(event);
}

}  // namespace
