#include "platform/IPolicyConfig.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A hand-made table of 13 entries: IUnknown's three, nine that must never be
// called, SetDefaultEndpoint last. Calling through the header's declaration
// must land in entry 12 with this object, the id and the role.
int g_calledSlot = -1;
const void* g_self = nullptr;
std::wstring g_id;
ERole g_role = ERole_enum_count;

template <int Slot>
HRESULT STDMETHODCALLTYPE NoArgument(void*) {
    g_calledSlot = Slot;
    return E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE QueryInterfaceEntry(void*, REFIID, void**) {
    g_calledSlot = 0;
    return E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE SetDefaultEndpointEntry(void* self, PCWSTR id, ERole role) {
    g_calledSlot = 12;
    g_self = self;
    g_id = id;
    g_role = role;
    return S_FALSE;
}

struct HandMadeObject {
    const void* const* table;
};

// Out of line, so the compiler reads the object through the interface as the
// caller would, not as the struct it knows.
__attribute__((noinline)) IPolicyConfig* AsPolicyConfig(HandMadeObject* object) {
    return reinterpret_cast<IPolicyConfig*>(object);
}

TEST(IPolicyConfigTest, SetDefaultEndpointIsTheThirteenthEntry) {
    const void* const table[13] = {
        reinterpret_cast<const void*>(&QueryInterfaceEntry),     reinterpret_cast<const void*>(&NoArgument<1>),
        reinterpret_cast<const void*>(&NoArgument<2>),           reinterpret_cast<const void*>(&NoArgument<3>),
        reinterpret_cast<const void*>(&NoArgument<4>),           reinterpret_cast<const void*>(&NoArgument<5>),
        reinterpret_cast<const void*>(&NoArgument<6>),           reinterpret_cast<const void*>(&NoArgument<7>),
        reinterpret_cast<const void*>(&NoArgument<8>),           reinterpret_cast<const void*>(&NoArgument<9>),
        reinterpret_cast<const void*>(&NoArgument<10>),          reinterpret_cast<const void*>(&NoArgument<11>),
        reinterpret_cast<const void*>(&SetDefaultEndpointEntry),
    };
    HandMadeObject object{table};
    IPolicyConfig* config = AsPolicyConfig(&object);

    EXPECT_EQ(S_FALSE, config->SetDefaultEndpoint(L"{0.0.0.00000000}.{id}", eConsole));
    EXPECT_EQ(12, g_calledSlot);
    EXPECT_EQ(&object, g_self);
    EXPECT_EQ(L"{0.0.0.00000000}.{id}", g_id);
    EXPECT_EQ(eConsole, g_role);
}

TEST(IPolicyConfigTest, InterfaceAndClassIds) {
    const IID iid = {0x568b9108, 0x44bf, 0x40b4, {0x90, 0x06, 0x86, 0xaf, 0xe5, 0xb5, 0xa6, 0x20}};
    const CLSID clsid = {0x294935ce, 0xf637, 0x4e7c, {0xa4, 0x1b, 0xab, 0x25, 0x54, 0x60, 0xb8, 0x62}};
    EXPECT_EQ(iid, __uuidof(IPolicyConfig));
    EXPECT_EQ(clsid, kPolicyConfigClsid);
}

}  // namespace
