/*
 * Pins what a COM client can observe of the process manager: the vtable order of its interface,
 * its identifiers, the error codes and trace lines of its methods, and its hold on the module
 * lock. Apart from the slot test, which needs no object, each test makes a fresh one through
 * Create and lets a smart pointer release it. The expected trace text writes pointers as eight
 * hexadecimal digits, which fits the 32-bit build these tests assume.
 */
#include "engine/LKORAPOProcessManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/KorAtlBase.h"
#include "platform/KorAtlModule.h"
#include "tests/support/ApoTestModule.h"
#include "tests/support/TraceCapture.h"

namespace {

// A module for the object's module lock, with the class in its map.
ApoTestModule<LKORAPOProcessManager> g_module;

CComPtr<IKORAPOProcessManager> Create() {
    CComPtr<IKORAPOProcessManager> manager;
    EXPECT_EQ(LKORAPOProcessManager::CreateInstance(&manager), S_OK);
    return manager;
}

// g++ on i686 stores a pointer to a virtual member as 1 + 4 x slot.
template <typename Member>
uint32_t SlotOf(Member member) {
    uint32_t bits = 0;
    // Only the first four bytes of the member pointer are copied, as they hold the encoded slot. A
    // value of 13 gives (13 - 1) / 4 = 3, the first slot after the three methods of IUnknown.
    std::memcpy(&bits, &member, sizeof(bits));
    return (bits - 1) / 4;
}

TEST(LKORAPOProcessManagerTest, MethodsFollowIUnknownInTheirOrder) {
    EXPECT_EQ(SlotOf(&IKORAPOProcessManager::SetEndpoint), 3u);
    EXPECT_EQ(SlotOf(&IKORAPOProcessManager::Initialize), 4u);
    EXPECT_EQ(SlotOf(&IKORAPOProcessManager::Process), 5u);
    EXPECT_EQ(SlotOf(&IKORAPOProcessManager::GetLatency), 6u);
}

TEST(LKORAPOProcessManagerTest, OffersItsInterfaceButNoDispatch) {
    CComPtr<IKORAPOProcessManager> manager = Create();
    ASSERT_TRUE(manager);
    CComPtr<IUnknown> unknown;
    EXPECT_EQ(manager->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&unknown)), S_OK);
    CComPtr<IDispatch> dispatch;
    EXPECT_EQ(manager->QueryInterface(__uuidof(IDispatch), reinterpret_cast<void**>(&dispatch)), E_NOINTERFACE);
    // The identifiers are spelled out here, so a change to either one in the class or interface
    // makes the test fail.
    const CLSID expected = {0xF82AEDEE, 0xC047, 0x4F03, {0x90, 0x3B, 0x8B, 0xC9, 0x15, 0x40, 0x7B, 0xFF}};
    EXPECT_TRUE(IsEqualCLSID(LKORAPOProcessManager::GetObjectCLSID(), expected));
    const IID interfaceId = {0x5882C333, 0x89BE, 0x4099, {0x8A, 0x8B, 0x2C, 0x35, 0x50, 0x61, 0x5A, 0x18}};
    EXPECT_TRUE(IsEqualIID(__uuidof(IKORAPOProcessManager), interfaceId));
}

TEST(LKORAPOProcessManagerTest, EveryMethodTracesItsArgumentsAndFails) {
    CComPtr<IKORAPOProcessManager> manager = Create();
    ASSERT_TRUE(manager);
    TraceCapture trace;
    // These addresses point at no object, so SetEndpoint may print them but must not call through
    // them, not even AddRef.
    auto* device = reinterpret_cast<IMMDevice*>(0x1000);
    auto* store = reinterpret_cast<IPropertyStore*>(0x2000);
    EXPECT_EQ(manager->SetEndpoint(device, store, iMFX), E_FAIL);
    EXPECT_EQ(manager->Initialize(6, 2, 48000, -1), E_FAIL);
    float samples[4] = {};
    unsigned int framesIn = 2;
    unsigned int framesOut = 2;
    EXPECT_EQ(manager->Process(samples, &framesIn, samples, &framesOut), E_FAIL);
    EXPECT_EQ(framesIn, 2u);
    EXPECT_EQ(framesOut, 2u);
    // Needs more than 32 bits: a trace that kept only the low half would print 591751049 instead
    // of 4886718345. The check after the call also shows that a failing GetLatency leaves the
    // caller's value alone.
    LONGLONG latency = 0x123456789LL;
    EXPECT_EQ(manager->GetLatency(&latency), E_FAIL);
    EXPECT_EQ(latency, 0x123456789LL);

    char expected[256];
    std::snprintf(expected, sizeof(expected),
                  "| LKORAPOProcessManager::SetEndpoint | spEndpoint=0x%08X, spPropStore=0x%08X, apoloc=2", 0x1000u,
                  0x2000u);
    EXPECT_TRUE(trace.Contains(expected)) << expected;
    EXPECT_TRUE(trace.Contains("| LKORAPOProcessManager::Initialize | chIn=6, chOut=2, nSampleRate=48000, loc=-1"));
    // The frame counts are traced as the addresses of the variables, not as their value 2.
    std::snprintf(expected, sizeof(expected),
                  "| LKORAPOProcessManager::Process | pInput=0x%08X, nFramesIn=0x%08X, pOutput=0x%08X, "
                  "nFramesOut=0x%08X",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(samples)),
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(&framesIn)),
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(samples)),
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(&framesOut)));
    EXPECT_TRUE(trace.Contains(expected)) << expected;
    std::snprintf(expected, sizeof(expected),
                  "| LKORAPOProcessManager::GetLatency | latency=0x%08X, *latency=4886718345",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(&latency)));
    EXPECT_TRUE(trace.Contains(expected)) << expected;
}

TEST(LKORAPOProcessManagerTest, NullLatencyPointerIsRefusedUnread) {
    CComPtr<IKORAPOProcessManager> manager = Create();
    ASSERT_TRUE(manager);
    TraceCapture trace;
    // The trace line is still written when the pointer is refused, with the address shown as
    // zeros.
    EXPECT_EQ(manager->GetLatency(nullptr), E_POINTER);
    EXPECT_TRUE(trace.Contains("| LKORAPOProcessManager::GetLatency | latency=0x00000000"));
}

TEST(LKORAPOProcessManagerTest, ObjectHoldsTheModuleWhileAlive) {
    // The count is compared with its starting value, not with fixed numbers, because g_module is
    // shared by the tests. The inner scope drops the last reference before the second reading.
    const LONG before = g_module.GetLockCount();
    {
        CComPtr<IKORAPOProcessManager> manager = Create();
        ASSERT_TRUE(manager);
        EXPECT_EQ(g_module.GetLockCount(), before + 1);
    }
    EXPECT_EQ(g_module.GetLockCount(), before);
}

}  // namespace
