#pragma once
// Fixture for tests that convert through the fake resampler: the test thread
// is in the MTA and the fake is registered for each test. Derived fixtures
// that add their own SetUp call this one first.

#include <gtest/gtest.h>

#include "tests/support/FakeResampler.h"

class FakeResamplerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mta_.Ok());
        ASSERT_TRUE(fake_.Registered());
    }
    ScopedMta mta_;
    ScopedFakeResampler fake_;
};
