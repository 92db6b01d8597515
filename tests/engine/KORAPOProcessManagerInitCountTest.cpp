// "KorApoInitCount" and "KorApoTechDllPath": the flag that stops the writes
// is per process, so this program runs on its own.
#include <gtest/gtest.h>

#include "tests/support/ManagerTestSupport.h"
#include "tests/support/TraceCapture.h"

namespace {

using namespace managertest;

DWORD InitCount(const TestSettingsKey& key) {
    DWORD count = 0;
    DWORD size = sizeof(count);
    if (RegQueryValueExW(key.Key(), L"KorApoInitCount", nullptr, nullptr, reinterpret_cast<BYTE*>(&count), &size) !=
        ERROR_SUCCESS) {
        return 0;
    }
    return count;
}

// Counts every initialisation until the first whose library path is written,
// that one included; nothing after it in this process.
TEST_F(ManagerTest, InitCountRisesUntilTheLibraryPathIsWritten) {
    const DWORD start = 5;
    ASSERT_EQ(RegSetValueExW(key_.Key(), L"KorApoInitCount", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&start),
                             sizeof(start)),
              ERROR_SUCCESS);
    TraceCapture trace;
    {
        // No library beside the module: the count rises, no path is written.
        SetModulePath(QvTechModulePath(QvTechVariant::Missing).c_str());
        KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
        Start(manager, ConfigXml(kOffAndLoud));
        EXPECT_EQ(InitCount(key_), 6u);
        EXPECT_FALSE(key_.HasValue(L"KorApoTechDllPath"));
        EXPECT_TRUE(trace.Contains("OK: dwCount=6"));
    }
    SetModulePath(QvTechModulePath(QvTechVariant::Good).c_str());
    KORAPOProcessManager manager(&FakeCounter, &FakeFrequency);
    Start(manager, ConfigXml(kOffAndLoud));
    EXPECT_EQ(InitCount(key_), 7u);
    EXPECT_TRUE(key_.HasValue(L"KorApoTechDllPath"));
    ASSERT_TRUE(manager.Initialize(2, 2, kRate, 0));
    KORAPOProcessManager other(&FakeCounter, &FakeFrequency);
    Start(other, ConfigXml(kOffAndLoud));
    EXPECT_EQ(InitCount(key_), 7u);
}

}  // namespace
