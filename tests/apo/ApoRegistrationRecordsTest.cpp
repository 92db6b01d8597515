/*
 * Checks the APO registration records against a hand-written table, and then checks what a minimal
 * object built over one of them reports. The table is walked in step with kApoRegistrationOrder,
 * so both the contents and the position of a record matter. Another test reads this program's own
 * section headers to find where the records lie in memory. The last two tests go through
 * CBaseAudioProcessingObject by way of RecordOnlyApo: one gets back a copy of the record, the
 * other shows the record's connection limits being enforced at lock time.
 */
#include "apo/ApoRegistrationRecords.h"

#include "apo/KorApoIds.h"
#include "platform/CBaseAudioProcessingObject.h"
#include "platform/KorAtlBase.h"
#include "standins/audioengine/HostFormats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// One row of expected values. The row's place in the table is itself an expectation, because row i
// is compared with entry i of the registration order.
struct RecordCase {
    const APO_REG_PROPERTIES* record;
    CLSID clsid;
    const wchar_t* name;
    const wchar_t* notice;
    IID classInterface;
};

TEST(ApoRegistrationRecordsTest, RecordsInRegistrationOrder) {
    const RecordCase cases[] = {
        {&g_regKOR_LFX_APO_Omnira, CLSID_KOR_LFX_APO_Omnira, L"KOR LFX APO", L"Copyright (c) Korvant",
         __uuidof(IKOR_LFX_APO_Omnira)},
        {&g_regKOR_LFX_Capture_APO_Omnira, CLSID_KOR_LFX_Capture_APO_Omnira, L"KOR LFX Capture APO",
         L"Copyright (c) Korvant", __uuidof(IKOR_LFX_Capture_APO_Omnira)},
        {&g_regZAV_SFX_APO, CLSID_ZAV_SFX_APO, L"ZAV SFX APO", L"Copyright (c) ZAV", __uuidof(IZAV_SFX_APO)},
        {&g_regZAV_MFX_APO, CLSID_ZAV_MFX_APO, L"ZAV MFX APO", L"Copyright (c) ZAV", __uuidof(IZAV_MFX_APO)},
        {&g_regZAV_EFX_APO, CLSID_ZAV_EFX_APO, L"ZAV EFX APO", L"Copyright (c) ZAV", __uuidof(IZAV_EFX_APO)},
    };
    // The loop below uses the same index for both arrays, and cases has five rows. The fatal
    // assertion stops the test before a longer registration order could read past the table.
    ASSERT_EQ(kApoRegistrationOrder.size(), 5u);
    for (size_t i = 0; i < kApoRegistrationOrder.size(); ++i) {
        const RecordCase& c = cases[i];
        SCOPED_TRACE(i);
        const APO_REG_PROPERTIES& r = *kApoRegistrationOrder[i];
        // Addresses are compared, so the order must refer to the global record itself; an equal
        // copy would fail.
        EXPECT_EQ(&r, c.record);
        EXPECT_TRUE(IsEqualGUID(r.clsid, c.clsid));
        EXPECT_EQ(std::wstring(r.szFriendlyName), c.name);
        EXPECT_EQ(std::wstring(r.szCopyrightInfo), c.notice);
        EXPECT_EQ(r.u32MajorVersion, 1u);
        EXPECT_EQ(r.u32MinorVersion, 0u);
        // The cast makes the enum comparable with an unsigned number. The whole combined value is
        // compared, so an extra bit fails just as a missing one does.
        EXPECT_EQ(static_cast<UINT32>(r.Flags), 12u);
        EXPECT_EQ(r.u32MinInputConnections, 1u);
        EXPECT_EQ(r.u32MaxInputConnections, 1u);
        EXPECT_EQ(r.u32MinOutputConnections, 1u);
        EXPECT_EQ(r.u32MaxOutputConnections, 1u);
        EXPECT_EQ(r.u32MaxInstances, 0xFFFFFFFFu);
        EXPECT_EQ(r.u32NumAPOInterfaces, 1u);
        // The interface count was checked to be 1 just above, so entry 0 is the whole list.
        EXPECT_TRUE(IsEqualGUID(r.iidAPOInterfaceList[0], c.classInterface));
    }
}

TEST(ApoRegistrationRecordsTest, ClassIdsAndInterfacesAreDistinct) {
    // Starting j at i + 1 visits each pair once and skips comparing a record with itself; five
    // records give ten pairs.
    for (size_t i = 0; i < kApoRegistrationOrder.size(); ++i)
        for (size_t j = i + 1; j < kApoRegistrationOrder.size(); ++j) {
            EXPECT_FALSE(IsEqualGUID(kApoRegistrationOrder[i]->clsid, kApoRegistrationOrder[j]->clsid));
            EXPECT_FALSE(IsEqualGUID(kApoRegistrationOrder[i]->iidAPOInterfaceList[0],
                                     kApoRegistrationOrder[j]->iidAPOInterfaceList[0]));
        }
}

// The records lie in this program's RT_DATA section.
TEST(ApoRegistrationRecordsTest, RecordsAreInTheirOwnSection) {
    // With a null name the call returns the load address of the running program. The section
    // addresses in the headers are offsets from it.
    const auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
    const auto* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    const IMAGE_SECTION_HEADER* rtData = nullptr;
    // A section name fills up to 8 bytes and need not end in a zero, hence the bounded compare.
    // RT_DATA has seven letters, so the eighth byte compared is its terminator and a longer name
    // such as RT_DATA2 does not match.
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i)
        if (std::strncmp(reinterpret_cast<const char*>(section[i].Name), "RT_DATA", 8) == 0) rtData = &section[i];
    ASSERT_NE(rtData, nullptr);
    const BYTE* begin = base + rtData->VirtualAddress;
    const BYTE* end = begin + rtData->Misc.VirtualSize;
    for (const APO_REG_PROPERTIES* record : kApoRegistrationOrder) {
        const auto* at = reinterpret_cast<const BYTE*>(record);
        // The range is half open and the whole record must fit: its first byte at or after begin,
        // and the byte after its last no further than end.
        EXPECT_TRUE(at >= begin && at + sizeof(APO_REG_PROPERTIES) <= end);
    }
}

// The least APO over the SFX record: what the base class makes of it.
class RecordOnlyApo final : public CBaseAudioProcessingObject {
public:
    RecordOnlyApo() : CBaseAudioProcessingObject(&g_regZAV_SFX_APO) {}
    // The tests call this object directly and ask it for no interface, so refusing each request is
    // enough. The result is nulled first, as COM expects of a failed query.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** result) override {
        *result = nullptr;
        return E_NOINTERFACE;
    }
    // The object lives on the test's stack, so the counts are constants and Release deletes
    // nothing.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetLatency(HNSTIME* latency) override {
        *latency = 0;
        return S_OK;
    }
    void STDMETHODCALLTYPE APOProcess(UINT32, APO_CONNECTION_PROPERTY**, UINT32, APO_CONNECTION_PROPERTY**) override {}
};

TEST(ApoRegistrationRecordsTest, SfxObjectReportsItsRecord) {
    RecordOnlyApo apo;
    APO_REG_PROPERTIES* copy = nullptr;
    ASSERT_EQ(apo.GetRegistrationProperties(&copy), S_OK);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::wstring(copy->szFriendlyName), L"ZAV SFX APO");
    EXPECT_EQ(copy->u32MajorVersion, 1u);
    EXPECT_EQ(copy->u32MinorVersion, 0u);
    EXPECT_EQ(static_cast<UINT32>(copy->Flags), 12u);
    EXPECT_EQ(copy->u32MaxInputConnections, 1u);
    EXPECT_EQ(copy->u32MaxOutputConnections, 1u);
    EXPECT_EQ(copy->u32NumAPOInterfaces, 1u);
    EXPECT_TRUE(IsEqualGUID(copy->iidAPOInterfaceList[0], __uuidof(IZAV_SFX_APO)));
    // The properties come back as a block the caller owns and must free with the COM task
    // allocator. The checks before this line are non-fatal once the pointer is known, so a
    // mismatch still reaches the free.
    CoTaskMemFree(copy);
}

TEST(ApoRegistrationRecordsTest, TwoInputsAreRefused) {
    RecordOnlyApo apo;
    BYTE init[36] = {};
    ASSERT_EQ(apo.Initialize(sizeof(init), init), S_OK);
    const CComPtr<IAudioMediaType> type = MakeFloatFormat(2, 48000.0f);
    ASSERT_TRUE(type);
    // 480 frames are 10 ms at 48000 Hz. The descriptor carries a plain pointer to the format, so
    // type has to outlive this descriptor and the two copies made from it.
    APO_CONNECTION_DESCRIPTOR in1{APO_CONNECTION_BUFFER_TYPE_EXTERNAL, 0, 480, type, 0};
    APO_CONNECTION_DESCRIPTOR in2 = in1;
    APO_CONNECTION_DESCRIPTOR out = in1;
    APO_CONNECTION_DESCRIPTOR* inputs[] = {&in1, &in2};
    APO_CONNECTION_DESCRIPTOR* outputs[] = {&out};
    // Two inputs exceed the record's maximum of one. The refusal must leave the object unlocked,
    // which the next call shows by locking it with the first input alone.
    EXPECT_EQ(apo.LockForProcess(2, inputs, 1, outputs), APOERR_NUM_CONNECTIONS_INVALID);
    EXPECT_EQ(apo.LockForProcess(1, inputs, 1, outputs), S_OK);
    EXPECT_EQ(apo.UnlockForProcess(), S_OK);
}

}  // namespace
