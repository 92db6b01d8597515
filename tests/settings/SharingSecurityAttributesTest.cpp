/*
 * Tests the sharing security attributes in two ways. The first test reads the access list back
 * from the descriptor and checks whom it names and which rights it gives. The second puts the same
 * kind of list on real named objects, with OtherOwnerSecurity supplying the foreign owner, and
 * reopens each by name with different rights. Together they show that the entries are as intended
 * and that the system enforces them.
 */
#include "settings/SharingSecurityAttributes.h"

#include <aclapi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/ScopedHandle.h"
#include "tests/support/OtherOwnerSecurity.h"

namespace {

TEST(SharingSecurityAttributesTest, ListGrantsEveryoneAndOwnerTheUseRightsOnly) {
    SharingSecurityAttributes sharing(kSharedMutexUseRights);
    ASSERT_NE(sharing.Get(), nullptr);
    EXPECT_FALSE(sharing.Get()->bInheritHandle);
    EXPECT_EQ(sharing.Get()->nLength, sizeof(SECURITY_ATTRIBUTES));

    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sharing.Get()->lpSecurityDescriptor, &present, &dacl, &defaulted));
    // Both checks matter: Windows treats a missing list and a null list alike as full access for
    // everyone, the opposite of an empty list.
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr);
    // With exactly two entries, and both SIDs found in the loop below, there is one entry for each
    // SID and no room for a third grantee.
    ASSERT_EQ(dacl->AceCount, 2);

    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY;
    PSID everyone = nullptr;
    PSID ownerRights = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    // Without an OWNER RIGHTS entry, Windows implicitly gives an object's owner READ_CONTROL and
    // WRITE_DAC; an entry for this SID replaces that grant.
    ASSERT_TRUE(AllocateAndInitializeSid(&creator, 1, 4 /* OWNER RIGHTS */, 0, 0, 0, 0, 0, 0, 0, &ownerRights));
    bool sawEveryone = false;
    bool sawOwnerRights = false;
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(allowed->Mask, kSharedMutexUseRights);
        // Since the mask was just compared with the constant, this guards the constant itself
        // against gaining rights that could change or delete the object.
        EXPECT_EQ(allowed->Mask & (WRITE_DAC | WRITE_OWNER | DELETE), 0u);
        PSID sid = &allowed->SidStart;
        sawEveryone = sawEveryone || EqualSid(sid, everyone);
        sawOwnerRights = sawOwnerRights || EqualSid(sid, ownerRights);
    }
    EXPECT_TRUE(sawEveryone);
    EXPECT_TRUE(sawOwnerRights);
    FreeSid(everyone);
    FreeSid(ownerRights);
}

// An object that another account created with the sharing list: this process
// may open it with the use rights and with nothing more.
struct ForeignObjectCase {
    const char* label;
    DWORD useRights;
    std::function<HANDLE(SECURITY_ATTRIBUTES*, const std::wstring&)> create;
    std::function<HANDLE(DWORD, const std::wstring&)> open;
    DWORD fullAccess;
};

TEST(SharingSecurityAttributesTest, ObjectOfAnotherOwnerOpensWithUseRightsOnly) {
    const ForeignObjectCase cases[] = {
        {"mapping", kSharedMappingUseRights,
         [](SECURITY_ATTRIBUTES* sa, const std::wstring& name) {
             return CreateFileMappingW(INVALID_HANDLE_VALUE, sa, PAGE_READWRITE, 0, 4096, name.c_str());
         },
         [](DWORD access, const std::wstring& name) { return OpenFileMappingW(access, FALSE, name.c_str()); },
         FILE_MAP_ALL_ACCESS},
        {"mutex", kSharedMutexUseRights,
         [](SECURITY_ATTRIBUTES* sa, const std::wstring& name) { return CreateMutexW(sa, FALSE, name.c_str()); },
         [](DWORD access, const std::wstring& name) { return OpenMutexW(access, FALSE, name.c_str()); },
         MUTEX_ALL_ACCESS},
        {"event", kSharedEventUseRights,
         [](SECURITY_ATTRIBUTES* sa, const std::wstring& name) { return CreateEventW(sa, TRUE, FALSE, name.c_str()); },
         [](DWORD access, const std::wstring& name) { return OpenEventW(access, FALSE, name.c_str()); },
         EVENT_ALL_ACCESS},
    };
    for (const ForeignObjectCase& c : cases) {
        SCOPED_TRACE(c.label);
        SharingSecurityAttributes sharing(c.useRights);
        OtherOwnerSecurity foreign(sharing.Get());
        const std::wstring name = UniqueObjectName(L"sharing");
        // This handle must stay open for the whole pass. A named object vanishes with its last
        // handle, and the refusals expected below would then be mere failures to find the name.
        ScopedHandle object(c.create(foreign.Get(), name));
        ASSERT_TRUE(object);

        // The use rights themselves, as the openers of the system ask for them.
        const DWORD openRights =
            c.useRights == kSharedMappingUseRights ? (FILE_MAP_READ | FILE_MAP_WRITE) : c.useRights;
        // The mapping case asks for read and write views, FILE_MAP_READ | FILE_MAP_WRITE (4 | 2 =
        // 6), while mutex and event ask for their constant unchanged.
        ScopedHandle used(c.open(openRights, name));
        EXPECT_TRUE(used);

        ScopedHandle full(c.open(c.fullAccess, name));
        EXPECT_FALSE(full);
        // Read before the next open can overwrite it. Access denied shows that the name was found
        // and the request refused; an unknown name would give ERROR_FILE_NOT_FOUND.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        // WRITE_DAC and WRITE_OWNER are requested singly because the full request fails as soon as
        // one of its rights is lacking, so it cannot tell which ones are withheld.
        ScopedHandle changeSecurity(c.open(WRITE_DAC, name));
        EXPECT_FALSE(changeSecurity);
        ScopedHandle takeOwnership(c.open(WRITE_OWNER, name));
        EXPECT_FALSE(takeOwnership);
    }
}

}  // namespace
