/*
 * Tests how a chain is looked up by speaker layout and direction. Chains sit in a list in the
 * order they were added, and FindChain copies out the first one that has the wanted direction and
 * shares at least one bit with both the input and the output mask. The fixture's list is ordered
 * so that specific chains come before catch-all ones. Further tests cover the separation of render
 * and capture, the independence of the returned copy and the defaults of a new entry.
 */
#include "settings/KORAPOChainDefinition.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The single process carries the chain's label as its techId, which is how the tests recognise the
// chain that was found.
ChainEntry MakeChain(const char* techId, SpeakerMask in, SpeakerMask out, bool isRender) {
    ChainEntry chain;
    chain.inputMask = in;
    chain.outputMask = out;
    chain.isRender = isRender;
    chain.processes.push_back(ProcessEntry{techId, "", ""});
    return chain;
}

class KORAPOChainDefinitionTest : public ::testing::Test {
protected:
    // Order matters: RenderStereo and RenderAny both fit a stereo request, and the earlier one has
    // to win. RenderUnknownLayout has empty masks, shares a bit with no request and must be passed
    // over.
    void SetUp() override {
        chains_.push_back(MakeChain("RenderStereo", kSpeakerMaskStereo, kSpeakerMaskStereo, true));
        chains_.push_back(MakeChain("RenderUnknownLayout", kSpeakerMaskNone, kSpeakerMaskNone, true));
        chains_.push_back(MakeChain("RenderAny", kSpeakerMaskAny, kSpeakerMaskAny, true));
        chains_.push_back(
            MakeChain("CaptureMonoStereo", kSpeakerMaskMono | kSpeakerMaskStereo, kSpeakerMaskMono, false));
        chains_.push_back(MakeChain("CaptureAny", kSpeakerMaskAny, kSpeakerMaskAny, false));
    }

    KORAPOChainDefinition chains_;
};

TEST_F(KORAPOChainDefinitionTest, FindChain) {
    struct Case {
        SpeakerMask in;
        SpeakerMask out;
        bool isRender;
        const char* found;  // null: not found
    };
    // In the capture rows, stereo to stereo fits the input of CaptureMonoStereo but not its mono
    // output, so the search goes on to CaptureAny. A request whose own mask is None or Any finds
    // nothing, even though catch-all chains are in the list.
    const Case cases[] = {
        {kSpeakerMaskStereo, kSpeakerMaskStereo, true, "RenderStereo"},  // first of two matches
        {kSpeakerMaskMono, kSpeakerMaskStereo, true, "RenderAny"},
        {kSpeakerMask5_1, kSpeakerMask7_1, true, "RenderAny"},
        {kSpeakerMaskStereo | kSpeakerMask5_1, kSpeakerMaskStereo, true, "RenderStereo"},  // one shared bit
        {kSpeakerMaskMono, kSpeakerMaskMono, false, "CaptureMonoStereo"},
        {kSpeakerMaskStereo, kSpeakerMaskMono, false, "CaptureMonoStereo"},
        {kSpeakerMaskStereo, kSpeakerMaskStereo, false, "CaptureAny"},
        {kSpeakerMask11_1, kSpeakerMaskMono, false, "CaptureAny"},
        {kSpeakerMaskNone, kSpeakerMaskStereo, true, nullptr},
        {kSpeakerMaskStereo, kSpeakerMaskNone, false, nullptr},
        {kSpeakerMaskAny, kSpeakerMaskStereo, true, nullptr},
        {kSpeakerMaskStereo, kSpeakerMaskAny, true, nullptr},
        {kSpeakerMaskAny, kSpeakerMaskAny, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out << (c.isRender ? " render" : " capture"));
        // Filled with a label and the opposite direction, so a failed search has to leave it alone
        // and a successful one has to replace both.
        ChainEntry out = MakeChain("Untouched", 0, 0, !c.isRender);
        const bool found = chains_.FindChain(c.in, c.out, out, c.isRender);
        EXPECT_EQ(found, c.found != nullptr);
        ASSERT_EQ(out.processes.size(), 1u);
        EXPECT_EQ(out.processes[0].techId, c.found ? c.found : "Untouched");
        if (found) {
            EXPECT_EQ(out.isRender, c.isRender);
        }
    }
}

TEST_F(KORAPOChainDefinitionTest, DirectionIsNeverCrossed) {
    KORAPOChainDefinition renderOnly;
    renderOnly.push_back(MakeChain("RenderAny", kSpeakerMaskAny, kSpeakerMaskAny, true));
    ChainEntry out;
    EXPECT_FALSE(renderOnly.FindChain(kSpeakerMaskStereo, kSpeakerMaskStereo, out, false));
    EXPECT_TRUE(renderOnly.FindChain(kSpeakerMaskStereo, kSpeakerMaskStereo, out, true));
    // An empty list gives false as well.
    EXPECT_FALSE(KORAPOChainDefinition().FindChain(kSpeakerMaskStereo, kSpeakerMaskStereo, out, true));
}

// Gives the first chain a second process and a value, then changes both in the result. The stored
// chain must still hold the value 3 and two processes, so the copy has to reach into the
// containers and share nothing with the list.
TEST_F(KORAPOChainDefinitionTest, FoundChainIsACopy) {
    chains_[0].processes.push_back(ProcessEntry{"KOR AEC/NR", "aec", "Sidechain Pipe"});
    chains_[0].values.SetValue(KORUTSValue("aec:Level", 3L));
    ChainEntry out;
    ASSERT_TRUE(chains_.FindChain(kSpeakerMaskStereo, kSpeakerMaskStereo, out, true));
    ASSERT_EQ(out.processes.size(), 2u);
    EXPECT_EQ(out.processes[1].instanceId, "aec");
    EXPECT_EQ(out.processes[1].hook, "Sidechain Pipe");
    ASSERT_NE(out.values.Find("aec:Level"), nullptr);
    out.values.Find("aec:Level")->SetValueText("9");
    out.processes.clear();
    EXPECT_EQ(chains_[0].values.Find("aec:Level")->GetValueText(), "3");
    EXPECT_EQ(chains_[0].processes.size(), 2u);
}

// A default entry has all mask bits set, so it restricts no layout, and it belongs to the render
// direction.
TEST(ChainEntryTest, Defaults) {
    const ChainEntry chain;
    EXPECT_EQ(chain.inputMask, 0xFFFFFFFFu);
    EXPECT_EQ(chain.outputMask, 0xFFFFFFFFu);
    EXPECT_TRUE(chain.isRender);
    EXPECT_TRUE(chain.processes.empty());
    EXPECT_TRUE(chain.values.empty());
}

}  // namespace
