/*
 * Puts the reference-counted media buffer through its contract: reference counts, interface
 * queries, length limits, storage reuse and failed allocation. Each case gets its own buffer from
 * Create, which hands back an IMediaBuffer pointer carrying one reference, and a small guard gives
 * that reference back at the end. Reset and Data are reached by casting down to the concrete
 * class. Output variables often start at a value the call must overwrite, so a result left
 * untouched fails the check.
 */
#include "engine/CMediaBuffer.h"

#include <gtest/gtest.h>

namespace {

// Holds the one reference Create hands over and drops it on scope exit, also when a failed ASSERT
// leaves the test early. The pointer stays null if nothing was created, hence the check.
struct Buffer {
    IMediaBuffer* buffer = nullptr;
    ~Buffer() {
        if (buffer) buffer->Release();
    }
};

TEST(CMediaBufferTest, CreateGivesEmptyBufferWithOneReference) {
    EXPECT_EQ(CMediaBuffer::Create(16, nullptr), E_POINTER);
    Buffer b;
    ASSERT_EQ(CMediaBuffer::Create(16, &b.buffer), S_OK);
    DWORD maximum = 0;
    BYTE* data = nullptr;
    DWORD length = 99;
    EXPECT_EQ(b.buffer->GetMaxLength(&maximum), S_OK);
    EXPECT_EQ(maximum, 16u);
    EXPECT_EQ(b.buffer->GetBufferAndLength(&data, &length), S_OK);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(length, 0u);
    // The returned counts prove that Create left exactly one reference: 1 to 2, then back to 1,
    // which remains for the guard.
    EXPECT_EQ(b.buffer->AddRef(), 2u);
    EXPECT_EQ(b.buffer->Release(), 1u);
}

TEST(CMediaBufferTest, QueryInterfaceContract) {
    Buffer b;
    ASSERT_EQ(CMediaBuffer::Create(4, &b.buffer), S_OK);
    const struct {
        const char* name;
        IID iid;
        HRESULT expected;
    } cases[] = {
        {"IUnknown", __uuidof(IUnknown), S_OK},
        {"IMediaBuffer", __uuidof(IMediaBuffer), S_OK},
        {"IMediaObject", __uuidof(IMediaObject), E_NOINTERFACE},
        {"IClassFactory", __uuidof(IClassFactory), E_NOINTERFACE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-null start shows that a refused query writes null itself.
        void* result = reinterpret_cast<void*>(1);
        EXPECT_EQ(b.buffer->QueryInterface(c.iid, &result), c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(result, static_cast<void*>(b.buffer));
            // One more reference from the query, released here.
            EXPECT_EQ(b.buffer->Release(), 1u);
        } else {
            EXPECT_EQ(result, nullptr);
        }
    }
    EXPECT_EQ(b.buffer->QueryInterface(__uuidof(IUnknown), nullptr), E_POINTER);
}

TEST(CMediaBufferTest, LengthAndPointerContract) {
    Buffer b;
    ASSERT_EQ(CMediaBuffer::Create(16, &b.buffer), S_OK);
    EXPECT_EQ(b.buffer->SetLength(12), S_OK);
    // One past the maximum of 16; the length of 12 must survive this.
    EXPECT_EQ(b.buffer->SetLength(17), E_INVALIDARG);
    DWORD length = 0;
    // Either output may be null when the caller wants just the other; both null is an error.
    EXPECT_EQ(b.buffer->GetBufferAndLength(nullptr, &length), S_OK);
    EXPECT_EQ(length, 12u) << "a refused length keeps the old one";
    EXPECT_EQ(b.buffer->SetLength(16), S_OK);
    BYTE* data = nullptr;
    EXPECT_EQ(b.buffer->GetBufferAndLength(&data, nullptr), S_OK);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(b.buffer->GetBufferAndLength(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(b.buffer->GetMaxLength(nullptr), E_POINTER);
}

TEST(CMediaBufferTest, ResetReusesStorageUntilItMustGrow) {
    Buffer b;
    ASSERT_EQ(CMediaBuffer::Create(64, &b.buffer), S_OK);
    auto* buffer = static_cast<CMediaBuffer*>(b.buffer);
    BYTE* before = buffer->Data();
    ASSERT_EQ(buffer->SetLength(40), S_OK);
    // The maximum and the capacity are separate: with 40 of 64 bytes in use, this lowers the
    // maximum to 8 and empties the buffer, while the 64 bytes stay allocated.
    ASSERT_TRUE(buffer->Reset(8));
    DWORD maximum = 0;
    DWORD length = 1;
    buffer->GetMaxLength(&maximum);
    buffer->GetBufferAndLength(nullptr, &length);
    EXPECT_EQ(maximum, 8u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer->Data(), before) << "no new storage below the capacity";
    EXPECT_EQ(buffer->SetLength(9), E_INVALIDARG) << "the new maximum holds";
    // 256 exceeds the 64 bytes held, so storage must be replaced. The pointer taken before is
    // stale from here on and is not compared again.
    ASSERT_TRUE(buffer->Reset(256));
    buffer->GetMaxLength(&maximum);
    EXPECT_EQ(maximum, 256u);
    EXPECT_EQ(buffer->SetLength(256), S_OK);
}

// Zero is a valid size, not an error: the calls succeed, but the data pointer is null, so callers
// must go by the length.
TEST(CMediaBufferTest, ZeroLengthBufferHasNoData) {
    Buffer b;
    ASSERT_EQ(CMediaBuffer::Create(0, &b.buffer), S_OK);
    DWORD maximum = 1;
    b.buffer->GetMaxLength(&maximum);
    EXPECT_EQ(maximum, 0u);
    EXPECT_EQ(b.buffer->SetLength(0), S_OK);
    EXPECT_EQ(b.buffer->SetLength(1), E_INVALIDARG);
    BYTE* data = reinterpret_cast<BYTE*>(1);
    DWORD length = 1;
    EXPECT_EQ(b.buffer->GetBufferAndLength(&data, &length), S_OK);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(static_cast<CMediaBuffer*>(b.buffer)->Data(), nullptr);
}

// Storage that cannot be had answers false, whatever the size (g++ throws
// for an array above 2 GB even with nothrow), and the buffer keeps its old
// storage and maximum.
TEST(CMediaBufferTest, ResetBeyondWhatCanBeAllocatedAnswersFalse) {
    Buffer b;
    ASSERT_EQ(CMediaBuffer::Create(64, &b.buffer), S_OK);
    auto* buffer = static_cast<CMediaBuffer*>(b.buffer);
    BYTE* before = buffer->Data();
    for (const uint32_t bytes : {0x7FFFFFF0u, 0x80000000u, 0xFFFFFFFCu}) {
        SCOPED_TRACE(bytes);
        // Starts true, so the false below has to come from Reset.
        bool reset = true;
        EXPECT_NO_THROW(reset = buffer->Reset(bytes));
        EXPECT_FALSE(reset);
        EXPECT_EQ(buffer->Data(), before);
        DWORD maximum = 0;
        buffer->GetMaxLength(&maximum);
        EXPECT_EQ(maximum, 64u);
    }
    // Create reports the same failure as an error code and clears the caller's pointer.
    IMediaBuffer* huge = reinterpret_cast<IMediaBuffer*>(1);
    EXPECT_EQ(CMediaBuffer::Create(0x80000000u, &huge), E_OUTOFMEMORY);
    EXPECT_EQ(huge, nullptr);
}

}  // namespace
