/*
 * Runs several KORAPOSharedMeter objects against one named block of eight levels guarded by a
 * named mutex. The fixture opens a writer and a reader on the same display name and index, so
 * levels stored with Update(levels, false) come back from the other object with Update(levels,
 * true). Writes merge by maximum and a read resets the block, so the order of Read calls inside a
 * test matters. The remaining tests use their own meters for the closed state, refused names and a
 * mutex created under another owner.
 */
#include "engine/KORAPOSharedMeter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/ScopedHandle.h"
#include "settings/SharingSecurityAttributes.h"
#include "tests/support/OtherOwnerSecurity.h"
#include "tests/support/TraceCapture.h"

namespace {

using Levels = std::vector<float>;

// A display name of its own per test, so parallel tests never share a block.
std::wstring UniqueDisplayName() {
    // The process id separates test processes running side by side and the counter separates calls
    // within one: the first call in process 1234 gives KorApoTest_1234_meter_1.
    static int counter = 0;
    return L"KorApoTest_" + std::to_wstring(GetCurrentProcessId()) + L"_meter_" + std::to_wstring(++counter);
}

KORAPOEndpointInfo Endpoint(const std::wstring& displayName) {
    KORAPOEndpointInfo endpoint;
    endpoint.displayName = displayName;
    return endpoint;
}

// True when another thread can take the mutex at once: nobody holds it.
bool MutexIsFree(const std::wstring& name) {
    bool free = false;
    // A Windows mutex can be taken again by the thread that already owns it, so a wait on the
    // calling thread would succeed even if that thread had forgotten to release it.
    std::thread([&] {
        ScopedHandle mutex(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str()));
        const DWORD wait = mutex ? WaitForSingleObject(mutex.get(), 0) : WAIT_FAILED;
        // An abandoned wait also grants ownership, so it needs the release too, but it is reported
        // as not free because the last owner never released it.
        if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
            free = wait == WAIT_OBJECT_0;
            ReleaseMutex(mutex.get());
        }
    }).join();
    return free;
}

class KORAPOSharedMeterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(writer_.OpenCreate(Endpoint(display_), 1));
        ASSERT_TRUE(reader_.OpenCreate(Endpoint(display_), 1));
    }
    // Must spell the name exactly as the meter builds it; the 1 is the index passed to OpenCreate
    // in SetUp.
    std::wstring MutexName() const { return L"Global\\KOR_" + display_ + L"_Meter_1_Mutex"; }
    Levels Read() {
        Levels levels;
        // A read empties the block, so calling this twice in a row gives the levels once and then
        // zeros. EXPECT is used because ASSERT cannot return from a non-void function.
        EXPECT_TRUE(reader_.Update(levels, true));
        return levels;
    }

    std::wstring display_ = UniqueDisplayName();
    KORAPOSharedMeter writer_;
    KORAPOSharedMeter reader_;
};

TEST_F(KORAPOSharedMeterTest, WritesKeepThePeakAndAReadTakesAndZeroesIt) {
    Levels loud(8, 0.9f);
    ASSERT_TRUE(writer_.Update(loud, false));
    Levels stereo = {0.1f, 0.2f};
    // Levels 0 and 1 keep 0.9 because 0.1 and 0.2 are lower, while the missing levels 2 to 7 are
    // overwritten with zero rather than merged.
    ASSERT_TRUE(writer_.Update(stereo, false));
    EXPECT_EQ(stereo, (Levels{0.1f, 0.2f})) << "the writer's vector is not changed";
    EXPECT_EQ(Read(), (Levels{0.9f, 0.9f, 0, 0, 0, 0, 0, 0})) << "a stereo write zeroes levels 2 to 7";

    Levels half = {0.5f};
    Levels quarter = {0.25f};
    ASSERT_TRUE(writer_.Update(half, false));
    ASSERT_TRUE(writer_.Update(quarter, false));
    EXPECT_EQ(Read(), (Levels{0.5f, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Read(), Levels(8, 0.0f)) << "the read zeroed the block";
    ASSERT_TRUE(writer_.Update(quarter, false));
    EXPECT_EQ(Read(), (Levels{0.25f, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(KORAPOSharedMeterTest, TwoWritersOfOneEndpointKeepTheHigherLevel) {
    KORAPOSharedMeter other;
    ASSERT_TRUE(other.OpenCreate(Endpoint(display_), 1));
    Levels first = {0.3f, 0.8f};
    Levels second = {0.6f, 0.4f};
    ASSERT_TRUE(writer_.Update(first, false));
    ASSERT_TRUE(other.Update(second, false));
    // The maximum is taken per level: 0.6 comes from the second writer and 0.8 from the first.
    EXPECT_EQ(Read(), (Levels{0.6f, 0.8f, 0, 0, 0, 0, 0, 0}));

    KORAPOSharedMeter input;
    ASSERT_TRUE(input.OpenCreate(Endpoint(display_), 0));
    Levels none;
    EXPECT_TRUE(input.Update(none, true));
    EXPECT_EQ(none, Levels(8, 0.0f)) << "index 0 is a block of its own";
}

TEST_F(KORAPOSharedMeterTest, OnlyEightLevelsAreMeteredWhateverTheVectorSizes) {
    Levels twelve(12);
    // Gives 0.05 up to 0.60, each different, so a level stored in the wrong place would show.
    for (size_t i = 0; i < twelve.size(); ++i) twelve[i] = 0.05f * (i + 1);
    ASSERT_TRUE(writer_.Update(twelve, false));
    for (size_t size : {0u, 3u, 12u}) {
        SCOPED_TRACE(size);
        Levels levels(size, 7.0f);
        ASSERT_TRUE(reader_.Update(levels, true));
        ASSERT_EQ(levels.size(), 8u);
        // Later passes check only the length, because the first read has already zeroed the block.
        if (size == 0) {
            EXPECT_EQ(levels, Levels(twelve.begin(), twelve.begin() + 8)) << "the first read gets the first eight";
        }
    }
}

TEST(KORAPOSharedMeterClosedTest, AClosedMeterReadsZerosOfItsLengthAndRefusesWrites) {
    KORAPOSharedMeter meter;
    EXPECT_FALSE(meter.IsOpen());
    Levels levels = {1.0f, 2.0f, 3.0f};
    EXPECT_FALSE(meter.Update(levels, true));
    // The failed read still overwrites the caller's values, but keeps the length of three instead
    // of resizing to eight.
    EXPECT_EQ(levels, Levels(3, 0.0f));
    Levels written = {1.0f};
    EXPECT_FALSE(meter.Update(written, false));
    EXPECT_EQ(written, Levels{1.0f});

    ASSERT_TRUE(meter.OpenCreate(Endpoint(UniqueDisplayName()), 0));
    EXPECT_TRUE(meter.IsOpen());
    EXPECT_TRUE(meter.Close());
    EXPECT_FALSE(meter.IsOpen());
    EXPECT_FALSE(meter.Update(written, false));
}

TEST(KORAPOSharedMeterClosedTest, ABadDisplayNameLeavesTheMeterClosed) {
    const struct {
        const char* name;
        std::wstring display;
    } cases[] = {
        {"a backslash", L"KorApoTest_" + std::to_wstring(GetCurrentProcessId()) + L"\\meter"},
        {"too long", L"KorApoTest_" + std::wstring(260, L'x')},
    };
    // Windows allows a backslash in an object name only after the namespace prefix, and limits the
    // name to MAX_PATH (260) characters, which the second case exceeds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture capture;
        KORAPOSharedMeter meter;
        EXPECT_FALSE(meter.OpenCreate(Endpoint(c.display), 0));
        EXPECT_FALSE(meter.IsOpen());
        EXPECT_EQ(capture.Count("| KORAPOSharedMeter::OpenCreate | Meter name refused, meter stays closed: "), 1u);
    }
}

// A reader process that died holding the mutex abandons it: the audio
// thread's write owns it then, updates and must release it, or every reader
// times out from then on.
TEST_F(KORAPOSharedMeterTest, AnAbandonedMutexCountsAsObtainedAndIsReleased) {
    // The thread ends without ReleaseMutex; closing the handle does not release ownership. The
    // fixture's open meters keep the mutex object alive, so the next wait sees it as abandoned.
    std::thread([this] {
        ScopedHandle mutex(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, MutexName().c_str()));
        ASSERT_TRUE(mutex);
        ASSERT_EQ(WaitForSingleObject(mutex.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    }).join();
    Levels levels = {0.5f};
    EXPECT_TRUE(writer_.Update(levels, false));
    EXPECT_TRUE(MutexIsFree(MutexName()));
    EXPECT_EQ(Read(), (Levels{0.5f, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(KORAPOSharedMeterForeignTest, AMutexOfAnotherAccountIsOpenedWithUseRightsAndGuardsTheBlock) {
    const std::wstring display = UniqueDisplayName();
    const std::wstring mutexName = L"Global\\KOR_" + display + L"_Meter_0_Mutex";
    SharingSecurityAttributes sharing(kSharedMutexUseRights);
    OtherOwnerSecurity foreign(sharing.Get());
    // Has to exist before OpenCreate, so that the meter meets a mutex it did not create.
    ScopedHandle theirs(CreateMutexW(foreign.Get(), FALSE, mutexName.c_str()));
    ASSERT_TRUE(theirs);

    TraceCapture capture;
    KORAPOSharedMeter meter;
    ASSERT_TRUE(meter.OpenCreate(Endpoint(display), 0));
    EXPECT_EQ(capture.Count("| KORAPOSharedMeter::OpenCreate | Access denied acquiring mutex during create.\n"), 1u);
    Levels levels = {0.5f};
    EXPECT_TRUE(meter.Update(levels, false));

    // While the other side holds its mutex, neither writer nor reader gets in.
    ASSERT_EQ(WaitForSingleObject(theirs.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    // The test thread owns the mutex here and could enter it again, so the refused calls must come
    // from another thread.
    std::thread([&] {
        Levels read;
        EXPECT_FALSE(meter.Update(levels, false));
        EXPECT_FALSE(meter.Update(read, true));
    }).join();
    ReleaseMutex(theirs.get());
    Levels read;
    EXPECT_TRUE(meter.Update(read, true));
    // The 0.5 written earlier survived, so the refused read did not zero the block.
    EXPECT_EQ(read[0], 0.5f);
}

}  // namespace
