/*
 * Tests a stopwatch that turns counter ticks into whole milliseconds since its last stamp and
 * answers the caller's fallback when a reading fails. Two fake counter functions read one global
 * struct, which SetUp resets before each test, so fake time moves only when a test sets it.
 * Constructing the watch takes the first stamp, so a test wanting a non-zero start sets the ticks
 * beforehand. The last test uses the real counter.
 */
#include "engine/TimeDelta.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// A counter the test sets by hand.
struct FakeCounter {
    int64_t ticks = 0;
    int64_t frequency = 10000000;  // the performance counter's rate under Wine
    bool counterOk = true;
    bool frequencyOk = true;
};
FakeCounter g_fake;

BOOL WINAPI FakeCount(LARGE_INTEGER* value) {
    // The value is written even when failure is reported, so a watch that ignored the return value
    // would give a plausible time instead of the fallback.
    value->QuadPart = g_fake.ticks;
    return g_fake.counterOk;
}

BOOL WINAPI FakeFrequency(LARGE_INTEGER* value) {
    value->QuadPart = g_fake.frequency;
    return g_fake.frequencyOk;
}

class TimeDeltaTest : public testing::Test {
protected:
    void SetUp() override { g_fake = FakeCounter{}; }
};

TEST_F(TimeDeltaTest, CountsWholeMillisecondsSinceTheStamp) {
    struct Case {
        int64_t ticks;
        uint32_t ms;
    } cases[] = {
        {0, 0}, {9999, 0}, {10000, 1}, {2999999, 299}, {3000000, 300}, {3009999, 300}, {3010000, 301},
    };
    // At 10 MHz a millisecond is 10000 ticks, and 3009999 ticks round down to 300. The start at
    // 1000 shows that the stamp is subtracted.
    g_fake.ticks = 1000;
    TimeDelta watch(&FakeCount, &FakeFrequency);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        g_fake.ticks = 1000 + c.ticks;
        EXPECT_EQ(watch.ElapsedMs(77), c.ms);
    }
}

TEST_F(TimeDeltaTest, StampRestartsTheWatch) {
    TimeDelta watch(&FakeCount, &FakeFrequency);
    g_fake.ticks = 5000000;
    EXPECT_EQ(watch.ElapsedMs(0), 500u);
    watch.Stamp();
    EXPECT_EQ(watch.ElapsedMs(0), 0u);
    g_fake.ticks += 3010000;
    EXPECT_EQ(watch.ElapsedMs(0), 301u);
}

TEST_F(TimeDeltaTest, FailedReadingsAnswerTheFallback) {
    TimeDelta watch(&FakeCount, &FakeFrequency);
    g_fake.ticks = 20000;
    g_fake.counterOk = false;
    EXPECT_EQ(watch.ElapsedMs(77), 77u);
    g_fake.counterOk = true;
    g_fake.frequencyOk = false;
    EXPECT_EQ(watch.ElapsedMs(78), 78u);
    g_fake.frequencyOk = true;
    // A zero frequency reported as success must also give the fallback, as it cannot be divided
    // by.
    g_fake.frequency = 0;
    EXPECT_EQ(watch.ElapsedMs(79), 79u);
    g_fake.frequency = 10000000;
    EXPECT_EQ(watch.ElapsedMs(80), 2u);
}

TEST_F(TimeDeltaTest, FailedStampKeepsThePreviousOne) {
    TimeDelta watch(&FakeCount, &FakeFrequency);
    g_fake.ticks = 4000000;
    g_fake.counterOk = false;
    watch.Stamp();
    g_fake.counterOk = true;
    // A stamp taken at 4000000 would make this 0; 400 shows that the one from construction still
    // counts.
    EXPECT_EQ(watch.ElapsedMs(0), 400u);
}

TEST_F(TimeDeltaTest, CounterBehindTheStampReadsZero) {
    g_fake.ticks = 1000000;
    TimeDelta watch(&FakeCount, &FakeFrequency);
    g_fake.ticks = 0;
    // The difference is negative, yet the reading itself succeeded, so the answer is 0 and not the
    // fallback 77.
    EXPECT_EQ(watch.ElapsedMs(77), 0u);
}

TEST_F(TimeDeltaTest, FastCounterOverWeeksNeitherOverflowsNorWraps) {
    // At 3 GHz, 40 days of ticks times 1000 exceed a signed 64-bit value.
    g_fake.frequency = 3000000000LL;
    TimeDelta watch(&FakeCount, &FakeFrequency);
    g_fake.ticks = g_fake.frequency * 86400 * 40 + g_fake.frequency / 2;
    // 40 days and half a second: above the signed 32-bit limit but still within the unsigned one.
    EXPECT_EQ(watch.ElapsedMs(0), 3456000500u);
    // 60 days of milliseconds do not fit 32 bits: the answer saturates.
    g_fake.ticks = g_fake.frequency * 86400 * 60;
    EXPECT_EQ(watch.ElapsedMs(0), UINT32_MAX);
}

TEST_F(TimeDeltaTest, DefaultSourceIsThePerformanceCounter) {
    TimeDelta watch;
    Sleep(50);
    const uint32_t ms = watch.ElapsedMs(UINT32_MAX);
    EXPECT_NE(ms, UINT32_MAX);
    // Sleep may end a timer tick early; a whole second would mean a wrong unit.
    EXPECT_GE(ms, 40u);
    EXPECT_LT(ms, 60000u);
}

}  // namespace
