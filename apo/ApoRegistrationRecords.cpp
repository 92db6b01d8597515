/*
 * Builds the registration records from one recipe and lists their addresses in registration order.
 * All of it is constant, so no constructor has to run at load, and the addresses hold for the
 * module's lifetime; the APO classes and the registration loop can therefore keep plain pointers.
 */
#include "apo/ApoRegistrationRecords.h"

#include "apo/ApoSections.h"
#include "apo/KorApoIds.h"

namespace {

constexpr wchar_t kKorvantNotice[] = L"Copyright (c) Korvant";
constexpr wchar_t kZavNotice[] = L"Copyright (c) ZAV";
// Samples per frame is not among the flags, so input and output may differ in channel count.
constexpr UINT32 kRecordFlags = APO_FLAG_FRAMESPERSECOND_MUST_MATCH | APO_FLAG_BITSPERSAMPLE_MUST_MATCH;

constexpr CRegAPOProperties<1> Record(const CLSID& clsid, const wchar_t* name, const wchar_t* notice,
                                      const IID& classInterface) {
    // The four ones are the minimum and maximum input connections, then the same for output; the
    // last argument is the instance limit.
    return CRegAPOProperties<1>(clsid, name, notice, 1, 0, classInterface, kRecordFlags, 1, 1, 1, 1, 0xFFFFFFFF);
}

}  // namespace

KOR_RT_DATA constexpr CRegAPOProperties<1> g_regKOR_LFX_APO_Omnira =
    Record(CLSID_KOR_LFX_APO_Omnira, L"KOR LFX APO", kKorvantNotice, __uuidof(IKOR_LFX_APO_Omnira));
KOR_RT_DATA constexpr CRegAPOProperties<1> g_regKOR_LFX_Capture_APO_Omnira = Record(
    CLSID_KOR_LFX_Capture_APO_Omnira, L"KOR LFX Capture APO", kKorvantNotice, __uuidof(IKOR_LFX_Capture_APO_Omnira));
KOR_RT_DATA constexpr CRegAPOProperties<1> g_regZAV_SFX_APO =
    Record(CLSID_ZAV_SFX_APO, L"ZAV SFX APO", kZavNotice, __uuidof(IZAV_SFX_APO));
KOR_RT_DATA constexpr CRegAPOProperties<1> g_regZAV_MFX_APO =
    Record(CLSID_ZAV_MFX_APO, L"ZAV MFX APO", kZavNotice, __uuidof(IZAV_MFX_APO));
KOR_RT_DATA constexpr CRegAPOProperties<1> g_regZAV_EFX_APO =
    Record(CLSID_ZAV_EFX_APO, L"ZAV EFX APO", kZavNotice, __uuidof(IZAV_EFX_APO));

// Registration stops at the first failure, so the order decides what is already written: if the
// third record fails, the first two stay.
KOR_RT_DATA constexpr std::array<const APO_REG_PROPERTIES*, 5> kApoRegistrationOrder = {
    &g_regKOR_LFX_APO_Omnira, &g_regKOR_LFX_Capture_APO_Omnira, &g_regZAV_SFX_APO, &g_regZAV_MFX_APO,
    &g_regZAV_EFX_APO};
