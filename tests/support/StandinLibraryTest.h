#pragma once
// The fixture of tests that create processes of the stand-in technology
// library: the library is loaded from beside the test program, the test holds
// the MTA (the resampler stand-in is a COM object), the stand-in's call
// counts and knobs start from zero, and no process may outlive the test.
// Header-only: test programs link the engine.

#include "engine/KORTechLibraryPath.h"
#include "tests/support/QvTechFiles.h"
#include "tests/support/ScopedMta.h"

#include <gtest/gtest.h>

#include <string>

class StandinLibraryTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mta_.Ok());
        SetModulePath(QvTechModulePath(QvTechVariant::Good).c_str());
        ASSERT_TRUE(knobs_.IsLoaded());
        knobs_.Reset();
        liveBefore_ = knobs_.Query("live");
    }

    void TearDown() override {
        EXPECT_EQ(knobs_.Query("live"), liveBefore_) << "a process outlived the test";
        knobs_.Reset();
        SetModulePath(nullptr);
    }

    // The stand-in's count of one operation ("Init", "SetInt", ...).
    LONG Calls(const char* operation) const { return knobs_.Query((std::string("calls.") + operation).c_str()); }
    // Processes alive now that were not before the test.
    LONG Live() const { return knobs_.Query("live") - liveBefore_; }

    ScopedMta mta_;
    QvTechKnobs knobs_;
    LONG liveBefore_ = 0;
};
