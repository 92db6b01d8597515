/*
 * Checks how a named shared-memory block is created, probed, opened and closed, using real Windows
 * mapping objects. MakeMapping plays the party that already owns a block; the tests then call
 * Create on the same name and look at what MapView returns. The creator's handle has to stay open
 * during such a test, because a mapping's name disappears with its last handle and view. The cases
 * with another account differ only in the security descriptor given to MakeMapping.
 */
#include "settings/KORSharedMemory.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/SharingSecurityAttributes.h"
#include "tests/support/OtherOwnerSecurity.h"

namespace {

// The using declarations make Size and ViewSize public here, so that a test can compare the size
// asked for with the size mapped.
class TestSharedMemory : public KORSharedMemory {
public:
    using KORSharedMemory::Size;
    using KORSharedMemory::ViewSize;
};

// A mapping made by someone else: this process's own, or another account's.
ScopedHandle MakeMapping(const std::wstring& name, DWORD size, SECURITY_ATTRIBUTES* security = nullptr) {
    // INVALID_HANDLE_VALUE backs the mapping with the paging file instead of a disk file.
    return ScopedHandle(CreateFileMappingW(INVALID_HANDLE_VALUE, security, PAGE_READWRITE, 0, size, name.c_str()));
}

// Asks Windows directly instead of KORSharedMemory::Exists, so that a test has independent proof
// that a probe left no object behind.
bool MappingOpens(const std::wstring& name) {
    ScopedHandle mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
    return static_cast<bool>(mapping);
}

DWORD PageSize() {
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    return info.dwPageSize;
}

TEST(KORSharedMemoryTest, CreateMakesZeroFilledBlockThatCloseRemoves) {
    const std::wstring name = UniqueObjectName(L"shm");
    TestSharedMemory memory;
    EXPECT_EQ(memory.MapView(), nullptr);
    ASSERT_TRUE(memory.Create(name.c_str(), 65536, false));
    EXPECT_TRUE(KORSharedMemory::Exists(name.c_str()));

    auto* bytes = static_cast<unsigned char*>(memory.MapView());
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(memory.MapView(), bytes);  // one view, mapped once
    EXPECT_EQ(memory.ViewSize(), 65536u);
    for (uint32_t i = 0; i < 65536; ++i) ASSERT_EQ(bytes[i], 0) << i;

    // A second Create while a mapping is held changes nothing.
    bytes[10] = 0x5A;
    EXPECT_TRUE(memory.Create(L"some other name", 16, false));
    EXPECT_EQ(static_cast<unsigned char*>(memory.MapView())[10], 0x5A);

    EXPECT_TRUE(memory.Close());
    EXPECT_EQ(memory.ViewSize(), 0u);
    EXPECT_FALSE(KORSharedMemory::Exists(name.c_str()));
    // Closing again with nothing held still reports success.
    EXPECT_TRUE(memory.Close());
}

TEST(KORSharedMemoryTest, ExistsAndProbeCreateNothing) {
    const std::wstring name = UniqueObjectName(L"probe");
    EXPECT_FALSE(KORSharedMemory::Exists(name.c_str()));
    EXPECT_FALSE(MappingOpens(name));

    TestSharedMemory probe;
    // With true as the third argument, Create only reports whether the name exists: false here,
    // and true below once the creator has made the block.
    EXPECT_FALSE(probe.Create(name.c_str(), 4096, true));
    EXPECT_FALSE(MappingOpens(name));
    EXPECT_EQ(probe.MapView(), nullptr);

    ScopedHandle creator = MakeMapping(name, 4096);
    ASSERT_TRUE(creator);
    EXPECT_TRUE(KORSharedMemory::Exists(name.c_str()));
    EXPECT_TRUE(probe.Create(name.c_str(), 4096, true));
    EXPECT_EQ(probe.MapView(), nullptr);  // the probe keeps nothing
}

TEST(KORSharedMemoryTest, BlockOfAnotherAccountWithTheSharingListIsOpenedAndShared) {
    const std::wstring name = UniqueObjectName(L"foreign");
    SharingSecurityAttributes sharing(kSharedMappingUseRights);
    OtherOwnerSecurity foreign(sharing.Get());
    ScopedHandle creator = MakeMapping(name, 8192, foreign.Get());
    ASSERT_TRUE(creator);
    auto* theirs = static_cast<unsigned char*>(MapViewOfFile(creator.get(), FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(theirs, nullptr);
    theirs[0] = 0x11;

    TestSharedMemory memory;
    ASSERT_TRUE(memory.Create(name.c_str(), 8192, false));
    auto* ours = static_cast<unsigned char*>(memory.MapView());
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(ours[0], 0x11);  // an existing block is not zero-filled
    ours[1] = 0x22;
    // Both views show the same memory, so a byte written through one is read through the other.
    EXPECT_EQ(theirs[1], 0x22);
    UnmapViewOfFile(theirs);
}

TEST(KORSharedMemoryTest, BlockOfAnotherAccountThatGrantsNothingExistsButDoesNotOpen) {
    const std::wstring name = UniqueObjectName(L"closed");
    // D:P is a protected access list without entries, which grants nobody access. The name still
    // counts as existing, but Create needs real access and fails without leaving a view.
    OtherOwnerSecurity foreign(L"D:P");
    ScopedHandle creator = MakeMapping(name, 4096, foreign.Get());
    ASSERT_TRUE(creator);

    EXPECT_TRUE(KORSharedMemory::Exists(name.c_str()));
    TestSharedMemory memory;
    EXPECT_FALSE(memory.Create(name.c_str(), 4096, false));
    EXPECT_EQ(memory.MapView(), nullptr);
}

TEST(KORSharedMemoryTest, BlockCreatedSmallerThanAskedMapsOnlyItsOwnPages) {
    const std::wstring name = UniqueObjectName(L"small");
    ScopedHandle creator = MakeMapping(name, 100);
    ASSERT_TRUE(creator);

    TestSharedMemory memory;
    ASSERT_TRUE(memory.Create(name.c_str(), 65536, false));
    // Size keeps the 65536 bytes asked for, while the view covers the 100-byte mapping rounded up
    // to one page, for example 4096 bytes. Access to the view is therefore bounded by ViewSize,
    // not by Size.
    EXPECT_EQ(memory.Size(), 65536u);
    ASSERT_NE(memory.MapView(), nullptr);
    EXPECT_EQ(memory.ViewSize(), PageSize());
}

TEST(KORSharedMemoryTest, CreateOfZeroBytesFails) {
    TestSharedMemory memory;
    EXPECT_FALSE(memory.Create(UniqueObjectName(L"zero").c_str(), 0, false));
    EXPECT_EQ(memory.MapView(), nullptr);
}

}  // namespace
