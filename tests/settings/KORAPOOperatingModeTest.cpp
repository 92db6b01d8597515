/*
 * Checks the container for one operating mode: a new one is empty, and a copy shares nothing with
 * its source. The copy test fills each part, copies by assignment, changes each part of the copy
 * and then looks at the source again.
 */
#include "settings/KORAPOOperatingMode.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(KORAPOOperatingModeTest, NewModeIsEmpty) {
    KORAPOOperatingMode mode;
    EXPECT_FALSE(mode.GetModeKey().IsSet());
    EXPECT_TRUE(mode.GetPublicValues().empty());
    EXPECT_TRUE(mode.GetPrivateValues().empty());
    EXPECT_TRUE(mode.GetAllValues().empty());
    EXPECT_TRUE(mode.GetChainDefinition().empty());
    EXPECT_FALSE(mode.IsAutoMic());
}

TEST(KORAPOOperatingModeTest, CopyIsIndependentOfTheSharedMode) {
    auto shared = std::make_shared<KORAPOOperatingMode>();
    shared->GetModeKey().SetMode("Music");
    shared->GetModeKey().SetSpeakerType("Stereo");
    shared->GetPublicValues().SetValue(KORUTSValue("Gain", 1L));
    shared->GetPrivateValues().SetValue(KORUTSValue("Eq:Band", 2L));
    shared->GetAllValues().SetValue(KORUTSValue("Gain", 1L));
    ChainEntry chain;
    chain.processes.push_back(ProcessEntry{"KOR Vesta+", "v", ""});
    shared->GetChainDefinition().push_back(chain);
    shared->SetAutoMic(true);

    KORAPOOperatingMode copy;
    // Assignment to an existing object is tested here; copy construction has its own check at the
    // end.
    copy = *shared;
    EXPECT_EQ(copy.GetModeKey(), shared->GetModeKey());
    EXPECT_TRUE(copy.IsAutoMic());
    ASSERT_EQ(copy.GetChainDefinition().size(), 1u);
    EXPECT_EQ(copy.GetChainDefinition()[0].processes[0].techId, "KOR Vesta+");

    copy.GetModeKey().SetMode("Movie");
    // Changes the element in place instead of replacing it. If the lists shared their elements,
    // the source would now read 5 instead of 1.
    copy.GetPublicValues().Find("Gain")->SetValueText("5");
    copy.GetPrivateValues().clear();
    copy.GetAllValues().SetValue(KORUTSValue("New", 1L));
    copy.GetChainDefinition().clear();
    copy.SetAutoMic(false);

    // Reading through a const reference goes through the const accessors, so the checks cannot
    // alter the source.
    const KORAPOOperatingMode& original = *shared;
    EXPECT_EQ(original.GetModeKey().ToString(), L"ApoOpMode:Music/Stereo");
    EXPECT_EQ(original.GetPublicValues().Find("Gain")->GetValueText(), "1");
    EXPECT_EQ(original.GetPrivateValues().size(), 1u);
    EXPECT_EQ(original.GetAllValues().size(), 1u);
    EXPECT_EQ(original.GetChainDefinition().size(), 1u);
    EXPECT_TRUE(original.IsAutoMic());

    const KORAPOOperatingMode constructed(original);
    EXPECT_EQ(constructed.GetModeKey(), original.GetModeKey());
    EXPECT_EQ(constructed.GetPrivateValues().size(), 1u);
}

}  // namespace
