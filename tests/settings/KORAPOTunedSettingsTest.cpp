/*
 * Tests the settings a tuning tool shares with the system through a named memory block guarded by
 * a mutex. The simulator plays the tool: it creates the block, writes records and a byte count,
 * and can hold or abandon the mutex. Open starts the set from the mode's values, each read first
 * loads what the block holds over that set, and each write saves the set back. When a load fails,
 * the read returns false but still hands out the values loaded last.
 */
#include "settings/KORAPOTunedSettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/OtherOwnerSecurity.h"
#include "tests/support/SettingsTestValues.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/TuningToolSimulator.h"

namespace {

Property Prop(const wchar_t* name, const boost::any& value) { return Property{name, value}; }

class KORAPOTunedSettingsTest : public testing::Test {
protected:
    void SetUp() override {
        // The GUID text only names the block: a unique text keeps parallel
        // tests apart.
        info_.endpointGuid.text = UniqueObjectName(L"tuned").substr(std::wstring(L"Global\\").size());
        mode_.GetModeKey().SetMode("Music");
        mode_.GetModeKey().SetSpeakerType("Stereo");
        // X is both public (1) and private (2), so a result of 2 shows that the private value
        // wins.
        mode_.GetPublicValues().SetValue(KORUTSValue("X", 1L));
        mode_.GetPrivateValues().SetValue(KORUTSValue("X", 2L));
        mode_.GetPrivateValues().SetValue(KORUTSValue("Y", 3L));
    }
    // Uses the same GUID text and mode key as Open, so both sides arrive at the same block name.
    // Call it before an Open that accepts existing blocks only.
    bool CreateBlock(uint32_t size = TuningToolSimulator::kBlockSize,
                     TuningToolSimulator::Owner owner = TuningToolSimulator::Owner::kThisAccount) {
        return tool_.Create(info_.endpointGuid.text, mode_.GetModeKey(), size, owner);
    }
    // Starts from an empty list and adds what the set has. Pass false where the load should fail;
    // the values are returned in that case too.
    KORUTSValueList ReadAll(bool expected = true) {
        KORUTSValueList out;
        EXPECT_EQ(tuned_.ReadControls(out, true), expected);
        return out;
    }

    KORAPOEndpointInfo info_;
    KORAPOOperatingMode mode_;
    TuningToolSimulator tool_;
    KORAPOTunedSettings tuned_;
};

TEST_F(KORAPOTunedSettingsTest, NameJoinsGuidTextAndModeKey) {
    KORAPOEndpointInfo info;
    info.endpointGuid.text = L"{0A1B2C3D-0000-1111-2222-333344445555}";
    std::wstring name;
    MakeTunedSettingsName(info, mode_, name);
    EXPECT_EQ(name, L"Global\\{0A1B2C3D-0000-1111-2222-333344445555}ApoOpMode:Music/Stereo");
    // The simulator builds the name by its own code. If the two ever differed, the other tests
    // would miss the block.
    EXPECT_EQ(TuningToolSimulator::BlockName(info.endpointGuid.text, mode_.GetModeKey()), name);
}

TEST_F(KORAPOTunedSettingsTest, OpenStartsFromTheModesValuesAndWritesNothing) {
    EXPECT_FALSE(tuned_.IsOpen());
    ASSERT_TRUE(CreateBlock());
    ASSERT_TRUE(tuned_.Open(info_, mode_, true));
    EXPECT_TRUE(tuned_.IsOpen());
    EXPECT_EQ(tool_.ByteCount(), 0u);

    const KORUTSValueList values = ReadAll();
    // X, Y and the tuning mode, which Open itself adds with the value 0.
    EXPECT_EQ(values.size(), 3u);
    EXPECT_EQ(TextOf(values, "X"), "2");
    EXPECT_EQ(TextOf(values, "Y"), "3");
    EXPECT_EQ(TextOf(values, "VELQ3-Tuning Mode"), "0");
    EXPECT_EQ(tuned_.GetTuningMode(), 0);

    tuned_.Close();
    EXPECT_FALSE(tuned_.IsOpen());
}

TEST_F(KORAPOTunedSettingsTest, OpenCreatesTheBlockUnlessOnlyIfExists) {
    EXPECT_FALSE(tuned_.Open(info_, mode_, true));
    EXPECT_FALSE(tuned_.IsOpen());
    // With false the missing block is created, where the call before it failed and left nothing
    // open.
    ASSERT_TRUE(tuned_.Open(info_, mode_, false));
    std::wstring name;
    MakeTunedSettingsName(info_, mode_, name);
    EXPECT_TRUE(KORSharedMemory::Exists(name.c_str()));
}

TEST_F(KORAPOTunedSettingsTest, OnlyIfExistsWithoutBlockKeepsTheEarlierBlock) {
    ASSERT_TRUE(CreateBlock());
    ASSERT_TRUE(tuned_.Open(info_, mode_, true));
    ASSERT_TRUE(tool_.Write({Prop(L"X", std::string("9"))}));

    KORAPOOperatingMode other = mode_;
    other.GetModeKey().SetMode("Movie");
    other.GetPrivateValues().SetValue(KORUTSValue("Y", 30L));
    // No block exists for the other mode. The failure must leave the open block and its set alone,
    // so Y stays 3 instead of becoming 30.
    EXPECT_FALSE(tuned_.Open(info_, other, true));
    EXPECT_TRUE(tuned_.IsOpen());
    const KORUTSValueList values = ReadAll();
    EXPECT_EQ(TextOf(values, "X"), "9");
    EXPECT_EQ(TextOf(values, "Y"), "3");
}

TEST_F(KORAPOTunedSettingsTest, ValuesInTheBlockWinAndNamesOnlyTheToolHasAreAdded) {
    ASSERT_TRUE(CreateBlock());
    ASSERT_TRUE(tuned_.Open(info_, mode_, true));
    // X is not among the records, so it keeps the mode's 2. The wide text has to come out as plain
    // text.
    ASSERT_TRUE(tool_.Write({Prop(L"Y", 7L), Prop(L"ToolOnly", std::wstring(L"on"))}));

    const KORUTSValueList all = ReadAll();
    EXPECT_EQ(TextOf(all, "X"), "2");
    EXPECT_EQ(TextOf(all, "Y"), "7");
    EXPECT_EQ(TextOf(all, "ToolOnly"), "on");

    KORUTSValueList named;
    named.SetValue(KORUTSValue("X", 0L));
    EXPECT_TRUE(tuned_.ReadControls(named, false));
    // The set now holds more names, but with false only the one already in the list is filled in.
    EXPECT_EQ(named.size(), 1u);
    EXPECT_EQ(TextOf(named, "X"), "2");

    // A later block without Y keeps the value the set last loaded.
    ASSERT_TRUE(tool_.Write({Prop(L"X", 5L)}));
    const KORUTSValueList later = ReadAll();
    EXPECT_EQ(TextOf(later, "X"), "5");
    // Each load adds to the set and removes nothing: Y stays at the tool's 7 and does not return
    // to the mode's 3.
    EXPECT_EQ(TextOf(later, "Y"), "7");
}

TEST_F(KORAPOTunedSettingsTest, ZeroByteCountLoadsNothing) {
    ASSERT_TRUE(CreateBlock());
    ASSERT_TRUE(tool_.Write({Prop(L"X", 8L), Prop(L"VELQ3-Tuning Mode", 2L)}));
    // The records are still in the block; only the count says that there are none. X must
    // therefore be 2, not 8, and the tuning mode 0, not 2.
    ASSERT_TRUE(tool_.WriteByteCount(0));
    ASSERT_TRUE(tuned_.Open(info_, mode_, true));
    const KORUTSValueList values = ReadAll();
    EXPECT_EQ(TextOf(values, "X"), "2");
    EXPECT_EQ(tuned_.GetTuningMode(), 0);
}

TEST_F(KORAPOTunedSettingsTest, TuningModeAsEveryRecordType) {
    ASSERT_TRUE(CreateBlock());
    // Integers, bool and texts holding a decimal integer count; the other types give 0 even when
    // they hold a number, as the double 1.0 does.
    const struct {
        const char* name;
        boost::any value;
        int mode;
    } cases[] = {
        {"long", boost::any(2L), 2},
        {"int", boost::any(1), 1},
        {"short", boost::any(static_cast<short>(2)), 2},
        {"bool", boost::any(true), 1},
        {"text", boost::any(std::string("2")), 2},
        {"wide text", boost::any(std::wstring(L"1")), 1},
        {"text not a decimal integer", boost::any(std::string("two")), 0},
        {"text of a float", boost::any(std::string("2.0")), 0},
        {"float", boost::any(2.0f), 0},
        {"double", boost::any(1.0), 0},
        {"char vector", boost::any(std::vector<char>{'2'}), 0},
        {"byte vector", boost::any(std::vector<unsigned char>{2}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each Open starts again from 0.
        ASSERT_TRUE(tuned_.Open(info_, mode_, true));
        ASSERT_TRUE(tool_.Write({Prop(L"VELQ3-Tuning Mode", c.value)}));
        // The tool wrote after Open and nothing was read in between, so GetTuningMode has to load
        // the block itself.
        EXPECT_EQ(tuned_.GetTuningMode(), c.mode);
    }
}

TEST_F(KORAPOTunedSettingsTest, WriteControlOnlyForNamesTheSetHolds) {
    ASSERT_TRUE(CreateBlock());
    ASSERT_TRUE(tuned_.Open(info_, mode_, true));
    EXPECT_FALSE(tuned_.WriteControl(KORUTSValue("Unknown", 4L)));
    // The refused write must not save the set, so the count is still zero.
    EXPECT_EQ(tool_.ByteCount(), 0u);

    ASSERT_TRUE(tuned_.WriteControl(KORUTSValue("Y", 4L)));
    KORPropertySet block;
    ASSERT_TRUE(tool_.Read(block));
    EXPECT_EQ(TextOf(block, L"Y"), "4");
    // Saved values are texts; the tuning mode stays a long.
    boost::any mode;
    ASSERT_TRUE(block.GetProperty(L"VELQ3-Tuning Mode", mode));
    // The tool's side reads the mode as a number, so a save must not turn it into text like the
    // other values.
    EXPECT_NE(boost::any_cast<long>(&mode), nullptr);
    EXPECT_EQ(TextOf(block, L"Unknown"), "<absent>");

    KORUTSValueList more;
    more.SetValue(KORUTSValue("New", std::string("n")));
    // A list may bring in new names, which WriteControl refuses.
    ASSERT_TRUE(tuned_.WriteControls(more));
    ASSERT_TRUE(tool_.Read(block));
    EXPECT_EQ(TextOf(block, L"New"), "n");
}

TEST_F(KORAPOTunedSettingsTest, ClearWritesAZeroByteCount) {
    ASSERT_TRUE(CreateBlock());
    ASSERT_TRUE(tuned_.Open(info_, mode_, true));
    // Even an empty list saves the whole set, which gives Clear a non-zero count to reset.
    ASSERT_TRUE(tuned_.WriteControls(KORUTSValueList()));
    ASSERT_NE(tool_.ByteCount(), 0u);
    EXPECT_EQ(tuned_.Clear(), kSharedMemOk);
    EXPECT_EQ(tool_.ByteCount(), 0u);
}

TEST_F(KORAPOTunedSettingsTest, WritesWithoutABlockFail) {
    EXPECT_FALSE(tuned_.Open(info_, mode_, true));
    EXPECT_FALSE(tuned_.WriteControls(KORUTSValueList()));
    EXPECT_NE(tuned_.Clear(), kSharedMemOk);
    KORUTSValueList out;
    EXPECT_FALSE(tuned_.ReadControls(out, true));
}

TEST_F(KORAPOTunedSettingsTest, SmallBlockAndCountsBeyondItsEnd) {
    // Much of the risk lies in trusting the usual size: the real size of this block must limit
    // both loads and saves.
    constexpr uint32_t kSmall = 4096;
    ASSERT_TRUE(CreateBlock(kSmall));
    ASSERT_TRUE(tuned_.Open(info_, mode_, true));
    ASSERT_TRUE(tool_.Write({Prop(L"X", 6L)}));
    EXPECT_EQ(TextOf(ReadAll(), "X"), "6");

    // Counts the block cannot hold: the load fails and the set is untouched.
    for (uint32_t count : {kSmall - 3, kSmall, TuningToolSimulator::kBlockSize - 4, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        ASSERT_TRUE(tool_.WriteByteCount(count));
        const KORUTSValueList values = ReadAll(false);
        // The 6 from the last good load, not the mode's 2: a failed load does not reset the set.
        EXPECT_EQ(TextOf(values, "X"), "6");
        EXPECT_EQ(TextOf(values, "Y"), "3");
    }

    // What the system saves must fit the small block too.
    KORUTSValueList large;
    // The text alone is as long as the block, so there is no room left for its name or the count.
    large.SetValue(KORUTSValue("Large", std::string(kSmall, 'x')));
    EXPECT_FALSE(tuned_.WriteControls(large));
}

TEST_F(KORAPOTunedSettingsTest, HeldMutexFailsTheLoadAfterItsWait) {
    ASSERT_TRUE(CreateBlock());
    ASSERT_TRUE(tuned_.Open(info_, mode_, true));
    ASSERT_TRUE(tool_.Write({Prop(L"X", 6L)}));
    // A Windows mutex lets its owning thread in again, so the simulator must hold it on a thread
    // other than this one for the load to fail.
    ASSERT_TRUE(tool_.HoldMutex());

    // A steady clock, so a change of the system time cannot distort the measured wait.
    const auto start = std::chrono::steady_clock::now();
    const KORUTSValueList values = ReadAll(false);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The load gives up after its 500 ms wait, not at once and not never.
    EXPECT_GE(waited, std::chrono::milliseconds(400));
    EXPECT_LT(waited, std::chrono::milliseconds(5000));
    // The tool's 6 is in the block but was never loaded, so the mode's value is still in the set.
    EXPECT_EQ(TextOf(values, "X"), "2");
    EXPECT_FALSE(tuned_.WriteControl(KORUTSValue("X", 1L)));

    tool_.ReleaseMutex();
    // The same object recovers once the mutex is free; no new Open is needed.
    EXPECT_EQ(TextOf(ReadAll(), "X"), "6");
}

TEST_F(KORAPOTunedSettingsTest, AbandonedMutexIsRecovered) {
    ASSERT_TRUE(CreateBlock());
    ASSERT_TRUE(tuned_.Open(info_, mode_, true));
    ASSERT_TRUE(tool_.Write({Prop(L"X", 6L)}));
    ASSERT_TRUE(tool_.AbandonMutex());
    // Windows reports an abandoned mutex to the next wait, which then owns it. This read meets
    // that report and must treat it as success; the one after it is an ordinary wait.
    EXPECT_EQ(TextOf(ReadAll(), "X"), "6");
    EXPECT_EQ(TextOf(ReadAll(), "X"), "6");
    ASSERT_TRUE(tuned_.WriteControl(KORUTSValue("X", 1L)));
}

TEST_F(KORAPOTunedSettingsTest, BlockOfAnotherAccountIsOpenedWithUseRights) {
    // The tool's objects belong to another account here, so asking for full rights on them fails
    // and a narrower request has to follow.
    ASSERT_TRUE(CreateBlock(TuningToolSimulator::kBlockSize, TuningToolSimulator::Owner::kOtherAccount));
    ASSERT_TRUE(tool_.Write({Prop(L"X", 6L), Prop(L"VELQ3-Tuning Mode", std::string("1"))}));
    TraceCapture trace;
    ASSERT_TRUE(tuned_.Open(info_, mode_, true));
    // The create call was refused, the open with the use rights was not.
    EXPECT_EQ(trace.Count("Access denied acquiring mutex during create."), 1u);
    EXPECT_EQ(TextOf(ReadAll(), "X"), "6");
    // The mode was written as the text 1 and is still read as a number.
    EXPECT_EQ(tuned_.GetTuningMode(), 1);

    ASSERT_TRUE(tuned_.WriteControl(KORUTSValue("Y", 4L)));
    KORPropertySet block;
    ASSERT_TRUE(tool_.Read(block));
    EXPECT_EQ(TextOf(block, L"Y"), "4");

    // It is the tool's mutex that guards the block.
    ASSERT_TRUE(tool_.HoldMutex());
    // Fails because both sides wait on one mutex. Had Open made one of its own after the refusal,
    // this write would go through while the tool holds the block.
    EXPECT_FALSE(tuned_.WriteControl(KORUTSValue("Y", 5L)));
}

}  // namespace
