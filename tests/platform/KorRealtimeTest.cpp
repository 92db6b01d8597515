/*
 * Checks that the period flag nests and belongs to one thread, that set-up exceptions keep the
 * name of the innermost scope, and that set-up inside a plain period ends the program.
 */
#include "platform/KorRealtime.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

void SetUpStep() { KOR_ASSERT_NOT_IN_PERIOD(); }

TEST(KorRealtimeTest, PeriodScopesNestPerThread) {
    EXPECT_FALSE(kor_rt::InPeriod());
    {
        KorPeriodScope outer;
        EXPECT_TRUE(kor_rt::InPeriod());
        {
            KorPeriodScope inner;
            EXPECT_TRUE(kor_rt::InPeriod());
        }
        EXPECT_TRUE(kor_rt::InPeriod());
        bool otherThreadInPeriod = true;
        // The flag starts as true, so reading false proves that the thread ran and has its own
        // state.
        std::thread([&] { otherThreadInPeriod = kor_rt::InPeriod(); }).join();
        EXPECT_FALSE(otherThreadInPeriod);
    }
    EXPECT_FALSE(kor_rt::InPeriod());
}

TEST(KorRealtimeTest, SetUpExceptionScopesAreNamedAndCounted) {
    const unsigned long before = kor_rt::SetupExceptionCount();
    EXPECT_EQ(kor_rt::SetupExceptionName(), nullptr);
    KorPeriodScope period;
    {
        KorSetupInPeriodScope outer("outer");
        EXPECT_STREQ(kor_rt::SetupExceptionName(), "outer");
        {
            KorSetupInPeriodScope inner(nullptr);
            EXPECT_STREQ(kor_rt::SetupExceptionName(), "unnamed");
            SetUpStep();  // allowed inside the exception
        }
        EXPECT_STREQ(kor_rt::SetupExceptionName(), "outer");
    }
    EXPECT_EQ(kor_rt::SetupExceptionName(), nullptr);
    // Compared as a difference, since earlier scopes in the same process may already have been
    // counted.
    EXPECT_EQ(kor_rt::SetupExceptionCount() - before, 2u);
}

TEST(KorRealtimeDeathTest, SetUpInsideAPeriodStopsTheProgram) {
    // This style runs the test program again for the death test instead of continuing from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SetUpStep();  // outside a period: fine
    EXPECT_DEATH(
        {
            KorPeriodScope period;
            SetUpStep();
        },
        "set-up inside a period");
}

}  // namespace
