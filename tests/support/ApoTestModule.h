#pragma once
// The one module object a test program of APO classes needs (the COM
// wrappers take module locks), with an object map of the given classes, in
// order. Define one at namespace scope: `ApoTestModule<CZAV_SFX_APO> g_module;`.
// Header-only.

#include "platform/KorAtlModule.h"

template <class... Classes>
class ApoTestModule : public CAtlDllModuleT<ApoTestModule<Classes...>> {
public:
    ApoTestModule() : CAtlDllModuleT<ApoTestModule<Classes...>>(Map()) {}
    static const _ATL_OBJMAP_ENTRY (&Map())[sizeof...(Classes)] {
        static const _ATL_OBJMAP_ENTRY map[] = {AtlObjectMapEntry<Classes>(0)...};
        return map;
    }
};
