#pragma once
// An APO registration record built at compile time: a constexpr
// CRegAPOProperties is constant data, ready before any code of the module
// runs, so no object or registration can see it half made. A record with
// NumAPOInterfaces > 1 carries the further interface ids right after the
// APO_REG_PROPERTIES it derives from, where u32NumAPOInterfaces says they are.
//
//   constexpr CRegAPOProperties<1> kRecord(CLSID_X, L"X APO", L"(c) ...", 1, 0, IID_IX,
//                                          APO_FLAG_DEFAULT, 1, 1, 1, 1, 0xFFFFFFFF);
//
// Texts longer than 255 characters are cut; the arrays always end in a
// terminator.

#include "platform/AudioEngineApo.h"

template <UINT32 Count>
struct CRegAPOPropertiesTail {
    template <typename... Iids>
    constexpr explicit CRegAPOPropertiesTail(const Iids&... ids) : more{ids...} {}
    IID more[Count - 1];
};
template <>
struct CRegAPOPropertiesTail<1> {
    constexpr CRegAPOPropertiesTail() = default;
};

template <UINT32 NumAPOInterfaces = 1>
class CRegAPOProperties : public APO_REG_PROPERTIES, private CRegAPOPropertiesTail<NumAPOInterfaces> {
    static_assert(NumAPOInterfaces >= 1, "an APO has at least one interface");

public:
    template <typename... MoreIids>
    constexpr CRegAPOProperties(const CLSID& classId, const WCHAR* friendlyName, const WCHAR* copyrightInfo,
                                UINT32 majorVersion, UINT32 minorVersion, const IID& apoInterface,
                                UINT32 flags = APO_FLAG_DEFAULT, UINT32 minInputConnections = 1,
                                UINT32 maxInputConnections = 1, UINT32 minOutputConnections = 1,
                                UINT32 maxOutputConnections = 1, UINT32 maxInstances = 0xFFFFFFFF,
                                const MoreIids&... moreInterfaces)
        : APO_REG_PROPERTIES{}, CRegAPOPropertiesTail<NumAPOInterfaces>(moreInterfaces...) {
        static_assert(sizeof...(MoreIids) == NumAPOInterfaces - 1, "one interface id per interface");
        clsid = classId;
        Flags = static_cast<APO_FLAG>(flags);
        CopyText(szFriendlyName, friendlyName);
        CopyText(szCopyrightInfo, copyrightInfo);
        u32MajorVersion = majorVersion;
        u32MinorVersion = minorVersion;
        u32MinInputConnections = minInputConnections;
        u32MaxInputConnections = maxInputConnections;
        u32MinOutputConnections = minOutputConnections;
        u32MaxOutputConnections = maxOutputConnections;
        u32MaxInstances = maxInstances;
        u32NumAPOInterfaces = NumAPOInterfaces;
        iidAPOInterfaceList[0] = apoInterface;
    }

private:
    static constexpr void CopyText(WCHAR (&target)[256], const WCHAR* text) {
        UINT32 i = 0;
        for (; text && text[i] && i < 255; ++i) target[i] = text[i];
        target[i] = L'\0';
    }
};
